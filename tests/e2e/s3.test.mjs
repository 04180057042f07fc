// A panel on an S3 connection in the real window: the listing, F3 on a text object, F7 for a new
// folder (a marker object), against s3rver (started here) with the secret in a private keyring.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { Session, keys, root, screenshot, serverState, sleep, startKeyring, stopKeyring, type } from './driver.mjs';
import { s3Bucket } from './remote_steps.mjs';

let s;
let state;
let keyringHome;
const servers = join(root, 'tests/servers/s3rver.sh');
// A port of its own, so the C++ tests' server may run beside this one.
const port = '14572';
const bucketUrl = `http://127.0.0.1:${port}/testbucket`;
const folder = 'e2e s3 #1';

const { put: putObject, exists: objectExists } = s3Bucket(bucketUrl);

const leftRows = () =>
  s.execute(`return [...document.querySelectorAll('.panel[data-side="left"] .row')].map((row) => row.title);`);

before(async () => {
  state = serverState('qv-e2e-s3-');
  execFileSync(servers, ['start', state, port], { stdio: 'inherit' });
  keyringHome = startKeyring();
  putObject(`${folder}/read me.txt`, 'Hello from S3\n');
  putObject(`${folder}/implied/deep.bin`, 'x');

  s = await Session.start();
  const saved = await s.invoke('save_connection', {
    connection: {
      id: 'bucket', name: 'S3', kind: 's3', endpoint: `http://127.0.0.1:${port}/`, bucket: 'testbucket',
      region: 'us-east-1', user: 'S3RVER',
    },
    secret: 'S3RVER',
  });
  assert.deepEqual(saved, { ok: 'bucket' });
  await s.waitFor(`return document.querySelectorAll('.panel[data-side="left"] .row').length > 0`);
  await s.goTo('left', `qv://bucket/${folder}/`);
  await s.focusPanel('left');
});

after(async () => {
  await s?.stop();
  if (state) spawnSync(servers, ['stop', state]);
  rmSync(state, { recursive: true, force: true });
  if (keyringHome) stopKeyring(keyringHome);
});

test('the panel lists the folder on the connection, implied folders included', async () => {
  await s.waitFor(`return document.querySelector('.panel[data-side="left"]').dataset.path === arguments[0];`, [
    `qv://bucket/${folder}/`,
  ]);
  const rows = await leftRows();
  assert.ok(rows.includes('implied'), JSON.stringify(rows));
  assert.ok(rows.includes('read me.txt'), JSON.stringify(rows));
  screenshot('s3-listing.png');
});

test('F3 previews a text object of the connection', async () => {
  type('read');
  await s.waitFor(`return document.querySelector('.panel[data-side="left"] .row.cursor')?.title === 'read me.txt';`);
  await sleep(700);
  keys('F3');
  await s.waitFor(`return document.querySelector('pre.text')?.textContent.length > 0;`);
  const text = await s.execute(`return document.querySelector('pre.text').textContent;`);
  assert.equal(text.trim(), 'Hello from S3');
  screenshot('s3-preview.png');
  keys('Escape');
  await s.waitFor(`return document.querySelector('.mode') === null;`);
});

test('F7 makes a folder marker on the connection', async () => {
  keys('F7');
  await s.waitFor(`return document.querySelector('.modal .title')?.textContent === 'New folder';`);
  type('made remotely');
  keys('Return');
  await s.waitFor(`return document.querySelector('.modal') === null;`);
  await s.waitFor(`return [...document.querySelectorAll('.panel[data-side="left"] .row')].some((r) => r.title === 'made remotely');`);
  assert.ok(objectExists(`${folder}/made remotely/`));
  screenshot('s3-new-folder.png');
});
