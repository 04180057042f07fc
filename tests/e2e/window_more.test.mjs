// More of the main window in the real program: the viewer on a PDF, a move with F6, a large copy
// cancelled from its job dialog, and a zip member viewed and copied out.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, existsSync, ftruncateSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { onePagePdf } from './pdf.mjs';
import { Session, keys, screenshot, sleep, type, windowId, xdotool } from './driver.mjs';

let s;
let fx;
let src;
let dst;

const waitForPath = (side, path, timeoutMs = 10000) =>
  s.waitFor(
    `const p = document.querySelector('.panel[data-side="' + arguments[0] + '"]');
     return p.dataset.path === arguments[1] && p.querySelector('.loadingveil') === null;`,
    [side, path],
    timeoutMs,
  );

async function goTo(side, path) {
  await s.execute(`const f = document.querySelector('.panel[data-side="' + arguments[0] + '"] .pathbar'); f.focus(); f.select();`, [side]);
  type(path);
  keys('Return');
  await waitForPath(side, path);
  await s.execute(`document.activeElement?.blur();`);
}

async function cursorTo(name) {
  type(name);
  await s.waitFor(`return document.querySelector('.panel.focused .row.cursor')?.title === arguments[0];`, [name]);
  await sleep(700);
}

const activeMode = () => s.execute(`return document.querySelector('.mode.active')?.textContent.trim() ?? null;`);
const modalTitle = () => s.execute(`return document.querySelector('.modal .title')?.textContent.trim() ?? null;`);

async function waitForDisk(check) {
  for (let i = 0; i < 400 && !check(); i++) await sleep(50);
  return check();
}

before(async () => {
  fx = mkdtempSync(join(tmpdir(), 'qv-e2e-window-more-'));
  src = join(fx, 'src');
  dst = join(fx, 'dst');
  mkdirSync(src, { recursive: true });
  mkdirSync(dst, { recursive: true });
  writeFileSync(join(src, 'doc.pdf'), onePagePdf(), 'latin1');
  writeFileSync(join(src, 'moveme.txt'), 'moving along\n');
  const big = openSync(join(src, 'big.bin'), 'w');
  ftruncateSync(big, 8 * 1024 ** 3);
  closeSync(big);
  execFileSync('/usr/bin/python3', [
    '-c',
    'import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], "w") as z: z.writestr("inner/readme.txt", "inside the zip\\n")',
    join(src, 'a.zip'),
  ]);
  s = await Session.start();
  await s.waitFor(`return document.querySelectorAll('.panel[data-side="right"] .row').length > 0`);
  await goTo('right', dst);
  await goTo('left', src);
  await s.execute(`document.querySelector('.panel[data-side="left"]').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));`);
  await s.waitFor(`return document.querySelector('.panel[data-side="left"]').classList.contains('focused');`);
});

after(async () => {
  await s?.stop();
  rmSync(fx, { recursive: true, force: true });
});

