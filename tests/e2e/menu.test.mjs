// The native context menu: it pops up over the page, answers the chosen entry, or null when dismissed.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { Session, screenshot, sleep, windowId, xdotool } from './driver.mjs';

let s;
before(async () => {
  s = await Session.start();
  await s.waitFor(`return document.readyState === 'complete'`);
});
after(async () => {
  await s?.stop();
});

const items = [
  { kind: 'item', id: 'open', text: 'Open', enabled: true, accelerator: '' },
  { kind: 'item', id: 'disabled', text: 'Open With…', enabled: false, accelerator: '' },
  { kind: 'separator', id: '', text: '', enabled: false, accelerator: '' },
  { kind: 'item', id: 'copy-path', text: 'Copy Path', enabled: true, accelerator: 'Ctrl+Shift+C' },
];

// Starts a popup and leaves its answer in window.__menuAnswer.
async function popup() {
  await s.execute(`
    window.__menuAnswer = undefined;
    window.webkit.messageHandlers.invoke.postMessage({cmd: 'plugin:menu|popup', args: {items: arguments[0], x: 200, y: 150}})
      .then((v) => { window.__menuAnswer = {value: v}; }, (e) => { window.__menuAnswer = {error: String(e.message || e)}; });`,
  [items]);
  await sleep(700);
}

test('a chosen entry is answered by its id, skipping disabled ones', async () => {
  const id = windowId();
  xdotool('windowfocus', '--sync', id);
  await popup();
  screenshot('context-menu.png');
  // The menu opens on its first entry; Down passes over the disabled entry and the separator.
  xdotool('key', '--window', id, 'Down');
  xdotool('key', '--window', id, 'Return');
  const answer = await s.waitFor('return window.__menuAnswer');
  assert.deepEqual(answer, { value: 'copy-path' });
});

test('Escape dismisses the menu and answers null', async () => {
  const id = windowId();
  await popup();
  xdotool('key', '--window', id, 'Escape');
  const answer = await s.waitFor('return window.__menuAnswer');
  assert.deepEqual(answer, { value: null });
});

test('a new menu closes the one shown before, which answers null', async () => {
  await popup();
  assert.equal(await s.execute('return window.__menuAnswer === undefined'), true);
  await s.execute(`
    window.webkit.messageHandlers.invoke.postMessage({cmd: 'plugin:menu|popup', args: {items: arguments[0], x: 10, y: 10}})
      .then((v) => { window.__secondAnswer = {value: v}; });`, [items]);
  const answer = await s.waitFor('return window.__menuAnswer');
  assert.deepEqual(answer, { value: null });
  xdotool('key', '--window', windowId(), 'Escape');
  assert.deepEqual(await s.waitFor('return window.__secondAnswer'), { value: null });
});
