// What a file panel shows: its rows in display order, and how each column reads.
import { formatDate, formatSize } from '../format';
import type { ListEntry, Listing } from '../types';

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
const nameCollator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
const extCollator = new Intl.Collator(undefined, { sensitivity: 'variant' });

type Compare = (a: ListEntry, b: ListEntry) => number;

const byName: Compare = (a, b) => nameCollator.compare(a.name, b.name);

function sizeKey(entry: ListEntry, sizes: ReadonlyMap<string, FolderSize>): number {
  if (!entry.is_dir) return entry.size;
  const measured = sizes.get(entry.name);
  return typeof measured === 'number' ? measured : -1;
}

function keyCompare(key: SortKey, sizes: ReadonlyMap<string, FolderSize>): Compare {
  switch (key) {
    case 'name':
      return byName;
    case 'ext':
      return (a, b) => extCollator.compare(a.ext, b.ext) || byName(a, b);
    case 'size':
      return (a, b) => sizeKey(a, sizes) - sizeKey(b, sizes) || byName(a, b);
    case 'mtime_ms':
      return (a, b) => a.mtime_ms - b.mtime_ms || byName(a, b);
  }
}

const reversed = (compare: Compare): Compare => (a, b) => compare(b, a);

/** The comparison of two entries; equal entries keep their listing order (the sort is stable). */
export function entryComparator(order: SortOrder, sizes: ReadonlyMap<string, FolderSize>): Compare {
  const keyed = keyCompare(order.key, sizes);
  const files = order.ascending ? keyed : reversed(keyed);
  if (!order.dirsFirst) return files;
  // Folders stay in name order whatever the key; only a descending name sort turns them round.
  const folders = order.key === 'name' && !order.ascending ? reversed(byName) : byName;
  return (a, b) => {
    if (a.is_dir !== b.is_dir) return a.is_dir ? -1 : 1;
    return a.is_dir ? folders(a, b) : files(a, b);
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
  const entries = showHidden ? listing.entries.slice() : listing.entries.filter((entry) => !entry.hidden);
  entries.sort(entryComparator(order, sizes));
  return listing.parent !== null ? [UP_ROW, ...entries] : entries;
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
