// The page's own version, shown in the header badge and the footer.
export const APP_VERSION = '1.4.0';
