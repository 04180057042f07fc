import { describe, expect, test } from 'vitest';
import { HEX_LIMIT, hexDump } from './hexdump';

const ascii = (text: string) => new TextEncoder().encode(text);
const counting = (length: number) => Uint8Array.from({ length }, (_, i) => i % 256);

describe('hexDump', () => {
  const cases: { name: string; bytes: Uint8Array; expected: string }[] = [
    { name: 'empty', bytes: new Uint8Array(0), expected: '' },
    {
      name: '14 bytes: the short line keeps the character column aligned',
      bytes: ascii('Hello, world!\n'),
      expected: '00000000  48 65 6c 6c 6f 2c 20 77  6f 72 6c 64 21 0a        Hello, world!.',
    },
    {
      name: '16 bytes: one full line, no line feed after it',
      bytes: ascii('0123456789abcdef'),
      expected: '00000000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  0123456789abcdef',
    },
    {
      name: '17 bytes: a second line at offset 10 with one byte',
      bytes: counting(17),
      expected:
        '00000000  00 01 02 03 04 05 06 07  08 09 0a 0b 0c 0d 0e 0f  ................\n' +
        '00000010  10' + ' '.repeat(48) + '.',
    },
    {
      name: 'exactly eight bytes: the blank second group keeps its extra space',
      bytes: ascii('ABCDEFGH'),
      expected: '00000000  41 42 43 44 45 46 47 48  ' + ' '.repeat(24) + ' ABCDEFGH',
    },
    {
      name: 'only 32 to 126 show as themselves',
      bytes: Uint8Array.from([31, 32, 126, 127, 128, 255, 0x7e, 0x41]),
      expected: '00000000  1f 20 7e 7f 80 ff 7e 41  ' + ' '.repeat(24) + ' . ~...~A',
    },
  ];
  for (const { name, bytes, expected } of cases) {
    test(name, () => expect(hexDump(bytes)).toBe(expected));
  }

  test('every line length from 1 to 16 bytes puts the characters in column 60', () => {
    for (let length = 1; length <= 16; length++) {
      const line = hexDump(ascii('x'.repeat(length)));
      expect({ length, column: line.indexOf('x'), text: line.slice(60) }).toEqual({ length, column: 60, text: 'x'.repeat(length) });
    }
  });

  test('stops at 131,072 bytes: 8,192 lines, the last at offset 1fff0', () => {
    const capped = hexDump(counting(HEX_LIMIT + 5000));
    const lines = capped.split('\n');
    expect({
      limit: HEX_LIMIT,
      lines: lines.length,
      last: lines.at(-1),
      sameAsExact: capped === hexDump(counting(HEX_LIMIT)),
    }).toEqual({
      limit: 131_072,
      lines: 8_192,
      last: '0001fff0  f0 f1 f2 f3 f4 f5 f6 f7  f8 f9 fa fb fc fd fe ff  ................',
      sameAsExact: true,
    });
  });
});
