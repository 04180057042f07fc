import { expect, test } from 'vitest';
import { resolvePanelKey, type KeyInput, type PanelKeyAction, type PanelKeyContext } from './panelKeys';

const idle: PanelKeyContext = { buffering: false, veil: false };
const buffering: PanelKeyContext = { buffering: true, veil: false };
const veiled: PanelKeyContext = { buffering: false, veil: true };

const key = (k: string, mods: Partial<KeyInput> = {}): KeyInput => ({ key: k, ...mods });

const cases: { name: string; event: KeyInput; context: PanelKeyContext; expected: PanelKeyAction }[] = [
  { name: 'Down', event: key('ArrowDown'), context: idle, expected: { kind: 'move', move: { by: 1 }, mark: false } },
  { name: 'Shift+Up marks', event: key('ArrowUp', { shiftKey: true }), context: idle, expected: { kind: 'move', move: { by: -1 }, mark: true } },
  { name: 'PageDown', event: key('PageDown'), context: idle, expected: { kind: 'move', move: { by: 20 }, mark: false } },
  { name: 'Shift+PageUp marks', event: key('PageUp', { shiftKey: true }), context: idle, expected: { kind: 'move', move: { by: -20 }, mark: true } },
  { name: 'Shift+End never marks', event: key('End', { shiftKey: true }), context: idle, expected: { kind: 'move', move: { to: 'last' }, mark: false } },
  { name: 'Home', event: key('Home'), context: idle, expected: { kind: 'move', move: { to: 'first' }, mark: false } },
  { name: 'Enter', event: key('Enter'), context: idle, expected: { kind: 'activate' } },
  { name: 'Backspace', event: key('Backspace'), context: idle, expected: { kind: 'parent' } },
  { name: 'Space', event: key(' '), context: idle, expected: { kind: 'space' } },
  { name: 'a letter types ahead in lower case', event: key('R', { shiftKey: true }), context: idle, expected: { kind: 'typeAhead', char: 'r' } },
  { name: 'a symbol types ahead', event: key('+'), context: idle, expected: { kind: 'typeAhead', char: '+' } },
  { name: 'Ctrl+a is not a plain key', event: key('a', { ctrlKey: true }), context: idle, expected: { kind: 'none' } },
  { name: 'Alt+a is not a plain key', event: key('a', { altKey: true }), context: idle, expected: { kind: 'none' } },
  { name: 'the system key is not plain', event: key('a', { metaKey: true }), context: idle, expected: { kind: 'none' } },
  { name: 'F5 is left alone', event: key('F5'), context: idle, expected: { kind: 'none' } },
  { name: 'a key named like a property of objects is left alone', event: key('toString'), context: idle, expected: { kind: 'none' } },
  { name: 'typed during a load: buffered', event: key('Q', { shiftKey: true }), context: buffering, expected: { kind: 'buffer', char: 'q' } },
  { name: 'Space during a load: buffered', event: key(' '), context: buffering, expected: { kind: 'buffer', char: ' ' } },
  { name: 'Down during the first moments of a load still moves', event: key('ArrowDown'), context: buffering, expected: { kind: 'move', move: { by: 1 }, mark: false } },
  { name: 'typed under the veil: buffered', event: key('x'), context: veiled, expected: { kind: 'buffer', char: 'x' } },
  { name: 'Down under the veil: ignored', event: key('ArrowDown'), context: veiled, expected: { kind: 'ignore' } },
  { name: 'Enter under the veil: ignored', event: key('Enter'), context: veiled, expected: { kind: 'ignore' } },
];

for (const { name, event, context, expected } of cases) {
  test(name, () => expect(resolvePanelKey(event, context)).toEqual(expected));
}
