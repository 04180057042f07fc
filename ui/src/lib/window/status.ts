// The status line, the divider and the remembered folders: small rules of the main window.
import { formatSize } from '../format';
import { displayName } from '../paths';
import type { PanelStatus } from '../panel/panelModel.svelte';

export const SHORTCUT_STRIP =
  'F2 Refresh · F3 View · F5 Copy · F6 Move · Shift+F6 Rename · F7 Mkdir · F8 Delete · Ctrl+F Find · ' +
  'Ctrl+K Connect · Ctrl+Shift+P Photos · Shift+F5 Dup · Ctrl+B Fav · Alt+Enter Properties · Alt+F1 Drives · ' +
  '~ Home · Alt+←→ History · Ctrl+←→ Sync · Ctrl+, Settings';

export type StatusLeft = { kind: 'flash'; text: string } | { kind: 'summary'; text: string } | { kind: 'none' };

const plural = (count: number, noun: string) => `${noun}${count === 1 ? '' : 's'}`;

/** The left end of the status line: the flash, else the active panel's summary. */
export function statusLeft(flash: string, status: PanelStatus | undefined): StatusLeft {
  if (flash !== '') return { kind: 'flash', text: displayName(flash) };
  if (!status) return { kind: 'none' };
  if (status.selCount !== 0) return { kind: 'summary', text: `${status.selCount} selected · ${formatSize(status.selBytes)}` };
  return { kind: 'summary', text: `${status.count} ${plural(status.count, 'item')} · ${formatSize(status.bytes)}` };
}

export const MIN_SPLIT = 20;
export const MAX_SPLIT = 80;

/** The left pane's share of the width, in percent, for a pointer at x. */
export function splitAt(x: number, width: number): number {
  if (!(width > 0)) return 50;
  return Math.min(MAX_SPLIT, Math.max(MIN_SPLIT, (x / width) * 100));
}

export type PathPair = readonly [left: string, right: string];

/** The pair of panel folders to remember now; null when there is nothing new to write. */
export function sessionPairToWrite(left: string, right: string, lastWritten: PathPair | null): PathPair | null {
  if (left === '' && right === '') return null;
  if (lastWritten && lastWritten[0] === left && lastWritten[1] === right) return null;
  return [left, right];
}
