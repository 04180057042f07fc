import { describe, expect, test } from 'vitest';
import { randomNames } from '../../test/names';
import { keysFollow, nameCollator, rankNames, rankTexts, simpleKey } from './collation';

const sign = (n: number) => Math.sign(n) || 0;

// Every pair of names is ordered by the ranks exactly as the collation orders it.
function disagreements(names: string[], ranks: ArrayLike<number>, collator: Intl.Collator): string[] {
  const wrong: string[] = [];
  for (let i = 0; i < names.length; i++) {
    for (let j = 0; j < names.length; j++) {
      if (sign(ranks[i] - ranks[j]) !== sign(collator.compare(names[i], names[j]))) wrong.push(`${names[i]} / ${names[j]}`);
    }
  }
  return wrong;
}

const plain = ['file10', 'file2', 'File2', 'file02', 'file', 'a', 'A', 'ab', 'a1', 'a01', 'a0', 'a00', '0', '1', '01', '10', '9z'];
const punctuated = ['a.b', 'a b', 'a_b', 'a-b', 'a,b', 'a;b', 'a:b', 'a!b', 'a?b', "a'b", 'a(b', 'a)b', 'a[b', 'a]b', 'a{b', 'a}b'];
const more = ['a@b', 'a&b', 'a#b', 'a%b', 'a+b', 'a=b', 'a~b', 'a$b', '.env', '_x', '(1) copy', 'report.final.pdf', 'report 2.pdf'];
const foreign = ['Äpfel', 'apfel', 'éclair', 'eclair', 'Zeta', 'naïve', 'naive', '日本', 'ß', 'ss', 'a/b', 'x'.repeat(3) + '9'.repeat(120)];

describe('ranks follow the collation for every pair', () => {
  const cases = [
    { name: 'letters and numbers', names: plain, collator: nameCollator },
    { name: 'punctuation', names: [...punctuated, ...more, ...plain], collator: nameCollator },
    { name: 'names beyond ASCII mixed in', names: [...foreign, ...plain, ...punctuated], collator: nameCollator },
    {
      name: 'a locale that orders letters its own way (aa after z)',
      names: ['aa', 'ab', 'z', 'Aachen', 'zz', 'a1', 'b'],
      collator: new Intl.Collator('da', { numeric: true, sensitivity: 'base' }),
    },
    { name: 'no names', names: [], collator: nameCollator },
  ];
  for (const { name, names, collator } of cases) {
    test(name, () => expect(disagreements(names, rankNames(names, collator), collator)).toEqual([]));
  }
});

const inLocale = (locale: string) => new Intl.Collator(locale, { numeric: true, sensitivity: 'base' });

test('the quick keys are trusted only in locales whose order of plain names they follow', () => {
  // A letter of its own or one moved elsewhere in the alphabet is learnt as its weight; letters
  // that sort together as one are beyond the keys.
  const cases = [
    { locale: 'en', follows: true },
    { locale: 'de', follows: true },
    { locale: 'sv', follows: true },
    { locale: 'en-US-u-va-posix', follows: true }, // the "C" locale: every character by its code, capitals first
    { locale: 'tr', follows: true }, // I (dotless) a letter of its own before i
    { locale: 'et', follows: true }, // z after s
    { locale: 'lt', follows: true }, // y with i
    { locale: 'da', follows: false }, // aa after z
    { locale: 'nb', follows: false }, // aa after z
    { locale: 'cs', follows: false }, // ch after h
    { locale: 'sk', follows: false }, // ch after h
    { locale: 'hu', follows: false }, // dzs after dz
  ];
  expect(cases.map(({ locale }) => ({ locale, follows: keysFollow(inLocale(locale)) }))).toEqual(cases);
});

describe('a large folder ranks as the collation orders it', () => {
  // Enough names for the trusted keys, with the letters some locales order their own way.
  const seeds = ['aa', 'ab', 'z', 'ch', 'ci', 'h', 'Dzs', 'dzz', 'Ib', 'ia', 'file10', 'file9', 'a.b', 'é', 'Äpfel'];
  const names = Array.from({ length: 24_000 }, (_, i) => `${seeds[i % seeds.length]}${i % 7 === 0 ? '' : i % 50}`);
  for (const locale of ['en', 'da', 'cs']) {
    test(locale, () => {
      const collator = inLocale(locale);
      const ranks = rankNames(names, collator);
      const order = names.map((_, i) => i).sort((a, b) => ranks[a] - ranks[b]);
      const wrong = order.slice(1).filter((b, i) => {
        const a = order[i];
        return Math.sign(ranks[b] - ranks[a]) !== Math.sign(collator.compare(names[b], names[a]));
      });
      expect(wrong.map((i) => names[i])).toEqual([]);
    });
  }
});

