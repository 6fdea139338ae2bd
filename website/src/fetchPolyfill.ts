// Old embedded browsers lack fetch; only they load the polyfill's script.
export function ensureFetch(): Promise<void> {
  if (typeof globalThis.fetch === 'function') return Promise.resolve();
  return import('whatwg-fetch').then(() => undefined);
}
