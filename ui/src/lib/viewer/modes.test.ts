import { describe, expect, test } from 'vitest';
import { modeFromContent, modeFromExtension, type ViewerMode } from './modes';

describe('modeFromExtension', () => {
  const cases: { path: string; ext: string; expected: ViewerMode | null }[] = [
    { path: '/p/a.png', ext: 'png', expected: 3 },
    { path: '/p/a.avif', ext: 'avif', expected: 3 },
    { path: '/p/a.svg', ext: 'svg', expected: 3 },
    { path: '/p/a.mp4', ext: 'mp4', expected: 4 },
    { path: '/p/a.webm', ext: 'webm', expected: 4 },
    { path: '/p/a.flac', ext: 'flac', expected: 4 },
    { path: '/p/a.aiff', ext: 'aiff', expected: 4 },
    { path: '/p/a.html', ext: 'html', expected: 5 },
    { path: '/p/a.htm', ext: 'htm', expected: 5 },
    { path: '/p/a.pdf', ext: 'pdf', expected: 6 },
    { path: '/p/report.log', ext: 'log', expected: 1 },
    { path: '/p/.gitignore', ext: 'gitignore', expected: 1 },
    { path: '/p/a.zip!/d/photo.jpg', ext: 'jpg', expected: 3 },
    { path: '/p/a.bin', ext: 'bin', expected: null },
    { path: '/p/Makefile', ext: '', expected: null },
    { path: '/p/a.xhtml', ext: 'xhtml', expected: null },
    { path: 'qv://c1/photos/a.png', ext: 'png', expected: null },
    { path: 'qv://c1/notes.txt', ext: 'txt', expected: null },
  ];
  for (const { path, ext, expected } of cases) {
    test(`${path} (${JSON.stringify(ext)})`, () => expect(modeFromExtension(path, ext)).toBe(expected));
  }
});

describe('modeFromContent', () => {
  const withZeroAt = (length: number, at: number) => {
    const bytes = new Uint8Array(length).fill(0x41);
    if (at >= 0) bytes[at] = 0;
    return bytes;
  };
  const cases: { name: string; bytes: Uint8Array; expected: ViewerMode }[] = [
    { name: 'empty', bytes: new Uint8Array(0), expected: 1 },
    { name: 'no zero', bytes: withZeroAt(20_000, -1), expected: 1 },
    { name: 'a zero first', bytes: withZeroAt(20_000, 0), expected: 2 },
    { name: 'a zero at byte 8,192 (the last tested)', bytes: withZeroAt(20_000, 8_191), expected: 2 },
    { name: 'the only zero at byte 8,193', bytes: withZeroAt(20_000, 8_192), expected: 1 },
  ];
  for (const { name, bytes, expected } of cases) {
    test(name, () => expect(modeFromContent(bytes)).toBe(expected));
  }
});
