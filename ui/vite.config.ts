import { defineConfig } from 'vitest/config';
import type { Plugin } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// The main window's chunk (and what it imports) and the English table are fetched beside the
// entry instead of after the entry has run. Every window fetches them; only a window that imports
// them evaluates them. The style sheets are only fetched here: the import applies them, so no
// other window takes the main window's styles.
function preloadMainWindow(): Plugin {
  return {
    name: 'vistelo-preload-main-window',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, { bundle }) {
        const chunks = new Map<string, { imports: string[]; css: Iterable<string> }>();
        let main: string | null = null;
        let english: string | null = null;
        let entry: string | null = null;
        for (const output of Object.values(bundle ?? {})) {
          if (output.type !== 'chunk') continue;
          chunks.set(output.fileName, { imports: output.imports, css: output.viteMetadata?.importedCss ?? [] });
          if (output.facadeModuleId?.endsWith('/src/shell/MainWindow.svelte')) main = output.fileName;
          if (output.facadeModuleId?.endsWith('/src/i18n/en.ts')) english = output.fileName;
          if (output.isEntry) entry = output.fileName;
        }
        if (!main || !english) throw new Error('no chunk for src/shell/MainWindow.svelte or src/i18n/en.ts');
        const scripts = new Set<string>();
        const sheets = new Set<string>();
        const visit = (name: string) => {
          const chunk = chunks.get(name);
          if (name === entry || scripts.has(name) || !chunk) return;
          scripts.add(name);
          for (const sheet of chunk.css) sheets.add(sheet);
          chunk.imports.forEach(visit);
        };
        visit(main);
        visit(english);
        return [
          ...[...scripts].map((name) => ({ tag: 'link', attrs: { rel: 'modulepreload', crossorigin: true, href: `./${name}` }, injectTo: 'head' as const })),
          ...[...sheets].map((name) => ({ tag: 'link', attrs: { rel: 'preload', as: 'style', crossorigin: true, href: `./${name}` }, injectTo: 'head' as const })),
        ];
      },
    },
  };
}

// The maker's site is the product host (a build setting), so an unconfigured build names none.
const productOrigin = process.env.VISTELO_PRODUCT_ORIGIN ?? 'https://vistelo.invalid';

export default defineConfig({
  base: './',
  plugins: [svelte(), preloadMainWindow()],
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
    // The release policy allows only 'self' scripts: never inline the module preload helper.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    target: 'es2022',
  },
  define: {
    __VISTELO_PRODUCT_ORIGIN__: JSON.stringify(productOrigin),
    __VISTELO_VERSION__: JSON.stringify(process.env.npm_package_version ?? '1.3.5'),
    __VISTELO_BUILD__: JSON.stringify(process.env.VISTELO_BUILD ?? 'a0fb18f9'),
    __VISTELO_WEBSITE__: JSON.stringify(process.env.VISTELO_WEBSITE ?? productOrigin),
    __VISTELO_SUPPORT_EMAIL__: JSON.stringify(process.env.VISTELO_SUPPORT_EMAIL ?? 'support@vistelo.app'),
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
});
