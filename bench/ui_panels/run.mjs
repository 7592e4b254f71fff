// Release notes rendered into a detached element: ours (the dialog's component) against marked
// turning the same text into HTML set with innerHTML, same page, same run, median of 10.
import { join } from 'node:path';
import { CHROMIUM_ARGS, chromium } from '../../tests/e2e/ui/harness.mjs';

const RUNS = Number(process.env.VISTELO_BENCH_RUNS ?? 10);
const bundle = join(process.env.VISTELO_BENCH_OUT, 'bench.js');

// About 100 KB of ordinary notes and a 100 KB run of unclosed "[" and "](".
function notes() {
  const lines = [];
  for (let i = 0; lines.join('\n').length < 100_000; i += 1) {
    lines.push(`# Release ${i}`, `- Faster thumbnails in [folder ${i}](https://vistelo.app/f/${i})`, `* Pins keep size ${i}`, '');
    lines.push(`Paragraph ${i} with a [link](https://vistelo.app/notes/${i}) and plain words that follow it.`, '');
  }
  lines.push('[a](http'.repeat(12_500));
  return lines.join('\n');
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const text = notes();
const browser = await chromium.launch({ executablePath: process.env.VISTELO_CHROMIUM ?? '/usr/bin/chromium', args: CHROMIUM_ARGS });
try {
  const page = await browser.newPage();
  await page.setContent('<!doctype html><html><body></body></html>');
  await page.addScriptTag({ path: bundle });
  const ours = [];
  const reference = [];
  for (let i = 0; i < RUNS + 1; i += 1) {
    const o = await page.evaluate((t) => globalThis.timeOurs(t), text);
    const m = await page.evaluate((t) => globalThis.timeMarked(t), text);
    if (i > 0) {
      ours.push(o);
      reference.push(m);
    }
  }
  const a = median(ours);
  const b = median(reference);
  console.log(`input ${(text.length / 1024).toFixed(0)} KB`);
  console.log(`bench ui-panels.release-notes: ours ${a.toFixed(1)} ms, marked ${b.toFixed(1)} ms, ratio ${(a / b).toFixed(2)}`);
} finally {
  await browser.close();
}
