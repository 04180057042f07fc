// Copy and move out of "photos://": the chosen entries are queued for the browser extension to
// download and for the rescue to file into the destination; no plan, no job and no progress here.
import { photosRequestTransfer } from '../client';
import { PHOTOS_PATH } from '../paths';
import type { TransferOp } from '../types';
import type { TransferRequest } from './begin';

export interface PhotosRoadHost {
  flash(text: string): void;
  /** Re-reads the active panel with its veil, so the queued entries show their new state. */
  refreshActive(): void;
}

export type QueuePhotos = (names: string[], destDir: string, deleteAfter: boolean) => Promise<number>;

/** The flash once the items are queued. */
export function queuedText(op: TransferOp, count: number, destination: string): string {
  if (op === 'move') return `Queued ${count} to move. Each original goes only after its copy verifies here.`;
  return `Queued ${count} to copy into ${destination}.`;
}

/** The entry names the photos folder knows its items by: the sources without the prefix. */
export const photoNames = (sources: readonly string[]) =>
  sources.map((path) => (path.startsWith(PHOTOS_PATH) ? path.slice(PHOTOS_PATH.length) : path));

export function photosRoad(host: PhotosRoadHost, queue: QueuePhotos = photosRequestTransfer) {
  return async (request: TransferRequest, destination: string): Promise<void> => {
    let count: number;
    try {
      count = await queue(photoNames(request.sources), destination, request.op === 'move');
    } catch (reason) {
      host.flash(reason instanceof Error ? reason.message : String(reason));
      return;
    }
    host.flash(queuedText(request.op, count, destination));
    host.refreshActive();
  };
}
