import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// The maker's site is the product host (a build setting), so an unconfigured build names none.
const productOrigin = process.env.VISTELO_PRODUCT_ORIGIN ?? 'https://vistelo.invalid';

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
