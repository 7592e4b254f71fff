// Runs in the page (Playwright's evaluate or WebDriver's executeScript): brings each control
// of the toolbar `bar` into the toolbar's view and names those a click at their centre does
// not reach, because they lie outside the toolbar or the window or something covers them.
export function unreachableControls(bar) {
  const toolbar = document.querySelector(bar);
  const missed = [];
  for (const element of toolbar.querySelectorAll('button, input, .zoom-label, .page-indicator')) {
    element.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    const r = element.getBoundingClientRect();
    const b = toolbar.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    const inside = r.left >= b.left - 0.5 && r.right <= Math.min(b.right, window.innerWidth) + 0.5;
    if (!inside || !(hit === element || element.contains(hit))) missed.push(element.getAttribute('aria-label') ?? element.className);
  }
  return missed;
}
