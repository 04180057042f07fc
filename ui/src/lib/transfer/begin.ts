// Whether F5 or F6 may start a copy or move from the panels as they are, in the order the checks
// are made: the first refusal wins and is flashed; otherwise the target dialog opens.
import { isArchivePath, isDrivesPath } from '../paths';
import type { TransferOp } from '../types';

/** The state of the target dialog. */
export interface TransferRequest {
  op: TransferOp;
  sources: string[];
  /** Starts as the other panel's folder; the user edits it in the dialog. */
  destDir: string;
}

export interface PanelView {
  isLoading(): boolean;
  getPath(): string;
  getSelectedPaths(): string[];
}

export type BeginOutcome =
  | { kind: 'none' }
  | { kind: 'flash'; text: string }
  | { kind: 'target'; request: TransferRequest };

export function resolveBegin(op: TransferOp, active: PanelView | undefined, other: PanelView | undefined): BeginOutcome {
  if (!active || !other) return { kind: 'none' };
  const flash = (text: string): BeginOutcome => ({ kind: 'flash', text });
  if (active.isLoading() || other.isLoading()) return flash('Still reading a directory; try again in a moment');
  const sources = active.getSelectedPaths();
  if (sources.length === 0) return flash('Nothing selected');
  if (op === 'move' && sources.some(isArchivePath)) {
    return flash('Move out of archives lands with archive write support; F5 copies out');
  }
  const destDir = other.getPath();
  if (isArchivePath(destDir)) return flash('Copying into archives lands with archive write support');
  if (isDrivesPath(active.getPath()) || isDrivesPath(destDir)) return flash('Open a drive in both panels to copy or move');
  return { kind: 'target', request: { op, sources, destDir } };
}

/** The destination as confirmed: surrounding white space dropped, nothing else checked here. */
export const confirmedDestination = (text: string) => text.trim();
