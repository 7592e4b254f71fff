// The font tokens name first the family their stack comes to on this system, so the web view
// skips the absent names; the text must look exactly as the bare stack draws it.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { appPerSuite, repoRoot } from './harness.mjs';

const T = { timeout: 60000 };
const stacks = JSON.parse(await readFile(join(repoRoot, 'ui/src/theme/font_stacks.json'), 'utf8'));

describe('font tokens in the real program', () => {
  const suite = appPerSuite();

  it('draw every text as the bare stack does, with the resolved family named first', T, suite.logged(async () => {
    const found = await suite.app.driver.executeScript(
      `const [stacks] = arguments;
       const bare = (stack) => stack.map((n) => /^-?[A-Za-z_][\\w-]*$/.test(n) ? n : "'" + n + "'").join(', ');
       const width = (family, weight, text) => {
         const span = document.createElement('span');
         span.style.cssText = 'position:absolute;white-space:pre;font-size:13px';
         span.style.fontFamily = family;
         span.style.fontWeight = weight;
         span.textContent = text;
         document.body.append(span);
         const w = span.getBoundingClientRect().width;
         span.remove();
         return w;
       };
       const root = getComputedStyle(document.documentElement);
       const out = {};
       for (const [token, stack] of Object.entries(stacks)) {
         const value = root.getPropertyValue(token).trim();
         const cases = [];
         for (const weight of ['400', '700'])
           for (const text of ['Browse 1/2000 · 100%', 'Wij Mm iIl 0O']) cases.push([width(value, weight, text), width(bare(stack), weight, text)]);
         out[token] = { value, resolved: window.__VISTELO_HOST__.fonts[token] ?? null, cases };
       }
       return out;`,
      stacks,
    );
    for (const [token, { value, resolved, cases }] of Object.entries(found)) {
      assert.ok(resolved, `${token} resolved on this system`);
      assert.equal(value.split(',')[0].replace(/["']/g, ''), resolved, `${token} = ${value}`);
      for (const [ours, bare] of cases) assert.equal(ours, bare, `${token}: ${value}`);
    }
  }));
});
