import { defineConfig } from 'vitest/config';

// The built page in Chromium: one browser at a time, each test with time to render.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['page-tests/**/*.test.ts'],
    fileParallelism: false,
    testTimeout: 30000,
    hookTimeout: 60000,
  },
});
