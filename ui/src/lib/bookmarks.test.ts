import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { BookmarkList } from './bookmarks.svelte';

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

function listWith(stored: string | null): BookmarkList {
  if (stored !== null) localStorage.setItem('qv-favs', stored);
  const bookmarks = new BookmarkList();
  bookmarks.loadBookmarks();
  return bookmarks;
}

const stored = () => JSON.parse(localStorage.getItem('qv-favs')!) as unknown;

describe('loadBookmarks', () => {
  const cases = [
    { name: 'missing', text: null, expected: [] },
    { name: 'malformed', text: '["/a",', expected: [] },
    { name: 'not an array', text: '{"0":"/a"}', expected: [] },
    { name: 'a list', text: '["/b","/a","C:\\\\Users"]', expected: ['/b', '/a', 'C:\\Users'] },
    { name: 'entries that are not texts', text: '["/a",3,null,"/b"]', expected: ['/a', '/b'] },
  ];
  for (const { name, text, expected } of cases) {
    test(name, () => expect(listWith(text).list).toEqual(expected));
  }
});

describe('toggleBookmark', () => {
  const cases = [
    { name: 'adds at the end', start: ['/a', '/b'], toggles: ['/c'], answers: [true], expected: ['/a', '/b', '/c'] },
    { name: 'removes, moving the later ones up', start: ['/a', '/b', '/c'], toggles: ['/a'], answers: [false], expected: ['/b', '/c'] },
    { name: 'twice on an absent path changes nothing', start: ['/a', '/b'], toggles: ['/x', '/x'], answers: [true, false], expected: ['/a', '/b'] },
    { name: 'twice on a middle path moves it to the end', start: ['/a', '/b', '/c'], toggles: ['/b', '/b'], answers: [false, true], expected: ['/a', '/c', '/b'] },
    { name: 'compares exact text', start: ['/a'], toggles: ['/a/'], answers: [true], expected: ['/a', '/a/'] },
  ];
  for (const { name, start, toggles, answers, expected } of cases) {
    test(name, () => {
      const bookmarks = listWith(JSON.stringify(start));
      const got = toggles.map((path) => bookmarks.toggleBookmark(path));
      expect({ answers: got, list: bookmarks.list, stored: stored() }).toEqual({ answers, list: expected, stored: expected });
    });
  }

  test('a storage failure reaches the caller', () => {
    const bookmarks = listWith('[]');
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(() => bookmarks.toggleBookmark('/a')).toThrow('full');
    expect(() => bookmarks.setBookmarks(['/b'])).toThrow('full');
  });
});

test('setBookmarks replaces and stores the new order', () => {
  const bookmarks = listWith('["/a","/b","/c"]');
  bookmarks.setBookmarks(['/c', '/a', '/b']);
  expect({ list: bookmarks.list, stored: stored(), marked: bookmarks.isBookmarked('/c') }).toEqual({
    list: ['/c', '/a', '/b'],
    stored: ['/c', '/a', '/b'],
    marked: true,
  });
});

describe('seedBookmarks', () => {
  const cases = [
    { name: 'a Linux home', start: null, home: '/home/me', expected: ['/home/me/Desktop', '/home/me'] },
    { name: 'a Windows home', start: null, home: 'C:\\Users\\me', expected: ['C:\\Users\\me\\Desktop', 'C:\\Users\\me'] },
    { name: 'an empty home', start: null, home: '', expected: [] },
    { name: 'a list that has entries', start: '["/x"]', home: '/home/me', expected: ['/x'] },
  ];
  for (const { name, start, home, expected } of cases) {
    test(name, () => {
      const bookmarks = listWith(start);
      bookmarks.seedBookmarks(home);
      expect(bookmarks.list).toEqual(expected);
    });
  }
});
