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
// The same look on screen, two different files on disk: a real U+FFFD beside the text the page
// receives for a name that holds the byte 0xFF ("bad\uF7FF.txt"). The page must draw both alike
// and send back each text exactly as it came.
const RAW = Buffer.from('bad\uF7FF.txt', 'utf8');
const REAL = Buffer.from(SHOWN, 'utf8');
const CONTENT = new Map([
  [RAW.toString('hex'), 'the file whose name holds an odd byte'],
  [REAL.toString('hex'), 'the file named with a real replacement character'],
]);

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
  for (const name of [RAW, REAL]) writeFileSync(Buffer.concat([Buffer.from(`${fx}/`), name]), CONTENT.get(name.toString('hex')));
  s = await Session.start();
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
  assert.deepEqual(seen.map(({ text }) => text).sort(), [...CONTENT.values()].sort());
});

test('a rename that keeps the odd character renames that file and leaves its twin alone', async () => {
  await s.focusPanel('left');
  keys('Home', 'Down');
  await sleep(100);
  if ((await viewCursor()).text !== CONTENT.get(RAW.toString('hex'))) keys('Down');
  await sleep(100);
  keys('shift+F6');
  await s.waitFor(`return document.querySelector('.modal input') !== null;`);
  // The field starts with the name exactly as it travels, and only its ending is typed over.
  await s.execute(`const f = document.querySelector('.modal input'); f.setSelectionRange(f.value.length - 3, f.value.length);`);
  type('log');
  keys('Return');
  await s.waitFor(`return [...document.querySelectorAll('.panel[data-side="left"] .row')].some((row) => row.title.endsWith('.log'));`);
  const onDisk = readdirSync(fx, { encoding: 'buffer' }).map((name) => name.toString('hex'));
  const renamed = Buffer.concat([RAW.subarray(0, -3), Buffer.from('log')]).toString('hex');
  assert.deepEqual(onDisk.sort(), [renamed, REAL.toString('hex')].sort());
});
