import type { ComponentType } from 'react';
import type { HoldingClient } from './graphql/heldSubscriptions';
import { firstAnswerWithin, holdFirstData } from './pages/recordings/firstData';

// What each page loads as the start script runs. Each page is a chunk of its
// own, so a page loads only its code and the shared shell. The chunk's
// import starts as soon as the start script runs (preloadPage, while the
// shell and the texts load), not when the page first renders.
export type PageModule = Promise<{ default: ComponentType }>;
export const PAGES: ReadonlyMap<string, () => PageModule> = new Map([
  ['/cad-recordings', () => import('./pages/recordings/CadRecordingsPage')],
  ['/cad-settings', () => import('./pages/cadSettings/CadSettingsPage')],
  ['/connection-file', () => import('./pages/connectionFile/ConnectionFilePage')],
  ['/snapshots', () => import('./pages/snapshots/SnapshotsPage')],
]);

const started = new Map<string, PageModule>();
const loaded = new Map<string, ComponentType>();
export function importPage(path: string, load: () => PageModule): PageModule {
  let p = started.get(path);
  if (!p) {
    p = load();
    p.then((m) => loaded.set(path, m.default)).catch(() => undefined);
    started.set(path, p);
  }
  return p;
}

/** The page of `path` when its chunk is in: it renders at once, without a pass through Suspense. */
export function loadedPage(path: string): ComponentType | undefined {
  return loaded.get(path);
}

/** Starts loading the page of `path`, when it is one of the pages; settles when it is in or failed. */
export function preloadPage(path: string): Promise<unknown> {
  const load = PAGES.get(path);
  return load ? importPage(path, load).catch(() => undefined) : Promise.resolve();
}

// The namespaces of each page's texts, loaded before it first renders; a
// namespace that another page uses loads only when that page asks for it.
const PAGE_TEXTS: ReadonlyMap<string, readonly string[]> = new Map([
  ['/cad-recordings', ['cad-recordings', 'table', 'common']],
  ['/cad-settings', ['cad-settings', 'common']],
  ['/connection-file', ['connection-file', 'common']],
  ['/snapshots', ['snapshots', 'common']],
]);

/** The text namespaces that the page of `path` shows. */
export function textsOf(path: string): readonly string[] {
  return PAGE_TEXTS.get(path) ?? ['common'];
}

/**
 * Sends the first subscriptions of the page of `path`, when it has some, for
 * the page to take over. The answer settles once their first answer is in,
 * or after `ms`.
 */
export function startPageData(path: string, socket: HoldingClient): (ms: number) => Promise<void> {
  if (path !== '/cad-recordings') return () => Promise.resolve();
  holdFirstData(socket);
  return firstAnswerWithin;
}
