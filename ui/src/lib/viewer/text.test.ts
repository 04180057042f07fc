import { describe, expect, test } from 'vitest';
import { decodeText, truncationNotice } from './text';
import type { ViewerMode } from './modes';

describe('decodeText', () => {
  const cases = [
    { name: 'plain UTF-8', bytes: [0x68, 0xc3, 0xa9, 0x0a], expected: 'hé\n' },
    { name: 'a leading byte-order mark is dropped', bytes: [0xef, 0xbb, 0xbf, 0x61], expected: 'a' },
    { name: 'a later byte-order mark stays', bytes: [0x61, 0xef, 0xbb, 0xbf], expected: 'a\ufeff' },
    { name: 'invalid bytes become U+FFFD', bytes: [0x61, 0xff, 0x62, 0xc3], expected: 'a\ufffdb\ufffd' },
    { name: 'NUL bytes are kept as characters', bytes: [0x61, 0x00, 0x62], expected: 'a\u0000b' },
    { name: 'empty', bytes: [], expected: '' },
  ];
  for (const { name, bytes, expected } of cases) {
    test(name, () => expect(decodeText(Uint8Array.from(bytes))).toBe(expected));
  }
});

describe('truncationNotice', () => {
  const cases: { name: string; mode: ViewerMode; size: number; ended?: boolean; expected: string | null }[] = [
    { name: 'exactly 1,048,576 bytes in Text: none', mode: 1, size: 1_048_576, expected: null },
    { name: 'exactly 1,048,576 bytes in Hex', mode: 2, size: 1_048_576, expected: 'Showing the first 131 KB of 1.0 MB.' },
    { name: 'one byte over the read in Text', mode: 1, size: 1_048_577, expected: 'Showing the first 1.0 MB of 1.0 MB.' },
    { name: '5,000,000 bytes in Text', mode: 1, size: 5_000_000, expected: 'Showing the first 1.0 MB of 5.0 MB.' },
    { name: '5,000,000 bytes in Hex', mode: 2, size: 5_000_000, expected: 'Showing the first 131 KB of 5.0 MB.' },
    { name: 'exactly 131,072 bytes in Hex: none', mode: 2, size: 131_072, expected: null },
    { name: '131,073 bytes in Hex', mode: 2, size: 131_073, expected: 'Showing the first 131 KB of 131 KB.' },
    { name: 'an empty file: none', mode: 1, size: 0, expected: null },
    { name: 'not while the read runs', mode: 1, size: 5_000_000, ended: false, expected: null },
    ...([3, 4, 5, 6] as ViewerMode[]).map((mode) => ({ name: `never in mode ${mode}`, mode, size: 5_000_000, expected: null })),
  ];
  for (const { name, mode, size, ended = true, expected } of cases) {
    test(name, () => expect(truncationNotice(mode, size, ended)).toBe(expected));
  }
});
