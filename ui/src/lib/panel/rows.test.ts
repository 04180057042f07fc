import { describe, expect, test } from 'vitest';
import { file, folder, listing } from '../../test/listings';
import type { ListEntry } from '../types';
import { UP_ROW, buildRows, displayName, prefixRow, sizeText, type FolderSize, type SortOrder } from './rows';

const asc = (key: SortOrder['key'], dirsFirst = true): SortOrder => ({ key, ascending: true, dirsFirst });
const desc = (key: SortOrder['key'], dirsFirst = true): SortOrder => ({ key, ascending: false, dirsFirst });

describe('rows in display order', () => {
  const cases: {
    name: string;
    entries: ListEntry[];
    order: SortOrder;
    sizes?: [string, FolderSize][];
    showHidden?: boolean;
    parent?: string | null;
    expected: string[];
  }[] = [
    {
      name: 'runs of digits compare as numbers',
      entries: [file('file10.txt'), file('file2.txt'), file('file1.txt')],
      order: asc('name'),
      expected: ['file1.txt', 'file2.txt', 'file10.txt'],
    },
    {
      name: 'letter case and accents are ignored by name; equal names keep the listing order',
      entries: [file('Readme'), file('éclair'), file('README'), file('Eclair'), file('apple')],
      order: asc('name'),
      expected: ['apple', 'éclair', 'Eclair', 'Readme', 'README'],
    },
    {
      name: 'by extension, then by name; no extension first',
      entries: [file('b.txt'), file('a.txt'), file('z.md'), file('Makefile'), file('a10.md'), file('a9.md')],
      order: asc('ext'),
      expected: ['Makefile', 'a9.md', 'a10.md', 'z.md', 'a.txt', 'b.txt'],
    },
    {
      name: 'folders first, in name order, whatever the key',
      entries: [file('big.bin', 900), folder('zeta'), file('small.bin', 3), folder('Alpha'), folder('mid')],
      order: asc('size'),
      sizes: [['zeta', 1], ['Alpha', 5000]],
      expected: ['Alpha', 'mid', 'zeta', 'small.bin', 'big.bin'],
    },
    {
      name: 'without folders first, an unmeasured folder sorts before an empty file',
      entries: [file('b', 5), folder('m'), file('a', 0), folder('z')],
      order: asc('size', false),
      sizes: [['m', 3], ['z', 'pending']],
      expected: ['z', 'a', 'm', 'b'],
    },
    {
      name: 'name descending turns folders and files round',
      entries: [file('a1'), folder('d1'), file('a2'), folder('d2')],
      order: desc('name'),
      expected: ['d2', 'd1', 'a2', 'a1'],
    },
    {
      name: 'size descending keeps folders in name order and reverses the name tie-break of files',
      entries: [folder('b'), folder('a'), file('x', 7), file('p', 9), file('y', 7)],
      order: desc('size'),
      expected: ['a', 'b', 'p', 'y', 'x'],
    },
    {
      name: 'by modification time, ties by name',
      entries: [file('c', 0, { mtime_ms: 20 }), file('b', 0, { mtime_ms: 10 }), file('a', 0, { mtime_ms: 20 })],
      order: asc('mtime_ms'),
      expected: ['b', 'a', 'c'],
    },
    {
      name: 'extension descending turns extensions and names round; equal names keep the listing order',
      entries: [file('b.md'), file('README'), file('a.txt'), file('B.md'), file('readme'), folder('z'), file('c.txt')],
      order: desc('ext'),
      expected: ['z', 'c.txt', 'a.txt', 'b.md', 'B.md', 'README', 'readme'],
    },
    {
      name: 'name descending without folders first mixes them; equal names keep the listing order',
      entries: [folder('b'), file('B'), file('a'), folder('c'), file('A')],
      order: desc('name', false),
      expected: ['c', 'b', 'B', 'a', 'A'],
    },
    {
      name: 'by extension without folders first: folders rank as having none',
      entries: [file('x.txt'), folder('m'), file('y'), folder('a.txt')],
      order: asc('ext', false),
      expected: ['a.txt', 'm', 'y', 'x.txt'],
    },
    {
      name: 'hidden entries left out unless shown; the up row first',
      entries: [file('.env'), file('b'), folder('.git')],
      order: asc('name'),
      parent: '/',
      expected: ['..', 'b'],
    },
    {
      name: 'hidden entries shown',
      entries: [file('.env'), file('b'), folder('.git')],
      order: asc('name'),
      showHidden: true,
      expected: ['.git', '.env', 'b'],
    },
  ];
  for (const { name, entries, order, sizes = [], showHidden = false, parent = null, expected } of cases) {
    test(name, () => {
      const rows = buildRows(listing('/d', entries, { parent }), showHidden, order, new Map(sizes));
      expect(rows.map((row) => row.name)).toEqual(expected);
    });
  }

  test('the up row is the one shared row, never an entry', () => {
    const rows = buildRows(listing('/d', [folder('..x')]), false, asc('name'));
    expect(rows[0]).toBe(UP_ROW);
  });
});

describe('columns', () => {
  const cases = [
    { row: file('report.PDF', 1536, { ext: 'pdf' }), size: undefined, expected: ['report', '1.5 KB'] },
    { row: file('archive.tar.gz', 0), size: undefined, expected: ['archive.tar', '0 B'] },
    { row: file('notes', 5, { ext: 'txt' }), size: undefined, expected: ['notes', '5 B'] },
    { row: folder('photos.2024'), size: undefined, expected: ['photos.2024', 'DIR'] },
    { row: folder('photos.2024'), size: 'pending' as const, expected: ['photos.2024', '…'] },
    { row: folder('photos.2024'), size: 2_500_000, expected: ['photos.2024', '2.5 MB'] },
    { row: UP_ROW, size: 7, expected: ['..', ''] },
  ];
  for (const { row, size, expected } of cases) {
    test(`${row.name} ${String(size)}`, () => expect([displayName(row), sizeText(row, size)]).toEqual(expected));
  }
});

test('type-ahead finds the first row by lower-case prefix, the up row included', () => {
  const rows = buildRows(listing('/d', [file('Beta'), file('banana'), folder('bin')]), false, asc('name'));
  expect([prefixRow(rows, 'b'), prefixRow(rows, 'be'), prefixRow(rows, '.'), prefixRow(rows, 'x')]).toEqual([1, 3, 0, -1]);
});
