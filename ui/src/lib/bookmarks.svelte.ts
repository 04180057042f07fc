// The one ordered list of bookmarked folders; an entry's position is its number.
import { joinPath } from './paths';
import { readStoredJson, storageKeys, writeStored } from './storage';

export class BookmarkList {
  list = $state.raw<string[]>([]);

  loadBookmarks(): void {
    const stored = readStoredJson(storageKeys.bookmarks);
    this.list = Array.isArray(stored) ? stored.filter((entry) => typeof entry === 'string') : [];
  }

  isBookmarked(path: string): boolean {
    return this.list.includes(path);
  }

  // Write failures reach the caller, who tells the user that the change was not kept.
  setBookmarks(list: readonly string[]): void {
    this.list = [...list];
    writeStored(storageKeys.bookmarks, JSON.stringify(this.list));
  }

  /** Adds the path at the end or removes it; true when it was added. */
  toggleBookmark(path: string): boolean {
    const added = !this.isBookmarked(path);
    this.setBookmarks(added ? [...this.list, path] : this.list.filter((entry) => entry !== path));
    return added;
  }

  /** A first start offers the Desktop folder as bookmark 1 and home as bookmark 2. */
  seedBookmarks(home: string): void {
    if (this.list.length > 0 || home === '') return;
    this.toggleBookmark(joinPath(home, 'Desktop'));
    this.toggleBookmark(home);
  }
}

export const bookmarks = new BookmarkList();
