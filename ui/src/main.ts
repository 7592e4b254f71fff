import { mount } from 'svelte';
import './theme/tokens.css';
import './theme/base.css';
import './theme/shell.css';
import { get } from 'svelte/store';
import App from './App.svelte';
import { loadTable, locale } from './i18n';
import { connectPlatform } from './platform';

async function boot(): Promise<void> {
  const target = document.getElementById('app');
  if (!target) return;
  // The system language's table loads while the core connects; a stored choice that differs
  // loads when the settings arrive.
  const table = loadTable(get(locale)).catch(() => undefined);
  try {
    await connectPlatform();
  } catch (error) {
    // Nothing can work without the core; say so as text rather than showing a blank window.
    target.textContent = `Vistelo could not reach its core: ${error instanceof Error ? error.message : String(error)}`;
    return;
  }
  await table;
  mount(App, { target });
}

void boot();
