import { expect, test, vi } from 'vitest';
import { bookmarkBadge, bookmarkJump, jumpToBookmark, splitBookmarkPath, type BookmarkPathParts } from './bookmarkRows';

const splits: { path: string; home: string; parts: BookmarkPathParts }[] = [
  { path: '/home/me/Desktop', home: '/home/me', parts: { folder: '~/', name: 'Desktop' } },
  { path: '/home/me', home: '/home/me', parts: { folder: '', name: '~' } },
  { path: '/home/me/src/quorvel', home: '/home/me/', parts: { folder: '~/src/', name: 'quorvel' } },
  // Home is a whole folder, not a text prefix.
  { path: '/home/me2/notes', home: '/home/me', parts: { folder: '/home/me2/', name: 'notes' } },
  // Until home is known nothing is shortened.
  { path: '/home/me/Desktop', home: '', parts: { folder: '/home/me/', name: 'Desktop' } },
  { path: '/', home: '/home/me', parts: { folder: '', name: '/' } },
  { path: '/srv/data/', home: '/home/me', parts: { folder: '/srv/', name: 'data/' } },
  { path: '/srv//data//', home: '', parts: { folder: '/srv//', name: 'data//' } },
  { path: 'C:\\', home: 'C:\\Users\\me', parts: { folder: '', name: 'C:\\' } },
  { path: 'C:\\Users\\me\\Documents', home: 'C:\\Users\\me', parts: { folder: '~\\', name: 'Documents' } },
  { path: 'qv://c1/photos/2024', home: '/home/me', parts: { folder: 'qv://c1/photos/', name: '2024' } },
  { path: 'photos://', home: '/home/me', parts: { folder: '', name: 'photos://' } },
  { path: 'relative', home: '/home/me', parts: { folder: '', name: 'relative' } },
];

for (const { path, home, parts } of splits) {
  test(`"${path}" with home "${home}" shows as ${JSON.stringify(parts)}`, () => {
    expect(splitBookmarkPath(path, home)).toEqual(parts);
  });
}

test('only the first nine bookmarks get a number', () => {
  expect([0, 1, 8, 9, 10].map(bookmarkBadge)).toEqual(['1', '2', '9', '', '']);
});

const list = ['/a', '/b', '/c'];
const jumps: { n: number; jump: ReturnType<typeof bookmarkJump> }[] = [
  { n: 1, jump: { kind: 'navigate', path: '/a' } },
  { n: 3, jump: { kind: 'navigate', path: '/c' } },
  { n: 4, jump: { kind: 'missing', text: 'No bookmark 4' } },
  { n: 9, jump: { kind: 'missing', text: 'No bookmark 9' } },
];

for (const { n, jump } of jumps) {
  test(`jump ${n} in a list of three`, () => {
    expect(bookmarkJump(list, n)).toEqual(jump);
  });
}

test('a jump closes the dialog first, then navigates or flashes', () => {
  const calls: string[] = [];
  const host = {
    closeBookmarks: () => calls.push('close'),
    navigate: (path: string) => calls.push(`navigate ${path}`),
    flash: (text: string) => calls.push(`flash ${text}`),
  };
  jumpToBookmark(2, host, list);
  jumpToBookmark(5, host, list);
  expect(calls).toEqual(['close', 'navigate /b', 'close', 'flash No bookmark 5']);
});

test('a jump uses the bookmark list as it is at the moment of the key', async () => {
  const { bookmarks } = await import('../bookmarks.svelte');
  localStorage.clear();
  bookmarks.setBookmarks(['/x', '/y', '/z']);
  bookmarks.setBookmarks(['/z', '/x', '/y']);
  const navigate = vi.fn();
  jumpToBookmark(1, { closeBookmarks: () => {}, navigate, flash: () => {} });
  expect(navigate.mock.calls).toEqual([['/z']]);
});
