import { expect, test } from 'vitest';
import { file } from '../../test/listings';
import { UP_ROW, type Row } from './rows';
import { shiftStep, type ShiftState } from './shiftRun';

// Rows named by their index: "..", r1, r2, ...
const rows: Row[] = [UP_ROW, ...Array.from({ length: 7 }, (_, i) => file(`r${i + 1}`))];

type Step = { step: number } | { cursor: number } | { marks: string[] };

// Runs a sequence of Shift steps, plain cursor moves and outside changes of the marks.
function play(start: ShiftState, steps: Step[]): { cursor: number; marks: string[] }[] {
  let state = start;
  return steps.map((step) => {
    if ('step' in step) state = shiftStep(state, step.step, rows);
    else if ('cursor' in step) state = { ...state, cursor: step.cursor };
    else state = { ...state, marks: new Set(step.marks) };
    return { cursor: state.cursor, marks: [...state.marks] };
  });
}

const at = (cursor: number, marks: string[] = []): ShiftState => ({ cursor, marks: new Set(marks), run: null });

const cases: { name: string; start: ShiftState; steps: Step[]; expected: { cursor: number; marks: string[] }[] }[] = [
  {
    name: 'from row 2, three steps down mark rows 2 to 4; one step up unmarks row 4 only',
    start: at(2),
    steps: [{ step: 1 }, { step: 1 }, { step: 1 }, { step: -1 }],
    expected: [
      { cursor: 3, marks: ['r2'] },
      { cursor: 4, marks: ['r2', 'r3'] },
      { cursor: 5, marks: ['r2', 'r3', 'r4'] },
      { cursor: 4, marks: ['r2', 'r3'] },
    ],
  },
  {
    name: 'a step down on the last row marks the last row too; stepping back past the anchor reverses the range',
    start: at(6),
    steps: [{ step: 1 }, { step: 1 }, { step: -1 }, { step: -1 }],
    expected: [
      { cursor: 7, marks: ['r6'] },
      { cursor: 7, marks: ['r6', 'r7'] },
      { cursor: 6, marks: [] },
      { cursor: 5, marks: ['r6'] },
    ],
  },
  {
    name: 'marks from before the run stay when the range shrinks past them',
    start: at(3, ['r4', 'r1']),
    steps: [{ step: 1 }, { step: 1 }, { step: -1 }, { step: -1 }],
    expected: [
      { cursor: 4, marks: ['r4', 'r1', 'r3'] },
      { cursor: 5, marks: ['r4', 'r1', 'r3'] },
      { cursor: 4, marks: ['r4', 'r1', 'r3'] },
      { cursor: 3, marks: ['r4', 'r1'] },
    ],
  },
  {
    name: 'upwards the range runs from the anchor to the row after the cursor; the up row is never marked',
    start: at(3),
    steps: [{ step: -1 }, { step: -1 }, { step: -1 }, { step: -1 }],
    expected: [
      { cursor: 2, marks: ['r3'] },
      { cursor: 1, marks: ['r3', 'r2'] },
      { cursor: 0, marks: ['r3', 'r2', 'r1'] },
      { cursor: 0, marks: ['r3', 'r2', 'r1'] },
    ],
  },
  {
    name: 'a page step marks every row it passes, clamped at the end',
    start: at(4),
    steps: [{ step: 20 }],
    expected: [{ cursor: 7, marks: ['r4', 'r5', 'r6'] }],
  },
  {
    name: 'a plain cursor move in between starts a new run from the new place',
    start: at(1),
    steps: [{ step: 1 }, { cursor: 5 }, { step: -1 }],
    expected: [
      { cursor: 2, marks: ['r1'] },
      { cursor: 5, marks: ['r1'] },
      { cursor: 4, marks: ['r1', 'r5'] },
    ],
  },
  {
    name: 'marks changed by something else start a new run on the changed marks',
    start: at(1),
    steps: [{ step: 1 }, { step: 1 }, { marks: ['r7'] }, { step: -1 }],
    expected: [
      { cursor: 2, marks: ['r1'] },
      { cursor: 3, marks: ['r1', 'r2'] },
      { cursor: 3, marks: ['r7'] },
      { cursor: 2, marks: ['r7', 'r3'] },
    ],
  },
];

for (const { name, start, steps, expected } of cases) {
  test(name, () => expect(play(start, steps)).toEqual(expected));
}
