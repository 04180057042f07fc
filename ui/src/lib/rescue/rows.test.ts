import { describe, expect, test } from 'vitest';
import { rescueItem } from '../../test/rescue';
import type { Item } from '../types';
import {
  ONLY_VERIFIED,
  approvable,
  itemName,
  itemSize,
  movedCursor,
  resolveRescueKey,
  sortedRows,
  stateTone,
  stateWord,
  toggleOutcome,
} from './rows';

const item = (fields: Partial<Item> = {}): Item => rescueItem('AF1QipKey', fields);

describe('the State column', () => {
  const cases: { fields: Partial<Item>; word: string; tone: string }[] = [
    { fields: { state: 'deleted', approved: true, verdict: 'ok' }, word: 'deleted', tone: 'muted' },
    { fields: { state: 'failed', verdict: 'sizemismatch' }, word: 'sizemismatch', tone: 'danger' },
    { fields: { state: 'failed', verdict: 'download_failed' }, word: 'download_failed', tone: 'danger' },
    { fields: { state: 'failed', verdict: '' }, word: 'failed', tone: 'danger' },
    { fields: { state: 'verified', approved: true }, word: 'approved', tone: 'success' },
    { fields: { state: 'verified', approved: false }, word: 'verified', tone: 'success' },
    { fields: { state: 'queued', approved: true }, word: 'queued', tone: 'plain' },
    { fields: { state: 'pending', verdict: 'truncated' }, word: 'pending', tone: 'plain' },
    // The store may hold an item without a state.
    { fields: { state: null }, word: 'pending', tone: 'plain' },
  ];
  for (const { fields, word, tone } of cases) {
    test(`${JSON.stringify(fields)} reads ${word}`, () => {
      const it = item(fields);
      expect({ word: stateWord(it), tone: stateTone(it) }).toEqual({ word, tone });
    });
  }
});

test.each([
  { fields: { label: 'IMG_0001.JPG', media_key: 'k1' }, name: 'IMG_0001.JPG' },
  { fields: { label: '', media_key: 'k1' }, name: 'k1' },
])('the Item column of $fields', ({ fields, name }) => expect(itemName(item(fields))).toBe(name));

// One size format in the panel: the meter's, whatever words the library used.
test.each([
  { fields: { size_text: '19458 bytes', size_bytes: 19_458 }, size: '19.5 KB' },
  { fields: { size_text: '3.2 MB', size_bytes: 3_181_500 }, size: '3.2 MB' },
  { fields: { size_text: '', size_bytes: 2_500_000 }, size: '2.5 MB' },
  // With no byte count, the library's own text is all there is.
  { fields: { size_text: '3.2 MB', size_bytes: 0 }, size: '3.2 MB' },
  { fields: { size_text: '', size_bytes: 0 }, size: '0 B' },
])('the Size column of $fields', ({ fields, size }) => expect(itemSize(item(fields))).toBe(size));

test('rows are largest first and items of one size keep their store order', () => {
  const items = [
    item({ media_key: 'a', size_bytes: 5 }),
    item({ media_key: 'b', size_bytes: 9 }),
    item({ media_key: 'c', size_bytes: 9 }),
    item({ media_key: 'd', size_bytes: 1 }),
    item({ media_key: 'e', size_bytes: 9 }),
  ];
  expect(sortedRows(items).map((row) => row.media_key)).toEqual(['b', 'c', 'e', 'a', 'd']);
  expect(items.map((row) => row.media_key)).toEqual(['a', 'b', 'c', 'd', 'e']);
});

test('only verified items not yet approved are approvable, in store order', () => {
  const items = [
    item({ media_key: 'small', state: 'verified', size_bytes: 1 }),
    item({ media_key: 'done', state: 'verified', approved: true }),
    item({ media_key: 'failed', state: 'failed' }),
    item({ media_key: 'queued', state: 'queued' }),
    item({ media_key: 'big', state: 'verified', size_bytes: 100 }),
    item({ media_key: 'gone', state: 'deleted' }),
  ];
  expect(approvable(items).map((row) => row.media_key)).toEqual(['small', 'big']);
});

describe('toggling one row', () => {
  const cases: { fields: Partial<Item>; expected: ReturnType<typeof toggleOutcome> }[] = [
    { fields: { state: 'verified' }, expected: { kind: 'approve', mediaKey: 'k', approved: true } },
    { fields: { state: 'verified', approved: true }, expected: { kind: 'approve', mediaKey: 'k', approved: false } },
    { fields: { state: 'queued' }, expected: { kind: 'refuse', status: ONLY_VERIFIED } },
    { fields: { state: 'pending' }, expected: { kind: 'refuse', status: ONLY_VERIFIED } },
    { fields: { state: 'failed' }, expected: { kind: 'refuse', status: ONLY_VERIFIED } },
    { fields: { state: 'deleted' }, expected: { kind: 'refuse', status: ONLY_VERIFIED } },
    // A mark left on an item that is no longer verified can still be taken back.
    { fields: { state: 'failed', approved: true }, expected: { kind: 'approve', mediaKey: 'k', approved: false } },
  ];
  for (const { fields, expected } of cases) {
    test(JSON.stringify(fields), () => expect(toggleOutcome(item({ media_key: 'k', ...fields }))).toEqual(expected));
  }
  test('the refusal text', () =>
    expect(ONLY_VERIFIED).toBe('Only items with a verified local copy can be approved.'));
});

test.each([
  { key: 'Escape', effect: { kind: 'close' } },
  { key: 'ArrowDown', effect: { kind: 'move', by: 1 } },
  { key: 'ArrowUp', effect: { kind: 'move', by: -1 } },
  { key: ' ', effect: { kind: 'toggle' } },
  { key: 'Enter', effect: null },
  { key: 'Tab', effect: null },
  { key: 'toString', effect: null },
])('the key $key', ({ key, effect }) => expect(resolveRescueKey(key)).toEqual(effect));

test.each([
  { cursor: 0, by: 1, rows: 3, expected: 1 },
  { cursor: 2, by: 1, rows: 3, expected: 2 },
  { cursor: 0, by: -1, rows: 3, expected: 0 },
  { cursor: 0, by: 1, rows: 0, expected: 0 },
  { cursor: 0, by: -1, rows: 0, expected: 0 },
  // The rows shrank under the cursor.
  { cursor: 7, by: 0, rows: 3, expected: 2 },
  { cursor: 7, by: -1, rows: 3, expected: 1 },
])('cursor $cursor moved by $by over $rows rows', ({ cursor, by, rows, expected }) =>
  expect(movedCursor(cursor, by, rows)).toBe(expected),
);
