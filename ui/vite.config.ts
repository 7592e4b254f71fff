import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';

export default defineConfig({
  base: './',
  plugins: [svelte()],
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
    __VISTELO_PRODUCT_ORIGIN__: JSON.stringify(process.env.VISTELO_PRODUCT_ORIGIN ?? 'https://vistelo.invalid'),
    __VISTELO_VERSION__: JSON.stringify(process.env.npm_package_version ?? '1.3.5'),
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
});
