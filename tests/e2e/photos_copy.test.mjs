// F5 and F6 on "photos://" in the real window: the chosen items are queued for a local folder, the
// browser extension (played here over the bridge) downloads them, and the rescue files them there.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { Session, keys, root, screenshot, sleep, type } from './driver.mjs';

const PHOTO = readFileSync(join(root, 'tests/rescue/fixtures/photo.jpg'));
const BEACH = 'AF1QipBeach0000000001';
const CAT = 'AF1QipCat000000000002';
const LOCAL_ONLY = 'Photos items can only be filed to a local folder for now; point the other panel at a disk';

let s;
let home;
let dest;

const waitForFlash = (text) =>
  s.waitFor(`return document.querySelector('.flash')?.textContent.trim() === arguments[0];`, [text], 10000);
const photoRows = () =>
  s.execute(`return [...document.querySelectorAll('.panel[data-side="left"] .row')].map((r) => [r.title, r.querySelector('.ext')?.textContent ?? null]);`);

async function items() {
  const answer = await s.invoke('rescue_items');
  assert.ok(answer.ok, JSON.stringify(answer));
  return Object.fromEntries(answer.ok.map((item) => [item.media_key, item]));
}

async function cursorTo(name) {
  type(name);
  await s.waitFor(`return document.querySelector('.panel.focused .row.cursor')?.title === arguments[0];`, [name]);
  await sleep(700); // type-ahead forgets what was typed, so the next keys are keys again
}

// F5 or F6 on the entry, the dialog's destination replaced by `typed` when given, then OK.
async function transfer(key, name, typed) {
  await cursorTo(name);
  keys(key);
  await s.waitFor(`return document.activeElement === document.querySelector('.modal input');`);
  const note = await s.execute(`return document.querySelector('.modal').textContent;`);
  assert.match(note, /Google does not offer a direct API to download or delete photos/);
  if (typed !== undefined) type(typed); // the field's whole text is selected: typing replaces it
  keys('Return');
  await s.waitFor(`return document.querySelector('.modal') === null;`);
}

before(async () => {
  home = mkdtempSync(join(tmpdir(), 'qv-e2e-photos-'));
  const config = join(home, '.config', 'com.halvane.quorvel');
  mkdirSync(config, { recursive: true });
  mkdirSync(join(home, 'Downloads'));
  dest = join(home, 'Pictures');
  mkdirSync(dest);
  writeFileSync(
    join(config, 'photos-rescue.json'),
    JSON.stringify([
      { media_key: CAT, label: 'cat.jpg', size_bytes: 1000, state: 'pending' },
      { media_key: BEACH, label: 'beach.jpg', size_bytes: PHOTO.length, state: 'pending' },
    ]),
  );
  writeFileSync(join(config, 'bridge-token.json'), JSON.stringify({ autostart: false, port: 0 }));
  s = await Session.start({ home });
  await s.waitFor(`return document.querySelectorAll('.panel[data-side="right"] .row').length > 0`);
  await s.goTo('right', dest);
  await s.goTo('left', 'photos://');
  await s.focusPanel('left');
});

after(async () => {
  await s?.stop();
  rmSync(home, { recursive: true, force: true });
});

test('the photos folder lists the items largest first, with no status yet', async () => {
  assert.deepEqual(await photoRows(), [
    ['beach.jpg', ''],
    ['cat.jpg', ''],
  ]);
});

test('a folder on a connection is refused and nothing is queued', async () => {
  await transfer('F5', 'beach.jpg', 'qv://nas/photos');
  await waitForFlash(LOCAL_ONLY);
  assert.equal((await items())[BEACH].state, 'pending');
});

test('F5 queues the item into the other panel, and its download is filed there', async () => {
  await transfer('F5', 'beach.jpg');
  await waitForFlash(`Queued 1 to copy into ${dest}.`);
  const queued = (await items())[BEACH];
  assert.deepEqual([queued.state, queued.dest_dir, queued.delete_after], ['queued', dest, false]);
  await s.waitFor(`return document.querySelector('.panel[data-side="left"] .row[title="beach.jpg"] .ext')?.textContent === 'queued';`);
  screenshot('photos-queued.png');

  // The extension: the bridge's token from the page, the queue, one download, its report.
  const started = await s.invoke('rescue_bridge_start');
  assert.ok(started.ok?.running, JSON.stringify(started));
  const { port, token } = started.ok;
  assert.equal(token, JSON.parse(readFileSync(join(home, '.config', 'com.halvane.quorvel', 'bridge-token.json'), 'utf8')).token);
  const headers = { 'x-qv-token': token, 'content-type': 'application/json' };
  const queue = await (await fetch(`http://127.0.0.1:${port}/queue`, { headers })).json();
  assert.deepEqual(queue.items.map((item) => item.media_key), [BEACH]);
  const download = join(home, 'Downloads', 'IMG_0001.jpg');
  writeFileSync(download, PHOTO);
  const reported = await fetch(`http://127.0.0.1:${port}/downloaded`, {
    method: 'POST',
    headers,
    body: JSON.stringify({ media_key: BEACH, local_path: download, bytes: PHOTO.length }),
  });
  assert.deepEqual(await reported.json(), { detail: '', state: 'verified', verdict: 'ok' });

  const filed = join(dest, 'IMG_0001.jpg');
  for (let i = 0; i < 100 && !existsSync(filed); i++) await sleep(100);
  assert.deepEqual(readFileSync(filed), PHOTO);
  assert.equal(existsSync(download), false);
  // The photos folder is read again on its own clock and names the item by its file now.
  await s.waitFor(
    `return document.querySelector('.panel[data-side="left"] .row[title="IMG_0001.jpg"] .ext')?.textContent === 'saved';`,
    [],
    15000,
  );
});

test('F6 into a folder typed in the dialog makes the folder at once', async () => {
  const typed = join(dest, 'new album');
  await transfer('F6', 'cat.jpg', typed);
  await waitForFlash('Queued 1 to move. Each original goes only after its copy verifies here.');
  assert.ok(statSync(typed).isDirectory());
  assert.deepEqual(readdirSync(typed), []);
  const queued = (await items())[CAT];
  assert.deepEqual([queued.state, queued.dest_dir, queued.delete_after], ['queued', typed, true]);
});
