// The function keys and the window's shortcuts reach the page in the real window: no engine or
// toolkit binding takes them first, and none opens something that keeps the keys that follow.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { Session, keys, windowId, xdotool } from './driver.mjs';

let s;

let home;

before(async () => {
  home = mkdtempSync(join(tmpdir(), 'qv-e2e-keys-'));
  writeFileSync(join(home, '.secret'), 'hidden');
  writeFileSync(join(home, 'plain.txt'), 'shown');
  s = await Session.start({ home });
  await s.waitFor(`return document.querySelectorAll('.panel .row').length > 0`);
});

const rowTitles = () => s.execute(`return [...document.querySelectorAll('.panel.focused .row')].map((r) => r.title);`);

test('Ctrl+. shows and hides hidden files, and the keys after it still reach the panel', async () => {
  await s.waitFor(`return [...document.querySelectorAll('.panel.focused .row')].some((r) => r.title === 'plain.txt')`);
  assert.equal((await rowTitles()).includes('.secret'), false);
  keys('ctrl+period');
  await s.waitFor(`return [...document.querySelectorAll('.panel.focused .row')].some((r) => r.title === '.secret')`);
  keys('ctrl+period');
  await s.waitFor(`return ![...document.querySelectorAll('.panel.focused .row')].some((r) => r.title === '.secret')`);
  // Had anything opened over the window (the emoji chooser), these would go to it instead.
  keys('Home', 'End');
  await s.waitFor(`const rows = [...document.querySelectorAll('.panel.focused .row')];
    return rows.at(-1)?.classList.contains('cursor') && rows.length > 1;`);
  keys('Home');
  await s.waitFor(`return document.querySelector('.panel.focused .row')?.classList.contains('cursor')`);
});

after(async () => {
  await s?.stop();
  rmSync(home, { recursive: true, force: true });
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
  // NOTE: one key at a time: a key the window claims reaches the page by another road than the
  // engine's own key queue, so in a burst it can overtake keys still waiting in that queue.
  for (const [i, key] of pressed.entries()) {
    xdotool('key', '--window', id, key);
    await s.waitFor(`return window.__keys.length > arguments[0];`, [i], 5000).catch(() => {});
  }
  await s.waitFor(`return window.__keys.length >= arguments[0];`, [expected.length]);
  assert.deepEqual(await s.execute(`return window.__keys;`), expected);
});

// Every key of the key map, the keys the panel answers and a few the engine has its own use for:
// each reaches the page once, and the plain key pressed after it too, so nothing opened in between.
const KEY_MAP = [
  ['ctrl+comma', 'ctrl+,'], ['alt+F7', 'alt+F7'], ['ctrl+f', 'ctrl+KeyF'], ['Tab', 'Tab'],
  ['ctrl+Right', 'ctrl+ArrowRight'], ['ctrl+Left', 'ctrl+ArrowLeft'], ['ctrl+period', 'ctrl+.'],
  ['ctrl+semicolon', 'ctrl+;'], ['asciitilde', 'shift+~'], ['ctrl+shift+h', 'ctrl+shift+H'],
  ['ctrl+shift+d', 'ctrl+shift+D'], ['ctrl+d', 'ctrl+d'], ['shift+F5', 'shift+F5'], ['alt+F1', 'alt+F1'],
  ['alt+F2', 'alt+F2'], ['ctrl+r', 'ctrl+r'], ['F2', 'F2'], ['ctrl+shift+s', 'ctrl+shift+S'], ['ctrl+l', 'ctrl+l'],
  ['ctrl+k', 'ctrl+k'], ['ctrl+shift+p', 'ctrl+shift+P'], ['ctrl+b', 'ctrl+b'], ['alt+Left', 'alt+ArrowLeft'],
  ['ctrl+bracketleft', 'ctrl+['], ['alt+Right', 'alt+ArrowRight'], ['ctrl+bracketright', 'ctrl+]'],
  ['shift+F3', 'shift+F3'], ['F3', 'F3'], ['F4', 'F4'], ['alt+Return', 'alt+Enter'], ['ctrl+c', 'ctrl+c'],
  ['alt+shift+Return', 'alt+shift+Enter'], ['shift+Delete', 'shift+Delete'], ['ctrl+shift+c', 'ctrl+shift+C'],
  ['asterisk', 'shift+*'], ['plus', 'shift++'], ['minus', '-'], ['F5', 'F5'], ['shift+F6', 'shift+F6'],
  ['F6', 'F6'], ['F7', 'F7'], ['ctrl+F7', 'ctrl+F7'], ['shift+F7', 'shift+F7'], ['F8', 'F8'], ['Delete', 'Delete'],
  ['Escape', 'Escape'], ['shift+F10', 'shift+F10'], ['Menu', 'ContextMenu'],
  ['Up', 'ArrowUp'], ['Down', 'ArrowDown'], ['shift+Down', 'shift+ArrowDown'], ['Prior', 'PageUp'], ['Next', 'PageDown'],
  ['Home', 'Home'], ['End', 'End'], ['Return', 'Enter'], ['BackSpace', 'Backspace'], ['space', ' '],
  ['1', '1'], ['q', 'q'], ['equal', '='], ['0', '0'],
  ['ctrl+a', 'ctrl+a'], ['ctrl+z', 'ctrl+z'], ['ctrl+shift+u', 'ctrl+shift+U'], ['ctrl+shift+i', 'ctrl+shift+I'],
];

test('every key of the key map reaches the page and leaves the keys after it to the page', async () => {
  await s.execute(`window.__keys = [];`);
  const id = windowId();
  xdotool('windowfocus', '--sync', id);
  for (const [pressed, expected] of KEY_MAP) {
    await s.execute(`window.__keys = [];`);
    xdotool('key', '--window', id, pressed);
    await s.waitFor(`return window.__keys.length >= 1;`, [], 3000).catch(() => {});
    xdotool('key', '--window', id, 'x');
    await s.waitFor(`return window.__keys.length >= 2 || window.__keys.includes('x');`, [], 3000).catch(() => {});
    assert.deepEqual(await s.execute(`return window.__keys;`), [expected, 'x'], pressed);
  }
});
