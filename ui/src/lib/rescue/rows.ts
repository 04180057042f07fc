// What the rescue panel's table shows of each item and how its keys and clicks act on the rows.
import { formatSize } from '../format';
import type { Item } from '../types';

/** The colour an item's state word wears. */
export type StateTone = 'success' | 'danger' | 'muted' | 'plain';

/** The "State" column: a failed item shows why it failed, a verified one whether it is approved. */
export function stateWord(item: Pick<Item, 'state' | 'verdict' | 'approved'>): string {
  switch (item.state) {
    case 'deleted':
      return 'deleted';
    case 'failed':
      return item.verdict === '' ? 'failed' : item.verdict;
    case 'verified':
      return item.approved ? 'approved' : 'verified';
    case 'queued':
      return 'queued';
    default:
      // Pending, and an item the store holds without a state.
      return 'pending';
  }
}

export function stateTone(item: Pick<Item, 'state'>): StateTone {
  switch (item.state) {
    case 'verified':
      return 'success';
    case 'failed':
      return 'danger';
    case 'deleted':
      return 'muted';
    default:
      return 'plain';
  }
}

/** The "Item" column: the library's label, else its key. */
export const itemName = (item: Pick<Item, 'label' | 'media_key'>) => (item.label === '' ? item.media_key : item.label);

/** The "Size" column, in the meter's format; the library's own words only when it gave no byte count. */
export const itemSize = (item: Pick<Item, 'size_text' | 'size_bytes'>) =>
  item.size_bytes === 0 && item.size_text !== '' ? item.size_text : formatSize(item.size_bytes);

/** Largest first; items of one size keep their store order (the sort is stable). */
export const sortedRows = (items: readonly Item[]): Item[] => [...items].sort((a, b) => b.size_bytes - a.size_bytes);

/** Verified and not yet approved, in store order: what "Approve all" approves. */
export const approvable = (items: readonly Item[]): Item[] =>
  items.filter((item) => item.state === 'verified' && !item.approved);

export type ToggleOutcome =
  | { kind: 'refuse'; status: string }
  | { kind: 'approve'; mediaKey: string; approved: boolean };

export const ONLY_VERIFIED = 'Only items with a verified local copy can be approved.';

/** Space or a double-click on a row: a verified item changes its mark, an approved one can always lose it. */
export function toggleOutcome(item: Pick<Item, 'state' | 'approved' | 'media_key'>): ToggleOutcome {
  if (item.state !== 'verified' && !item.approved) return { kind: 'refuse', status: ONLY_VERIFIED };
  return { kind: 'approve', mediaKey: item.media_key, approved: !item.approved };
}

export type PanelKeyEffect = { kind: 'close' } | { kind: 'move'; by: 1 | -1 } | { kind: 'toggle' };

// Taken wherever the focus is, so Space on a focused check box or button toggles the row instead.
const KEYS: Record<string, PanelKeyEffect> = {
  Escape: { kind: 'close' },
  ArrowDown: { kind: 'move', by: 1 },
  ArrowUp: { kind: 'move', by: -1 },
  ' ': { kind: 'toggle' },
};

/** The panel's own keys; null leaves a key to the page (Tab, Enter on a button). */
export const resolveRescueKey = (key: string): PanelKeyEffect | null => (Object.hasOwn(KEYS, key) ? KEYS[key] : null);

/** One step of the cursor from where it stands on the rows now (they may have shrunk under it). */
export function movedCursor(cursor: number, by: number, rowCount: number): number {
  if (rowCount === 0) return 0;
  const last = rowCount - 1;
  return Math.min(Math.max(Math.min(cursor, last) + by, 0), last);
}
