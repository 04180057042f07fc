// Text shown from bytes, and the notice that says only the start of a large file is shown.
import { formatSize } from '../format';
import { HEX_LIMIT } from './hexdump';
import { MODE_HEX, MODE_TEXT, READ_LENGTH, type ViewerMode } from './modes';

const decoder = new TextDecoder('utf-8', { fatal: false });

/** UTF-8 that never fails: invalid bytes become U+FFFD and a leading byte-order mark is dropped. */
export const decodeText = (bytes: Uint8Array): string => decoder.decode(bytes);

/** "Showing the first … of …." in Text and Hex once the read has ended, when the file is longer than what they show. */
export function truncationNotice(mode: ViewerMode, size: number, readEnded: boolean): string | null {
  if (!readEnded) return null;
  const limit = mode === MODE_TEXT ? READ_LENGTH : mode === MODE_HEX ? HEX_LIMIT : null;
  if (limit === null || size <= limit) return null;
  return `Showing the first ${formatSize(limit)} of ${formatSize(size)}.`;
}
