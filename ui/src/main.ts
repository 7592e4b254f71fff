import { mount } from 'svelte';
import './theme/tokens.css';
import './theme/base.css';
import './theme/shell.css';
import App from './App.svelte';
import { connectPlatform } from './platform';

async function boot(): Promise<void> {
  const target = document.getElementById('app');
  if (!target) return;
  try {
    await connectPlatform();
  } catch (error) {
    // Nothing can work without the core; say so as text rather than showing a blank window.
    target.textContent = `Vistelo could not reach its core: ${error instanceof Error ? error.message : String(error)}`;
    return;
  }
  mount(App, { target });
}

void boot();
