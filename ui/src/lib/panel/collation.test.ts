import { describe, expect, test } from 'vitest';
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
  const cases = [
    { locale: 'en', follows: true },
    { locale: 'de', follows: true },
    { locale: 'da', follows: false }, // aa after z
    { locale: 'cs', follows: false }, // ch after h
    { locale: 'hu', follows: false }, // dzs after dz
    { locale: 'tr', follows: false }, // dotless I
    { locale: 'et', follows: false }, // z after s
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
