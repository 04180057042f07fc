// The conflict dialog's logic: walking the conflicts one decision at a time, and what it shows
// about the conflict on screen.
import { formatDate, formatSize } from '../format';
import type { Conflict, ConflictDecision } from '../types';

export type Decisions = Readonly<Record<string, ConflictDecision>>;

export interface ConflictWalk {
  /** The conflict on screen, from 0. */
  index: number;
  applyToAll: boolean;
  /** Decisions so far, keyed by each conflict's destination. */
  decisions: Decisions;
}

export type ConflictStep = { kind: 'next'; walk: ConflictWalk } | { kind: 'answer'; decisions: Decisions };

/** "Apply to all remaining" starts on only when there is more than one conflict. */
export const startWalk = (count: number): ConflictWalk => ({ index: 0, applyToAll: count > 1, decisions: {} });

export function decide(walk: ConflictWalk, conflicts: readonly Conflict[], decision: ConflictDecision): ConflictStep {
  const last = walk.applyToAll ? conflicts.length : walk.index + 1;
  const decisions: Record<string, ConflictDecision> = { ...walk.decisions };
  for (const conflict of conflicts.slice(walk.index, last)) decisions[conflict.dest] = decision;
  if (last >= conflicts.length) return { kind: 'answer', decisions };
  return { kind: 'next', walk: { ...walk, index: last, decisions } };
}

export interface ConflictFacts {
  /** Sizes and dates, shown when either size is known. */
  table: {
    existing: { size: string; date: string };
    incoming: { size: string; date: string; sizeDiffers: boolean; age: '' | '(newer)' | '(older)' };
  } | null;
  verdict: { kind: 'different' | 'same'; text: string } | null;
}

function ageOf(src: number, dest: number): '' | '(newer)' | '(older)' {
  if (src === 0 || dest === 0 || src === dest) return '';
  return src > dest ? '(newer)' : '(older)';
}

function verdictOf(c: Conflict): ConflictFacts['verdict'] {
  if (c.src_size === 0 || c.dest_size === 0) return null;
  if (c.src_size !== c.dest_size) return { kind: 'different', text: 'Different sizes. These are not the same file.' };
  if (c.src_mtime_ms === 0 || c.src_mtime_ms !== c.dest_mtime_ms) return null;
  return { kind: 'same', text: 'Same size and date. Almost certainly the same file, so Skip costs you nothing.' };
}

export function conflictFacts(c: Conflict): ConflictFacts {
  const table =
    c.src_size === 0 && c.dest_size === 0
      ? null
      : {
          existing: { size: formatSize(c.dest_size), date: formatDate(c.dest_mtime_ms) },
          incoming: {
            size: formatSize(c.src_size),
            date: formatDate(c.src_mtime_ms),
            sizeDiffers: c.src_size !== c.dest_size,
            age: ageOf(c.src_mtime_ms, c.dest_mtime_ms),
          },
        };
  return { table, verdict: verdictOf(c) };
}

/** How many conflicts are left, counting the one on screen, and what the buttons do. */
export function remainingLine(remaining: number): string {
  const count = remaining === 1 ? '1 conflicting file' : `${remaining} conflicting files remaining`;
  return `${count} · Overwrite replaces the existing file. Keep Both keeps it and numbers the new one.`;
}
