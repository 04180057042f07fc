// The function keys and the window's shortcuts reach the page in the real window: no engine or
// toolkit binding takes them first.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { Session, windowId, xdotool } from './driver.mjs';

let s;

before(async () => {
  s = await Session.start();
  await s.waitFor(`return document.querySelectorAll('.panel .row').length > 0`);
});

after(async () => {
  await s?.stop();
});

test('F1-F12, Alt+F1, Alt+F7, Shift+F10, Ctrl+F and Backspace reach the page', async () => {
  // A recorder ahead of every other handler keeps the keys from acting while they are counted.
  await s.execute(`window.__keys = [];
    addEventListener('keydown', (e) => {
      if (['Shift', 'Control', 'Alt'].includes(e.key)) return;
      const mods = (e.ctrlKey ? 'ctrl+' : '') + (e.altKey ? 'alt+' : '') + (e.shiftKey ? 'shift+' : '');
      window.__keys.push(mods + (e.code === 'KeyF' ? 'KeyF' : e.key));
      e.preventDefault();
      e.stopImmediatePropagation();
    }, { capture: true });`);
  const pressed = [...Array.from({ length: 12 }, (_, i) => `F${i + 1}`), 'alt+F1', 'alt+F7', 'shift+F10', 'ctrl+f', 'BackSpace'];
  const expected = [...Array.from({ length: 12 }, (_, i) => `F${i + 1}`), 'alt+F1', 'alt+F7', 'shift+F10', 'ctrl+KeyF', 'Backspace'];
  const id = windowId();
  xdotool('windowfocus', '--sync', id);
  xdotool('key', '--window', id, ...pressed);
  await s.waitFor(`return window.__keys.length >= arguments[0];`, [expected.length]);
  assert.deepEqual(await s.execute(`return window.__keys;`), expected);
});
