// The order of names in a panel, computed once per listing as a rank per entry, so that
// every sort of the rows compares numbers instead of running the locale collation again.
//
// A hundred thousand names sorted by the collation alone take close to half a second. Most
// names are plain ASCII, which the engine sorts quickly by a text key instead; the result is
// then checked pair by pair with the collation itself, and when any pair disagrees (a locale
// that orders some letters its own way) the names are sorted by the collation after all.
// Either way the ranks follow the collation exactly.

/** Names: runs of digits as numbers, letter case and accents ignored ("file2" before "file10"). */
export const nameCollator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

// Punctuation in the order the default collation gives it, all before digits and letters.
const PUNCTUATION = " _-,;:!?.'()[]{}@&#%+=~$";
const ASCII_KEY: (string | undefined)[] = new Array(128);
[...PUNCTUATION].forEach((char, i) => (ASCII_KEY[char.charCodeAt(0)] = String.fromCharCode(1 + i)));
const LONGEST_NUMBER = 99;

const isDigit = (code: number) => code >= 48 && code <= 57;
const isLetter = (code: number) => (code >= 65 && code <= 90) || (code >= 97 && code <= 122);

/**
 * A text whose plain ordering matches the collation, for names made of ASCII letters, digits
 * and common punctuation; null for any other name.
 */
export function simpleKey(name: string): string | null {
  let key = '';
  let i = 0;
  while (i < name.length) {
    const code = name.charCodeAt(i);
    let end = i + 1;
    if (isLetter(code)) {
      while (end < name.length && isLetter(name.charCodeAt(end))) end++;
      key += name.slice(i, end).toLowerCase();
    } else if (isDigit(code)) {
      let first = i;
      while (first < name.length && name.charCodeAt(first) === 48) first++;
      end = first;
      while (end < name.length && isDigit(name.charCodeAt(end))) end++;
      const length = end - first;
      if (length > LONGEST_NUMBER) return null;
      // A number is written as its length, then its digits without leading zeros: shorter numbers first.
      key += (length < 10 ? '0' : '') + length + name.slice(first, end);
    } else {
      const mark = code < 128 ? ASCII_KEY[code] : undefined;
      if (mark === undefined) return null;
      key += mark;
    }
    i = end;
  }
  return key;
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
function quickOrder(names: readonly string[], collator: Intl.Collator): number[] {
  const keyed: string[] = [];
  const other: number[] = [];
  names.forEach((name, i) => {
    const key = simpleKey(name);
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
function ranksAlong(order: readonly number[], names: readonly string[], collator: Intl.Collator): Int32Array | null {
  const ranks = new Int32Array(names.length);
  let rank = 0;
  for (let i = 1; i < order.length; i++) {
    const step = collator.compare(names[order[i - 1]], names[order[i]]);
    if (step > 0) return null;
    if (step < 0) rank++;
    ranks[order[i]] = rank;
  }
  return ranks;
}

/** For each name, its place in the collation's order; names the collation finds equal share one. */
export function rankNames(names: readonly string[], collator: Intl.Collator = nameCollator): Int32Array {
  const quick = ranksAlong(quickOrder(names, collator), names, collator);
  if (quick) return quick;
  const order = names.map((_, i) => i).sort((a, b) => collator.compare(names[a], names[b]));
  return ranksAlong(order, names, collator)!;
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
