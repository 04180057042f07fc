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

/** Where each entry of a listing stands in name order and in extension order, by listing index. */
interface Ranks {
  name: Int32Array;
  ext: Int32Array;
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
    ranks = {
      name: rankNames(entries.map((entry) => entry.name)),
      ext: Int32Array.from(entries, (entry) => ext.get(entry.ext)!),
    };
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

function keyCompare(key: SortKey, entries: readonly ListEntry[], sizes: ReadonlyMap<string, FolderSize>, ranks: Ranks): Compare {
  const { name, ext } = ranks;
  const byName: Compare = (a, b) => name[a] - name[b];
  switch (key) {
    case 'name':
      return byName;
    case 'ext':
      return (a, b) => ext[a] - ext[b] || byName(a, b);
    case 'size': {
      const size = sizeKeys(entries, sizes);
      return (a, b) => size[a] - size[b] || byName(a, b);
    }
    case 'mtime_ms':
      return (a, b) => entries[a].mtime_ms - entries[b].mtime_ms || byName(a, b);
  }
}

const reversed = (compare: Compare): Compare => (a, b) => compare(b, a);

/** The comparison of two entries by listing index; equal entries keep their listing order (the sort is stable). */
function entryComparator(entries: readonly ListEntry[], order: SortOrder, sizes: ReadonlyMap<string, FolderSize>, ranks: Ranks): Compare {
  const keyed = keyCompare(order.key, entries, sizes, ranks);
  const files = order.ascending ? keyed : reversed(keyed);
  if (!order.dirsFirst) return files;
  // Folders stay in name order whatever the key; only a descending name sort turns them round.
  const byName: Compare = (a, b) => ranks.name[a] - ranks.name[b];
  const folders = order.key === 'name' && !order.ascending ? reversed(byName) : byName;
  return (a, b) => {
    const aDir = entries[a].is_dir;
    if (aDir !== entries[b].is_dir) return aDir ? -1 : 1;
    return aDir ? folders(a, b) : files(a, b);
  };
}

const NO_SIZES: ReadonlyMap<string, FolderSize> = new Map();

/** The rows of a listing: the up row, then the entries filtered and sorted. */
export function buildRows(
  listing: Listing | null,
  showHidden: boolean,
  order: SortOrder,
  sizes: ReadonlyMap<string, FolderSize> = NO_SIZES,
): Row[] {
  if (!listing) return [];
  const entries = listing.entries;
  const shown: number[] = [];
  for (let i = 0; i < entries.length; i++) if (showHidden || !entries[i].hidden) shown.push(i);
  shown.sort(entryComparator(entries, order, sizes, ranksOf(entries)));
  const rows: Row[] = listing.parent !== null ? [UP_ROW] : [];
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
