import path from 'node:path';
import { defineConfig } from 'vitest/config';
import { writeChangesOnly } from './scripts/write-changes-only';

const dist = path.resolve(__dirname, '../dist');
// Vite's own output, before dist/ is brought in line with it; made and emptied by each build.
const staging = path.resolve(__dirname, '.page-build');

// The page builds into the repository's dist/, which the native build embeds, changing there only
// the files whose bytes changed. Everything it loads is a file of its own: no inline script, no
// module-preload helper, no inlined assets.
export default defineConfig({
  base: '/',
  plugins: [writeChangesOnly(staging, dist)],
  build: {
    outDir: staging,
    emptyOutDir: true,
    assetsDir: 'assets',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    cssCodeSplit: false,
    sourcemap: false,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        // The one style sheet carries the page's name, like its script.
        assetFileNames: (asset) =>
          asset.names.some((name) => name.endsWith('.css'))
            ? 'assets/index-[hash][extname]'
            : 'assets/[name]-[hash][extname]',
      },
    },
  },
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts'],
  },
});
