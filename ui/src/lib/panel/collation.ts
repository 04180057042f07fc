// The order of names in a panel, computed once per listing as a rank per entry, so that
// every sort of the rows compares numbers instead of running the locale collation again.
//
// A million names sorted by the collation alone take many seconds. Most names are plain: ASCII
// letters, digits and common marks. For those, a collator's order is learned once as a weight per
// character and a place for numbers; each plain name becomes a short run of small codes, and the
// plain names are sorted by bucketing on those codes, without a call into the collation. For a
// large folder the codes are trusted once a probe has shown that they order every short name as
// the collation does; otherwise the result is checked pair by pair with the collation itself, and
// when any pair disagrees (a locale that orders some letters its own way, "aa", "ch", "dzs") the
// names are sorted by the collation after all. The few names beyond the plain ones are sorted by
// the collation and placed among the plain names by a search.

/** Names: runs of digits as numbers, letter case and accents ignored ("file2" before "file10"). */
export const nameCollator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

const LETTERS = 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ';
const MARKS = " _-,;:!?.'()[]{}@&#%+=~$";
const LONGEST_NUMBER = 99;

const isDigit = (code: number) => code >= 48 && code <= 57;

/** How one collator orders plain names, as codes below 256 (0 ends a key). */
interface KeyPlan {
  /** Each plain letter's or mark's code by its character code; 0 for any other character. */
  codes: Uint8Array;
  /** The code of a number that is zeros only; a number of n digits (zeros in front left out) has this plus n. */
  numberCode: number;
}

// The plain characters in the collator's order, characters it finds equal sharing one code; numbers
// go where the collator puts the digits, longer numbers after shorter ones, each digit as itself.
function planOf(collator: Intl.Collator): KeyPlan {
  const chars = [...LETTERS, ...MARKS].sort(collator.compare);
  const codes = new Uint8Array(128);
  let code = 0;
  let numberCode = 0;
  chars.forEach((char, i) => {
    if (numberCode === 0 && collator.compare('0', char) < 0) {
      numberCode = ++code;
      code += LONGEST_NUMBER;
    }
    if (i === 0 || collator.compare(chars[i - 1], char) !== 0) code++;
    codes[char.charCodeAt(0)] = code;
  });
  if (numberCode === 0) numberCode = code + 1;
  return { codes, numberCode };
}

const planCache = new WeakMap<Intl.Collator, KeyPlan>();

function planFor(collator: Intl.Collator): KeyPlan {
  let plan = planCache.get(collator);
  if (!plan) {
    plan = planOf(collator);
    planCache.set(collator, plan);
  }
  return plan;
}

// A key never runs longer than this: a one-digit number takes two codes, and numbers stand apart.
const keyRoom = (name: string) => 2 * name.length;

/** Writes the codes of a plain name into `out` from `at`, returning where they end; -1 for any other name. */
function writeKey(name: string, plan: KeyPlan, out: Uint8Array, at: number): number {
  const { codes, numberCode } = plan;
  const length = name.length;
  let i = 0;
  while (i < length) {
    const char = name.charCodeAt(i);
    if (!isDigit(char)) {
      const code = char < 128 ? codes[char] : 0;
      if (code === 0) return -1;
      out[at++] = code;
      i++;
      continue;
    }
    while (i < length && name.charCodeAt(i) === 48) i++;
    const first = i;
    while (i < length && isDigit(name.charCodeAt(i))) i++;
    if (i - first > LONGEST_NUMBER) return -1;
    out[at++] = numberCode + (i - first);
    for (let digit = first; digit < i; digit++) out[at++] = name.charCodeAt(digit);
  }
  return at;
}

// Beyond this many codes a text is made piece by piece, within the engine's limit on arguments.
const CODES_AT_ONCE = 8192;

/**
 * A text whose plain ordering matches the names' collation, for names made of ASCII letters,
 * digits and common punctuation; null for any other name.
 */
