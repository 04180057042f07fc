// A panel on an SFTP connection in the real window: the listing, F3 on a text file, F7 for a new
// folder and the connection test, against the OpenSSH test server (started here), its host key
// recorded in the program's known_hosts, logging in with a key file (so no secret store is needed).
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { Session, root, screenshot, serverState } from './driver.mjs';
import { leftRows, makeFolder, previewText, sshHome } from './remote_steps.mjs';

let s;
let state;
let home;
let serverFolder;
const servers = join(root, 'tests/servers/with_sshd.sh');
const folder = 'e2e sftp #1';
const fixture = (name) => readFileSync(join(state, name), 'utf8').trim();


before(async () => {
  state = serverState('qv-e2e-sshd-');
  execFileSync(servers, ['start', state], { stdio: 'inherit' });
  serverFolder = join(fixture('home'), folder);
  rmSync(serverFolder, { recursive: true, force: true });
  mkdirSync(join(serverFolder, 'inner'), { recursive: true });
  writeFileSync(join(serverFolder, 'read me.txt'), 'Hello from SFTP\n');
  execFileSync('chown', ['-R', `${fixture('user')}:`, serverFolder]);

  home = sshHome(state);

  s = await Session.start({ home });
  const saved = await s.invoke('save_connection', {
    connection: {
      id: 'box',
      name: 'Box',
      kind: 'sftp',
      host: '127.0.0.1',
      port: Number(fixture('port')),
      user: fixture('user'),
      key_path: '~/.ssh/id_test',
      root: serverFolder,
    },
    secret: '',
  });
  assert.deepEqual(saved, { ok: 'box' });
  await s.waitFor(`return document.querySelectorAll('.panel[data-side="left"] .row').length > 0`);
  await s.goTo('left', 'qv://box/');
  await s.focusPanel('left');
});

after(async () => {
  await s?.stop();
  if (state) spawnSync(servers, ['stop', state]);
  if (serverFolder) rmSync(serverFolder, { recursive: true, force: true });
  for (const dir of [state, home]) if (dir) rmSync(dir, { recursive: true, force: true });
});

test('the panel lists the root folder of the connection', async () => {
  await s.waitFor(`return document.querySelector('.panel[data-side="left"]').dataset.path === arguments[0];`, [
    'qv://box/',
  ]);
  const rows = await leftRows(s);
  assert.ok(rows.includes('inner'), JSON.stringify(rows));
  assert.ok(rows.includes('read me.txt'), JSON.stringify(rows));
  screenshot('sftp-listing.png');
});

test('F3 previews a text file of the connection', async () => {
  const text = await previewText(s, 'read', 'read me.txt');
  assert.equal(text.trim(), 'Hello from SFTP');
});

test('F7 makes a folder on the server', async () => {
  await makeFolder(s, 'made remotely');
  assert.ok(existsSync(join(serverFolder, 'made remotely')));
  screenshot('sftp-new-folder.png');
});

test('a missing folder or file is refused with its full server path', async () => {
  const folder = await s.invoke('list_dir', { path: 'qv://box/no such folder' });
  assert.equal(folder.rejected, `${serverFolder}/no such folder/: No such file: No such file`);
  const file = await s.invoke('read_slice', { path: 'qv://box/no such file.txt', offset: 0, len: 10 });
  assert.equal(file.rejected, `${serverFolder}/no such file.txt: No such file: No such file`);
});

test('the connection test counts the entries of the root folder', async () => {
  const answer = await s.invoke('test_connection', { id: 'box' });
  assert.deepEqual(answer, { ok: `Connected. 3 entries at ${serverFolder}.` });
});
