// The order of names in a panel, computed once per listing as a rank per entry, so that
// every sort of the rows compares numbers instead of running the locale collation again.
//
// A hundred thousand names sorted by the collation alone take close to half a second. Most
// names are plain ASCII, which the engine sorts quickly by a text key instead. For a large
// folder the keys are trusted once a probe has shown that they order every short name as the
// collation does; otherwise the result is checked pair by pair with the collation itself, and
// when any pair disagrees (a locale that orders some letters its own way) the names are sorted
// by the collation after all.

/** Names: runs of digits as numbers, letter case and accents ignored ("file2" before "file10"). */
export const nameCollator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

// Punctuation in the order the default collation gives it, all before digits and letters; each
// mark is the character code that stands for it in a key.
const PUNCTUATION = " _-,;:!?.'()[]{}@&#%+=~$";
const ASCII_MARK = new Uint8Array(128);
[...PUNCTUATION].forEach((char, i) => (ASCII_MARK[char.charCodeAt(0)] = 1 + i));
const LONGEST_NUMBER = 99;

const isDigit = (code: number) => code >= 48 && code <= 57;

// NOTE: a key is written as character codes and made into a text once. Built by appending pieces
// it took twice as long, and it stayed a chain of pieces that the sort then had to join.
const keyCodes: number[] = [];
// Beyond this many codes a text is made piece by piece, within the engine's limit on arguments.
const CODES_AT_ONCE = 8192;

function textOfCodes(count: number): string {
  keyCodes.length = count;
  if (count <= CODES_AT_ONCE) return String.fromCharCode.apply(null, keyCodes);
  let text = '';
  for (let at = 0; at < count; at += CODES_AT_ONCE) {
    text += String.fromCharCode.apply(null, keyCodes.slice(at, at + CODES_AT_ONCE));
  }
  return text;
}

/**
 * A text whose plain ordering matches the collation, for names made of ASCII letters, digits
 * and common punctuation; null for any other name.
 */
export function simpleKey(name: string): string | null {
  const length = name.length;
  let count = 0;
  let i = 0;
  while (i < length) {
    const code = name.charCodeAt(i);
    if (code >= 97 && code <= 122) {
      keyCodes[count++] = code;
      i++;
    } else if (code >= 65 && code <= 90) {
      keyCodes[count++] = code + 32; // letters compare without their case
      i++;
    } else if (isDigit(code)) {
      let first = i;
      while (first < length && name.charCodeAt(first) === 48) first++;
      let end = first;
      while (end < length && isDigit(name.charCodeAt(end))) end++;
      const digits = end - first;
      if (digits > LONGEST_NUMBER) return null;
      // A number is written as its length in two digits, then its digits without leading zeros:
      // shorter numbers first.
      keyCodes[count++] = 48 + Math.floor(digits / 10);
      keyCodes[count++] = 48 + (digits % 10);
      for (let at = first; at < end; at++) keyCodes[count++] = name.charCodeAt(at);
      i = end;
    } else {
      const mark = code < 128 ? ASCII_MARK[code] : 0;
      if (mark === 0) return null;
      keyCodes[count++] = mark;
      i++;
    }
  }
  return textOfCodes(count);
}

// The index rides behind the key: "\0" sorts below every key character, so a key that is a
// prefix of another still comes first, and equal keys keep their listing order.
// Three characters below 256 keep the texts in the engine's compact one-byte form.
const withIndex = (key: string, index: number) =>
  `${key}\0${String.fromCharCode(index >>> 16, (index >>> 8) & 0xff, index & 0xff)}`;
const indexOf = (text: string) =>
  (text.charCodeAt(text.length - 3) << 16) | (text.charCodeAt(text.length - 2) << 8) | text.charCodeAt(text.length - 1);

