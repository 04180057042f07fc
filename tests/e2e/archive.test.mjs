// Zip archives in the real window: Enter on an archive opens it as a folder, folders inside it open
// and close, and members are read and copied out through the window's own transport.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { Session, keys, type, windowId, xdotool } from './driver.mjs';

let s;
let home;
let fx;
let zip;

const rowsOf = (side) =>
  s.execute(
    `const p = document.querySelector('.panel[data-side="' + arguments[0] + '"]');
     return [...p.querySelectorAll('.row')].map((row) => row.title);`,
    [side],
  );

const waitForPath = (side, path, timeoutMs = 20000) =>
  s.waitFor(
    `const p = document.querySelector('.panel[data-side="' + arguments[0] + '"]');
     return p.dataset.path === arguments[1] && p.querySelector('.loadingveil') === null;`,
    [side, path],
    timeoutMs,
  );

before(async () => {
  fx = mkdtempSync(join(tmpdir(), 'qv-e2e-zip-'));
  const tree = join(fx, 'tree');
  mkdirSync(join(tree, 'docs', 'sub'), { recursive: true });
  writeFileSync(join(tree, 'docs', 'readme.txt'), 'read me\n');
  writeFileSync(join(tree, 'docs', 'sub', 'deep.txt'), 'deep\n');
  writeFileSync(join(tree, 'notes.md'), '# notes\n');
  zip = join(fx, 'pack.zip');
  execFileSync('7zz', ['a', '-tzip', '-bd', '-bso0', '-mm=Deflate', zip, 'docs', 'notes.md'], { cwd: tree });
  home = mkdtempSync(join(tmpdir(), 'qv-e2e-home-'));
  mkdirSync(join(fx, 'run'), { mode: 0o700 });
  s = await Session.start({ home, env: { XDG_RUNTIME_DIR: join(fx, 'run') } });
  await s.waitFor(`return [...document.querySelectorAll('.panel')].filter((p) => p.dataset.path === arguments[0]).length === 2`, [home]);
});

after(async () => {
  await s?.stop();
  rmSync(fx, { recursive: true, force: true });
  rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
});

test('Enter on a .zip opens it as a folder; folders inside it open and Backspace climbs out', async () => {
  await s.execute(`const f = document.querySelector('.panel[data-side="left"] .pathbar'); f.focus(); f.select();`);
  type(fx);
  keys('Return');
  await waitForPath('left', fx);
  type('pa');
  keys('Return');
  await waitForPath('left', `${zip}!`);
  const top = await rowsOf('left');
  assert.ok(top.includes('docs') && top.includes('notes.md'), JSON.stringify(top));
  assert.ok(top.indexOf('docs') < top.indexOf('notes.md'), 'folders come first');

  type('do');
  keys('Return');
  await waitForPath('left', `${zip}!/docs`);
  const docs = await rowsOf('left');
  assert.ok(docs.includes('sub') && docs.includes('readme.txt'), JSON.stringify(docs));

  keys('BackSpace');
  await waitForPath('left', `${zip}!`);
  keys('BackSpace');
  await waitForPath('left', fx);
});

test('a large member is copied while the window answers, and stops when cancelled', async () => {
  const big = join(fx, 'big.zip');
  execFileSync('/usr/bin/python3', ['-c', `
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    with z.open("zeros.bin", "w", force_zip64=True) as member:
        for _ in range(768):
            member.write(bytes(1 << 20))
    with z.open("huge.bin", "w", force_zip64=True) as member:
        for _ in range(1100):
            member.write(bytes(1 << 20))
`, big]);
  const member = `${big}!zeros.bin`;
  const outcome = await s.executeAsync(`
    const call = (cmd, args) => window.webkit.messageHandlers.invoke.postMessage({cmd, args});
    const order = [];
    const copy = call('temp_extract', {path: args[0]}).then(() => 'copied', (e) => e.message);
    copy.then(() => order.push('copy settled'));
    await call('qv_test_echo', {text: 'answering'});
    order.push('echo answered');
    await call('temp_extract_cancel', {path: args[0]});
    const copied = await copy;
    const huge = await call('temp_extract', {path: args[1]}).then(() => 'copied', (e) => e.message);
    return {order, copied, huge};`, [member, `${big}!huge.bin`]);
  assert.deepEqual(outcome, {
    order: ['echo answered', 'copy settled'],
    copied: 'cancelled',
    huge: 'huge.bin: larger than 1 GiB, too large to open from inside the archive; copy it out first',
  });
  // The cancelled copy left nothing behind.
  const left = execFileSync('find', [join(fx, 'run', 'quorvel-view'), '-type', 'f', '-name', '*zeros*'], { encoding: 'utf8' });
  assert.equal(left, '');
});

test('a member is read for preview and copied to a local file through the window', async () => {
  const slice = await s.invoke('read_slice', { path: `${zip}!docs/readme.txt`, offset: 0, len: 100 });
  assert.equal(slice.length, 8);
  assert.deepEqual(slice.bytes, [...Buffer.from('read me\n')]);

  const copy = await s.invoke('temp_extract', { path: `${zip}!docs/readme.txt` });
  assert.ok(copy.ok?.startsWith(join(fx, 'run', 'quorvel-view') + '/'), JSON.stringify(copy));
  assert.equal(readFileSync(copy.ok, 'utf8'), 'read me\n');

  const folder = await s.invoke('temp_extract', { path: `${zip}!docs` });
  assert.equal(folder.rejected, 'docs: specified file not found in archive');
});
