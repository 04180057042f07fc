import { describe, expect, test } from 'vitest';
import {
  VIEWER_KEYS,
  applyPlayerKey,
  resolvePlayerKey,
  resolveViewerKey,
  type PlayerKeyEffect,
  type PlayerLike,
  type ViewerKey,
  type ViewerKeyResult,
} from './keys';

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

describe('resolvePlayerKey', () => {
  const cases: { event: ViewerKey; expected: PlayerKeyEffect | null }[] = [
    { event: key(' '), expected: { kind: 'playPause' } },
    { event: key('Enter'), expected: { kind: 'playPause' } },
    { event: key('ArrowLeft'), expected: { kind: 'seek', by: -5 } },
    { event: key('ArrowRight'), expected: { kind: 'seek', by: 5 } },
    { event: key('Home'), expected: { kind: 'seekTo', at: 'start' } },
    { event: key('End'), expected: { kind: 'seekTo', at: 'end' } },
    { event: key('ArrowUp'), expected: { kind: 'volume', by: 0.1 } },
    { event: key('ArrowDown'), expected: { kind: 'volume', by: -0.1 } },
    { event: key('m'), expected: { kind: 'mute' } },
    { event: key('M', { shiftKey: true }), expected: { kind: 'mute' } },
    // Combinations belong to the window and the system, and composing text is not a key press.
    { event: key(' ', { ctrlKey: true }), expected: null },
    { event: key('ArrowLeft', { altKey: true }), expected: null },
    { event: key(' ', { isComposing: true }), expected: null },
    { event: key('x'), expected: null },
  ];
  for (const { event, expected } of cases) {
    test(`${JSON.stringify(event.key)}${event.ctrlKey ? ' with Ctrl' : ''}${event.altKey ? ' with Alt' : ''}`, () =>
      expect(resolvePlayerKey(event)).toEqual(expected));
  }

  test("the viewer's own keys are never the player's", () => {
    for (const text of VIEWER_KEYS) expect(resolvePlayerKey(key(text))).toBeNull();
  });
});

describe('applyPlayerKey', () => {
  const player = (fields: Partial<PlayerLike> = {}) => {
    const p = {
      paused: true,
      currentTime: 10,
      duration: 60,
      volume: 0.5,
      muted: false,
      play() {
        p.paused = false;
      },
      pause() {
        p.paused = true;
      },
      ...fields,
    };
    return p;
  };
  const cases: { name: string; start: Partial<PlayerLike>; effect: PlayerKeyEffect; expected: Partial<PlayerLike> }[] = [
    { name: 'plays a paused player', start: {}, effect: { kind: 'playPause' }, expected: { paused: false } },
    { name: 'pauses a playing one', start: { paused: false }, effect: { kind: 'playPause' }, expected: { paused: true } },
    { name: 'seeks back', start: {}, effect: { kind: 'seek', by: -5 }, expected: { currentTime: 5 } },
    { name: 'stops at the start', start: { currentTime: 2 }, effect: { kind: 'seek', by: -5 }, expected: { currentTime: 0 } },
    { name: 'stops at the end', start: { currentTime: 58 }, effect: { kind: 'seek', by: 5 }, expected: { currentTime: 60 } },
    {
      name: 'an unknown length keeps it where it is',
      start: { duration: NaN },
      effect: { kind: 'seek', by: 5 },
      expected: { currentTime: 10 },
    },
    { name: 'End goes to the end', start: {}, effect: { kind: 'seekTo', at: 'end' }, expected: { currentTime: 60 } },
    { name: 'Home goes to the start', start: {}, effect: { kind: 'seekTo', at: 'start' }, expected: { currentTime: 0 } },
    { name: 'louder', start: {}, effect: { kind: 'volume', by: 0.1 }, expected: { volume: 0.6 } },
    { name: 'never above full', start: { volume: 0.95 }, effect: { kind: 'volume', by: 0.1 }, expected: { volume: 1 } },
    { name: 'down to silence exactly', start: { volume: 0.1 }, effect: { kind: 'volume', by: -0.1 }, expected: { volume: 0 } },
    { name: 'louder unmutes', start: { muted: true }, effect: { kind: 'volume', by: 0.1 }, expected: { muted: false } },
    { name: 'mute', start: {}, effect: { kind: 'mute' }, expected: { muted: true } },
    { name: 'unmute', start: { muted: true }, effect: { kind: 'mute' }, expected: { muted: false } },
  ];
  for (const { name, start, effect, expected } of cases) {
    test(name, () => {
      const p = player(start);
      applyPlayerKey(p, effect);
      expect(p).toMatchObject(expected);
    });
  }
});
