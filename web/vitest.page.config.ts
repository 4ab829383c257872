import { defineConfig } from 'vitest/config';

// The built page in a browser: Chromium, or WebKitGTK with PAGE_ENGINE=webkit (whose X server
// and driver are started once for the run). One browser at a time, each test with time to render.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['page-tests/**/*.test.ts'],
    globalSetup: process.env.PAGE_ENGINE === 'webkit' ? ['page-tests/webkit-global.ts'] : [],
    fileParallelism: false,
    testTimeout: 30000,
    hookTimeout: 60000,
  },
});
