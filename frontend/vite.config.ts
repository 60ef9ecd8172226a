import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

// The window serves dist/ from the root of its own URI scheme, so the page must be one
// module script and one style sheet under /assets/ with stable names (the shell embeds them
// by name) and must not reach the network.
// The page and its assets share one origin in every host (the window's scheme, the test
// server), so plain same-origin loads are all that is needed.
const sameOriginAssets: Plugin = {
  name: 'same-origin-assets',
  transformIndexHtml: (html) => html.replace(/ crossorigin(?=[ >])/g, ''),
};

export default defineConfig({
  plugins: [sameOriginAssets],
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2020',
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index.js',
        chunkFileNames: 'assets/[name].js',
        assetFileNames: (info) =>
          info.names.some((n) => n.endsWith('.css')) ? 'assets/index.css' : 'assets/[name][extname]',
        inlineDynamicImports: true,
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}', 'tests/contract/**/*.test.ts'],
    setupFiles: ['src/test-setup.ts'],
    restoreMocks: true,
  },
});
