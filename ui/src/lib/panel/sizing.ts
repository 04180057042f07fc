// What a panel says while and after it measures every folder it shows.
import { formatSize, platformWords } from '../format';
import { isDrivesPath, isPhotosPath, isRemotePath } from '../paths';

const plural = (count: number, noun: string) => `${noun}${count === 1 ? '' : 's'}`;

/** Why a folder's sub-folders cannot all be measured here; null when they can. */
export function sizingRefusal(dir: string): string | null {
  if (isDrivesPath(dir)) return 'Open a drive to size its folders';
  if (isRemotePath(dir) || isPhotosPath(dir)) {
    return `Sizing every folder works on this ${platformWords.computer}'s folders; Space sizes one remote folder`;
  }
  return null;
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