// Sorted by the engine's own text order on the keys where there is one, by the collation for
// the other names, the two lists merged by the collation.
function quickOrder(names: readonly string[], collator: Intl.Collator, keys: readonly (string | null)[] | null): number[] {
  const keyed: string[] = [];
  const other: number[] = [];
  names.forEach((name, i) => {
    const key = keys ? keys[i] : simpleKey(name);
    if (key === null) other.push(i);
    else keyed.push(withIndex(key, i));
  });
  keyed.sort();
  const simple = keyed.map(indexOf);
  if (other.length === 0) return simple;
  other.sort((a, b) => collator.compare(names[a], names[b]));
  const merged: number[] = [];
  let s = 0;
  let o = 0;
  while (s < simple.length && o < other.length) {
    merged.push(collator.compare(names[simple[s]], names[other[o]]) <= 0 ? simple[s++] : other[o++]);
  }
  return merged.concat(simple.slice(s), other.slice(o));
}

// Ranks along an order, checked with the collation; null when the order is not the collation's.
// Two neighbours that both have quick keys compare by their keys when `trusted` says the keys
// follow the collation: the collator is asked only where a name beyond the keys is involved.
function ranksAlong(
  order: readonly number[],
  names: readonly string[],
  collator: Intl.Collator,
  keys: readonly (string | null)[] | null,
): Int32Array | null {
  const ranks = new Int32Array(names.length);
  let rank = 0;
  for (let i = 1; i < order.length; i++) {
    const a = order[i - 1];
    const b = order[i];
    const keyA = keys?.[a];
    const keyB = keys?.[b];
    const step =
      keyA != null && keyB != null ? (keyA === keyB ? 0 : keyA < keyB ? -1 : 1) : collator.compare(names[a], names[b]);
    if (step > 0) return null;
    if (step < 0) rank++;
    ranks[b] = rank;
  }
  return ranks;
}

// Names of every kind the quick keys handle: each key character alone and beside every other,
// and every run of three lower-case letters, where a locale's own letters (aa, ch, dzs) show.
function probeNames(): string[] {
  const alphabet: string[] = [];
  for (let code = 32; code < 127; code++) {
    const char = String.fromCharCode(code);
    if (simpleKey(char) !== null) alphabet.push(char);
  }
  const lower = 'abcdefghijklmnopqrstuvwxyz';
  const names = [...alphabet];
  for (const a of alphabet) for (const b of alphabet) names.push(a + b);
  for (const a of lower) for (const b of lower) for (const c of lower) names.push(a + b + c);
  return names;
}

const keysFollowCache = new WeakMap<Intl.Collator, boolean>();

/**
 * Whether the quick keys order names exactly as this collator does: checked once per collator on
 * a set of probe names, neighbour by neighbour in key order.
 */
export function keysFollow(collator: Intl.Collator): boolean {
  let follows = keysFollowCache.get(collator);
  if (follows === undefined) {
    const names = probeNames();
    const keyed = names.map((name, i) => withIndex(simpleKey(name)!, i)).sort();
    follows = keyed.every((text, i) => {
      if (i === 0) return true;
      const before = keyed[i - 1];
      const sameKey = before.slice(0, -4) === text.slice(0, -4);
      const step = Math.sign(collator.compare(names[indexOf(before)], names[indexOf(text)]));
      return step === (sameKey ? 0 : -1);
    });
    keysFollowCache.set(collator, follows);
  }
  return follows;
}

// Below this many names a check by the collator costs less than the probe.
const PROBE_WORTH = 20_000;

/** For each name, its place in the collation's order; names the collation finds equal share one. */
export function rankNames(names: readonly string[], collator: Intl.Collator = nameCollator): Int32Array {
  const trusted = names.length >= PROBE_WORTH && keysFollow(collator);
  const keys = trusted ? names.map(simpleKey) : null;
  const quick = ranksAlong(quickOrder(names, collator, keys), names, collator, keys);
  if (quick) return quick;
  const order = names.map((_, i) => i).sort((a, b) => collator.compare(names[a], names[b]));
  return ranksAlong(order, names, collator, null)!;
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
