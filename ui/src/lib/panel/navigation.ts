// Decisions a panel makes around a load: where the cursor lands, whether a re-read changed
// anything, and how long to wait before reading the folder again.
import { isWindowsPath, kindOf } from '../paths';
import type { ListEntry } from '../types';
import type { Row } from './rows';

const DRIVE_LETTER = /^[A-Za-z]:/;

function isSeparator(path: string, char: string | undefined): boolean {
  return char === '/' || (char === '\\' && isWindowsPath(path));
}

// On the drive list: the drive that holds the previous folder. A drive letter names its
// row directly; a mount point holds every path under it, the deepest mount winning.
function driveRowOf(previous: string, rows: readonly Row[]): string | null {
  const letter = DRIVE_LETTER.exec(previous)?.[0].toLowerCase();
  if (letter) return rows.find((row) => row.name.toLowerCase().startsWith(letter))?.name ?? null;
  if (!previous.startsWith('/')) return null;
  let best: string | null = null;
  for (const { name } of rows) {
    if (!name.startsWith('/')) continue;
    const holds = name === '/' || previous === name || previous.startsWith(`${name}/`);
    if (holds && (best === null || name.length > best.length)) best = name;
  }
  return best;
}

/**
 * The name of the row through which the previous folder is reached from the new one,
 * so that going up leaves the cursor on the folder just left; null when there is none.
 */
export function childOfPrevious(next: string, previous: string, rows: readonly Row[]): string | null {
  if (previous === '' || previous === next) return null;
  if (kindOf(next) === 'drives') return driveRowOf(previous, rows);
  if (!previous.startsWith(next)) return null;
  let rest = previous.slice(next.length);
  if (!isSeparator(next, next.at(-1)) && !isSeparator(previous, rest[0])) return null;
  while (isSeparator(previous, rest[0])) rest = rest.slice(1);
  if (rest === '' || [...rest].some((char) => isSeparator(previous, char))) return null;
  return rest.replace(/!+$/, '');
}

const sameEntry = (a: ListEntry, b: ListEntry) =>
  a.is_dir === b.is_dir && a.size === b.size && a.mtime_ms === b.mtime_ms && a.hidden === b.hidden && a.ext === b.ext;

/** Whether a re-read answered exactly the entries already shown, in any order. */
export function sameEntries(shown: readonly ListEntry[], answered: readonly ListEntry[]): boolean {
  if (shown.length !== answered.length) return false;
  const byName = new Map(shown.map((entry) => [entry.name, entry]));
  return answered.every((entry) => {
    const old = byName.get(entry.name);
    return old !== undefined && sameEntry(old, entry);
  });
}

export const MIN_REFRESH_MS = 4_000;
export const MAX_REFRESH_MS = 300_000;

/** The pause before the next automatic re-read: ten times what the last load cost, within bounds. */
export function refreshDelay(walkMs: number, totalMs: number): number {
  return Math.min(MAX_REFRESH_MS, Math.max(MIN_REFRESH_MS, 10 * Math.max(walkMs, totalMs)));
}
