import { expect, test } from 'vitest';
import { imageWidth, zoomIn, zoomOut, zoomWidth } from './zoom';

const repeat = (times: number, step: (zoom: number) => number, from = 1) => {
  const seen = [from];
  for (let i = 0; i < times; i++) seen.push(step(seen.at(-1)!));
  return seen;
};

test('"+" twelve times from 1 climbs by 1.25 and stops at 8', () => {
  const seen = repeat(12, zoomIn);
  expect(seen.slice(0, 4)).toEqual([1, 1.25, 1.5625, 1.953125]);
  expect(seen.slice(9)).toEqual([1.25 ** 9, 8, 8, 8]);
  expect(Math.max(...seen)).toBe(8);
});

test('"-" repeatedly from 1 falls by 1.25 and stops at 0.1', () => {
  const seen = repeat(20, zoomOut);
  expect(seen[1]).toBe(0.8);
  expect(seen[10]).toBeCloseTo(0.8 ** 10, 12);
  expect(seen.slice(11)).toEqual(Array(10).fill(0.1));
});

test('a step back from a bound leaves it', () => {
  expect([zoomOut(8), zoomIn(0.1)]).toEqual([6.4, 0.125]);
});

test('zoom 1 fits the width', () => {
  expect([zoomWidth(1), zoomWidth(1.25), zoomWidth(0.5)]).toEqual(['100%', '125%', '50%']);
});

test('an image fits the view at zoom 1 only when it is wider, and zooms from there', () => {
  const cases = [
    { zoom: 1, natural: 64, view: 800, width: '64px' },
    { zoom: 2, natural: 64, view: 800, width: '128px' },
    { zoom: 0.5, natural: 64, view: 800, width: '32px' },
    { zoom: 1, natural: 800, view: 800, width: '800px' },
    { zoom: 1, natural: 3000, view: 800, width: '800px' },
    { zoom: 1.25, natural: 3000, view: 800, width: '1000px' },
    { zoom: 1, natural: 0, view: 800, width: '100%' },
    { zoom: 2, natural: 64, view: 0, width: '200%' },
  ];
  for (const { zoom, natural, view, width } of cases) expect(imageWidth(zoom, natural, view), `${zoom} ${natural} ${view}`).toBe(width);
});
