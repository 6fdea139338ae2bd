import type { ComponentType } from 'react';

// Each page is a chunk of its own, so a page loads only its code and the
// shared shell. The chunk's import starts as soon as the start script runs
// (preloadPage, while the shell and the texts load), not when the page
// first renders.
export type PageModule = Promise<{ default: ComponentType }>;
export const PAGES: ReadonlyMap<string, () => PageModule> = new Map([
  ['/cad-recordings', () => import('./pages/recordings/CadRecordingsPage')],
  ['/cad-settings', () => import('./pages/cadSettings/CadSettingsPage')],
  ['/connection-file', () => import('./pages/connectionFile/ConnectionFilePage')],
  ['/snapshots', () => import('./pages/snapshots/SnapshotsPage')],
]);

const started = new Map<string, PageModule>();
export function importPage(path: string, load: () => PageModule): PageModule {
  let p = started.get(path);
  if (!p) {
    p = load();
    started.set(path, p);
  }
  return p;
}

/** Starts loading the page of `path`, when it is one of the pages. */
export function preloadPage(path: string): void {
  const load = PAGES.get(path);
  if (load) importPage(path, load).catch(() => undefined);
}

