// A panel on an FTP connection over TLS in the real window: the listing (names with a space and
// non-ASCII letters), F3 on text files, F7 for a new folder and F8 on a folder with contents, against
// pyftpdlib requiring TLS (started here), its certificate signed by the test authority that the
// program is told to trust, the secret in a private keyring.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { Session, root, screenshot, serverState, startKeyring, stopKeyring } from './driver.mjs';
import { deletePermanently, leftRows, makeFolder, openOnConnection, previewText } from './remote_steps.mjs';

let s;
let state;
let keyringHome;
const servers = join(root, 'tests/servers/pyftpdlib.sh');
// Ports of their own, so the C++ tests' servers may run beside this one.
const [port, passiveFirst, passiveLast] = ['12124', '12160', '12169'];
const folder = 'e2e ftps #1';
const accented = 'Grüße café.txt';
const onServer = (...names) => join(state, 'root', folder, ...names);

before(async () => {
  state = serverState('qv-e2e-ftps-');
  execFileSync(servers, ['start', state, port, passiveFirst, passiveLast], { stdio: 'inherit' });
  keyringHome = startKeyring();
  mkdirSync(onServer('old stuff', 'deeper'), { recursive: true });
  writeFileSync(onServer('old stuff', 'deeper', 'kept.bin'), 'x'.repeat(1000));
  writeFileSync(onServer('read me.txt'), 'Hello from FTPS\n');
  writeFileSync(onServer(accented), 'Grüße aus Köln\n');

  s = await Session.start({ env: { CURL_CA_BUNDLE: join(state, 'ca', 'ca.pem') } });
  await openOnConnection(
    s,
    { id: 'ftpbox', name: 'FTP box', kind: 'ftp', host: '127.0.0.1', port: Number(port), user: 'qvtest' },
    'qv-test-pw',
    `qv://ftpbox/${folder}/`,
  );
});

after(async () => {
  await s?.stop();
  if (state) spawnSync(servers, ['stop', state]);
  if (state) rmSync(state, { recursive: true, force: true });
  if (keyringHome) stopKeyring(keyringHome);
});

test('the panel lists the folder on the server, spaces and non-ASCII names as they are', async () => {
  await s.waitFor(`return document.querySelector('.panel[data-side="left"]').dataset.path === arguments[0];`, [
    `qv://ftpbox/${folder}/`,
  ]);
  const rows = await leftRows(s);
  for (const name of ['old stuff', 'read me.txt', accented]) assert.ok(rows.includes(name), JSON.stringify(rows));
  screenshot('ftps-listing.png');
});

test('F3 previews text files of the server, one with a non-ASCII name', async () => {
  assert.equal((await previewText(s, 'read', 'read me.txt')).trim(), 'Hello from FTPS');
  assert.equal((await previewText(s, 'gr', accented)).trim(), 'Grüße aus Köln');
});

test('F7 makes a folder on the server', async () => {
  await makeFolder(s, 'made remotely');
  assert.ok(existsSync(onServer('made remotely')));
  screenshot('ftps-new-folder.png');
});

test('F8 deletes a folder and everything in it from the server', async () => {
  const flash = await deletePermanently(s, 'old', 'old stuff');
  assert.equal(flash, 'Deleted 1 item permanently');
  assert.ok(!existsSync(onServer('old stuff')));
  assert.ok(existsSync(onServer('read me.txt')));
});
