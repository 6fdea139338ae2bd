import { useSyncExternalStore } from 'react';

// Local-storage keys that the embedding client may set. Changes made by
// another document of this origin arrive as storage events and re-render at once.
function subscribe(onChange: () => void): () => void {
  window.addEventListener('storage', onChange);
  return () => window.removeEventListener('storage', onChange);
}

export function readStorage(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null; // storage refused: as if unset
  }
}

export function useStorageValue(key: string): string | null {
  return useSyncExternalStore(subscribe, () => readStorage(key));
}