export function simpleKey(name: string): string | null {
  const codes = new Uint8Array(keyRoom(name));
  const end = writeKey(name, planFor(nameCollator), codes, 0);
  if (end < 0) return null;
  let text = '';
  for (let at = 0; at < end; at += CODES_AT_ONCE) {
    text += String.fromCharCode(...codes.subarray(at, Math.min(end, at + CODES_AT_ONCE)));
  }
  return text;
}

/** The keys of the plain names among a list, one after another, and the names beyond them. */
interface Keys {
  codes: Uint8Array;
  /** Key k runs from `starts[k]` to `starts[k + 1]`. */
  starts: Int32Array;
  /** The list index of key k's name. */
  names: Int32Array;
  count: number;
  /** List indices of the names that have no key. */
  others: number[];
}

function keysOf(names: readonly string[], plan: KeyPlan): Keys {
  let room = names.length;
  for (const name of names) room += name.length;
  let codes = new Uint8Array(room);
  const starts = new Int32Array(names.length + 1);
  const keyed = new Int32Array(names.length);
  const others: number[] = [];
  let count = 0;
  let at = 0;
  for (let i = 0; i < names.length; i++) {
    const name = names[i];
    if (at + keyRoom(name) > codes.length) {
      // NOTE: numbers make a key longer than its name; room for a few more of them is made at once.
      const grown = new Uint8Array(Math.max(at + keyRoom(name), codes.length + (codes.length >> 1)));
      grown.set(codes.subarray(0, at));
      codes = grown;
    }
    const end = writeKey(name, plan, codes, at);
    if (end < 0) {
      others.push(i);
      continue;
    }
    keyed[count++] = i;
    at = end;
    starts[count] = at;
  }
  return { codes, starts, names: keyed, count, others };
}

/** Keys in order, and for each place whether its key equals the one before. */
interface KeyOrder {
  order: Int32Array;
  tied: Uint8Array;
}

// Groups this small are put in order by comparing their keys; bucketing them costs more.
const SMALL_GROUP = 16;

// Two keys compared from a depth where they are known to agree.
function compareFrom(codes: Uint8Array, starts: Int32Array, a: number, b: number, depth: number): number {
  let i = starts[a] + depth;
  let j = starts[b] + depth;
  const endA = starts[a + 1];
  const endB = starts[b + 1];
  while (i < endA && j < endB) {
    const step = codes[i] - codes[j];
    if (step !== 0) return step;
    i++;
    j++;
  }
  return endA - i - (endB - j);
}

// A small group put in order by comparing keys: the four codes already read first, the rest of
// the keys only where those agree.
function sortSmallGroup(keys: Keys, { order, tied }: KeyOrder, words: Int32Array, lo: number, hi: number, depth: number): void {
  const { codes, starts } = keys;
  const compare = (a: number, wordA: number, b: number, wordB: number) => {
    if (wordA !== wordB) return (wordA >>> 0) < (wordB >>> 0) ? -1 : 1;
    return (wordA & 0xff) === 0 ? 0 : compareFrom(codes, starts, a, b, depth + 4);
  };
  for (let p = lo + 1; p < hi; p++) {
    const key = order[p];
    const word = words[p];
    let q = p;
    while (q > lo && compare(order[q - 1], words[q - 1], key, word) > 0) {
      order[q] = order[q - 1];
      words[q] = words[q - 1];
      q--;
    }
    order[q] = key;
    words[q] = word;
  }
  for (let p = lo + 1; p < hi; p++) tied[p] = compare(order[p - 1], words[p - 1], order[p], words[p]) === 0 ? 1 : 0;
}

/**
 * Sorts the keys by bucketing on four codes at a time, the groups that share a beginning in turn,
 * until a group's keys end together (those keys are equal). The four codes are read once per key
 * into one number, which a counting sort then takes a code at a time, the last code first, each
 * pass keeping the order of the one before and codes that every key shares skipped.
 */
