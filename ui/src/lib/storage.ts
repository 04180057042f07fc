// The page's local storage: every key the page keeps, and the one place that reads
// and writes them. Reads never throw (storage can be switched off or broken);
// writes do, and each caller decides whether a failure matters to the user.

export const storageKeys = {
  bookmarks: 'qv-favs',
  preferences: 'qv-prefs',
  sessionPaths: 'qv-session-paths',
  olderRestorePaths: 'qv-restore-paths',
  relaunchedForUpdate: 'qv-relaunched-for-update',
} as const;

export type StorageKey = (typeof storageKeys)[keyof typeof storageKeys];

export function readStored(key: StorageKey): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStored(key: StorageKey, text: string): void {
  localStorage.setItem(key, text);
}

export function removeStored(key: StorageKey): void {
  localStorage.removeItem(key);
}

/** Parses stored JSON; undefined when it is missing or malformed. */
export function readStoredJson(key: StorageKey): unknown {
  const text = readStored(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}
