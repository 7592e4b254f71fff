declare const __VISTELO_PRODUCT_ORIGIN__: string;
declare const __VISTELO_VERSION__: string;
