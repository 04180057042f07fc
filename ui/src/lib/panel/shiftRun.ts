// Marking a range with Shift and the cursor keys: a run grows and shrinks from its anchor
// and never unmarks what was marked before it began.
import { isUpRow, type Row } from './rows';

/** Marks by entry name, in the order they were marked. */
export type Marks = ReadonlySet<string>;

export interface ShiftRun {
  anchor: number;
  base: Marks;
  tail: boolean;
  /** What the run last left; any other cursor or marks means someone else moved them. */
  cursor: number;
  marks: Marks;
}

export interface ShiftState {
  cursor: number;
  marks: Marks;
  run: ShiftRun | null;
}

const clamp = (index: number, count: number) => Math.max(0, Math.min(count - 1, index));

function rangeOf(anchor: number, cursor: number, tail: boolean): number[] {
  const indices: number[] = [];
  if (cursor > anchor) for (let i = anchor; i < cursor + (tail ? 1 : 0); i++) indices.push(i);
  else if (cursor < anchor) for (let i = anchor; i > cursor - (tail ? 1 : 0); i--) indices.push(i);
  else if (tail) indices.push(anchor);
  return indices;
}

/** One Shift+cursor step of `step` rows; marks are compared by identity to notice outside changes. */
export function shiftStep(state: ShiftState, step: number, rows: readonly Row[]): ShiftState {
  if (rows.length === 0) return state;
  const before = state.cursor;
  const cursor = clamp(before + step, rows.length);
  const previous = state.run;
  const run: ShiftRun =
    previous === null || previous.cursor !== before || previous.marks !== state.marks
      ? { anchor: before, base: state.marks, tail: false, cursor: before, marks: state.marks }
      : { ...previous };
  if (cursor === before) run.tail = true;
  else if (cursor === run.anchor) run.tail = false;

  const marks = new Set(run.base);
  for (const index of rangeOf(run.anchor, cursor, run.tail)) {
    const row = rows[index];
    if (row && !isUpRow(row)) marks.add(row.name);
  }
  run.cursor = cursor;
  run.marks = marks;
  return { cursor, marks, run };
}
