// Steps that every remote panel test takes in the left panel: opening it on a connection, the rows, F3
// on a file, F7 for a folder, F8 for a permanent delete; and the servers' side of the fixtures: a home
// that knows the SSH test server, objects in a bucket.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { keys, sleep, type } from './driver.mjs';

export const leftRows = (s) =>
  s.execute(`return [...document.querySelectorAll('.panel[data-side="left"] .row')].map((row) => row.title);`);

// Saves the connection with its secret, then opens `path` on it in the left panel and makes that panel
// the one the keys act on.
export async function openOnConnection(s, connection, secret, path) {
  assert.deepEqual(await s.invoke('save_connection', { connection, secret }), { ok: connection.id });
  await s.waitFor(`return document.querySelectorAll('.panel[data-side="left"] .row').length > 0`);
  await s.goTo('left', path);
  await s.focusPanel('left');
}

// Puts the cursor on a row by typing the start of its name, then lets the prefix expire so the next
// key acts.
async function leftCursorTo(s, start, name) {
  type(start);
  await s.waitFor(`return document.querySelector('.panel[data-side="left"] .row.cursor')?.title === arguments[0];`, [
    name,
  ]);
  await sleep(700);
}

// Types the start of the file's name, opens it with F3 and answers the text shown, viewer closed again.
export async function previewText(s, start, name) {
  await leftCursorTo(s, start, name);
  keys('F3');
  await s.waitFor(`return document.querySelector('pre.text')?.textContent.length > 0;`);
  const text = await s.execute(`return document.querySelector('pre.text').textContent;`);
  keys('Escape');
  await s.waitFor(`return document.querySelector('.mode') === null;`);
  return text;
}

// Makes a folder with F7 and waits for its row.
export async function makeFolder(s, name) {
  keys('F7');
  await s.waitFor(`return document.querySelector('.modal .title')?.textContent === 'New folder';`);
  type(name);
  keys('Return');
  await s.waitFor(`return document.querySelector('.modal') === null;`);
  await s.waitFor(
    `return [...document.querySelectorAll('.panel[data-side="left"] .row')].some((r) => r.title === arguments[0]);`,
    [name],
  );
}

// Deletes the row that the start of its name picks with F8 (always permanent on a connection) and
// waits for the row to go; answers the message the status line showed.
export async function deletePermanently(s, start, name) {
  await leftCursorTo(s, start, name);
  keys('F8');
  await s.waitFor(`return document.querySelector('.modal .title')?.textContent === 'Delete permanently?';`);
  await s.execute(
    `[...document.querySelectorAll('.modal button')].find((b) => b.textContent.trim() === 'Delete permanently').click();`,
  );
  // A refused delete keeps the dialog open with the reason: that text is the failure shown.
  const outcome = await s.waitFor(
    `const m = document.querySelector('.modal');
     return m === null ? 'closed' : m.querySelector('.title')?.textContent.startsWith("Couldn't") && m.textContent;`,
  );
  if (outcome !== 'closed') throw new Error(`the delete failed: ${outcome}`);
  await s.waitFor(
    `return ![...document.querySelectorAll('.panel[data-side="left"] .row')].some((r) => r.title === arguments[0]);`,
    [name],
  );
  return s.execute(`return document.querySelector('footer')?.firstElementChild?.textContent ?? '';`);
}

// Types the start of a name into the focused panel and waits until the cursor rests on it.
export async function cursorTo(s, name) {
  type(name);
  await s.waitFor(`return document.querySelector('.panel.focused .row.cursor')?.title === arguments[0];`, [name]);
  await sleep(700);
}

// A home folder whose known_hosts holds the key of the SSH test server started in `state`
// (tests/servers/with_sshd.sh), with the login key without a passphrase as ~/.ssh/id_test.
export function sshHome(state) {
  const home = mkdtempSync(join(tmpdir(), 'qv-e2e-home-'));
  mkdirSync(join(home, '.ssh'));
  copyFileSync(join(state, 'known_hosts_scanned'), join(home, '.ssh', 'known_hosts'));
  copyFileSync(join(state, 'user_key'), join(home, '.ssh', 'id_test'));
  return home;
}

// A fresh folder `name` in the home of the SSH test server's user (server started in `state`),
// holding `files` (name -> text) and owned by that user; answers its path.
export function sshFolder(state, name, files) {
  const fixture = (what) => readFileSync(join(state, what), 'utf8').trim();
  const folder = join(fixture('home'), name);
  rmSync(folder, { recursive: true, force: true });
  mkdirSync(folder);
  for (const [file, text] of Object.entries(files)) writeFileSync(join(folder, file), text);
  execFileSync('chown', ['-R', `${fixture('user')}:`, folder]);
  return folder;
}

// Objects of an s3rver bucket through plain curl: s3rver checks no signature.
export function s3Bucket(bucketUrl) {
  const url = (key) => `${bucketUrl}/${encodeURIComponent(key).replaceAll('%2F', '/')}`;
  const unsigned = ['-H', 'x-amz-content-sha256: UNSIGNED-PAYLOAD'];
  return {
    put: (key, body) => execFileSync('curl', ['-sf', '-X', 'PUT', ...unsigned, '--data-binary', body, url(key)]),
    exists: (key) => spawnSync('curl', ['-sf', '-I', ...unsigned, url(key)]).status === 0,
  };
}
