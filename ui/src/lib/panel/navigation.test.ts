import { describe, expect, test } from 'vitest';
import { file, folder } from '../../test/listings';
import { childOfPrevious, refreshDelay, sameEntries } from './navigation';
import type { Row } from './rows';

describe('the row through which the previous folder is reached', () => {
  const drives: Row[] = [folder('C:\\'), folder('d:\\')];
  const mounts: Row[] = [folder('/'), folder('/home'), folder('/media/usb')];
  const cases: { name?: string; next: string; previous: string; rows?: Row[]; expected: string | null }[] = [
    { next: 'C:\\Users', previous: 'C:\\Users\\me', expected: 'me' },
    { next: 'C:\\', previous: 'C:\\Users', expected: 'Users' },
    { next: 'D:\\x', previous: 'D:\\x\\b.zip!', expected: 'b.zip' },
    { next: 'D:\\x\\b.zip!', previous: 'D:\\x\\b.zip!/docs', expected: 'docs' },
    { next: '/home/me', previous: '/home/me/b.zip!', expected: 'b.zip' },
    { next: '/home', previous: '/home/me', expected: 'me' },
    { next: '/', previous: '/home', expected: 'home' },
    { next: 'qv://c1/a', previous: 'qv://c1/a/b', expected: 'b' },
    { name: 'a sibling with a longer name is not a child', next: '/home/me', previous: '/home/meg/x', expected: null },
    { next: '/home', previous: '/home/me/deeper', expected: null },
    { next: '/home', previous: '/home', expected: null },
    { next: '/home', previous: '', expected: null },
    { next: '/home', previous: '/etc', expected: null },
    { name: 'a backslash is part of a name on this kind of path', next: '/a', previous: '/a\\b', expected: null },
    { next: 'drives://', previous: 'C:\\', rows: drives, expected: 'C:\\' },
    { next: 'drives://', previous: 'D:\\x\\y', rows: drives, expected: 'd:\\' },
    { next: 'drives://', previous: 'E:\\', rows: drives, expected: null },
    { next: 'drives://', previous: '/', rows: mounts, expected: '/' },
    { next: 'drives://', previous: '/media/usb/photos', rows: mounts, expected: '/media/usb' },
    { next: 'drives://', previous: '/media/usbstick', rows: mounts, expected: '/' },
    { next: 'drives://', previous: 'qv://c1/', rows: mounts, expected: null },
  ];
  for (const { name, next, previous, rows = [], expected } of cases) {
    test(name ?? `${previous} -> ${next}`, () => expect(childOfPrevious(next, previous, rows)).toBe(expected));
  }
});

describe('a re-read that answered the entries already shown', () => {
  const shown = [file('a.txt', 5), folder('sub'), file('.env', 1)];
  const cases = [
    { name: 'the same entries in another order', answered: [folder('sub'), file('.env', 1), file('a.txt', 5)], expected: true },
    { name: 'one entry more', answered: [...shown, file('b')], expected: false },
    { name: 'one entry less', answered: shown.slice(1), expected: false },
    { name: 'a renamed entry', answered: [file('A.txt', 5), folder('sub'), file('.env', 1)], expected: false },
    { name: 'a changed size', answered: [file('a.txt', 6), folder('sub'), file('.env', 1)], expected: false },
    { name: 'a changed time', answered: [file('a.txt', 5, { mtime_ms: 9 }), folder('sub'), file('.env', 1)], expected: false },
    { name: 'a file that became a folder', answered: [folder('a.txt', { size: 5, ext: 'txt' }), folder('sub'), file('.env', 1)], expected: false },
    { name: 'a changed hidden flag', answered: [file('a.txt', 5), folder('sub'), file('.env', 1, { hidden: false })], expected: false },
    { name: 'a changed extension', answered: [file('a.txt', 5, { ext: 'TXT' }), folder('sub'), file('.env', 1)], expected: false },
    { name: 'both empty', answered: [], shownInstead: [], expected: true },
  ];
  for (const { name, answered, shownInstead, expected } of cases) {
    test(name, () => expect(sameEntries(shownInstead ?? shown, answered)).toBe(expected));
  }
});

describe('the pause before an automatic re-read', () => {
  const cases = [
    { walk: 0, total: 0, expected: 4_000 },
    { walk: 3, total: 120, expected: 4_000 },
    { walk: 1_500, total: 900, expected: 15_000 },
    { walk: 200, total: 1_500, expected: 15_000 },
    { walk: 45_000, total: 45_100, expected: 300_000 },
    { walk: 0, total: 30_000, expected: 300_000 },
  ];
  for (const { walk, total, expected } of cases) {
    test(`walk ${walk} ms, round trip ${total} ms`, () => expect(refreshDelay(walk, total)).toBe(expected));
  }
});
