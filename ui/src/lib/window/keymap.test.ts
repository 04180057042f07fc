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

describe('the shortcut table', () => {
  const ctrl = { ctrlKey: true };
  const cs = { ctrlKey: true, shiftKey: true };
  const action = (event: KeyPress, context: Partial<WindowKeyContext> = {}) => {
    const { outcome } = resolveWindowKey(event, { ...calm, ...context });
    return outcome.kind === 'run' ? outcome.action : outcome.kind;
  };
  const rows: { name: string; event: KeyPress; context?: Partial<WindowKeyContext>; expected: unknown }[] = [
    { name: 'Ctrl+, opens the settings', event: key(',', ctrl), expected: { type: 'openSettings' } },
    { name: 'Alt+F7 opens find', event: key('F7', { altKey: true }), expected: { type: 'openFind' } },
    { name: 'Alt+Shift+F7 opens find', event: key('F7', { altKey: true, shiftKey: true }), expected: { type: 'openFind' } },
    { name: 'Ctrl+F on the physical F key opens find', event: key('а', { code: 'KeyF', ctrlKey: true }), expected: { type: 'openFind' } },
    { name: 'Ctrl+Shift+F does nothing', event: key('F', { code: 'KeyF', ...cs }), expected: 'panel' },
    { name: 'Ctrl+ArrowRight mirrors into the right panel', event: key('ArrowRight', ctrl), expected: { type: 'mirror', to: 'right' } },
    { name: 'Ctrl+ArrowLeft mirrors into the left panel', event: key('ArrowLeft', ctrl), expected: { type: 'mirror', to: 'left' } },
    { name: 'Ctrl+. toggles hidden items', event: key('.', ctrl), expected: { type: 'toggleHidden' } },
    { name: '~ goes home', event: key('~', { shiftKey: true }), expected: { type: 'goHome' } },
    { name: 'Ctrl+~ does not go home', event: key('~', ctrl), expected: 'panel' },
    { name: 'Ctrl+Shift+H goes home', event: key('H', cs), expected: { type: 'goHome' } },
    { name: 'Ctrl+Shift+D toggles a numbered bookmark', event: key('D', cs), expected: { type: 'toggleNumberedBookmark' } },
    { name: 'Ctrl+D opens the bookmarks', event: key('d', ctrl), expected: { type: 'openBookmarks' } },
    { name: 'Shift+F5 duplicates', event: key('F5', { shiftKey: true }), expected: { type: 'duplicateSelection' } },
    { name: 'Alt+F1 shows drives on the left', event: key('F1', { altKey: true }), expected: { type: 'showDrives', side: 'left' } },
    { name: 'Alt+F2 shows drives on the right instead of refreshing', event: key('F2', { altKey: true }), expected: { type: 'showDrives', side: 'right' } },
    { name: 'Ctrl+Alt+F2 refreshes', event: key('F2', { altKey: true, ctrlKey: true }), expected: { type: 'refresh' } },
    { name: 'Ctrl+R refreshes', event: key('r', ctrl), expected: { type: 'refresh' } },
    { name: 'Ctrl+Shift+R refreshes', event: key('R', cs), expected: { type: 'refresh' } },
    { name: 'F2 refreshes', event: key('F2'), expected: { type: 'refresh' } },
    { name: 'Shift+F2 refreshes', event: key('F2', { shiftKey: true }), expected: { type: 'refresh' } },
    { name: 'Ctrl+Shift+S tells Send To is not built', event: key('S', cs), expected: { type: 'flash', text: 'Send To (R33) is specified but not built yet' } },
    { name: 'Ctrl+L tells the command line is not built', event: key('l', ctrl), expected: { type: 'flash', text: 'Command line row is specified but not built yet' } },
    { name: 'Ctrl+Shift+L too', event: key('L', cs), expected: { type: 'flash', text: 'Command line row is specified but not built yet' } },
    { name: 'Ctrl+K opens the connections', event: key('k', ctrl), expected: { type: 'openConnections' } },
    { name: 'Ctrl+Shift+K opens the connections too', event: key('K', cs), expected: { type: 'openConnections' } },
    { name: 'Ctrl+Shift+P opens the rescue panel', event: key('P', cs), expected: { type: 'openRescue' } },
    { name: 'Ctrl+P does nothing', event: key('p', ctrl), expected: 'panel' },
    { name: 'Ctrl+B toggles a favourite', event: key('b', ctrl), expected: { type: 'toggleFavorite' } },
    { name: 'Ctrl+Shift+B toggles it too', event: key('B', cs), expected: { type: 'toggleFavorite' } },
    { name: 'Alt+ArrowLeft goes back', event: key('ArrowLeft', { altKey: true }), expected: { type: 'back' } },
    { name: 'Ctrl+[ goes back', event: key('[', ctrl), expected: { type: 'back' } },
    { name: 'Alt+ArrowRight goes forward', event: key('ArrowRight', { altKey: true }), expected: { type: 'forward' } },
    { name: 'Ctrl+] goes forward', event: key(']', ctrl), expected: { type: 'forward' } },
    { name: 'F3 views', event: key('F3'), expected: { type: 'openViewer' } },
    { name: 'Shift+F3 views', event: key('F3', { shiftKey: true }), expected: { type: 'openViewer' } },
    { name: 'F4 edits', event: key('F4'), expected: { type: 'editCursorFile' } },
    { name: 'Alt+Enter opens the properties', event: key('Enter', { altKey: true }), expected: { type: 'openPropertiesAtCursor' } },
    { name: 'Ctrl+C on the physical C key copies the files', event: key('с', { code: 'KeyC', ctrlKey: true }), expected: { type: 'copySelectionFiles' } },
    { name: 'Ctrl+C with text selected lets the browser copy', event: key('c', { code: 'KeyC', ctrlKey: true }), context: { textSelected: true }, expected: 'ignore' },
    { name: 'Alt+Shift+Enter sizes every folder', event: key('Enter', { altKey: true, shiftKey: true }), expected: { type: 'sizeAllFolders' } },
    { name: 'Shift+Delete deletes permanently', event: key('Delete', { shiftKey: true }), expected: { type: 'deleteSelection', mode: 'permanent' } },
    { name: 'Ctrl+Shift+C copies the paths', event: key('C', { code: 'KeyC', ...cs }), expected: { type: 'copySelectionPaths' } },
    { name: 'Meta+Shift+C does not copy the paths', event: key('C', { code: 'KeyC', metaKey: true, shiftKey: true }), expected: 'panel' },
    { name: '* inverts the marks', event: key('*', { shiftKey: true }), expected: { type: 'invertSelection' } },
    { name: '+ opens the pattern dialog to select', event: key('+'), expected: { type: 'openPattern', select: true } },
    { name: '- opens the pattern dialog to deselect', event: key('-'), expected: { type: 'openPattern', select: false } },
    { name: 'F5 copies', event: key('F5'), expected: { type: 'beginTransfer', kind: 'copy' } },
    { name: 'Ctrl+F5 copies', event: key('F5', ctrl), expected: { type: 'beginTransfer', kind: 'copy' } },
    { name: 'Shift+F6 renames', event: key('F6', { shiftKey: true }), expected: { type: 'beginRename' } },
    { name: 'F6 moves', event: key('F6'), expected: { type: 'beginTransfer', kind: 'move' } },
    { name: 'F7 creates a folder', event: key('F7'), expected: { type: 'beginNewFolder' } },
    { name: 'Shift+F7 creates a folder', event: key('F7', { shiftKey: true }), expected: { type: 'beginNewFolder' } },
    { name: 'Ctrl+F7 creates a folder', event: key('F7', ctrl), expected: { type: 'beginNewFolder' } },
    { name: 'Ctrl+Alt+F7 creates a folder', event: key('F7', { ctrlKey: true, altKey: true }), expected: { type: 'beginNewFolder' } },
    { name: 'F8 deletes by the preference', event: key('F8'), expected: { type: 'deleteSelection', mode: 'preference' } },
    { name: 'Shift+F8 deletes by the preference', event: key('F8', { shiftKey: true }), expected: { type: 'deleteSelection', mode: 'preference' } },
    { name: 'Delete deletes by the preference', event: key('Delete'), expected: { type: 'deleteSelection', mode: 'preference' } },
    { name: 'Ctrl+Delete deletes by the preference', event: key('Delete', ctrl), expected: { type: 'deleteSelection', mode: 'preference' } },
    { name: 'Ctrl+Shift+Delete deletes by the preference', event: key('Delete', cs), expected: { type: 'deleteSelection', mode: 'preference' } },
    { name: 'the bookmarks dialog takes 3 as the third bookmark', event: key('3'), context: { bookmarksOpen: true, overlayOpen: true, blockingOpen: true }, expected: { type: 'jumpToBookmark', n: 3 } },
    { name: 'the bookmarks dialog ignores Ctrl+3', event: key('3', ctrl), context: { bookmarksOpen: true, overlayOpen: true, blockingOpen: true }, expected: 'ignore' },
    { name: 'Ctrl+D with the bookmarks dialog open does nothing', event: key('d', ctrl), context: { bookmarksOpen: true, overlayOpen: true, blockingOpen: true }, expected: 'ignore' },
    { name: 'Escape while a delete runs is swallowed', event: key('Escape'), context: { deleteBusy: true, overlayOpen: true, blockingOpen: true }, expected: 'swallow' },
    { name: 'with the job dialog open F5 copies again', event: key('F5'), context: { overlayOpen: true }, expected: { type: 'beginTransfer', kind: 'copy' } },
    { name: 'a type-ahead takes "+"', event: key('+'), context: { searching: true }, expected: 'panel' },
    { name: 'Escape on a check box does nothing', event: key('Escape'), context: { atInput: true, overlayOpen: true, blockingOpen: true }, expected: 'ignore' },
  ];
  for (const { name, event, context, expected } of rows) {
    test(name, () => expect(action(event, context)).toEqual(expected));
  }
});
