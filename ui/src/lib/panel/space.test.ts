import { expect, test } from 'vitest';
import { spaceGauge, spaceUse } from './space';

const cases = [
  { free: 100, total: 1000, expected: { gauge: { free: 100, total: 1000 }, use: { used: 0.9, tight: false } } },
  { free: 99, total: 1000, expected: { gauge: { free: 99, total: 1000 }, use: { used: 0.901, tight: true } } },
  { free: 2000, total: 1000, expected: { gauge: { free: 2000, total: 1000 }, use: { used: 0, tight: false } } },
  { free: null, total: null, expected: { gauge: null, use: null } },
  { free: 5, total: 0, expected: { gauge: null, use: null } },
];

for (const { free, total, expected } of cases) {
  test(`${free} free of ${total}`, () => {
    const gauge = spaceGauge(free, total);
    expect({ gauge, use: gauge && spaceUse(gauge.free, gauge.total) }).toEqual(expected);
  });
}
