import { writable } from 'svelte/store';
import type { Json } from '../platform';

// Dialog state of the main window that outlives the dialogs' components.
export const aboutDialogOpen = writable(false);
// The last agent-integration status the core answered; kept when a later call fails.
export const agentStatus = writable<Json | null>(null);
export const agentError = writable('');

// The gear: the panel's dialogs give the focus back to it, as the row that opened them is gone.
export const settingsButton = () => document.querySelector<HTMLElement>('.settings-button');