function sortKeys(keys: Keys): KeyOrder {
  const { codes, starts, count } = keys;
  const result: KeyOrder = { order: new Int32Array(count), tied: new Uint8Array(count) };
  const { order, tied } = result;
  for (let k = 0; k < count; k++) order[k] = k;
  // The four codes from the current depth of the key at each place of the group being bucketed, 0 past its end.
  const words = new Int32Array(count);
  const spareWords = new Int32Array(count);
  const spare = new Int32Array(count);
  const places = new Int32Array(256);
  // Groups left to sort, three numbers each: first place, end place, depth.
  const groups: number[] = count > 1 ? [0, count, 0] : [];
  while (groups.length > 0) {
    const depth = groups.pop()!;
    const hi = groups.pop()!;
    const lo = groups.pop()!;
    let differs = 0;
    for (let p = lo; p < hi; p++) {
      const key = order[p];
      const at = starts[key] + depth;
      const end = starts[key + 1];
      let word = 0;
      if (at + 4 <= end) word = (codes[at] << 24) | (codes[at + 1] << 16) | (codes[at + 2] << 8) | codes[at + 3];
      else for (let i = 0; i < 4; i++) word = (word << 8) | (at + i < end ? codes[at + i] : 0);
      words[p] = word;
      differs |= word ^ words[lo];
    }
    if (hi - lo <= SMALL_GROUP) {
      sortSmallGroup(keys, result, words, lo, hi, depth);
      continue;
    }
    for (let shift = 0; shift < 32; shift += 8) {
      if (((differs >>> shift) & 0xff) === 0) continue;
      places.fill(0);
      for (let p = lo; p < hi; p++) places[(words[p] >>> shift) & 0xff]++;
      let at = lo;
      for (let code = 0; code < 256; code++) {
        const size = places[code];
        places[code] = at;
        at += size;
      }
      for (let p = lo; p < hi; p++) {
        const to = places[(words[p] >>> shift) & 0xff]++;
        spare[to] = order[p];
        spareWords[to] = words[p];
      }
      order.set(spare.subarray(lo, hi), lo);
      words.set(spareWords.subarray(lo, hi), lo);
    }
    // Runs of keys that agree in these codes: ended together, or sorted on from four codes deeper.
    let start = lo;
    for (let p = lo + 1; p <= hi; p++) {
      if (p < hi && words[p] === words[start]) continue;
      if (p - start > 1) {
        if ((words[start] & 0xff) === 0) tied.fill(1, start + 1, p);
        else groups.push(start, p, depth + 4);
      }
      start = p;
    }
  }
  return result;
}

// Names of every kind the keys handle: each key character alone and beside every other, every
// run of three lower-case letters, where a locale's own letters (aa, ch, dzs) show, and numbers
// of every length a key holds.
function probeNames(): string[] {
  const alphabet = [...LETTERS, ...MARKS, ...'0123456789'];
  const lower = 'abcdefghijklmnopqrstuvwxyz';
  const names = [...alphabet];
  for (const a of alphabet) for (const b of alphabet) names.push(a + b);
  for (const a of lower) for (const b of lower) for (const c of lower) names.push(a + b + c);
  for (let digits = 1; digits <= LONGEST_NUMBER; digits++) {
    names.push('9'.repeat(digits), `1${'0'.repeat(digits - 1)}`, `0${'5'.repeat(digits)}`, `x${'9'.repeat(digits)}a`);
  }
  return names;
}

const keysFollowCache = new WeakMap<Intl.Collator, boolean>();

/**
 * Whether the keys order names exactly as this collator does: checked once per collator on a set
 * of probe names, neighbour by neighbour in key order.
 */