test('F3 on a PDF shows the viewer in 6 PDF with the file in a frame', async () => {
  await cursorTo('doc.pdf');
  keys('F3');
  await s.waitFor(`return document.querySelector('.mode.active') !== null;`);
  assert.equal(await activeMode(), '6 PDF');
  // The engine draws a PDF with its own built-in reader and sends no load event up to this page,
  // so the picture is taken a moment after the frame has its address.
  await s.waitFor(`return document.querySelector('iframe.document')?.getAttribute('src') ?? false;`);
  const src = await s.execute(`return document.querySelector('iframe.document').getAttribute('src');`);
  assert.match(src, /^asset:\/\//);
  assert.ok(src.endsWith('doc.pdf'), src);
  await sleep(2000);
  screenshot('viewer-pdf.png');
  keys('Escape');
  await s.waitFor(`return document.querySelector('.mode') === null;`);
});

// A click inside the PDF takes the focus into its frame; the viewer's keys must act all the same.
async function clickIntoDocument() {
  await s.waitFor(`return document.querySelector('iframe.document')?.getAttribute('src') ?? false;`);
  await sleep(1500);
  const at = await s.execute(`const r = document.querySelector('iframe.document').getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 3) };`);
  const id = windowId();
  xdotool('mousemove', '--window', id, String(at.x), String(at.y));
  xdotool('click', '1');
  await s.waitFor(`return document.activeElement?.tagName === 'IFRAME';`);
}

test('after a click inside the PDF the viewer still takes 2, 6, Escape and q, and the panel its keys after', async () => {
  await cursorTo('doc.pdf');
  keys('F3');
  await clickIntoDocument();
  keys('2');
  await s.waitFor(`return document.querySelector('.mode.active')?.textContent.trim() === '2 Hex';`);
  keys('6');
  await clickIntoDocument();
  keys('Escape');
  await s.waitFor(`return document.querySelector('.viewer') === null;`);
  keys('F3');
  await clickIntoDocument();
  keys('q');
  await s.waitFor(`return document.querySelector('.viewer') === null;`);
  // The window gave the keys back: they reach the panel, not the viewer that is gone.
  const before = await s.execute(`return document.querySelector('.panel.focused .row.cursor')?.title;`);
  keys('Home');
  await s.waitFor(`const row = document.querySelector('.panel.focused .row.cursor'); return row && row.title !== arguments[0];`, [before]);
  // A key still claimed would reach the page only as an event and type nothing into a field.
  await s.execute(`const f = document.querySelector('.panel.focused .pathbar'); f.focus(); f.select();`);
  type('q1=0');
  await s.waitFor(`return document.activeElement.value === 'q1=0';`);
  keys('Escape');
  await s.execute(`document.activeElement?.blur();`);
});

test('F6 moves the file under the cursor to the other panel', async () => {
  await cursorTo('moveme.txt');
  keys('F6');
  await s.waitFor(`return document.querySelector('.modal input') !== null;`);
  assert.equal(await modalTitle(), 'Move "moveme.txt" to:');
  keys('Return');
  const moved = await waitForDisk(() => existsSync(join(dst, 'moveme.txt')) && !existsSync(join(src, 'moveme.txt')));
  assert.ok(moved, 'the file is in the destination and gone from the source');
  assert.equal(readFileSync(join(dst, 'moveme.txt'), 'utf8'), 'moving along\n');
  await s.waitFor(`return [...document.querySelectorAll('.panel[data-side="right"] .row')].some((r) => r.title === 'moveme.txt');`);
  await s.waitFor(`return ![...document.querySelectorAll('.panel[data-side="left"] .row')].some((r) => r.title === 'moveme.txt');`);
});

test('Cancel in the job dialog stops a large copy and leaves nothing behind', async () => {
  const before = readdirSync(dst).sort();
  await cursorTo('big.bin');
  keys('F5');
  await s.waitFor(`return document.querySelector('.modal input') !== null;`);
  keys('Return');
  await s.waitFor(
    `return [...document.querySelectorAll('.modal')].some((m) => m.querySelector('.title')?.textContent.trim() === 'Copy 1 file' && m.querySelector('button.danger'));`,
    [],
    20000,
  );
  await s.execute(
    `[...document.querySelectorAll('.modal')].find((m) => m.querySelector('.title')?.textContent.trim() === 'Copy 1 file').querySelector('button.danger').click();`,
  );
  await s.waitFor(`return document.querySelector('.modal') === null;`, [], 20000);
  await s.waitFor(`return document.querySelector('.flash')?.textContent.trim() === 'Copy 1 file cancelled';`, [], 20000);
  assert.deepEqual(readdirSync(dst).sort(), before);
  assert.equal(statSync(join(src, 'big.bin')).size, 8 * 1024 ** 3);
});

test('a zip member is viewed with F3 and copied out with F5', async () => {
  const zip = join(src, 'a.zip');
  await cursorTo('a.zip');
  keys('Return');
  await waitForPath('left', `${zip}!`);
  await cursorTo('inner');
  keys('Return');
  await waitForPath('left', `${zip}!/inner`);
  await cursorTo('readme.txt');
  keys('F3');
  await s.waitFor(`return document.querySelector('.mode.active') !== null;`);
  assert.equal(await activeMode(), '1 Text');
  await s.waitFor(`return document.querySelector('pre.text')?.textContent === arguments[0];`, ['inside the zip\n'], 20000);
  keys('Escape');
  await s.waitFor(`return document.querySelector('.mode') === null;`);
  keys('F5');
  await s.waitFor(`return document.querySelector('.modal input') !== null;`);
  assert.equal(await modalTitle(), 'Copy "readme.txt" to:');
  keys('Return');
  const out = join(dst, 'readme.txt');
  assert.ok(await waitForDisk(() => existsSync(out) && readFileSync(out, 'utf8') === 'inside the zip\n'), 'the member is copied out');
  await s.waitFor(`return [...document.querySelectorAll('.panel[data-side="right"] .row')].some((r) => r.title === 'readme.txt');`);
});
