// What a panel says while and after it measures every folder it shows.
import { formatSize } from '../format';
import { refusalText } from '../placeOps';

const plural = (count: number, noun: string) => `${noun}${count === 1 ? '' : 's'}`;

/** Why a folder's sub-folders cannot all be measured here; null when they can. */
export function sizingRefusal(dir: string): string | null {
  return refusalText('sizeFolders', [dir]);
}

export const sizingStarted = (count: number) => `Sizing ${count} ${plural(count, 'folder')}…`;

export const sizingProgress = (done: number, count: number) => `Sizing folders: ${done} of ${count}`;

export interface MeasuredFolder {
  name: string;
  hidden: boolean;
  bytes: number;
}

export function sizingSummary(measured: readonly MeasuredFolder[]): string {
  const largest = [...measured].sort((a, b) => b.bytes - a.bytes);
  const total = measured.reduce((sum, folder) => sum + folder.bytes, 0);
  const list = largest
    .slice(0, 3)
    .map(({ name, hidden, bytes }) => `${name}${hidden ? ' (hidden)' : ''} ${formatSize(bytes)}`)
    .join(', ');
  const count = measured.length;
  return `${count} ${plural(count, 'folder')}, ${formatSize(total)} on disk. Largest: ${list}`;
}
