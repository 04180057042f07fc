// Copy and move to and from connections in the real window: F5 from a local folder to an SFTP
// panel with a conflict kept as both, Cancel in the job dialog of a large copy to SFTP, and F6 of a
// folder from an S3 panel to a local folder. The OpenSSH server and s3rver start here; both
// connections log in with secrets kept in this file's own keyring.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { closeSync, ftruncateSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { Session, keys, root, serverState, shotBothSizes, sleep, startKeyring, stopKeyring } from './driver.mjs';
import { cursorTo, s3Bucket, sshFolder, sshHome } from './remote_steps.mjs';

let s;
let sshState;
let s3State;
let keyringHome;
let home;
let fx;
let serverFolder;
const sshd = join(root, 'tests/servers/with_sshd.sh');
const s3rver = join(root, 'tests/servers/s3rver.sh');
// Ports of their own, so the C++ tests' server and the S3 panel test may run beside this one.
const s3Port = '14573';
const bucket = s3Bucket(`http://127.0.0.1:${s3Port}/testbucket`);
const s3Folder = 'e2e transfer';
const sshFixture = (name) => readFileSync(join(sshState, name), 'utf8').trim();
const BIG = 4 * 1024 ** 3;

const flashText = () => s.execute(`return document.querySelector('.flash')?.textContent.trim() ?? '';`);
const waitForFlash = (text, timeoutMs = 30000) =>
  s.waitFor(`return document.querySelector('.flash')?.textContent.trim() === arguments[0];`, [text], timeoutMs);
const modalTitles = () => s.execute(`return [...document.querySelectorAll('.modal .title')].map((t) => t.textContent.trim());`);
const clickButton = (label) =>
  s.execute(`[...document.querySelectorAll('.modal button')].find((b) => b.textContent.trim() === arguments[0]).click();`, [label]);

async function waitForDisk(check, timeoutMs = 20000) {
  for (const end = Date.now() + timeoutMs; !check() && Date.now() < end; ) await sleep(50);
  return check();
}

before(async () => {
  keyringHome = startKeyring();

  sshState = serverState('qv-e2e-xfer-sshd-');
  execFileSync(sshd, ['start', sshState], { stdio: 'inherit' });
  serverFolder = sshFolder(sshState, 'e2e transfer #1', { 'report.txt': 'already on the server\n' });

  s3State = serverState('qv-e2e-xfer-s3-');
  execFileSync(s3rver, ['start', s3State, s3Port], { stdio: 'inherit' });
  bucket.put(`${s3Folder}/album/a.jpg`, 'first picture');
  bucket.put(`${s3Folder}/album/day two/b.jpg`, 'second picture');
  bucket.put(`${s3Folder}/stays.txt`, 'not moved');

  fx = mkdtempSync(join(tmpdir(), 'qv-e2e-xfer-'));
  mkdirSync(join(fx, 'src'));
  mkdirSync(join(fx, 'dst'));
  writeFileSync(join(fx, 'src', 'report.txt'), 'incoming from this computer\n');
  // Sparse: costs nothing here, and more than the server can take before the Cancel reaches it.
  const big = openSync(join(fx, 'src', 'big.bin'), 'w');
  ftruncateSync(big, BIG);
  closeSync(big);

  home = sshHome(sshState);
  s = await Session.start({ home });
  const connections = [
    {
      connection: {
        id: 'box', name: 'Box', kind: 'sftp', host: '127.0.0.1', port: Number(sshFixture('port')),
        user: sshFixture('user'), root: serverFolder,
      },
      secret: sshFixture('password'),
    },
    {
      connection: {
        id: 'bucket', name: 'Bucket', kind: 's3', endpoint: `http://127.0.0.1:${s3Port}/`, bucket: 'testbucket',
        region: 'us-east-1', user: 'S3RVER',
      },
      secret: 'S3RVER',
    },
  ];
  for (const saved of connections) {
    assert.deepEqual(await s.invoke('save_connection', saved), { ok: saved.connection.id });
  }
  await s.waitFor(`return document.querySelectorAll('.panel[data-side="left"] .row').length > 0`);
  await s.goTo('right', 'qv://box/');
  await s.goTo('left', join(fx, 'src'));
  await s.focusPanel('left');
});

after(async () => {
  await s?.stop();
  if (sshState) spawnSync(sshd, ['stop', sshState]);
  if (s3State) spawnSync(s3rver, ['stop', s3State]);
  if (serverFolder) rmSync(serverFolder, { recursive: true, force: true });
  for (const dir of [sshState, s3State, fx, home]) if (dir) rmSync(dir, { recursive: true, force: true });
  if (keyringHome) stopKeyring(keyringHome);
});

