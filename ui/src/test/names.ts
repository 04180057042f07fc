// Random file names of every kind that orders in its own way, for tests that compare an order
// with a plain comparison sort; the same seed gives the same names.

/** A small fixed pseudo-random sequence in [0, 1). */
export function randomSequence(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

// Pieces that names are made of: letters some locales order their own way (ch, aa, dzs, I, y, z),
// numbers with leading zeros and longer than any key holds, marks, and characters beyond ASCII,
// among them ones the collation finds equal to plain ones (é, e + accent, ß against ss).
// NOTE: wide digits stand between wide letters: next to ASCII digits the collation is not a
// consistent order (a < b and b < c, yet c < a), and no sort could agree with it.
const LETTERS = ['a', 'A', 'b', 'B', 'z', 'Z', 'i', 'I', 'y', 's', 't', 'h', 'c', 'ch', 'Ch', 'CH', 'aa', 'Aa', 'dz', 'dzs', 'o', 'e', 'E'];
const NUMBERS = ['0', '1', '2', '007', '7', '10', '9', '00', '010', '12345678901234567890', '9'.repeat(99), `${'0'.repeat(150)}4`, '1'.repeat(100), '9'.repeat(120)];
const MARKS = [' ', '_', '-', '.', ',', '(', ')', '[', ']', '~', '$', "'", '!', '&', '+', '#', '@', '=', ';'];
const BEYOND = ['é', 'É', 'e\u0301', 'ß', 'ss', 'ø', 'å', 'ä', 'Ä', 'ı', 'İ', 'ň', '日本', '/', '\t', '`', '^', '*', '"', '\u00a0', 'ﬁ', '①', 'ｘ１２ｙ', 'Ω'];

/**
 * Names of one to six pieces, `beyond` of them with a character beyond the plain ones; some repeat
 * an earlier name with its case changed or zeros put before its numbers, so that the collation
 * finds them equal.
 */
export function randomNames(count: number, seed: number, beyond = 0.15): string[] {
  const next = randomSequence(seed);
  const pick = (list: readonly string[]) => list[Math.floor(next() * list.length)];
  const names: string[] = [];
  while (names.length < count) {
    const roll = next();
    if (names.length > 0 && roll < 0.1) {
      const earlier = pick(names);
      names.push(roll < 0.05 ? earlier.toUpperCase() : earlier.replace(/\d+/g, (digits) => `00${digits}`));
      continue;
    }
    let name = next() < 0.08 ? pick(['.', '..', '._']) : '';
    const pieces = 1 + Math.floor(next() * 6);
    const foreignAt = next() < beyond ? Math.floor(next() * pieces) : -1;
    for (let piece = 0; piece < pieces; piece++) {
      const kind = next();
      if (piece === foreignAt) name += pick(BEYOND);
      else if (kind < 0.5) name += pick(LETTERS);
      else if (kind < 0.8) name += pick(NUMBERS);
      else name += pick(MARKS);
    }
    names.push(name);
  }
  return names;
}
