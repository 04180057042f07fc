// The viewer's file scheme in the real window: registered files load, others do not.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { Session } from './driver.mjs';

let s;
let dir;
before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'qv-e2e-asset-'));
  execFileSync('convert', ['-size', '12x7', 'xc:red', join(dir, 'red image.png')]);
  execFileSync('convert', ['-size', '12x7', 'xc:blue', join(dir, 'never.png')]);
  writeFileSync(join(dir, 'page.html'), '<p id="p">preview</p><script>parent.postMessage("ran", "*")</script>');
  s = await Session.start();
  await s.waitFor(`return document.readyState === 'complete'`);
});
after(async () => {
  await s?.stop();
  rmSync(dir, { recursive: true, force: true });
});

// Loads `address` into an image and reports its size, or "error".
function loadImage(address) {
  return s.executeAsync(`
    const img = new Image();
    return await new Promise((resolve) => {
      img.onload = () => resolve([img.naturalWidth, img.naturalHeight]);
      img.onerror = () => resolve('error');
      img.src = args[0];
    });`, [address]);
}

test('a registered image loads through its address; an unregistered one does not', async () => {
  const registered = await s.invoke('plugin:asset|register', { path: join(dir, 'red image.png') });
  assert.match(registered.ok, /^asset:\/\/localhost\/.*red%20image\.png$/);
  assert.deepEqual(await loadImage(registered.ok), [12, 7]);
  const never = registered.ok.replace('red%20image.png', 'never.png');
  assert.equal(await loadImage(never), 'error');
  const relative = await s.invoke('plugin:asset|register', { path: 'red image.png' });
  assert.equal(relative.rejected, 'Not a local file: red image.png');
});

test('a previewed HTML page runs no script even in a frame without sandbox attribute', async () => {
  const page = await s.invoke('plugin:asset|register', { path: join(dir, 'page.html') });
  const outcome = await s.executeAsync(`
    let ran = false;
    window.addEventListener('message', () => { ran = true; });
    const frame = document.createElement('iframe');
    document.body.appendChild(frame);
    await new Promise((resolve) => { frame.onload = resolve; frame.src = args[0]; });
    await new Promise((resolve) => setTimeout(resolve, 300));
    frame.remove();
    return {ran, loaded: true};`, [page.ok]);
  assert.deepEqual(outcome, { ran: false, loaded: true });
});
