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

/** Each entry's extension as its rank among the distinct extensions, read in one pass over the entries. */
function extRanks(entries: readonly ListEntry[]): Int32Array {
  const ids = new Int32Array(entries.length);
  const idOf = new Map<string, number>();
  const distinct: string[] = [];
  // NOTE: neighbours mostly share their extension, which then takes no lookup.
  let last = '';
  let lastId = -1;
  for (let i = 0; i < entries.length; i++) {
    const ext = entries[i].ext;
    if (ext !== last || lastId < 0) {
      let id = idOf.get(ext);
      if (id === undefined) {
        id = distinct.length;
        idOf.set(ext, id);
        distinct.push(ext);
      }
      last = ext;
      lastId = id;
    }
    ids[i] = lastId;
  }
  const rankOf = rankTexts(distinct, extCollator);
  const rankOfId = Int32Array.from(distinct, (ext) => rankOf.get(ext)!);
  for (let i = 0; i < ids.length; i++) ids[i] = rankOfId[ids[i]];
  return ids;
}

function ranksOf(entries: readonly ListEntry[]): Ranks {
  let ranks = rankCache.get(entries);
  if (!ranks) {
    const ext = extRanks(entries);
    const name = rankNames(entries.map((entry) => entry.name));
    // NOTE: a plain loop fills the typed array: `from` with a mapping function walks an iterator.
    const listed = new Int32Array(entries.length);
    for (let i = 0; i < entries.length; i++) listed[i] = i;
    const byName = countingOrder(name, listed);
    ranks = { name, ext, byName, byExt: countingOrder(ext, byName) };
    rankCache.set(entries, ranks);
  }
  return ranks;
}

/** Sorts by a measure rather than a rank: ties go by name, then by listing order. */
type MeasureKey = 'size' | 'mtime_ms';

// What each entry measures: a folder's size is its measured size, -1 while it has none.
function measures(key: MeasureKey, entries: readonly ListEntry[], sizes: ReadonlyMap<string, FolderSize>): Float64Array {
  const values = new Float64Array(entries.length);
  for (let i = 0; i < entries.length; i++) {
    const entry = entries[i];
    switch (key) {
      case 'size': {
        const measured = entry.is_dir ? sizes.get(entry.name) : entry.size;
        values[i] = typeof measured === 'number' ? measured : -1;
        break;
      }
      case 'mtime_ms':
        values[i] = entry.mtime_ms;
        break;
    }
  }
  return values;
}

const DIGIT_BITS = 11;
const DIGITS = 1 << DIGIT_BITS;
const DIGIT_MASK = DIGITS - 1;

/**
 * The indices of `along` reordered by their measure, smallest first or largest first; equal
 * measures keep their order in `along`. Each measure becomes 64 bits that order as the number
 * does; a counting sort then takes eleven of them at a time, the lowest first, each pass keeping
 * the order of the one before, and skips the bits that every measure shares.
 */