// The collation's own order: a plain comparison sort, then neighbours told apart by the collator.
function collationRanks(names: readonly string[], collator: Intl.Collator): Int32Array {
  const order = names.map((_, i) => i).sort((a, b) => collator.compare(names[a], names[b]));
  const ranks = new Int32Array(names.length);
  order.forEach((index, i) => {
    if (i > 0) ranks[index] = ranks[order[i - 1]] + (collator.compare(names[order[i - 1]], names[index]) === 0 ? 0 : 1);
  });
  return ranks;
}

// Names whose rank differs from the collation's, a few at most, beside the name just before them in its order.
function misranked(names: readonly string[], ranks: Int32Array, expected: Int32Array): string[] {
  const wrong: string[] = [];
  for (let i = 0; i < names.length && wrong.length < 5; i++) {
    if (ranks[i] !== expected[i]) wrong.push(`${JSON.stringify(names[i])}: ${ranks[i]}, not ${expected[i]}`);
  }
  return wrong;
}

describe('random names rank exactly as a comparison sort by the collation orders them', () => {
  const collators = [
    { locale: 'default', collator: nameCollator },
    { locale: 'en-US-u-va-posix', collator: inLocale('en-US-u-va-posix') },
    { locale: 'sv', collator: inLocale('sv') },
    { locale: 'tr', collator: inLocale('tr') },
    { locale: 'cs', collator: inLocale('cs') },
    { locale: 'da', collator: inLocale('da') },
  ];
  // A small folder checks each step with the collator; a large one trusts the keys where the probe allows.
  const folders = [
    { kind: 'small, mostly plain', count: 400, seed: 1, beyond: 0.05 },
    { kind: 'small, many beyond the keys', count: 400, seed: 2, beyond: 0.6 },
    { kind: 'large, a few beyond the keys', count: 25_000, seed: 3, beyond: 0.02 },
    { kind: 'large, all plain', count: 25_000, seed: 4, beyond: 0 },
  ];
  for (const { locale, collator } of collators) {
    for (const { kind, count, seed, beyond } of folders) {
      test(`${locale}, ${kind}`, () => {
        const names = randomNames(count, seed, beyond);
        expect(misranked(names, rankNames(names, collator), collationRanks(names, collator))).toEqual([]);
      });
    }
  }
});

test('equal names share a rank', () => {
  const ranks = rankNames(['b', 'README', 'a', 'Readme', 'readme']);
  expect([...ranks]).toEqual([1, 2, 0, 2, 2]);
});

// Names longer than a key is made at once, told apart only at their ends.
const long = ['x'.repeat(9000) + 'b', 'X'.repeat(9000) + 'a', 'x'.repeat(9000) + '10', 'x'.repeat(9000) + '9', 'x'.repeat(16390)];

test('the quick keys order plain names as the collation does', () => {
  const names = [...plain, ...punctuated, ...more, ...long];
  const wrong = [];
  for (const a of names) {
    for (const b of names) {
      const ka = simpleKey(a)!;
      const kb = simpleKey(b)!;
      const quick = ka < kb ? -1 : ka > kb ? 1 : 0;
      if (quick !== sign(nameCollator.compare(a, b))) wrong.push(`${a} / ${b}`);
    }
  }
  expect(wrong).toEqual([]);
});

test('names beyond the quick keys have none', () => {
  const beyond = ['Äpfel', 'éclair', 'naïve', '日本', 'ß', 'a/b', 'tab\there', 'x'.repeat(3) + '9'.repeat(120)];
  expect(beyond.map(simpleKey)).toEqual(beyond.map(() => null));
});

test('texts rank by their collation, equal ones together', () => {
  const collator = new Intl.Collator(undefined, { sensitivity: 'base' });
  expect(Object.fromEntries(rankTexts(['txt', 'md', 'TXT', '', 'md'], collator))).toEqual({ '': 0, md: 1, txt: 2, TXT: 2 });
});
