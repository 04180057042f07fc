import { describe, expect, test } from 'vitest';
import { file, folder, listing } from '../../test/listings';
import { randomNames, randomSequence } from '../../test/names';
import type { ListEntry } from '../types';
import { nameCollator } from './collation';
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
      name: 'by extension, the listing beginning with the only name that has none',
      entries: [file('zeta'), file('b.md'), file('B.TXT', 0, { ext: 'TXT' }), file('a.txt')],
      order: asc('ext'),
      expected: ['zeta', 'b.md', 'a.txt', 'B.TXT'],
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

// The rows as a plain comparison sort by the collation gives them: folders first in name order
// (turned round only by a descending name sort), then the files by the key and then the name,
// both turned round for a descending sort, equal ones in listing order.
const collationRanks = new WeakMap<ListEntry[], Int32Array>();

function nameRanks(entries: ListEntry[]): Int32Array {
  let ranks = collationRanks.get(entries);
  if (!ranks) {
    const names = entries.map((entry) => entry.name);
    const order = names.map((_, i) => i).sort((a, b) => nameCollator.compare(names[a], names[b]));
    const rank = new Int32Array(entries.length);
    order.forEach((index, i) => {
      if (i > 0) rank[index] = rank[order[i - 1]] + (nameCollator.compare(names[order[i - 1]], names[index]) === 0 ? 0 : 1);
    });
    ranks = rank;
    collationRanks.set(entries, ranks);
  }
  return ranks;
}

function sortedRows(entries: ListEntry[], showHidden: boolean, order: SortOrder, sizes: ReadonlyMap<string, FolderSize>): string[] {
  const nameRank = nameRanks(entries);
  const extCollator = new Intl.Collator(undefined, { sensitivity: 'variant' });
  const measure = (entry: ListEntry) => {
    if (order.key === 'mtime_ms') return entry.mtime_ms;
    const measured = entry.is_dir ? sizes.get(entry.name) : entry.size;
    return typeof measured === 'number' ? measured : -1;
  };
  const byName = (a: number, b: number) => nameRank[a] - nameRank[b];
  const byKey = {
    name: byName,
    ext: (a: number, b: number) => extCollator.compare(entries[a].ext, entries[b].ext) || byName(a, b),
    size: (a: number, b: number) => measure(entries[a]) - measure(entries[b]) || byName(a, b),
    mtime_ms: (a: number, b: number) => measure(entries[a]) - measure(entries[b]) || byName(a, b),
  }[order.key];
  const files = order.ascending ? byKey : (a: number, b: number) => byKey(b, a);
  const folders = order.key === 'name' && !order.ascending ? files : byName;
  const shown = entries.map((_, i) => i).filter((i) => showHidden || !entries[i].hidden);
  const sorted = order.dirsFirst
    ? [...shown.filter((i) => entries[i].is_dir).sort(folders), ...shown.filter((i) => !entries[i].is_dir).sort(files)]
    : shown.sort(files);
  return sorted.map((i) => entries[i].name);
}

// Entries with random names, kinds and measures: sizes and times with many ties, negative and
// fractional times, minus zero, numbers beyond 32 bits; folders measured, pending or not measured.
function randomEntries(count: number, seed: number): { entries: ListEntry[]; sizes: Map<string, FolderSize> } {
  const next = randomSequence(seed);
  const pick = <T>(list: readonly T[]) => list[Math.floor(next() * list.length)];
  const SIZES = [0, 1, 2, 7, 512, 4096, 2 ** 31, 2 ** 32 - 1, 2 ** 32, 2 ** 32 + 1, 1e15, 2 ** 53 - 1];
  const TIMES = [0, -0, -1, -86_400_000.5, 1.5, 1_700_000_000_000, 1_700_000_000_001, 1_700_000_000_000.25, 2 ** 40];
  const EXTS = ['', 'txt', 'TXT', 'Txt', 'md', 'tar.gz', 'é', 'e'];
  const sizes = new Map<string, FolderSize>();
  const entries = randomNames(count, seed).map((name) => {
    const isDir = next() < 0.2;
    if (isDir && next() < 0.6) sizes.set(name, next() < 0.2 ? 'pending' : pick(SIZES));
    return {
      name,
      ext: isDir ? '' : pick(EXTS),
      is_dir: isDir,
      size: next() < 0.5 ? pick(SIZES) : Math.floor(next() * 1e6),
      mtime_ms: next() < 0.5 ? pick(TIMES) : 1_600_000_000_000 + Math.floor(next() * 1e6),
      hidden: name.startsWith('.'),
    };
  });
  return { entries, sizes };
}

describe('random folders show their rows exactly as a comparison sort by the collation orders them', () => {
  const orders: SortOrder[] = [];
  for (const key of ['name', 'ext', 'size', 'mtime_ms'] as const) {
    for (const ascending of [true, false]) for (const dirsFirst of [true, false]) orders.push({ key, ascending, dirsFirst });
  }
  // A small folder and one large enough for the trusted keys.
  for (const { count, seed } of [{ count: 500, seed: 11 }, { count: 25_000, seed: 12 }]) {
    const { entries, sizes } = randomEntries(count, seed);
    for (const order of orders) {
      const showHidden = order.ascending === order.dirsFirst;
      test(`${count} entries by ${order.key}, ${order.ascending ? 'ascending' : 'descending'}${order.dirsFirst ? ', folders first' : ''}`, () => {
        const rows = buildRows(listing('/d', [...entries], { parent: null }), showHidden, order, sizes);
        expect(rows.map((row) => row.name)).toEqual(sortedRows(entries, showHidden, order, sizes));
      });
    }
  }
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
