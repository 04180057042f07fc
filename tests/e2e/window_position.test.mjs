// The window comes back where it was left, on X (where these tests run): moved by the X server as
// a window manager would move it, it is found there again after a restart; a place no monitor
// shows any more is not used.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { Session, sleep, windowId, xdotool } from './driver.mjs';

let home;
let stateFile;

before(() => {
  home = mkdtempSync(join(tmpdir(), 'qv-e2e-winpos-'));
  mkdirSync(join(home, '.config', 'com.halvane.quorvel'), { recursive: true });
  stateFile = join(home, '.config', 'com.halvane.quorvel', '.window-state.json');
});

after(() => rmSync(home, { recursive: true, force: true }));

function geometry() {
  const shell = xdotool('getwindowgeometry', '--shell', windowId());
  return Object.fromEntries(shell.split('\n').map((line) => line.split('=')).map(([k, v]) => [k, Number(v)]));
}

const savedState = () => {
  try {
    return JSON.parse(readFileSync(stateFile, 'utf8'));
  } catch {
    return null;
  }
};

async function until(check, what, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

async function started() {
  const s = await Session.start({ home });
  await s.waitFor(`return document.querySelectorAll('.panel .row').length > 0`);
  return s;
}

test('a moved window is saved with its place and opens there after a restart', async () => {
  writeFileSync(stateFile, JSON.stringify({ width: 1000, height: 640, maximized: false }));
  let s = await started();
  try {
    xdotool('windowmove', windowId(), '230', '170');
    await until(() => geometry().X === 230 && geometry().Y === 170, 'the move');
    const saved = await until(() => savedState()?.x === 230 && savedState(), 'the saved place');
    assert.deepEqual(saved, { width: 1000, height: 640, x: 230, y: 170, maximized: false });
  } finally {
    await s.stop();
  }

  s = await started();
  try {
    const at = await until(() => {
      const g = geometry();
      return g.X === 230 && g.Y === 170 && g;
    }, 'the window at its saved place').catch(() => geometry());
    assert.deepEqual({ x: at.X, y: at.Y, width: at.WIDTH, height: at.HEIGHT }, { x: 230, y: 170, width: 1000, height: 640 });
    // Moved again, it is the new place that is kept.
    xdotool('windowmove', windowId(), '40', '300');
    await until(() => savedState()?.x === 40 && savedState()?.y === 300, 'the second place saved');
  } finally {
    await s.stop();
  }
});

test('a saved place that no monitor shows any more leaves the window on the screen', async () => {
  // The screen is 1920 x 1080: this place lay on a second monitor that is gone.
  writeFileSync(stateFile, JSON.stringify({ width: 1000, height: 640, x: 2600, y: 200, maximized: false }));
  const s = await started();
  try {
    await sleep(500);
    const at = geometry();
    assert.ok(at.X >= 0 && at.X + 64 <= 1920 && at.Y >= 0 && at.Y + 64 <= 1080, JSON.stringify(at));
  } finally {
    await s.stop();
  }
});
