// A panel on a WebDAV connection in the real window: the listing, F3 on a text file, F7 for a new
// folder, against the Apache test server (started here) with the secret in a private keyring.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { Session, keys, root, screenshot, sleep, type } from './driver.mjs';

let s;
let state;
let keyringHome;
const servers = join(root, 'tests/servers/webdav.sh');
const folder = 'e2e remote #1';
const onDisk = (...names) => join(state, 'apache-root', folder, ...names);

const leftRows = () =>
  s.execute(`return [...document.querySelectorAll('.panel[data-side="left"] .row')].map((row) => row.title);`);

before(async () => {
  state = mkdtempSync(join(tmpdir(), 'qv-e2e-dav-'));
  execFileSync(servers, ['start', state], { stdio: 'inherit' });
  // The secret store of this D-Bus session, in a folder of its own.
  keyringHome = mkdtempSync(join(tmpdir(), 'qv-e2e-keyring-'));
  const started = spawnSync('gnome-keyring-daemon', ['--unlock', '--components=secrets'], {
    input: 'pw',
    env: { ...process.env, HOME: keyringHome, XDG_DATA_HOME: join(keyringHome, 'data'), DISPLAY: '' },
  });
  assert.equal(started.status, 0, String(started.stderr));
  mkdirSync(onDisk('inner'), { recursive: true });
  writeFileSync(onDisk('read me.txt'), 'Hello from WebDAV\n');
  execFileSync('chown', ['-R', 'www-data:www-data', join(state, 'apache-root')]);

  s = await Session.start();
  const saved = await s.invoke('save_connection', {
    connection: { id: 'dav', name: 'DAV', kind: 'webdav', endpoint: 'http://127.0.0.1:18082/', user: 'qv' },
    secret: 'dav pw',
  });
  assert.deepEqual(saved, { ok: 'dav' });
  await s.waitFor(`return document.querySelectorAll('.panel[data-side="left"] .row').length > 0`);
  await s.goTo('left', `qv://dav/${folder}/`);
  await s.focusPanel('left');
});

after(async () => {
  await s?.stop();
  if (state) spawnSync(servers, ['stop', state]);
  rmSync(state, { recursive: true, force: true });
  rmSync(keyringHome, { recursive: true, force: true });
});

test('the panel lists the folder on the connection', async () => {
  await s.waitFor(`return document.querySelector('.panel[data-side="left"]').dataset.path === arguments[0];`, [
    `qv://dav/${folder}/`,
  ]);
  const rows = await leftRows();
  assert.ok(rows.includes('inner'), JSON.stringify(rows));
  assert.ok(rows.includes('read me.txt'), JSON.stringify(rows));
  screenshot('remote-listing.png');
});

test('F3 previews a text file of the connection', async () => {
  type('read');
  await s.waitFor(`return document.querySelector('.panel[data-side="left"] .row.cursor')?.title === 'read me.txt';`);
  await sleep(700);
  keys('F3');
  await s.waitFor(`return document.querySelector('pre.text')?.textContent.length > 0;`);
  const text = await s.execute(`return document.querySelector('pre.text').textContent;`);
  assert.equal(text.trim(), 'Hello from WebDAV');
  screenshot('remote-preview.png');
  keys('Escape');
  await s.waitFor(`return document.querySelector('.mode') === null;`);
});

test('F7 makes a folder on the connection', async () => {
  keys('F7');
  await s.waitFor(`return document.querySelector('.modal .title')?.textContent === 'New folder';`);
  type('made remotely');
  keys('Return');
  await s.waitFor(`return document.querySelector('.modal') === null;`);
  await s.waitFor(`return [...document.querySelectorAll('.panel[data-side="left"] .row')].some((r) => r.title === 'made remotely');`);
  assert.ok(existsSync(onDisk('made remotely')));
  screenshot('remote-new-folder.png');
});
