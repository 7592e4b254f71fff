// Panels and dialogs that no first frame shows: loaded as one chunk once the shell has booted.
export { default as AboutDialog } from '../panels/about/AboutDialog.svelte';
export { default as AgentDialog } from '../panels/agent/AgentDialog.svelte';
export { default as SettingsPanel } from '../panels/settings/SettingsPanel.svelte';
export { default as UpdateDialog } from '../panels/update/UpdateDialog.svelte';
export { default as UpdateToast } from '../panels/update/UpdateToast.svelte';
