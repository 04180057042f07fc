// Item operations from the keyboard in the real window on a temporary folder: new folder,
// rename, delete to the trash and permanently, and marking by pattern.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { Session, keys, screenshot, sleep, type, windowId, xdotool } from './driver.mjs';

let s;
let fx;
let dataHome;

const left = () =>
  s.execute(
    `const p = document.querySelector('.panel[data-side="left"]');
     const titles = (selector) => [...p.querySelectorAll(selector)].map((row) => row.title);
     return { path: p.dataset.path, cursor: titles('.row.cursor')[0] ?? null, selected: titles('.row.selected'), rows: titles('.row') };`,
  );

const dialogTitle = () => s.execute(`return document.querySelector('.modal .title')?.textContent ?? null;`);
const waitForDialog = (title) => s.waitFor(`return document.querySelector('.modal .title')?.textContent === arguments[0];`, [title]);
const waitForNoDialog = () => s.waitFor(`return document.querySelector('.modal') === null;`);
// On a timeout the message names what the window showed instead.
async function waitForFlash(text) {
  try {
    await s.waitFor(`return document.querySelector('footer')?.firstElementChild?.textContent === arguments[0];`, [text]);
  } catch (error) {
    const shown = await s.execute(`return [document.querySelector('footer')?.textContent, document.querySelector('.modal')?.textContent];`);
    throw new Error(`${error.message}; shown: ${JSON.stringify(shown)}`);
  }
}
const waitForRow = (name, present = true) =>
  s.waitFor(
    `const p = document.querySelector('.panel[data-side="left"]');
     return [...p.querySelectorAll('.row')].some((row) => row.title === arguments[0]) === arguments[1];`,
    [name, present],
  );
const clickButton = (text) =>
  s.execute(`const b = [...document.querySelectorAll('.modal button')].find((x) => x.textContent.trim() === arguments[0]); b.click(); return true;`, [text]);

// Puts the cursor on a row by type-ahead, then lets the prefix expire so the next key acts.
async function cursorTo(name) {
  type(name);
  await s.waitFor(`return document.querySelector('.panel[data-side="left"] .row.cursor')?.title === arguments[0];`, [name]);
  await sleep(700);
}

before(async () => {
  fx = mkdtempSync(join(tmpdir(), 'qv-e2e-items-'));
  dataHome = mkdtempSync(join(tmpdir(), 'qv-e2e-data-'));
  mkdirSync(join(fx, 'sub.txt.d'));
  for (const name of ['alpha.txt', 'beta.TXT', 'image.png', 'notes.md', 'trashme.bin', 'zapme.bin']) writeFileSync(join(fx, name), name);
  s = await Session.start({ env: { XDG_DATA_HOME: dataHome } });
  await s.waitFor(`return document.querySelectorAll('.panel[data-side="left"] .row').length > 0`);
  await s.execute(`const f = document.querySelector('.panel[data-side="left"] .pathbar'); f.focus(); f.select();`);
  type(fx);
  keys('Return');
  await s.waitFor(`const p = document.querySelector('.panel[data-side="left"]'); return p.dataset.path === arguments[0] && p.querySelector('.loadingveil') === null;`, [fx]);
  await s.execute(`document.activeElement?.blur();`);
});

after(async () => {
  await s?.stop();
  rmSync(fx, { recursive: true, force: true });
  rmSync(dataHome, { recursive: true, force: true });
});

test('F7 creates a folder and the cursor lands on it', async () => {
  keys('F7');
  await waitForDialog('New folder');
  type('made here');
  keys('Return');
  await waitForNoDialog();
  await s.waitFor(`return document.querySelector('.panel[data-side="left"] .row.cursor')?.title === 'made here';`);
  assert.ok(existsSync(join(fx, 'made here')));
  await waitForFlash('Created made here');
  screenshot('items-new-folder.png');
});

test('Shift+F6 renames the cursor item, its base name selected', async () => {
  await cursorTo('notes.md');
  keys('shift+F6');
  await waitForDialog('Rename "notes.md"');
  const selected = await s.execute(`const f = document.querySelector('.modal input'); return f.value.slice(f.selectionStart, f.selectionEnd);`);
  assert.equal(selected, 'notes');
  type('diary');
  keys('Return');
  await waitForFlash('Renamed to diary.md');
  await waitForRow('diary.md');
  assert.ok(existsSync(join(fx, 'diary.md')));
  assert.ok(!existsSync(join(fx, 'notes.md')));
});

test('F8 asks, then moves the item to the trash', async () => {
  await cursorTo('trashme.bin');
  keys('F8');
  await waitForDialog('Move to Recycle Bin?');
  screenshot('items-trash-confirm.png');
  await clickButton('Move to Recycle Bin');
  await waitForFlash('Moved 1 item to Recycle Bin');
  await waitForRow('trashme.bin', false);
  assert.ok(!existsSync(join(fx, 'trashme.bin')));
  assert.ok(existsSync(join(dataHome, 'Trash', 'files', 'trashme.bin')));
});

test('Escape closes the delete dialog and nothing is deleted', async () => {
  await cursorTo('zapme.bin');
  keys('F8');
  await waitForDialog('Move to Recycle Bin?');
  keys('Escape');
  await waitForNoDialog();
  assert.ok(existsSync(join(fx, 'zapme.bin')));
});

test('Shift+Delete deletes permanently after its own confirmation', async () => {
  keys('shift+Delete');
  await waitForDialog('Delete permanently?');
  await clickButton('Delete permanently');
  await waitForFlash('Deleted 1 item permanently');
  await waitForRow('zapme.bin', false);
  assert.ok(!existsSync(join(fx, 'zapme.bin')));
  assert.ok(!existsSync(join(dataHome, 'Trash', 'files', 'zapme.bin')));
});

test('"+" with *.txt marks only the text files', async () => {
  keys('plus');
  await waitForDialog('Select by pattern');
  type('*.txt');
  keys('Return');
  await waitForNoDialog();
  await s.waitFor(`return document.querySelectorAll('.panel[data-side="left"] .row.selected').length > 0;`);
  const { selected } = await left();
  assert.deepEqual([...selected].sort(), ['alpha.txt', 'beta.TXT']);
  assert.equal(await dialogTitle(), null);
  screenshot('items-pattern.png');
});

test('Ctrl+D and a digit jump to that bookmark', async () => {
  keys('ctrl+d');
  await waitForDialog('Bookmarks');
  // A first start offers Desktop as bookmark 1 and home as bookmark 2.
  keys('2');
  await waitForNoDialog();
  await s.waitFor(`return document.querySelector('.panel[data-side="left"]').dataset.path === arguments[0];`, [s.home]);
});
