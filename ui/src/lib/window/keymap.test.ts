import { describe, expect, test } from 'vitest';
import { matchesRule, resolveWindowKey, type KeyPress, type KeyResult, type KeyRule, type WindowKeyContext } from './keymap';

const calm: WindowKeyContext = {
  atInput: false,
  flashShowing: false,
  keyboardTaken: false,
  overlayOpen: false,
  blockingOpen: false,
  activeLoading: false,
  searching: false,
};

const key = (k: string, mods: Partial<KeyPress> = {}): KeyPress => ({ key: k, ...mods });
const toPanel = (clearFlash = false): KeyResult => ({ clearFlash, outcome: { kind: 'panel' } });
const ignored = (clearFlash = false): KeyResult => ({ clearFlash, outcome: { kind: 'ignore' } });
const runs = (type: string, preventDefault = true, clearFlash = false): KeyResult =>
  ({ clearFlash, outcome: { kind: 'run', action: { type }, preventDefault } }) as KeyResult;

const cases: { name: string; event: KeyPress; context?: Partial<WindowKeyContext>; expected: KeyResult }[] = [
  { name: 'Tab makes the other side active', event: key('Tab'), expected: runs('switchSide') },
  { name: 'Shift+Tab too', event: key('Tab', { shiftKey: true }), expected: runs('switchSide') },
  { name: 'other keys go to the active panel', event: key('ArrowDown'), expected: toPanel() },
  { name: 'a key aimed at a text field is left alone, the flash too', event: key('a'), context: { atInput: true, flashShowing: true }, expected: ignored() },
  { name: 'a key clears the flash', event: key('ArrowDown'), context: { flashShowing: true }, expected: toPanel(true) },
  { name: 'Shift alone keeps the flash', event: key('Shift', { shiftKey: true }), context: { flashShowing: true }, expected: toPanel() },
  { name: 'Control alone keeps the flash', event: key('Control', { ctrlKey: true }), context: { flashShowing: true }, expected: toPanel() },
  { name: 'the viewer takes every key', event: key('Tab'), context: { keyboardTaken: true, flashShowing: true }, expected: ignored(true) },
  { name: 'Escape while a folder loads gives up waiting', event: key('Escape'), context: { activeLoading: true }, expected: runs('abandonNavigation') },
  {
    name: 'Escape with a dialog open closes the dialogs, even while loading',
    event: key('Escape'),
    context: { activeLoading: true, overlayOpen: true, blockingOpen: true },
    expected: runs('closeOverlays', false),
  },
  { name: 'Escape with nothing to stop closes the dialogs', event: key('Escape'), expected: runs('closeOverlays', false) },
  { name: 'a blocking dialog swallows Tab', event: key('Tab'), context: { overlayOpen: true, blockingOpen: true }, expected: ignored() },
  { name: 'the job dialog does not block Tab', event: key('Tab'), context: { overlayOpen: true }, expected: runs('switchSide') },
  { name: 'a type-ahead in progress takes the key', event: key('+'), context: { searching: true }, expected: toPanel() },
];

describe('the window key handling', () => {
  for (const { name, event, context = {}, expected } of cases) {
    test(name, () => expect(resolveWindowKey(event, { ...calm, ...context })).toEqual(expected));
  }

  test('rules are tried in order and the first match acts', () => {
    const rules: KeyRule[] = [
      { keys: ['r'], ctrl: true, action: { type: 'activateCursor' } },
      { keys: ['r', 'F2'], action: { type: 'sizeAllFolders' } },
    ];
    const got = [key('R', { ctrlKey: true }), key('r'), key('F2', { ctrlKey: true }), key('q')].map(
      (event) => resolveWindowKey(event, calm, rules).outcome,
    );
    expect(got).toEqual([
      { kind: 'run', action: { type: 'activateCursor' }, preventDefault: true },
      { kind: 'run', action: { type: 'sizeAllFolders' }, preventDefault: true },
      { kind: 'run', action: { type: 'sizeAllFolders' }, preventDefault: true },
      { kind: 'panel' },
    ]);
  });
});

describe('matching one rule', () => {
  const rule: KeyRule = { keys: ['d'], ctrl: true, shift: false, action: { type: 'switchSide' } };
  const cases = [
    { event: key('d', { ctrlKey: true }), expected: true },
    { event: key('D', { metaKey: true }), expected: true },
    { event: key('d', { ctrlKey: true, altKey: true }), expected: true },
    { event: key('D', { ctrlKey: true, shiftKey: true }), expected: false },
    { event: key('d'), expected: false },
    { event: key('Delete', { ctrlKey: true }), expected: false },
  ];
  for (const { event, expected } of cases) {
    test(JSON.stringify(event), () => expect(matchesRule(rule, event)).toBe(expected));
  }
});
