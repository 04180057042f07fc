// Settings from the keyboard in the real window: a change is stored and holds when the page starts again.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { Session, windowId, xdotool } from './driver.mjs';

const home = mkdtempSync(join(tmpdir(), 'qv-e2e-settings-'));
let s;

after(async () => {
  await s?.stop();
  rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
});

const hintsShown = () => s.execute(`return document.querySelector('footer .hints') !== null;`);

// NOTE: a web view driven through WebDriver keeps its local storage in memory only (the engine does
// so for every view controlled by automation), so a restart of the program cannot be shown here.
// Reloading the page runs the whole start-up again from what was stored.
test('turning the shortcut strip off with Ctrl+, is stored and holds after the page starts again', async () => {
  s = await Session.start({ home });
  await s.waitFor(`return document.querySelectorAll('.panel .row').length > 0`);
  assert.equal(await hintsShown(), true);
  const id = windowId();
  xdotool('windowfocus', '--sync', id);
  xdotool('key', '--window', id, 'ctrl+comma');
  await s.waitFor(`return document.querySelector('.modal .title')?.textContent === 'Settings';`);
  await s.execute(
    `[...document.querySelectorAll('.modal label.switch')].find((l) => l.textContent.includes('Show the shortcut strip')).querySelector('input').click();`,
  );
  await s.waitFor(`return document.querySelector('footer .hints') === null;`);
  xdotool('key', '--window', id, 'Escape');
  await s.waitFor(`return document.querySelector('.modal') === null;`);
  const stored = await s.execute(`return JSON.parse(localStorage.getItem('qv-prefs'))`);
  assert.ok(stored && typeof stored === 'object', JSON.stringify(stored));

  await s.execute('location.reload()');
  await s.waitFor(`return document.querySelectorAll('.panel .row').length > 0`);
  assert.equal(await hintsShown(), false);
});

test('picking a theme card changes the colours of the whole page at once', async () => {
  const bg = () => s.execute(`return getComputedStyle(document.documentElement).getPropertyValue('--bg').trim().toLowerCase();`);
  const before = await bg();
  const id = windowId();
  xdotool('windowfocus', '--sync', id);
  xdotool('key', '--window', id, 'ctrl+comma');
  await s.waitFor(`return document.querySelector('.modal .title')?.textContent === 'Settings';`);
  // A card other than the current one, then the root variable right after the click.
  const after = await s.execute(`
    const card = [...document.querySelectorAll('.modal .card')].find((c) => !c.classList.contains('current'));
    const picked = card.querySelector('.name').textContent;
    card.click();
    return { picked, bg: getComputedStyle(document.documentElement).getPropertyValue('--bg').trim().toLowerCase() };`);
  assert.notEqual(after.bg, before, `picking ${after.picked} left --bg at ${before}`);
  await s.waitFor(`return document.querySelector('.modal .card.current .name')?.textContent === arguments[0];`, [after.picked]);
  xdotool('key', '--window', id, 'Escape');
  await s.waitFor(`return document.querySelector('.modal') === null;`);
});
