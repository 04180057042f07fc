// The window as the desktop sees it: the properties window that stands in when no file manager
// answers fits the screen and closes from the keyboard, and the window shows its icon once the
// program is installed into an icon theme.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, test } from 'node:test';
import { Session, binary, sleep, windowId, xdotool } from './driver.mjs';

let s;
let fx;

before(async () => {
  fx = mkdtempSync(join(tmpdir(), 'qv-e2e-desktop-'));
  s = await Session.start();
  await s.waitFor(`return document.querySelectorAll('.panel .row').length > 0`);
});

after(async () => {
  await s?.stop();
  rmSync(fx, { recursive: true, force: true });
});

// The X window titled exactly so, or null once there is none.
function windowTitled(title) {
  try {
    const found = xdotool('search', '--onlyvisible', '--name', `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`);
    return found === '' ? null : found.split('\n')[0];
  } catch {
    return null;
  }
}

async function waitForWindow(title, present) {
  for (let i = 0; i < 100; i++) {
    if ((windowTitled(title) !== null) === present) return;
    await sleep(50);
  }
  assert.fail(`the window "${title}" is ${present ? 'not shown' : 'still shown'}`);
}

const screenHeight = () => Number(/dimensions:\s+\d+x(\d+)/.exec(execFileSync('xdpyinfo', { encoding: 'utf8' }))[1]);

function geometry(id) {
  const shell = xdotool('getwindowgeometry', '--shell', id);
  return Object.fromEntries(shell.split('\n').map((line) => line.split('=')).map(([k, v]) => [k, Number(v)]));
}

const longName = `${'a long name that keeps going '.repeat(8)}.txt`;

test('the properties window fits the screen and closes with Escape and with Ctrl+W', async () => {
  const cases = [
    { name: 'short.txt', close: 'Escape' },
    { name: longName, close: 'ctrl+w', link: true },
  ];
  for (const { name, close, link } of cases) {
    const path = join(fx, name);
    writeFileSync(path, 'facts');
    if (link) symlinkSync(join(fx, 'x'.repeat(200), 'y'.repeat(200)), join(fx, 'link to it'));
    const shown = link ? join(fx, 'link to it') : path;
    const title = `${link ? 'link to it' : name} Properties`;
    assert.deepEqual(await s.invoke('native_info', { path: shown }), { ok: null });
    await waitForWindow(title, true);
    await sleep(300);
    const id = windowTitled(title);
    const { WIDTH, HEIGHT } = geometry(id);
    assert.ok(HEIGHT <= screenHeight() - 100, `${name}: ${WIDTH}x${HEIGHT}`);
    assert.ok(HEIGHT >= 200 && WIDTH >= 300, `${name}: ${WIDTH}x${HEIGHT}`);
    // Pressed on whatever has the focus, as a person would: the window is gone before the key is let go.
    xdotool('windowfocus', '--sync', id);
    xdotool('key', close);
    await waitForWindow(title, false);
  }
});

test('installed into an icon theme, the window shows the icon it asks for by name', async () => {
  const before = execFileSync('xprop', ['-id', windowId(), '_NET_WM_ICON'], { encoding: 'utf8' });
  assert.match(before, /not found|no such atom/, 'an icon without the theme');
  const prefix = mkdtempSync(join(tmpdir(), 'qv-e2e-install-'));
  try {
    execFileSync('cmake', ['--install', dirname(dirname(binary)), '--prefix', prefix], { stdio: 'ignore' });
    await s.stop();
    s = await Session.start({ env: { XDG_DATA_DIRS: `${prefix}/share:/usr/local/share:/usr/share` } });
    await s.waitFor(`return document.querySelectorAll('.panel .row').length > 0`);
    const icon = execFileSync('xprop', ['-id', windowId(), '_NET_WM_ICON'], { encoding: 'utf8' });
    assert.match(icon, /Icon \(32 x 32\)/);
  } finally {
    rmSync(prefix, { recursive: true, force: true });
  }
});
