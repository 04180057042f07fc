// What a file panel shows: its rows in display order, and how each column reads.
import { formatDate, formatSize } from '../format';
import type { ListEntry, Listing } from '../types';
import { rankNames, rankTexts } from './collation';

export type SortKey = 'name' | 'ext' | 'size' | 'mtime_ms';

/** A measured folder size in bytes, or "pending" while its measurement runs. */
export type FolderSize = number | 'pending';

export type Row = ListEntry & { isUp?: true };

/** The ".." row, shown first whenever the listing has a parent. */
export const UP_ROW: Row = Object.freeze({
  name: '..',
  ext: '',
  is_dir: true,
  size: 0,
  mtime_ms: 0,
  hidden: false,
  isUp: true,
});

export const isUpRow = (row: Row | undefined) => row?.isUp === true;

export interface SortOrder {
  key: SortKey;
  ascending: boolean;
  dirsFirst: boolean;
}

// One collator per ordering, made once: building a collator costs far more than a comparison.
const extCollator = new Intl.Collator(undefined, { sensitivity: 'variant' });

/**
 * Where each entry of a listing stands in name order and in extension order, by listing index,
 * and the listing indices in those two orders (ties in listing order).
 */
interface Ranks {
  name: Int32Array;
  ext: Int32Array;
  byName: Int32Array;
  byExt: Int32Array;
}

/** The indices of `along` reordered by their rank; equal ranks keep their order in `along`. */
function countingOrder(rank: Int32Array, along: ArrayLike<number>): Int32Array {
  let top = 0;
  for (let i = 0; i < rank.length; i++) if (rank[i] > top) top = rank[i];
  const starts = new Int32Array(top + 2);
  for (let i = 0; i < along.length; i++) starts[rank[along[i]] + 1]++;
  for (let r = 1; r < starts.length; r++) starts[r] += starts[r - 1];
  const order = new Int32Array(along.length);
  for (let i = 0; i < along.length; i++) order[starts[rank[along[i]]]++] = along[i];
  return order;
}

/** An order turned round, where runs of entries that compare equal keep their listing order. */
function reversedRuns(order: Int32Array, same: (a: number, b: number) => boolean): Int32Array {
  const turned = new Int32Array(order.length);
  let at = 0;
  let end = order.length;
  while (end > 0) {
    let start = end - 1;
    while (start > 0 && same(order[start - 1], order[start])) start--;
    turned.set(order.subarray(start, end), at);
    at += end - start;
    end = start;
  }
  return turned;
}

// Ranked once per listing: re-sorting (another key, a measured folder) then compares numbers.
const rankCache = new WeakMap<readonly ListEntry[], Ranks>();

function ranksOf(entries: readonly ListEntry[]): Ranks {
  let ranks = rankCache.get(entries);
  if (!ranks) {
    const ext = rankTexts(
      entries.map((entry) => entry.ext),
      extCollator,
    );
    const name = rankNames(entries.map((entry) => entry.name));
    const extRank = Int32Array.from(entries, (entry) => ext.get(entry.ext)!);
    const byName = countingOrder(name, Int32Array.from(entries, (_, i) => i));
    ranks = { name, ext: extRank, byName, byExt: countingOrder(extRank, byName) };
    rankCache.set(entries, ranks);
  }
  return ranks;
}

type Compare = (a: number, b: number) => number;

function sizeKeys(entries: readonly ListEntry[], sizes: ReadonlyMap<string, FolderSize>): Float64Array {
  return Float64Array.from(entries, (entry) => {
    if (!entry.is_dir) return entry.size;
    const measured = sizes.get(entry.name);
    return typeof measured === 'number' ? measured : -1;
  });
}

/** Sorts by a measure rather than a rank: ties go by name, then by listing order (the sort is stable). */
type MeasureKey = 'size' | 'mtime_ms';

function measureCompare(key: MeasureKey, entries: readonly ListEntry[], sizes: ReadonlyMap<string, FolderSize>, byName: Compare): Compare {
  switch (key) {
    case 'size': {
      const size = sizeKeys(entries, sizes);
      return (a, b) => size[a] - size[b] || byName(a, b);
    }
    case 'mtime_ms':
      return (a, b) => entries[a].mtime_ms - entries[b].mtime_ms || byName(a, b);
  }
}

