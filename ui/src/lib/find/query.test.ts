import { expect, test } from 'vitest';
import { BLANK_FORM, buildQuery, megabytesToBytes, rememberForm, rememberedForm, searchRoot, wholeDays } from './query';

test.each([
  ['', '/'],
  ['   ', '/'],
  ['/', '/'],
  ['///', '/'],
  ['  /home/me/  ', '/home/me'],
  ['D:/data/', 'D:/data'],
  ['C:\\Users\\me\\', 'C:\\Users\\me\\'],
  ['docs//', 'docs'],
  ['/srv/a b /', '/srv/a b '],
])('the "In" field %j searches %j', (field, root) => {
  expect(searchRoot(field)).toBe(root);
});

test.each([
  ['0.5', 500_000],
  ['0', 0],
  [' 2 ', 2_000_000],
  ['1.5', 1_500_000],
  ['.5', 500_000],
  ['5.', 5_000_000],
  ['1e3', 1_000_000_000],
  // Halves round up even where the product in binary floating point falls just below the half.
  ['0.0001245', 125],
  ['0.0002535', 254],
  ['1.245e-4', 125],
  ['0.0000015', 2],
  ['0.0000014', 1],
  // The page's standard conversion reads hexadecimal too.
  ['0x10', 16_000_000],
  ['abc', null],
  ['-3', null],
  ['-0.5', null],
  ['', null],
  ['   ', null],
  ['1,5', null],
  ['Infinity', null],
  ['1e400', null],
])('"At least" %j MB sends %j bytes', (text, bytes) => {
  expect(megabytesToBytes(text)).toBe(bytes);
});

test.each([
  ['1.4', 1],
  ['1.5', 2],
  ['2.5', 3],
  ['0', 0],
  ['30', 30],
  ['-1', null],
  ['7 days', null],
  ['', null],
])('"Changed in the last" %j days sends %j', (text, days) => {
  expect(wholeDays(text)).toBe(days);
});

test('the whole form maps onto a query, typed texts unchanged and unusable numbers as null', () => {
  const form = {
    name: ' *.pdf; report ',
    text: '  two spaces',
    regex: true,
    caseSensitive: true,
    hidden: false,
    minMB: '0.5',
    maxMB: 'abc',
    days: '1.5',
  };
  expect(buildQuery(form, ' /home/me/ ')).toEqual({
    root: '/home/me',
    name: ' *.pdf; report ',
    text: '  two spaces',
    regex: true,
    case_sensitive: true,
    hidden: false,
    min_bytes: 500_000,
    max_bytes: null,
    within_days: 2,
  });
});

test('an empty form sends every field, numbers as null, and searches "/"', () => {
  expect(buildQuery(BLANK_FORM, '')).toEqual({
    root: '/',
    name: '',
    text: '',
    regex: false,
    case_sensitive: false,
    hidden: false,
    min_bytes: null,
    max_bytes: null,
    within_days: null,
  });
});

test('the remembered form is a copy both ways: later edits of either side do not leak', () => {
  const written = { ...BLANK_FORM, name: 'a', hidden: true };
  rememberForm(written);
  written.name = 'changed after writing';
  const read = rememberedForm();
  read.name = 'changed after reading';
  expect(rememberedForm()).toEqual({ ...BLANK_FORM, name: 'a', hidden: true });
});
