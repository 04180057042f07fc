// What copy and move say to the user: dialog titles, notes, job labels, progress and end lines.
import { formatSize } from '../format';
import { baseName, displayName } from '../paths';
import type { TransferDone, TransferOp } from '../types';

const plural = (count: number, noun: string) => (count === 1 ? noun : `${noun}s`);

const verb = (op: TransferOp) => (op === 'move' ? 'Move' : 'Copy');

/** The web address of the online photo library that the photos note names. */
export const PHOTOS_LIBRARY_ADDRESS = 'https://photos.google.com';

/** `Copy "name" to:` for one source, "Copy 3 items to:" for several. */
export function targetTitle(op: TransferOp, sources: readonly string[]): string {
  if (sources.length === 1) return `${verb(op)} "${displayName(baseName(sources[0]))}" to:`;
  return `${verb(op)} ${sources.length} ${plural(sources.length, 'item')} to:`;
}

/** The note of the target dialog when photos are copied or moved out of the online library. */
export function photosNote(op: TransferOp): string {
  const note =
    'Google does not offer a direct API to download or delete photos, so this runs through a browser extension. ' +
    `Be sure you have the extension installed and paired, and ${PHOTOS_LIBRARY_ADDRESS} open in a tab. ` +
    'You do not need to have the tab focused, but avoid touching it while the queue is processing.';
  if (op !== 'move') return note;
  return (
    `${note} Note that your photos and videos are moved to the Trash, not deleted. ` +
    'Your account free space will update immediately, but you have 30 days to change your mind if you make a mistake.'
  );
}

/** "Copy 1 file", "Move 12 files". */
export const jobLabel = (op: TransferOp, totalFiles: number) =>
  `${verb(op)} ${totalFiles} ${plural(totalFiles, 'file')}`;

/** The flash at a job's end. */
export function endText(label: string, done: Pick<TransferDone, 'ok' | 'cancelled' | 'error' | 'skipped'>): string {
  if (done.cancelled) return `${label} cancelled`;
  if (done.ok) return done.skipped === 0 ? `${label} done` : `${label} done (${done.skipped} skipped)`;
  return `${label} failed: ${done.error ?? ''}`;
}

interface Counts {
  done_files: number;
  done_bytes: number;
  total_files: number;
  total_bytes: number;
}

/** "1.5 MB of 3.0 MB · 2/4 files". */
export const progressLine = ({ done_files, done_bytes, total_files, total_bytes }: Counts) =>
  `${formatSize(done_bytes)} of ${formatSize(total_bytes)} · ${done_files}/${total_files} ${plural(total_files, 'file')}`;
