// A panel on a WebDAV connection in the real window: the listing, F3 on a text file, F7 for a new
// folder, against the Apache test server (started here) with the secret in a private keyring.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { Session, root, screenshot, serverState, startKeyring, stopKeyring } from './driver.mjs';
import { leftRows, makeFolder, openOnConnection, previewText } from './remote_steps.mjs';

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
