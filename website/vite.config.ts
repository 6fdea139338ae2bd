import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

// The display font ships from the Debian package fonts-inter (SIL Open Font
// License) under the file name the pages load; its licence goes beside it.
const FONT_FILE = 'CorvaneGraphECG-Demi.otf';
const fontSource =
  process.env.OLVARIS_DISPLAY_FONT ?? '/usr/share/fonts/opentype/inter/InterDisplay-SemiBold.otf';
const fontLicence = process.env.OLVARIS_DISPLAY_FONT_LICENCE ?? '/usr/share/doc/fonts-inter/copyright';

function displayFont(): Plugin {
  return {
    name: 'olvaris-display-font',
    apply: 'build',
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: FONT_FILE, source: readFileSync(fontSource) });
      this.emitFile({
        type: 'asset',
        fileName: FONT_FILE.replace(/\.otf$/, '.LICENSE.txt'),
        source: readFileSync(fontLicence),
      });
    },
  };
}

export default defineConfig({
  plugins: [react(), displayFont()],
  resolve: { alias: { 'cross-fetch': fileURLToPath(new URL('src/shims/crossFetch.ts', import.meta.url)) } },
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
    chunkSizeWarningLimit: 2000,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
      },
    },
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
    // The first test of a file pays for loading its modules; on a loaded
    // machine that alone passes the 5 s default.
    testTimeout: 30_000,
  },
});
