import { describe, expect, test } from 'vitest';
import type { PanelStatus } from '../panel/panelModel.svelte';
import { SHORTCUT_STRIP, sessionPairToWrite, splitAt, statusLeft, type PathPair } from './status';

const status = (fields: Partial<PanelStatus>): PanelStatus => ({
  side: 'left',
  path: '/home/me',
  count: 0,
  bytes: 0,
  selCount: 0,
  selBytes: 0,
  ...fields,
});

describe('the left end of the status line', () => {
  const cases = [
    { name: 'the flash comes first', flash: 'Refreshed', status: status({ count: 3 }), expected: { kind: 'flash', text: 'Refreshed' } },
    { name: 'one item', flash: '', status: status({ count: 1, bytes: 999 }), expected: { kind: 'summary', text: '1 item · 999 B' } },
    { name: 'several items', flash: '', status: status({ count: 12, bytes: 1536 }), expected: { kind: 'summary', text: '12 items · 1.5 KB' } },
    { name: 'an empty folder', flash: '', status: status({}), expected: { kind: 'summary', text: '0 items · 0 B' } },
    {
      name: 'marks win over the totals',
      flash: '',
      status: status({ count: 12, bytes: 1536, selCount: 2, selBytes: 2_000_000 }),
      expected: { kind: 'summary', text: '2 selected · 2.0 MB' },
    },
    { name: 'nothing reported yet', flash: '', status: undefined, expected: { kind: 'none' } },
  ];
  for (const { name, flash, status, expected } of cases) {
    test(name, () => expect(statusLeft(flash, status)).toEqual(expected));
  }
});

test('the shortcut strip', () => {
  expect(SHORTCUT_STRIP).toBe(
    'F2 Refresh · F3 View · F5 Copy · F6 Move · Shift+F6 Rename · F7 Mkdir · F8 Delete · Ctrl+F Find · Ctrl+K Connect · ' +
      'Ctrl+Shift+P Photos · Shift+F5 Dup · Ctrl+B Fav · Alt+Enter Properties · Alt+F1 Drives · ~ Home · ' +
      'Alt+←→ History · Ctrl+←→ Sync · Ctrl+, Settings',
  );
});

describe('dragging the divider', () => {
  const cases = [
    { x: 640, width: 1280, expected: 50 },
    { x: 320, width: 1280, expected: 25 },
    { x: 0, width: 1280, expected: 20 },
    { x: 1280, width: 1280, expected: 80 },
    { x: -40, width: 1280, expected: 20 },
  ];
  for (const { x, width, expected } of cases) {
    test(`pointer at ${x} of ${width}`, () => expect(splitAt(x, width)).toBe(expected));
  }
});

describe('remembering the two folders', () => {
  const cases: { name: string; left: string; right: string; last: PathPair | null; expected: PathPair | null }[] = [
    { name: 'nothing shown yet', left: '', right: '', last: null, expected: null },
    { name: 'the left panel opened', left: '/a', right: '', last: null, expected: ['/a', ''] },
    { name: 'the right panel followed', left: '/a', right: '/b', last: ['/a', ''], expected: ['/a', '/b'] },
    { name: 'unchanged', left: '/a', right: '/b', last: ['/a', '/b'], expected: null },
    { name: 'the panels swapped folders', left: '/b', right: '/a', last: ['/a', '/b'], expected: ['/b', '/a'] },
  ];
  for (const { name, left, right, last, expected } of cases) {
    test(name, () => expect(sessionPairToWrite(left, right, last)).toEqual(expected));
  }
});
