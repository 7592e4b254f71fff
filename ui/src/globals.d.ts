declare const __VISTELO_PRODUCT_ORIGIN__: string;
declare const __VISTELO_VERSION__: string;
declare const __VISTELO_BUILD__: string;
declare const __VISTELO_WEBSITE__: string;
declare const __VISTELO_SUPPORT_EMAIL__: string;