/** The comparison of two entries by listing index for a sort by a measure. */
function entryComparator(entries: readonly ListEntry[], key: MeasureKey, order: SortOrder, sizes: ReadonlyMap<string, FolderSize>, ranks: Ranks): Compare {
  const byName: Compare = (a, b) => ranks.name[a] - ranks.name[b];
  const keyed = measureCompare(key, entries, sizes, byName);
  const files: Compare = order.ascending ? keyed : (a, b) => keyed(b, a);
  if (!order.dirsFirst) return files;
  // Folders stay in name order whatever the measure.
  return (a, b) => {
    const aDir = entries[a].is_dir;
    if (aDir !== entries[b].is_dir) return aDir ? -1 : 1;
    return aDir ? byName(a, b) : files(a, b);
  };
}

const NO_SIZES: ReadonlyMap<string, FolderSize> = new Map();

// Orders by name and by extension come straight from the ranks, without a comparison sort.
function rankedRows(entries: readonly ListEntry[], showHidden: boolean, order: SortOrder, ranks: Ranks, rows: Row[]): void {
  const { name, ext } = ranks;
  const sameName = (a: number, b: number) => name[a] === name[b];
  const sameExt = (a: number, b: number) => ext[a] === ext[b] && name[a] === name[b];
  const byName = order.key === 'name' && !order.ascending ? reversedRuns(ranks.byName, sameName) : ranks.byName;
  let keyed = byName;
  if (order.key === 'ext') keyed = order.ascending ? ranks.byExt : reversedRuns(ranks.byExt, sameExt);
  const take = (indices: Int32Array, want: (entry: ListEntry) => boolean) => {
    for (let i = 0; i < indices.length; i++) {
      const entry = entries[indices[i]];
      if ((showHidden || !entry.hidden) && want(entry)) rows.push(entry);
    }
  };
  if (!order.dirsFirst) return take(keyed, () => true);
  // Folders stay in name order whatever the key; only a descending name sort turns them round.
  take(byName, (entry) => entry.is_dir);
  take(keyed, (entry) => !entry.is_dir);
}

/** The rows of a listing: the up row, then the entries filtered and sorted. */
export function buildRows(
  listing: Listing | null,
  showHidden: boolean,
  order: SortOrder,
  sizes: ReadonlyMap<string, FolderSize> = NO_SIZES,
): Row[] {
  if (!listing) return [];
  const entries = listing.entries;
  const ranks = ranksOf(entries);
  const rows: Row[] = listing.parent !== null ? [UP_ROW] : [];
  const key = order.key;
  if (key === 'name' || key === 'ext') {
    rankedRows(entries, showHidden, order, ranks, rows);
    return rows;
  }
  const shown: number[] = [];
  for (let i = 0; i < entries.length; i++) if (showHidden || !entries[i].hidden) shown.push(i);
  shown.sort(entryComparator(entries, key, order, sizes, ranks));
  for (const index of shown) rows.push(entries[index]);
  return rows;
}

/** The name column: a file's name without its extension, when the extension is its ending. */
export function displayName(row: Row): string {
  if (row.is_dir || row.ext === '') return row.name;
  const ending = `.${row.ext}`;
  const name = row.name;
  if (name.length > ending.length && name.slice(-ending.length).toLowerCase() === ending.toLowerCase()) {
    return name.slice(0, -ending.length);
  }
  return name;
}

export function sizeText(row: Row, measured: FolderSize | undefined): string {
  if (isUpRow(row)) return '';
  if (!row.is_dir) return formatSize(row.size);
  if (measured === 'pending') return '…';
  if (typeof measured === 'number') return formatSize(measured);
  return 'DIR';
}

export const dateText = (row: Row) => formatDate(row.mtime_ms);

/** The first row, in display order, whose lower-case name begins with the prefix; -1 for none. */
export function prefixRow(rows: readonly Row[], prefix: string): number {
  return rows.findIndex((row) => row.name.toLowerCase().startsWith(prefix));
}
