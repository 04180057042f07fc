import { describe, expect, test } from 'vitest';
import { VIEWER_KEYS, resolveViewerKey, type ViewerKey, type ViewerKeyResult } from './keys';

const key = (key: string, more: Partial<ViewerKey> = {}): ViewerKey => ({
  key,
  code: '',
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  ...more,
});
const ctrlC = (more: Partial<ViewerKey> = {}) => key('c', { code: 'KeyC', ctrlKey: true, ...more });
const does = (effect: ViewerKeyResult['effect']): ViewerKeyResult => ({ effect, preventDefault: true });
const leftAlone: ViewerKeyResult = { effect: null, preventDefault: false };

describe('VIEWER_KEYS', () => {
  const plainKeys = ['Escape', 'q', 'Q', 'c', 'x', 'w', ' ', 'Enter', 'ArrowDown', ...'0123456789+=-_'];
  test('the window claims exactly the keys the viewer acts on without Ctrl', () => {
    const acted = plainKeys.filter((text) => resolveViewerKey(key(text), false).effect !== null);
    expect([...VIEWER_KEYS].sort()).toEqual(acted.sort());
  });
});

describe('resolveViewerKey', () => {
  const cases: { name: string; event: ViewerKey; selection?: boolean; expected: ViewerKeyResult }[] = [
    { name: 'Ctrl+C without a selection copies the file', event: ctrlC(), expected: does({ kind: 'copy' }) },
    { name: 'Ctrl+C with a selection is the browser copying the text', event: ctrlC(), selection: true, expected: leftAlone },
    { name: 'Ctrl+C by position on another layout', event: ctrlC({ key: 'ц' }), expected: does({ kind: 'copy' }) },
    { name: 'Ctrl+Shift+C is not copy', event: ctrlC({ key: 'C', shiftKey: true }), expected: leftAlone },
    { name: 'Ctrl+Alt+C is not copy', event: ctrlC({ altKey: true }), expected: leftAlone },
    { name: 'C alone does nothing', event: key('c', { code: 'KeyC' }), expected: leftAlone },
    { name: 'Escape closes', event: key('Escape'), expected: does({ kind: 'close' }) },
    { name: 'q closes', event: key('q', { code: 'KeyQ' }), expected: does({ kind: 'close' }) },
    { name: 'Ctrl+Q closes', event: key('q', { code: 'KeyQ', ctrlKey: true }), expected: does({ kind: 'close' }) },
    { name: '1 is Text', event: key('1'), expected: does({ kind: 'mode', mode: 1 }) },
    { name: '2 is Hex', event: key('2'), expected: does({ kind: 'mode', mode: 2 }) },
    { name: '3 is Image', event: key('3'), expected: does({ kind: 'mode', mode: 3 }) },
    { name: '4 is Media', event: key('4'), expected: does({ kind: 'mode', mode: 4 }) },
    { name: '5 is HTML', event: key('5'), expected: does({ kind: 'mode', mode: 5 }) },
    { name: '6 is PDF', event: key('6'), expected: does({ kind: 'mode', mode: 6 }) },
    { name: 'Ctrl+2 also selects Hex', event: key('2', { ctrlKey: true }), expected: does({ kind: 'mode', mode: 2 }) },
    { name: '7 is no mode', event: key('7'), expected: leftAlone },
    { name: '+ zooms in', event: key('+', { shiftKey: true }), expected: does({ kind: 'zoomIn' }) },
    { name: '= zooms in', event: key('='), expected: does({ kind: 'zoomIn' }) },
    { name: '- zooms out', event: key('-'), expected: does({ kind: 'zoomOut' }) },
    { name: '0 resets the zoom', event: key('0'), expected: does({ kind: 'zoomReset' }) },
    { name: 'arrow keys scroll the body as usual', event: key('ArrowDown'), expected: leftAlone },
    { name: 'a key of an input method composition is not taken', event: key('1', { isComposing: true }), expected: leftAlone },
  ];
  for (const { name, event, selection = false, expected } of cases) {
    test(name, () => expect(resolveViewerKey(event, selection)).toEqual(expected));
  }
});
