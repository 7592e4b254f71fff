import { APP_VERSION } from '../rules/legal';

// Build settings of the page (ui/vite.config.ts); the fallbacks serve Vitest, which defines none.
export const VERSION = APP_VERSION;
export const BUILD_ID: string = typeof __VISTELO_BUILD__ === 'string' ? __VISTELO_BUILD__ : 'a0fb18f9';
export const WEBSITE_URL: string = typeof __VISTELO_WEBSITE__ === 'string' ? __VISTELO_WEBSITE__ : 'https://vistelo.invalid';
export const SUPPORT_EMAIL: string =
  typeof __VISTELO_SUPPORT_EMAIL__ === 'string' ? __VISTELO_SUPPORT_EMAIL__ : 'support@vistelo.app';
