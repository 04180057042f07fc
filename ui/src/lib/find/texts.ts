// The find dialog's status line and the "where" column of a hit.
import type { FindDone } from '../types';

/** A count with the locale's digit grouping; the user's locale unless one is named. */
export const grouped = (count: number, locale?: string) => new Intl.NumberFormat(locale).format(count);

const plural = (count: number, noun: string) => (count === 1 ? noun : `${noun}s`);

/** While a search runs; `folder` is the last folder reported, or the search root before any. */
export function searchingText(folder: string, scanned: number, found: number, locale?: string): string {
  return `Searching ${folder}\u2026 ${grouped(scanned, locale)} ${plural(scanned, 'item')} checked, ${grouped(found, locale)} found`;
}

/** The closing line of a search; `listed` is the number of hits the dialog shows. */
export function doneText(done: FindDone, listed: number, locale?: string): string {
  if (done.error !== null && done.error !== undefined) return done.error;
  const found = grouped(listed, locale);
  if (done.cancelled) return `Stopped. ${found} found.`;
  if (done.capped) return `Showing the first ${found}. Narrow the search to see the rest.`;
  return `${found} found in ${grouped(done.scanned, locale)} ${plural(done.scanned, 'item')}.`;
}

/**
 * The folder of a hit as the results show it: below the search root it starts from the root's
 * own name ("me/docs" for /Users/me/docs under /Users/me); elsewhere it is the whole folder.
 * Only "/" separates names here.
 */
export function whereText(root: string, dir: string): string {
  if (!dir.startsWith(root)) return dir;
  const last = root.slice(root.lastIndexOf('/') + 1) || '/';
  return last + dir.slice(root.length);
}
