import { mount } from 'svelte';
import './theme/tokens.css';
import './theme/base.css';
import './theme/shell.css';
import { get } from 'svelte/store';
import App from './App.svelte';
import { followDocumentLanguage, languageMode, loadTable, locale } from './i18n';
import { connectPlatform } from './platform';
import { routeView } from './rules/routing';
import { askStartupState, loadView } from './shell/load';
import { carriedAppState, loadStartPicture, startPictureAhead } from './services/start_answers';
import { paintStartStage } from './workspaces/browse/start_stage';
import type { HostGlobals } from './platform/host_adapter';
import { applyFontStacks } from './theme/fonts';
import { keepClipboardOnEmptyCopy } from './services/empty_copy';
import { normaliseLanguageMode, normaliseThemeMode } from './rules/settings';
import { themeMode } from './stores/settings';

async function boot(): Promise<void> {
  keepClipboardOnEmptyCopy();
  applyFontStacks(document.documentElement, (window as HostGlobals).__VISTELO_HOST__?.fonts);
  const target = document.getElementById('app');
  if (!target) return;
  let view;
  try {
    const platform = await connectPlatform();
    view = routeView(new URLSearchParams(window.location.search).get('view'), platform.currentLabel());
  } catch (error) {
    // Nothing can work without the core; say so as text rather than showing a blank window.
    target.textContent = `Vistelo could not reach its core: ${error instanceof Error ? error.message : String(error)}`;
    return;
  }
  let startStage: Promise<void> | null = null;
  if (view === 'main') {
    // The page starts in the stored theme, which the shell sets: the window's theme store holds
    // it from the start too, instead of putting the system's on the page until the settings load.
    // So does the stored language, which the document then says from its first frame.
    const stored = carriedAppState();
    if (stored) {
      themeMode.set(normaliseThemeMode(stored.theme_mode));
      languageMode.set(normaliseLanguageMode(stored.language_mode));
    }
    loadStartPicture();
    // Before the settings answer carried with the page is taken by the shell's start.
    startStage = paintStartStage();
    askStartupState();
  }
  followDocumentLanguage(document);
  // The window's chunk, the main window's settings and the language's table load together; a
  // stored choice that was not carried with the page loads when the settings arrive. While a
  // picture named at start is painted first, the chunk waits for it: evaluating the chunk would
  // hold the picture's decode back.
  if (!startPictureAhead()) void loadView(view).catch(() => undefined);
  await loadTable(get(locale)).catch(() => undefined);
  // A start picture that cannot be painted is Browse's to show; the page mounts whatever happened.
  await startStage?.catch(() => undefined);
  mount(App, { target, props: { view } });
}

void boot();
