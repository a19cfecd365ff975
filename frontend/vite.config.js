import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The built page is served from the desktop shell's own URI scheme, so every
// reference in it is relative. File names are fixed (no content hashes): the
// files are embedded into the executable, where nothing is cached.
export default defineConfig({
  base: './',
  plugins: [react()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index.js',
        chunkFileNames: 'assets/[name].js',
        assetFileNames: 'assets/[name][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{js,jsx}'],
    setupFiles: ['./src/test/setup.js'],
  },
});
