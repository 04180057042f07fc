// The two file panels in the real window on real temporary folders: walking in and out, type-ahead,
// marking and sizing, switching panels, overtaken loads, a 100,000-entry folder, and restored folders.
import assert from 'node:assert/strict';
import { closeSync, mkdirSync, mkdtempSync, openSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { after, before, test } from 'node:test';
import { Session, keys, screenshot, sleep, type, windowId, xdotool } from './driver.mjs';

const BIG = 100_000;

let s;
let fx;

// What a panel shows: its folder, its cursor row, its marked rows and the status line.
function panel(side) {
  return s.execute(
    `const p = document.querySelector('.panel[data-side="' + arguments[0] + '"]');
     const titles = (selector) => [...p.querySelectorAll(selector)].map((row) => row.title);
     return {
       path: p.dataset.path,
       focused: p.classList.contains('focused'),
       cursor: titles('.row.cursor')[0] ?? null,
       selected: titles('.row.selected'),
       veil: p.querySelector('.loadingveil') !== null,
       status: document.querySelector('footer').firstElementChild?.textContent ?? '',
     };`,
    [side],
  );
}

const waitForPath = (side, path, timeoutMs = 20000) =>
  s.waitFor(
    `const p = document.querySelector('.panel[data-side="' + arguments[0] + '"]');
     return p?.dataset.path === arguments[1] && p.querySelector('.loadingveil') === null;`,
    [side, path],
    timeoutMs,
  );

// Keys are handled after xdotool returns: wait for the cursor row instead of reading it at once.
const waitForCursor = (side, name, timeoutMs = 10000) =>
  s.waitFor(
    `const p = document.querySelector('.panel[data-side="' + arguments[0] + '"]');
     return p?.querySelector('.row.cursor')?.title === arguments[1];`,
    [side, name],
    timeoutMs,
  );

// Types a folder into a panel's path field and presses Enter, as a person would.
async function goTo(side, path) {
  await s.execute(`const f = document.querySelector('.panel[data-side="' + arguments[0] + '"] .pathbar'); f.focus(); f.select();`, [side]);
  type(path);
  keys('Return');
  await waitForPath(side, path);
}

// The type-ahead prefix lives 600 ms; waiting longer starts the next search afresh.
const prefixGone = () => sleep(700);

before(async () => {
  fx = mkdtempSync(join(tmpdir(), 'qv-e2e-panels-'));
  for (const name of ['alpha', 'beta', 'gamma', 'big']) mkdirSync(join(fx, name));
  writeFileSync(join(fx, 'alpha', 'inner.bin'), Buffer.alloc(1000));
  for (const name of ['apple.txt', 'banana.txt', 'blueberry.txt', 'cherry.txt']) writeFileSync(join(fx, name), name);
  for (let i = 0; i < BIG; i++) closeSync(openSync(join(fx, 'big', `f${String(i).padStart(6, '0')}`), 'w'));
  s = await Session.start();
  await s.waitFor(`return [...document.querySelectorAll('.panel')].filter((p) => p.dataset.path === arguments[0]).length === 2`, [s.home]);
});

after(async () => {
  await s?.stop();
  rmSync(fx, { recursive: true, force: true });
});

test('the page wears its style sheet: panels side by side', async () => {
  const layout = await s.execute(`
    const [left, right] = [...document.querySelectorAll('.panel')].map((p) => p.getBoundingClientRect());
    return { panes: getComputedStyle(document.querySelector('.panes')).display, sideBySide: left.right < right.left, sameTop: left.top === right.top };`);
  assert.deepEqual(layout, { panes: 'flex', sideBySide: true, sameTop: true });
});

test('Enter into a folder and Backspace out keep the cursor on that folder', async () => {
  await goTo('left', fx);
  keys('Down', 'Down');
  await waitForCursor('left', 'beta');
  keys('Return');
  await waitForPath('left', join(fx, 'beta'));
  assert.equal((await panel('left')).cursor, '..');
  keys('BackSpace');
  await waitForPath('left', fx);
  await waitForCursor('left', 'beta');
});

test('type-ahead puts the cursor on the first name that begins with the typed letters', async () => {
  await prefixGone();
  type('bl');
  assert.equal((await panel('left')).cursor, 'blueberry.txt');
  await prefixGone();
  type('c');
  assert.equal((await panel('left')).cursor, 'cherry.txt');
});

test('Space marks a folder and measures it', async () => {
  await prefixGone();
  type('al');
  keys('space');
  await s.waitFor(`return [...document.querySelectorAll('.panel[data-side="left"] .row.selected .size')].map((c) => c.textContent).join() === '1.0 KB'`);
  const state = await panel('left');
  assert.deepEqual({ cursor: state.cursor, selected: state.selected, status: state.status }, {
    cursor: 'alpha',
    selected: ['alpha'],
    status: '1 selected · 1.0 KB',
  });
});

test('Tab makes the other panel active, and back', async () => {
  keys('Tab');
  const right = await panel('right');
  const left = await panel('left');
  keys('Tab');
  assert.deepEqual([left.focused, right.focused, right.cursor, left.cursor], [false, true, '..', null]);
  assert.equal((await panel('left')).focused, true);
});

test('an answer overtaken by a later load is dropped', async () => {
  // The big folder takes a while to list; Backspace right after Enter asks for the parent
  // folder, whose quick answer comes first. The big folder's late answer must change nothing.
  await prefixGone();
  type('bi');
  assert.equal((await panel('left')).cursor, 'big');
  const started = Date.now();
  keys('Return', 'BackSpace');
  await waitForPath('left', dirname(fx));
  const listed = await s.executeAsync(
    `let answer = await window.webkit.messageHandlers.invoke.postMessage({ cmd: 'list_dir', args: { path: args[0] } });
     if (typeof answer.$qvJson === 'string') answer = JSON.parse(answer.$qvJson);
     return answer.entries.length;`,
    [join(fx, 'big')],
  );
  assert.equal(listed, BIG);
  // By now the big folder's own answer to the panel has come back too.
  await sleep(Math.max(1000, 2 * (Date.now() - started)));
  const state = await panel('left');
  assert.deepEqual({ path: state.path, cursor: state.cursor, veil: state.veil }, {
    path: dirname(fx),
    cursor: basename(fx),
    veil: false,
  });
});

test('a folder of 100,000 entries opens and End reaches its last row', async () => {
  await goTo('right', join(fx, 'big'));
  keys('Tab');
  keys('End');
  await s.waitFor(`return document.querySelector('.panel[data-side="right"] .row.cursor')?.title === 'f099999'`);
  const shown = await s.execute(`
    const list = document.querySelector('.panel[data-side="right"] .vl').getBoundingClientRect();
    const row = document.querySelector('.panel[data-side="right"] .row.cursor').getBoundingClientRect();
    return { inView: row.top >= list.top && row.bottom <= list.bottom,
      visible: Math.ceil(list.height / row.height),
      drawn: document.querySelectorAll('.panel[data-side="right"] .row').length };`);
  assert.equal(shown.inView, true);
  // However many entries, the page draws only the rows in view and 20 more.
  assert.ok(shown.drawn <= shown.visible + 20 + 1, `${shown.drawn} rows drawn for ${shown.visible} visible`);
  assert.equal((await panel('right')).status, '100000 items · 0 B');
  keys('Tab');
});

test('both panels on screen', async () => {
  await goTo('left', fx);
  keys('Down', 'Down', 'space');
  await s.waitFor(`return document.querySelectorAll('.panel[data-side="left"] .row.selected').length === 1`);
  await sleep(1000);
  screenshot('panels.png');
});

// NOTE: a web view driven through WebDriver keeps its local storage in memory only (the engine does
// so for every view controlled by automation), so a restart of the program cannot be shown here.
// Reloading the page runs the whole start-up again from the stored folders.
test('the folders of both panels are stored and come back when the page starts again', async () => {
  await goTo('right', join(fx, 'gamma'));
  const stored = await s.execute(`return JSON.parse(localStorage.getItem('qv-session-paths'))`);
  assert.deepEqual(stored, { left: fx, right: join(fx, 'gamma') });
  await s.execute(`location.reload()`);
  await waitForPath('left', fx);
  await waitForPath('right', join(fx, 'gamma'));
  await sleep(1000);
  screenshot('panels-restarted.png');
});