function measureOrder(values: Float64Array, along: Int32Array, descending: boolean): Int32Array {
  const count = along.length;
  // NOTE: the words are signed 32-bit numbers, which the engine's bit operations keep as integers;
  // unsigned ones above 2^31 may become floating-point numbers on the way.
  const raw = new Int32Array(values.buffer, values.byteOffset, values.length * 2);
  let order = along.slice();
  let low = new Int32Array(count);
  let high = new Int32Array(count);
  // A sign bit set for positive numbers, all bits turned round for negative ones, minus zero as zero;
  // all turned round once more for the largest first.
  const flip = descending ? -1 : 0;
  for (let i = 0; i < count; i++) {
    const index = along[i];
    const zero = values[index] === 0;
    // NOTE: the engine keeps a number's low word first on every platform this runs on.
    const lowWord = zero ? 0 : raw[2 * index];
    const highWord = zero ? 0 : raw[2 * index + 1];
    const negative = highWord < 0;
    low[i] = (negative ? ~lowWord : lowWord) ^ flip;
    high[i] = (negative ? ~highWord : highWord | (1 << 31)) ^ flip;
  }
  let lowDiffers = 0;
  let highDiffers = 0;
  for (let i = 1; i < count; i++) {
    lowDiffers |= low[i] ^ low[0];
    highDiffers |= high[i] ^ high[0];
  }
  let spareOrder = new Int32Array(count);
  let spareLow = new Int32Array(count);
  let spareHigh = new Int32Array(count);
  const starts = new Int32Array(DIGITS);
  for (let pass = 0; pass < 6; pass++) {
    const inHigh = pass >= 3;
    const shift = (pass % 3) * DIGIT_BITS;
    if ((((inHigh ? highDiffers : lowDiffers) >>> shift) & DIGIT_MASK) === 0) continue;
    const words = inHigh ? high : low;
    starts.fill(0);
    for (let i = 0; i < count; i++) starts[(words[i] >>> shift) & DIGIT_MASK]++;
    let at = 0;
    for (let digit = 0; digit < DIGITS; digit++) {
      const size = starts[digit];
      starts[digit] = at;
      at += size;
    }
    for (let i = 0; i < count; i++) {
      const to = starts[(words[i] >>> shift) & DIGIT_MASK]++;
      spareOrder[to] = order[i];
      spareLow[to] = low[i];
      spareHigh[to] = high[i];
    }
    [order, spareOrder] = [spareOrder, order];
    [low, spareLow] = [spareLow, low];
    [high, spareHigh] = [spareHigh, high];
  }
  return order;
}

const NO_SIZES: ReadonlyMap<string, FolderSize> = new Map();

/**
 * Every entry in the order of the sort key, folders among the files. Each order comes from ranks
 * by counting sorts, without a comparison sort: a measure's order is counted along the name order,
 * which settles its ties.
 */
function keyedOrder(entries: readonly ListEntry[], order: SortOrder, ranks: Ranks, sizes: ReadonlyMap<string, FolderSize>): Int32Array {
  const { name, ext } = ranks;
  const sameName = (a: number, b: number) => name[a] === name[b];
  const sameExt = (a: number, b: number) => ext[a] === ext[b] && name[a] === name[b];
  switch (order.key) {
    case 'name':
      return order.ascending ? ranks.byName : reversedRuns(ranks.byName, sameName);
    case 'ext':
      return order.ascending ? ranks.byExt : reversedRuns(ranks.byExt, sameExt);
    case 'size':
    case 'mtime_ms': {
      const values = measures(order.key, entries, sizes);
      if (order.ascending) return measureOrder(values, ranks.byName, false);
      return measureOrder(values, reversedRuns(ranks.byName, sameName), true);
    }
  }
}

// Where an entry goes: left out (hidden), among the folders shown first, or in the key's order.
const LEFT_OUT = 0;
const IN_FOLDERS = 1;
const IN_KEY_ORDER = 2;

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
  const keyed = keyedOrder(entries, order, ranks, sizes);
  // NOTE: each entry is read once in listing order here; the orders below then read only this
  // array, and an entry itself only when it becomes a row, as entries scattered through memory
  // cost a cache miss each when read in a sorted order.
  const kinds = new Uint8Array(entries.length);
  let folders = 0;
  for (let i = 0; i < entries.length; i++) {
    const entry = entries[i];
    const kind = !showHidden && entry.hidden ? LEFT_OUT : entry.is_dir && order.dirsFirst ? IN_FOLDERS : IN_KEY_ORDER;
    kinds[i] = kind;
    if (kind === IN_FOLDERS) folders++;
  }
  const rows: Row[] = listing.parent !== null ? [UP_ROW] : [];
  const take = (indices: Int32Array, kind: number) => {
    for (let i = 0; i < indices.length; i++) if (kinds[indices[i]] === kind) rows.push(entries[indices[i]]);
  };
  // Folders stay in name order whatever the key; only a descending name sort turns them round.
  if (folders > 0) take(order.key === 'name' ? keyed : ranks.byName, IN_FOLDERS);
  take(keyed, IN_KEY_ORDER);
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
