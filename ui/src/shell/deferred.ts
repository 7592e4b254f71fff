// What no first frame of Browse shows: panels, dialogs and the other two workspaces, loaded as
// one chunk once the picture named at start is shown, or when their tab is chosen first.
export { default as AboutDialog } from '../panels/about/AboutDialog.svelte';
export { default as AgentDialog } from '../panels/agent/AgentDialog.svelte';
export { default as SettingsPanel } from '../panels/settings/SettingsPanel.svelte';
export { default as UpdateDialog } from '../panels/update/UpdateDialog.svelte';
export { default as UpdateToast } from '../panels/update/UpdateToast.svelte';
export { default as FolderCompare } from '../workspaces/folder-compare/FolderCompare.svelte';
export { default as FreeCompare } from '../workspaces/free-compare/FreeCompare.svelte';
