// How the bookmarks dialog shows a bookmark, and where its number keys lead.
import { bookmarks } from '../bookmarks.svelte';

/** The number shown and pressed for the row at this position; only the first nine have one. */
export const bookmarkBadge = (index: number): string => (index >= 0 && index < 9 ? String(index + 1) : '');

const isSeparator = (char: string) => char === '/' || char === '\\';

const withoutTrailingSeparators = (path: string) => {
  let end = path.length;
  while (end > 0 && isSeparator(path[end - 1])) end -= 1;
  return path.slice(0, end);
};

// Home counts only as a whole folder: "/home/me2" does not begin with the folder "/home/me".
function homePrefix(path: string, home: string): string | null {
  const base = withoutTrailingSeparators(home);
  if (base === '' || !path.startsWith(base)) return null;
  return path.length === base.length || isSeparator(path[base.length]) ? base : null;
}

export interface BookmarkPathParts {
  /** Up to and including the last separator, with the home folder written "~"; shown muted. */
  folder: string;
  /** The folder's own name; shown bright and whole. */
  name: string;
}

export function splitBookmarkPath(path: string, home: string): BookmarkPathParts {
  const prefix = homePrefix(path, home);
  const shown = prefix === null ? path : `~${path.slice(prefix.length)}`;
  let cut = withoutTrailingSeparators(shown).length - 1;
  while (cut >= 0 && !isSeparator(shown[cut])) cut -= 1;
  if (cut < 0) return { folder: '', name: shown };
  return { folder: shown.slice(0, cut + 1), name: shown.slice(cut + 1) };
}

export type BookmarkJump = { kind: 'navigate'; path: string } | { kind: 'missing'; text: string };

export function bookmarkJump(list: readonly string[], n: number): BookmarkJump {
  const path = Number.isInteger(n) && n >= 1 ? list[n - 1] : undefined;
  return path === undefined ? { kind: 'missing', text: `No bookmark ${n}` } : { kind: 'navigate', path };
}

/** What a jump asks of the main window. */
export interface JumpHost {
  closeBookmarks(): void;
  /** The active panel goes there; it reports its own failure. */
  navigate(path: string): unknown;
  flash(text: string): void;
}

/** The digit keys 1 to 9 while the bookmarks dialog is open. */
export function jumpToBookmark(n: number, host: JumpHost, list: readonly string[] = bookmarks.list): void {
  host.closeBookmarks();
  const jump = bookmarkJump(list, n);
  if (jump.kind === 'navigate') host.navigate(jump.path);
  else host.flash(jump.text);
}
