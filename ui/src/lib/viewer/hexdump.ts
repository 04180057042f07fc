// The hex dump: 16 bytes a line, offset, bytes in two groups of eight, then the printable characters.

/** Bytes of the buffer shown in Hex: 8,192 lines. */
export const HEX_LIMIT = 131_072;

const BYTES_PER_LINE = 16;
const HEX = Array.from({ length: 256 }, (_, byte) => byte.toString(16).padStart(2, '0'));
const CHAR = Array.from({ length: 256 }, (_, byte) => (byte >= 32 && byte <= 126 ? String.fromCharCode(byte) : '.'));

function dumpLine(bytes: Uint8Array, offset: number): string {
  let line = offset.toString(16).padStart(8, '0') + '  ';
  let chars = '';
  for (let position = 0; position < BYTES_PER_LINE; position++) {
    const index = offset + position;
    // Past the end the columns stay blank, so the character column keeps its place.
    line += index < bytes.length ? HEX[bytes[index]] + ' ' : '   ';
    if (position === 7) line += ' ';
    if (index < bytes.length) chars += CHAR[bytes[index]];
  }
  return line + ' ' + chars;
}

/** The dump of the first `limit` bytes; lines joined by a line feed, none after the last. */
export function hexDump(bytes: Uint8Array, limit = HEX_LIMIT): string {
  const shown = bytes.subarray(0, limit);
  const lines: string[] = [];
  for (let offset = 0; offset < shown.length; offset += BYTES_PER_LINE) lines.push(dumpLine(shown, offset));
  return lines.join('\n');
}
