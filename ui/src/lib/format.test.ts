import { afterAll, beforeAll, describe, expect, test, vi } from 'vitest';
import { formatDate, formatSize, shortcutLabel } from './format';

describe('formatSize', () => {
  const cases = [
    { bytes: 0, expected: '0 B' },
    { bytes: 999, expected: '999 B' },
    { bytes: 1000, expected: '1.0 KB' },
    { bytes: 1450, expected: '1.5 KB' },
    { bytes: 1536, expected: '1.5 KB' },
    { bytes: 2250, expected: '2.3 KB' },
    { bytes: 2_250_000, expected: '2.3 MB' },
    { bytes: 99_949, expected: '99.9 KB' },
    // Decimals are chosen from the quotient before rounding, as the unit is.
    { bytes: 99_950, expected: '100.0 KB' },
    { bytes: 100_000, expected: '100 KB' },
    { bytes: 100_500, expected: '101 KB' },
    { bytes: 999_999, expected: '1000 KB' },
    { bytes: 1_000_000, expected: '1.0 MB' },
    { bytes: 1_048_576, expected: '1.0 MB' },
    { bytes: 131_072, expected: '131 KB' },
    { bytes: 1e12, expected: '1.0 TB' },
    { bytes: 999_999_999_999_999, expected: '1000 TB' },
    { bytes: 5e15, expected: '5000 TB' },
    { bytes: 2 ** 64, expected: '18446744 TB' },
  ];
  for (const { bytes, expected } of cases) {
    test(`${bytes}`, () => expect(formatSize(bytes)).toBe(expected));
  }
});

describe('formatDate', () => {
  beforeAll(() => {
    // Half-hour offset: a formatter that used UTC, or dropped the minutes of the
    // offset, would show a different text.
    vi.stubEnv('TZ', 'Asia/Kolkata');
    expect(new Date(0).getTimezoneOffset()).toBe(-330);
  });
  afterAll(() => vi.unstubAllEnvs());

  const cases = [
    { ms: 0, expected: '' },
    { ms: undefined, expected: '' },
    { ms: 1, expected: '1970-01-01 05:30' },
    { ms: Date.UTC(2023, 0, 2, 3, 4, 59, 999), expected: '2023-01-02 08:34' },
    { ms: Date.UTC(2024, 1, 29, 18, 45), expected: '2024-03-01 00:15' },
    { ms: Date.UTC(2024, 11, 31, 14, 0), expected: '2024-12-31 19:30' },
  ];
  for (const { ms, expected } of cases) {
    test(`${ms}`, () => expect(formatDate(ms)).toBe(expected));
  }
});

describe('shortcutLabel', () => {
  const cases = [
    { combo: 'Mod+B', expected: 'Ctrl+B' },
    { combo: 'Mod+Shift+F', expected: 'Ctrl+Shift+F' },
    { combo: 'Alt+F1', expected: 'Alt+F1' },
    { combo: 'F5', expected: 'F5' },
    { combo: 'Mod++', expected: 'Ctrl++' },
  ];
  for (const { combo, expected } of cases) {
    test(combo, () => expect(shortcutLabel(combo)).toBe(expected));
  }
});
