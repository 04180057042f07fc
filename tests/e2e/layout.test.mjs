// The window at its smallest size (900 x 500) and a panel dragged narrow: dialogs keep their buttons
// in view without a second scroll bar, the find form's number fields share one row, and a panel's
// columns give way to the name instead of overlapping it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { Session, keys, outputDir, screenshot, sleep, windowId, xdotool } from './driver.mjs';

let s;
const WIDTH = 900;
const HEIGHT = 500;

// A picture of the whole screen, and beside it the window's part of it as a person sees it.
async function shot(name) {
  // The engine paints a while after the page has changed, longer while the program is new.
  await sleep(3000);
  screenshot(name);
  const file = join(outputDir, name);
  execFileSync('convert', [file, '-crop', `${WIDTH}x${HEIGHT}+0+0`, '+repage', file.replace(/\.png$/, '-window.png')]);
}

// Where the dialog's parts are, and whether anything in it needs scrolling.
const dialogLayout = () =>
  s.execute(`const modal = document.querySelector('.modal');
    const scrolls = [modal, ...modal.querySelectorAll('*')].filter((e) => {
      const style = getComputedStyle(e);
      return /auto|scroll/.test(style.overflowY) && e.scrollHeight > e.clientHeight + 1 && !e.closest('.results');
    });
    return {
      viewport: innerHeight,
      modalScrolls: modal.scrollHeight > modal.clientHeight + 1,
      scrollers: scrolls.map((e) => e.className),
      buttons: [...modal.querySelectorAll('button')].filter((b) => !b.closest('.body')).map((b) => {
        const r = b.getBoundingClientRect();
        return { text: b.textContent.trim(), top: r.top, bottom: r.bottom };
      }),
    };`);

let home;

// The window opens at the size it was left at, here the smallest it allows.
before(async () => {
  home = mkdtempSync(join(tmpdir(), 'qv-e2e-layout-'));
  mkdirSync(join(home, 'some folder'));
  writeFileSync(join(home, 'a file with a rather long name.txt'), 'x');
  mkdirSync(join(home, '.config', 'com.halvane.quorvel'), { recursive: true });
  writeFileSync(join(home, '.config', 'com.halvane.quorvel', '.window-state.json'),
    JSON.stringify({ width: WIDTH, height: HEIGHT, maximized: false }));
  s = await Session.start({ home });
  await s.waitFor(`return document.querySelectorAll('.panel .row').length > 1`);
  await s.waitFor(`return innerWidth === arguments[0] && innerHeight === arguments[1]`, [WIDTH, HEIGHT]);
});

after(async () => {
  await s?.stop();
  rmSync(home, { recursive: true, force: true });
});

test('the find dialog fits 900 x 500: its buttons in view, the three number fields on one row', async () => {
  keys('ctrl+f');
  await s.waitFor(`return document.querySelector('.modal .results') !== null`);
  await sleep(300);
  const layout = await dialogLayout();
  assert.equal(layout.modalScrolls, false, 'the dialog box itself scrolls');
  assert.deepEqual(layout.buttons.map((b) => b.text), ['Close', 'Find']);
  for (const button of layout.buttons) assert.ok(button.bottom <= layout.viewport, `${button.text} ends at ${button.bottom}`);
  const numbers = await s.execute(`return [...document.querySelectorAll('.modal .numbers label')].map((l) => {
      const field = l.querySelector('input').getBoundingClientRect();
      return { text: l.textContent.replace(/\\s+/g, ' ').trim(), top: Math.round(field.top), lines: Math.round(l.getBoundingClientRect().height / field.height) };
    });`);
  assert.deepEqual(numbers.map((n) => n.text), ['At least MB', 'At most MB', 'Changed in the last days']);
  assert.equal(new Set(numbers.map((n) => n.top)).size, 1, JSON.stringify(numbers));
  for (const n of numbers) assert.equal(n.lines, 1, `${n.text} wraps`);
  await shot('find-900x500.png');
  keys('Escape');
  await s.waitFor(`return document.querySelector('.modal') === null`);
});

