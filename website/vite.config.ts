import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import type { OutputBundle, OutputChunk } from 'rollup';
import type { HtmlTagDescriptor, Plugin } from 'vite';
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

// The route of each page's module, as src/pageChunks.ts routes them.
const PAGE_MODULES: Record<string, string> = {
  '/cad-recordings': 'src/pages/recordings/CadRecordingsPage.tsx',
  '/cad-settings': 'src/pages/cadSettings/CadSettingsPage.tsx',
  '/connection-file': 'src/pages/connectionFile/ConnectionFilePage.tsx',
  '/snapshots': 'src/pages/snapshots/SnapshotsPage.tsx',
};

/** A chunk's file and those of every chunk it imports, directly or not. */
function withImports(bundle: OutputBundle, first: OutputChunk): string[] {
  const seen = new Set<string>();
  const visit = (file: string) => {
    const c = bundle[file];
    if (seen.has(file) || c?.type !== 'chunk') return;
    seen.add(file);
    c.imports.forEach(visit);
  };
  visit(first.fileName);
  return [...seen];
}

// The start script imports the shell and the route's page only once it
// runs; the document has the browser fetch both with the start script:
// the shell's chunks as links, the page's by a small script that reads the
// route (the document is the same for every route).
function preloadFromDocument(): Plugin {
  return {
    name: 'olvaris-preload-from-document',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const bundle = ctx.bundle;
        if (!bundle) return [];
        const chunks = Object.values(bundle).filter((c): c is OutputChunk => c.type === 'chunk');
        // A dynamic import's chunk, also where Rollup left it without a facade (its module shares code with the entry).
        const of = (module: string) =>
          chunks.find((c) => c.facadeModuleId?.endsWith(`/${module}`)) ??
          chunks.find((c) => c.isDynamicEntry && c.moduleIds.some((m) => m.endsWith(`/${module}`)));
        const shell = of('src/shell.tsx');
        const entry = ctx.chunk?.fileName;
        const href = (f: string) => `/${f}`;
        const shellFiles = shell ? withImports(bundle, shell).filter((f) => f !== entry) : [];
        const pages: Record<string, string[]> = {};
        for (const [route, module] of Object.entries(PAGE_MODULES)) {
          const page = of(module);
          if (page) pages[route] = withImports(bundle, page).filter((f) => f !== entry && !shellFiles.includes(f)).map(href);
        }
        const tags: HtmlTagDescriptor[] = shellFiles.map((f) => ({
          tag: 'link',
          attrs: { rel: 'modulepreload', crossorigin: true, href: href(f) },
          injectTo: 'head',
        }));
        tags.push({
          tag: 'script',
          children:
            `(function(p){(p[location.pathname]||[]).forEach(function(h){var l=document.createElement('link');` +
            `l.rel='modulepreload';l.crossOrigin='';l.href=h;document.head.appendChild(l)})})(${JSON.stringify(pages)})`,
          injectTo: 'head',
        });
        return tags;
      },
    },
  };
}

export default defineConfig({
  plugins: [react(), displayFont(), preloadFromDocument()],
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
