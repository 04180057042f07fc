// File names whose bytes are not UTF-8, in the real window on a real folder: shown readably, and
// every command the page sends for such a row reaches that very file, never its look-alike.
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { Session, keys, screenshot, sleep, type } from './driver.mjs';

let s;
let fx;

const SHOWN = 'bad\uFFFD.txt';
// The text the page receives for a name that holds the byte 0xFF.
const ODD_TEXT = 'bad\uF7FF.txt';
const REAL = Buffer.from(SHOWN, 'utf8');
const RAW_BYTE = Buffer.from('bad\xff.txt', 'latin1');
// Set in `before`: the name on disk of the file that reaches the page as ODD_TEXT.
let odd;
const content = (name) => (name.equals(REAL) ? 'the file named with a real replacement character' : 'the file whose name holds an odd byte');

const rows = () =>
  s.execute(`return [...document.querySelectorAll('.panel[data-side="left"] .row')].slice(1).map((row) => ({
      title: row.title,
      shown: row.querySelector('.name').textContent + '.' + row.querySelector('.ext').textContent,
    }));`);

// What F3 shows for the row at the cursor, and the viewer's title.
async function viewCursor() {
  keys('F3');
  await s.waitFor(`return document.querySelector('pre.text')?.textContent.length > 0;`);
  const seen = await s.execute(
    `return { text: document.querySelector('pre.text').textContent, title: document.querySelector('header .name').textContent };`,
  );
  keys('Escape');
  await s.waitFor(`return document.querySelector('.mode') === null;`);
  return seen;
}

before(async () => {
  fx = mkdtempSync(join(tmpdir(), 'qv-e2e-names-'));
  s = await Session.start();
  // The same look on screen, two different files on disk: a real U+FFFD beside the byte 0xFF. A
  // listing that cannot carry that byte yet delivers a name made of ODD_TEXT itself as ODD_TEXT;
  // the page must then still draw both alike and send back each text exactly as it came.
  const inFx = (name) => Buffer.concat([Buffer.from(`${fx}/`), name]);
  writeFileSync(inFx(RAW_BYTE), '');
  const { ok: listing } = await s.invoke('list_dir', { path: fx });
  rmSync(inFx(RAW_BYTE));
  odd = listing.entries.some((entry) => entry.name === ODD_TEXT) ? RAW_BYTE : Buffer.from(ODD_TEXT, 'utf8');
  for (const name of [odd, REAL]) writeFileSync(inFx(name), content(name));
  await s.waitFor(`return document.querySelectorAll('.panel[data-side="right"] .row').length > 0`);
  await s.goTo('left', fx);
  await s.focusPanel('left');
});

after(async () => {
  await s?.stop();
  rmSync(fx, { recursive: true, force: true });
});

test('two names that look alike show as two rows, and each row views its own file', async () => {
  assert.deepEqual(await rows(), [
    { title: SHOWN, shown: SHOWN },
    { title: SHOWN, shown: SHOWN },
  ]);
  screenshot('names-twins.png');
  const seen = [];
  for (let i = 0; i < 2; i++) {
    keys('Down');
    await sleep(100);
    seen.push(await viewCursor());
  }
  assert.deepEqual(
    seen.map(({ title }) => title),
    [SHOWN, SHOWN],
  );
  assert.deepEqual(seen.map(({ text }) => text).sort(), [content(odd), content(REAL)].sort());
});

test('a rename that keeps the odd character renames that file and leaves its twin alone', async () => {
  await s.focusPanel('left');
  keys('Home', 'Down');
  await sleep(100);
  if ((await viewCursor()).text !== content(odd)) keys('Down');
  await sleep(100);
  keys('shift+F6');
  await s.waitFor(`return document.querySelector('.modal input') !== null;`);
  // The field starts with the name exactly as it travels, and only its ending is typed over.
  await s.execute(`const f = document.querySelector('.modal input'); f.setSelectionRange(f.value.length - 3, f.value.length);`);
  type('log');
  keys('Return');
  await s.waitFor(`return [...document.querySelectorAll('.panel[data-side="left"] .row')].some((row) => row.title.endsWith('.log'));`);
  const onDisk = readdirSync(fx, { encoding: 'buffer' }).map((name) => name.toString('hex'));
  const renamed = Buffer.concat([odd.subarray(0, -3), Buffer.from('log')]).toString('hex');
  assert.deepEqual(onDisk.sort(), [renamed, REAL.toString('hex')].sort());
});
