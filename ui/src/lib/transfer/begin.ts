// Whether F5 or F6 may start a copy or move from the panels as they are, in the order the checks
// are made: the first refusal wins and is flashed; otherwise the target dialog opens.
import { refusalText } from '../placeOps';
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
  const destDir = other.getPath();
  const refusal =
    (op === 'move' ? refusalText('moveFrom', sources) : null) ??
    refusalText('transferInto', [destDir]) ??
    refusalText('transferFrom', [active.getPath()]);
  if (refusal) return flash(refusal);
  return { kind: 'target', request: { op, sources, destDir } };
}

/** The destination as confirmed: surrounding white space dropped, nothing else checked here. */
export const confirmedDestination = (text: string) => text.trim();