test('the settings dialog fits 900 x 500 with one scroll bar and Done in view', async () => {
  keys('ctrl+comma');
  await s.waitFor(`return document.querySelector('.modal .body') !== null`);
  await sleep(300);
  const layout = await dialogLayout();
  assert.equal(layout.modalScrolls, false, 'the dialog box scrolls around its scrolling body');
  assert.deepEqual(layout.scrollers, [await s.execute(`return document.querySelector('.modal .body').className`)]);
  const done = layout.buttons.find((b) => b.text === 'Done');
  assert.ok(done && done.bottom <= layout.viewport, JSON.stringify(layout.buttons));
  await shot('settings-900x500.png');
  keys('Escape');
  await s.waitFor(`return document.querySelector('.modal') === null`);
});

// Drags the divider with the mouse to a share of the window's width.
async function dragDivider(percent) {
  const at = await s.execute(`const r = document.querySelector('.divider').getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`);
  const id = windowId();
  xdotool('mousemove', '--window', id, String(at.x), String(at.y));
  xdotool('mousedown', '1');
  xdotool('mousemove', '--window', id, String(Math.round((WIDTH * percent) / 100)), String(at.y));
  xdotool('mouseup', '1');
  await sleep(200);
}

// The left panel's header and its ".." row: which columns show, where, and whether text is cut.
const leftColumns = () =>
  s.execute(`const p = document.querySelector('.panel[data-side="left"]');
    const cells = (parent) => [...parent.children].map((c) => {
      const r = c.getBoundingClientRect();
      return { name: c.className.split(' ').find((n) => ['name', 'ext', 'size', 'date'].includes(n)), left: r.left, right: r.right,
        cut: c.scrollWidth > c.clientWidth, text: c.textContent };
    });
    const up = [...p.querySelectorAll('.row')].find((r) => r.title === '..');
    const row = p.querySelector('.pathrow');
    return { width: p.clientWidth, header: cells(p.querySelector('.header')), up: up ? cells(up) : null,
      pathField: p.querySelector('.pathbar').getBoundingClientRect().width,
      pathRowFits: [...row.children].every((c) => c.getBoundingClientRect().right <= row.getBoundingClientRect().right + 0.5) };`);

test('a narrowed panel drops the date, then the size, then the extension, and never cuts ".." or a header', async () => {
  const seen = [];
  for (const percent of [20, 30, 40, 50]) {
    await dragDivider(percent);
    const { width, header, up, pathField, pathRowFits } = await leftColumns();
    assert.ok(pathRowFits, `${width}: the path row's buttons are cut`);
    assert.ok(pathField >= 60, `${width}: the path field keeps ${pathField} px`);
    const names = header.map((c) => c.name);
    seen.push(names.join(' '));
    assert.equal(names[0], 'name');
    assert.deepEqual(names, ['name', 'ext', 'size', 'date'].slice(0, names.length), `${width}: ${names}`);
    for (let i = 1; i < header.length; i++) assert.ok(header[i].left >= header[i - 1].right - 0.5, `${width}: headers overlap`);
    for (const cell of header) assert.equal(cell.cut, false, `${width}: header ${cell.text} is cut`);
    assert.ok(up, 'the up row shows');
    assert.deepEqual(up.map((c) => c.name), names, `${width}: the rows and the header differ`);
    assert.equal(up[0].text, '..');
    assert.equal(up[0].cut, false, `${width}: ".." is cut`);
    assert.ok(up[0].right - up[0].left >= 100, `${width}: the name keeps ${up[0].right - up[0].left} px`);
    if (percent === 20) await shot('panel-20-percent.png');
  }
  // From the narrowest upward the columns come back in order.
  assert.deepEqual(seen, [...seen].sort((a, b) => a.length - b.length));
  assert.notEqual(seen[0], seen.at(-1));
});
