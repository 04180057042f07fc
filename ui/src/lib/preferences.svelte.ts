// The user's preferences and the panels' last folders, kept in local storage.
import { applyDensity, applyTheme, densityById, themeById } from './themes';
import { readStored, readStoredJson, removeStored, storageKeys, writeStored } from './storage';

export interface PreferenceValues {
  theme: string;
  restorePaths: boolean;
  deleteToTrash: boolean;
  confirmDelete: boolean;
  showHidden: boolean;
  dirsFirst: boolean;
  density: string;
  showHints: boolean;
  autoRefresh: boolean;
  terminalApp: string;
}

export type PreferenceKey = keyof PreferenceValues;

// Also the order in which the keys are written.
export const defaultPreferences: Readonly<PreferenceValues> = {
  theme: 'early-gold',
  restorePaths: true,
  deleteToTrash: true,
  confirmDelete: true,
  showHidden: false,
  dirsFirst: true,
  density: 'comfortable',
  showHints: true,
  autoRefresh: true,
  terminalApp: 'powershell',
};

const preferenceKeys = Object.keys(defaultPreferences) as PreferenceKey[];

export interface SessionPaths {
  left: string;
  right: string;
}

/** What the stored texts say, key by key; a value of the wrong type keeps its default. */
export function parsePreferences(stored: string | null, olderRestorePaths: string | null): PreferenceValues {
  const values: PreferenceValues = { ...defaultPreferences };
  if (stored === null || stored === '') {
    if (olderRestorePaths !== null) values.restorePaths = olderRestorePaths === 'true';
    return values;
  }
  let parsed: unknown;
  try {
    parsed = JSON.parse(stored);
  } catch {
    return values;
  }
  if (parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed)) {
    const record = parsed as Record<string, unknown>;
    for (const key of preferenceKeys) {
      if (typeof record[key] === typeof defaultPreferences[key]) {
        (values as unknown as Record<string, unknown>)[key] = record[key];
      }
    }
  }
  values.theme = themeById(values.theme).id;
  values.density = densityById(values.density).id;
  return values;
}

export class Preferences {
  theme = $state(defaultPreferences.theme);
  restorePaths = $state(defaultPreferences.restorePaths);
  deleteToTrash = $state(defaultPreferences.deleteToTrash);
  confirmDelete = $state(defaultPreferences.confirmDelete);
  showHidden = $state(defaultPreferences.showHidden);
  dirsFirst = $state(defaultPreferences.dirsFirst);
  density = $state(defaultPreferences.density);
  showHints = $state(defaultPreferences.showHints);
  autoRefresh = $state(defaultPreferences.autoRefresh);
  terminalApp = $state(defaultPreferences.terminalApp);

  values(): PreferenceValues {
    const values = {} as Record<string, unknown>;
    for (const key of preferenceKeys) values[key] = this[key];
    return values as unknown as PreferenceValues;
  }

  loadPreferences(): void {
    const values = parsePreferences(
      readStored(storageKeys.preferences),
      readStored(storageKeys.olderRestorePaths),
    );
    Object.assign(this, values);
    applyTheme(this.theme);
    applyDensity(this.density);
  }

  setPreference<K extends PreferenceKey>(key: K, value: PreferenceValues[K]): void {
    (this as PreferenceValues)[key] = value;
    if (key === 'theme') applyTheme(this.theme);
    if (key === 'density') applyDensity(this.density);
    try {
      writeStored(storageKeys.preferences, JSON.stringify(this.values()));
      if (key === 'restorePaths' && value === false) removeStored(storageKeys.sessionPaths);
    } catch {
      // A preference that cannot be stored still holds for this run.
    }
  }

  saveSessionPaths(left: string, right: string): void {
    if (!this.restorePaths) return;
    try {
      writeStored(storageKeys.sessionPaths, JSON.stringify({ left, right }));
    } catch {
      // The panels then open in the start folder next time; nothing to tell the user.
    }
  }

  loadSessionPaths(): SessionPaths | null {
    if (!this.restorePaths) return null;
    const stored = readStoredJson(storageKeys.sessionPaths);
    if (stored === null || typeof stored !== 'object') return null;
    const { left, right } = stored as Record<string, unknown>;
    if (typeof left !== 'string' || typeof right !== 'string') return null;
    return { left, right };
  }
}

export const preferences = new Preferences();