export function keysFollow(collator: Intl.Collator): boolean {
  let follows = keysFollowCache.get(collator);
  if (follows === undefined) {
    const names = probeNames();
    const keys = keysOf(names, planFor(collator));
    const { order, tied } = sortKeys(keys);
    follows = keys.others.length === 0;
    for (let p = 1; follows && p < order.length; p++) {
      const step = Math.sign(collator.compare(names[keys.names[order[p - 1]]], names[keys.names[order[p]]]));
      follows = step === (tied[p] ? 0 : -1);
    }
    keysFollowCache.set(collator, follows);
  }
  return follows;
}

// Below this many names a check by the collator costs less than the probe.
const PROBE_WORTH = 20_000;

/**
 * Ranks along the plain names' order with the other names placed among them, each step checked
 * with the collation unless the keys are trusted to tell it; null when the order is not the
 * collation's.
 */
function ranksAlong(names: readonly string[], collator: Intl.Collator, keys: Keys, keyOrder: KeyOrder, trusted: boolean): Int32Array | null {
  const { order, tied } = keyOrder;
  const plain = (p: number) => names[keys.names[order[p]]];
  const others = keys.others.sort((a, b) => collator.compare(names[a], names[b]));
  // The first plain place from `from` whose name sorts after `name`: a gallop, then halving.
  const placeAfter = (from: number, name: string) => {
    let lo = from;
    let hi = from;
    for (let stride = 1; hi < keys.count && collator.compare(plain(hi), name) <= 0; stride *= 2) {
      lo = hi + 1;
      hi += stride;
    }
    hi = Math.min(hi, keys.count);
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (collator.compare(plain(mid), name) <= 0) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  };
  const ranks = new Int32Array(names.length);
  let rank = 0;
  let previous = -1;
  let p = 0;
  // NOTE: one loop with its state in local variables: the plain names' steps run a million times.
  for (let o = 0; o <= others.length; o++) {
    const end = o < others.length ? placeAfter(p, names[others[o]]) : keys.count;
    // A trusted key tells the step from the plain name just before.
    for (; p < end; p++) {
      const index = keys.names[order[p]];
      if (trusted && p > 0 && previous === keys.names[order[p - 1]]) {
        rank += 1 - tied[p];
      } else if (previous >= 0) {
        const step = collator.compare(names[previous], names[index]);
        if (step > 0) return null;
        if (step < 0) rank++;
      }
      ranks[index] = rank;
      previous = index;
    }
    if (o === others.length) break;
    const other = others[o];
    if (previous >= 0) {
      const step = collator.compare(names[previous], names[other]);
      if (step > 0) return null;
      if (step < 0) rank++;
    }
    ranks[other] = rank;
    previous = other;
  }
  return ranks;
}

/** For each name, its place in the collation's order; names the collation finds equal share one. */
export function rankNames(names: readonly string[], collator: Intl.Collator = nameCollator): Int32Array {
  const trusted = names.length >= PROBE_WORTH && keysFollow(collator);
  const keys = keysOf(names, planFor(collator));
  const quick = ranksAlong(names, collator, keys, sortKeys(keys), trusted);
  if (quick) return quick;
  const order = names.map((_, i) => i).sort((a, b) => collator.compare(names[a], names[b]));
  const ranks = new Int32Array(names.length);
  for (let i = 1; i < order.length; i++) {
    ranks[order[i]] = ranks[order[i - 1]] + (collator.compare(names[order[i - 1]], names[order[i]]) === 0 ? 0 : 1);
  }
  return ranks;
}

/** The rank of each distinct text by the collation; few texts, so no shortcut is needed. */
export function rankTexts(texts: Iterable<string>, collator: Intl.Collator): Map<string, number> {
  const distinct = [...new Set(texts)].sort(collator.compare);
  const ranks = new Map<string, number>();
  distinct.forEach((text, i) => {
    const previous = distinct[i - 1];
    ranks.set(text, i > 0 && collator.compare(previous, text) === 0 ? ranks.get(previous)! : i);
  });
  return ranks;
}
