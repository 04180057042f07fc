// A panel on a WebDAV connection in the real window: the listing, F3 on a text file, F7 for a new
// folder, against the Apache test server (started here) with the secret in a private keyring.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { Session, keys, root, screenshot, serverState, startKeyring, stopKeyring, type } from './driver.mjs';
import { cursorTo, leftRows, makeFolder, openOnConnection, previewText } from './remote_steps.mjs';

let s;
let state;
let keyringHome;
const servers = join(root, 'tests/servers/webdav.sh');
const folder = 'e2e remote #1';
const onDisk = (...names) => join(state, 'apache-root', folder, ...names);


before(async () => {
  state = serverState('qv-e2e-dav-');
  execFileSync(servers, ['start', state], { stdio: 'inherit' });
  keyringHome = startKeyring();
  mkdirSync(onDisk('inner'), { recursive: true });
  writeFileSync(onDisk('read me.txt'), 'Hello from WebDAV\n');
  execFileSync('chown', ['-R', 'www-data:www-data', join(state, 'apache-root')]);

  s = await Session.start();
  await openOnConnection(
    s,
    { id: 'dav', name: 'DAV', kind: 'webdav', endpoint: 'http://127.0.0.1:18082/', user: 'qv' },
    'dav pw',
    `qv://dav/${folder}/`,
  );
});

after(async () => {
  await s?.stop();
  if (state) spawnSync(servers, ['stop', state]);
  rmSync(state, { recursive: true, force: true });
  if (keyringHome) stopKeyring(keyringHome);
});

test('the panel lists the folder on the connection', async () => {
  await s.waitFor(`return document.querySelector('.panel[data-side="left"]').dataset.path === arguments[0];`, [
    `qv://dav/${folder}/`,
  ]);
  const rows = await leftRows(s);
  assert.ok(rows.includes('inner'), JSON.stringify(rows));
  assert.ok(rows.includes('read me.txt'), JSON.stringify(rows));
  screenshot('remote-listing.png');
});

test('F3 previews a text file of the connection', async () => {
  const text = await previewText(s, 'read', 'read me.txt');
  assert.equal(text.trim(), 'Hello from WebDAV');
});

test('F7 makes a folder on the connection', async () => {
  await makeFolder(s, 'made remotely');
  assert.ok(existsSync(onDisk('made remotely')));
  screenshot('remote-new-folder.png');
});

const flashText = () => s.execute(`return document.querySelector('.flash')?.textContent ?? '';`);

// Renaming asks for the name first, as everywhere, and the connection then refuses; Shift+F5 has
// nothing to ask and refuses at once. Either way the file on the server stays as it was.
test('Shift+F6 and Shift+F5 on a file of the connection leave it as it was, with the reason', async () => {
  await s.focusPanel('left');
  await cursorTo(s, 'read me.txt');
  keys('shift+F6');
  await s.waitFor(`return document.querySelector('.modal .title')?.textContent === arguments[0];`, ['Rename "read me.txt"']);
  type('renamed');
  await s.waitFor(`return document.querySelector('.modal input')?.value === 'renamed.txt';`);
  keys('Return');
  await s.waitFor(`return document.querySelector('.modal') === null;`);
  await s.waitFor(`return document.querySelector('.flash')?.textContent === arguments[0];`, [
    'That operation is local-only for now',
  ]);
  assert.ok(existsSync(onDisk('read me.txt')));
  assert.ok(!existsSync(onDisk('renamed.txt')));

  keys('Escape');
  await s.waitFor(`return document.querySelector('.flash') === null;`);
  keys('shift+F5');
  await s.waitFor(`return document.querySelector('.flash')?.textContent === arguments[0];`, [
    'That operation is local-only for now',
  ]);
  assert.equal(await s.execute(`return document.querySelector('.modal');`), null);
  assert.deepEqual((await leftRows(s)).filter((name) => name.startsWith('read me')), ['read me.txt']);
  assert.equal(await flashText(), 'That operation is local-only for now');
});
