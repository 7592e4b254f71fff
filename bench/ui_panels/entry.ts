// Bench bundle: the update dialog's notes component and the reference renderer, side by side.
import { flushSync, mount, unmount } from 'svelte';
import { marked } from 'marked';
import ReleaseNotes from '../../ui/src/panels/update/ReleaseNotes.svelte';

function timeOurs(notes: string): number {
  const target = document.createElement('div');
  const start = performance.now();
  const component = mount(ReleaseNotes, { target, props: { notes } });
  flushSync();
  const ms = performance.now() - start;
  unmount(component);
  return ms;
}

function timeMarked(notes: string): number {
  const target = document.createElement('div');
  const start = performance.now();
  target.innerHTML = marked.parse(notes, { async: false }) as string;
  return performance.now() - start;
}

Object.assign(globalThis, { timeOurs, timeMarked });
