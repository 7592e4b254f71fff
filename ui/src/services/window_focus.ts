// Each time this window gains the focus, `recheck` runs: the files it shows may have been
// changed by another program while the user was there. Answers the way to stop.
export function onWindowFocus(recheck: () => void, target: Pick<Window, 'addEventListener' | 'removeEventListener'> = window): () => void {
  const handler = () => recheck();
  target.addEventListener('focus', handler);
  return () => target.removeEventListener('focus', handler);
}
