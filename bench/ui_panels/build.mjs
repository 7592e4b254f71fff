// Builds the bench bundle with the UI's own Vite and Svelte plugin (resolved from ui/).
import { createRequire } from 'node:module';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));
const ui = fileURLToPath(new URL('../../ui/', import.meta.url));
const fromUi = createRequire(`${ui}package.json`);
const load = async (name) => import(pathToFileURL(fromUi.resolve(name)).href);
const { build } = await load('vite');
const { svelte } = await load('@sveltejs/vite-plugin-svelte');

await build({
  root: ui,
  configFile: false,
  logLevel: 'error',
  plugins: [svelte()],
  resolve: { alias: { marked: `${here}node_modules/marked/lib/marked.esm.js` } },
  build: {
    outDir: process.env.VISTELO_BENCH_OUT,
    emptyOutDir: true,
    lib: { entry: `${here}entry.ts`, formats: ['iife'], name: 'benchPanels', fileName: () => 'bench.js' },
  },
});
