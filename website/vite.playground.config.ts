import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';

// The query editor at "/api/playground": a build of its own, run after the
// application's (which empties dist), so the application's bundle stays as
// it is. Its page lands in dist/playground/, its files beside the
// application's in dist/assets/ under a "playground" prefix, where the
// service serves hashed files as immutable.
export default defineConfig({
  plugins: [react()],
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    emptyOutDir: false,
    chunkSizeWarningLimit: 4000,
    rollupOptions: {
      input: 'playground/index.html',
      output: {
        // One script: the editor loads its CodeMirror parts on start anyway.
        inlineDynamicImports: true,
        entryFileNames: 'assets/playground-[hash].js',
        assetFileNames: 'assets/playground-[name]-[hash][extname]',
      },
    },
  },
});
