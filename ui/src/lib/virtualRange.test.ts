import { describe, expect, test } from 'vitest';
import { contentHeight, drawnRange, scrollForCursor } from './virtualRange';

describe('drawnRange', () => {
  const cases = [
    { name: 'an empty list', count: 0, rowHeight: 24, scrollTop: 0, viewport: 300, expected: { start: 0, end: 0 } },
    { name: 'top of a long list', count: 100_000, rowHeight: 24, scrollTop: 0, viewport: 300, expected: { start: 0, end: 23 } },
    { name: 'inside the top space', count: 100_000, rowHeight: 24, scrollTop: 5, viewport: 300, expected: { start: 0, end: 23 } },
    { name: 'row 100 at the top', count: 100_000, rowHeight: 24, scrollTop: 2406, viewport: 300, expected: { start: 90, end: 123 } },
    { name: 'a viewport ending inside a row', count: 100_000, rowHeight: 24, scrollTop: 2418, viewport: 310, expected: { start: 90, end: 124 } },
    { name: 'near the end', count: 50, rowHeight: 24, scrollTop: 1000, viewport: 300, expected: { start: 31, end: 50 } },
    { name: 'the last row in view', count: 100_000, rowHeight: 24, scrollTop: 2_399_718, viewport: 300, expected: { start: 99_978, end: 100_000 } },
    { name: 'compact rows', count: 1000, rowHeight: 20, scrollTop: 406, viewport: 500, expected: { start: 10, end: 55 } },
    { name: 'fewer rows than fit', count: 5, rowHeight: 24, scrollTop: 0, viewport: 300, expected: { start: 0, end: 5 } },
    // Still an empty range, never a negative one.
    { name: 'scrolled past a list that shrank', count: 3, rowHeight: 24, scrollTop: 5000, viewport: 300, expected: { start: 198, end: 198 } },
  ];
  for (const { name, count, rowHeight, scrollTop, viewport, expected } of cases) {
    test(name, () => expect(drawnRange(count, rowHeight, scrollTop, viewport)).toEqual(expected));
  }

  test('never more than the rows in view plus ten above and ten below', () => {
    const rowHeight = 24;
    for (const viewport of [1, 300, 317, 1000]) {
      for (let scrollTop = 0; scrollTop < 5000; scrollTop += 7) {
        const { start, end } = drawnRange(100_000, rowHeight, scrollTop, viewport);
        const firstVisible = Math.floor((scrollTop - 6) / rowHeight);
        const lastVisible = Math.ceil((scrollTop - 6 + viewport) / rowHeight) - 1;
        const inView = lastVisible - Math.max(0, firstVisible) + 1;
        expect(end - start).toBeLessThanOrEqual(inView + 20);
        expect(start).toBeLessThanOrEqual(Math.max(0, firstVisible));
        expect(end).toBeGreaterThan(lastVisible);
      }
    }
  });
});

describe('contentHeight', () => {
  const cases = [
    { count: 0, rowHeight: 24, expected: 18 },
    { count: 1, rowHeight: 24, expected: 42 },
    { count: 100_000, rowHeight: 20, expected: 2_000_018 },
  ];
  for (const { count, rowHeight, expected } of cases) {
    test(`${count} rows of ${rowHeight}`, () => expect(contentHeight(count, rowHeight)).toBe(expected));
  }
});

describe('scrollForCursor', () => {
  const cases = [
    { name: 'no cursor never scrolls', cursor: -1, scrollTop: 5000, expected: null },
    { name: 'a row in view stays', cursor: 3, scrollTop: 0, expected: null },
    { name: 'row 0 after scrolling down keeps the top space hidden', cursor: 0, scrollTop: 500, expected: 6 },
    { name: 'a row above the view comes to the top', cursor: 5, scrollTop: 500, expected: 126 },
    { name: 'a row below the view comes to the bottom', cursor: 20, scrollTop: 0, expected: 210 },
    { name: 'a row ending exactly at the bottom stays', cursor: 11, scrollTop: 6, expected: null },
    { name: 'a row starting exactly at the top stays', cursor: 10, scrollTop: 246, expected: null },
    { name: 'the last of a hundred thousand rows', cursor: 99_999, scrollTop: 0, expected: 2_399_706 },
  ];
  for (const { name, cursor, scrollTop, expected } of cases) {
    test(name, () => expect(scrollForCursor(cursor, 24, scrollTop, 300)).toBe(expected));
  }
});