test('F5 from a local folder to an SFTP panel: the conflict, answered Keep Both', async () => {
  await cursorTo(s, 'report.txt');
  keys('F5');
  await s.waitFor(`return document.querySelector('.modal input') !== null;`);
  assert.deepEqual(await modalTitles(), ['Copy "report.txt" to:']);
  assert.equal(await s.execute(`return document.querySelector('.modal input').value;`), 'qv://box/');
  keys('Return');
  await s.waitFor(`return document.querySelector('.modal .title')?.textContent.trim() === 'Destination already exists';`, [], 20000);
  const shown = await s.execute(`const m = document.querySelector('.modal');
    return { name: m.querySelector('.name').textContent,
      sizes: [...m.querySelectorAll('td.size')].map((cell) => cell.textContent),
      verdict: m.querySelector('.verdict')?.textContent ?? null, remaining: m.querySelector('.remaining').textContent };`);
  // A remote plan names the conflicting file only, so no sizes and no verdict show.
  assert.deepEqual(shown, {
    name: 'report.txt',
    sizes: [],
    verdict: null,
    remaining: '1 conflicting file · Overwrite replaces the existing file. Keep Both keeps it and numbers the new one.',
  });
  await shotBothSizes(s, 'remote-transfer-conflict');

  await clickButton('Keep Both');
  await waitForFlash('Copy 1 file done');
  const kept = 'report (2).txt';
  assert.deepEqual(readdirSync(serverFolder).sort(), ['report (2).txt', 'report.txt']);
  assert.equal(readFileSync(join(serverFolder, 'report.txt'), 'utf8'), 'already on the server\n');
  assert.equal(readFileSync(join(serverFolder, kept), 'utf8'), 'incoming from this computer\n');
  // The SFTP panel is read again once the job ends.
  await s.waitFor(`return [...document.querySelectorAll('.panel[data-side="right"] .row')].some((r) => r.title === arguments[0]);`, [kept]);
});

test('Cancel in the job dialog of a large copy to SFTP: the job ends cancelled and leaves nothing', async () => {
  const before = readdirSync(serverFolder).sort();
  await cursorTo(s, 'big.bin');
  keys('F5');
  await s.waitFor(`return document.querySelector('.modal input') !== null;`);
  keys('Return');
  // The job dialog, once the first progress has named the file in work.
  await s.waitFor(
    `const m = document.querySelector('.modal');
     return m?.querySelector('.title').textContent.trim() === 'Copy 1 file' && m.querySelector('.current').textContent !== '';`,
    [],
    20000,
  );
  const progress = await s.execute(`return document.querySelector('.modal .line').textContent;`);
  assert.match(progress, / of 4\.3 GB · 0\/1 file$/);
  await shotBothSizes(s, 'remote-transfer-job');

  await clickButton('Cancel');
  await waitForFlash('Copy 1 file cancelled');
  assert.deepEqual(await modalTitles(), []);
  // Neither the final name nor a temporary one stays on the server; the source is whole.
  assert.deepEqual(readdirSync(serverFolder).sort(), before);
  assert.equal(statSync(join(fx, 'src', 'big.bin')).size, BIG);
});

test('F6 of a folder from an S3 panel to a local folder moves every object and only those', async () => {
  await s.goTo('right', join(fx, 'dst'));
  await s.goTo('left', `qv://bucket/${s3Folder}/`);
  await s.focusPanel('left');
  await cursorTo(s, 'album');
  keys('F6');
  await s.waitFor(`return document.querySelector('.modal input') !== null;`);
  assert.deepEqual(await modalTitles(), ['Move "album" to:']);
  keys('Return');
  await waitForFlash('Move 2 files done');

  const dst = join(fx, 'dst', 'album');
  assert.equal(readFileSync(join(dst, 'a.jpg'), 'utf8'), 'first picture');
  assert.equal(readFileSync(join(dst, 'day two', 'b.jpg'), 'utf8'), 'second picture');
  assert.deepEqual(
    [`${s3Folder}/album/a.jpg`, `${s3Folder}/album/day two/b.jpg`, `${s3Folder}/stays.txt`].map(bucket.exists),
    [false, false, true],
  );
  await s.waitFor(`return [...document.querySelectorAll('.panel[data-side="right"] .row')].some((r) => r.title === 'album');`);
  await s.waitFor(`return ![...document.querySelectorAll('.panel[data-side="left"] .row')].some((r) => r.title === 'album');`);
  assert.equal(await flashText(), 'Move 2 files done');
});
