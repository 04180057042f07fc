// The path field and the status line in a narrow window, with real keys: a long path keeps the
// folder a person is in visible, "~" in the field stands for the home folder, and a long error
// message is shown whole.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { Session, keys, outputDir, screenshot, sleep, type, windowId, xdotool } from './driver.mjs';

const WIDTH = 900;
const HEIGHT = 500;

let s;
let home;
const deep = ['Projects', 'quarterly planning documents', 'second half of the year', 'report'];

before(async () => {
  home = mkdtempSync(join(tmpdir(), 'qv-e2e-pathbar-'));
  mkdirSync(join(home, ...deep), { recursive: true });
  writeFileSync(join(home, ...deep, 'summary.txt'), 'x');
  mkdirSync(join(home, '.config', 'com.halvane.quorvel'), { recursive: true });
  writeFileSync(
    join(home, '.config', 'com.halvane.quorvel', '.window-state.json'),
    JSON.stringify({ width: WIDTH, height: HEIGHT, maximized: false }),
  );
  s = await Session.start({ home });
  await s.waitFor(`return document.querySelectorAll('.panel .row').length > 1`);
  await s.waitFor(`return innerWidth === arguments[0] && innerHeight === arguments[1]`, [WIDTH, HEIGHT]);
});

after(async () => {
  await s?.stop();
  rmSync(home, { recursive: true, force: true });
});

// Puts the field's text in by real keys and presses Enter.
async function typeInPathField(side, text) {
  await s.execute(
    `const f = document.querySelector('.panel[data-side="' + arguments[0] + '"] .pathbar'); f.focus(); f.select();`,
    [side],
  );
  type(text);
  await s.waitFor(`return document.activeElement?.value === arguments[0];`, [text]);
  keys('Return');
}

// Where the path field's shown text lies against its box: whether its start and its end are inside.
const shownEnds = (side) =>
  s.execute(
    `const shown = document.querySelector('.panel[data-side="' + arguments[0] + '"] .pathshown');
     if (!shown) return null;
     const box = shown.getBoundingClientRect();
     const text = shown.querySelector('bdi');
     const r = text.getBoundingClientRect();
     return { text: text.textContent, first: r.left >= box.left, last: r.right <= box.right,
              overflows: shown.scrollWidth > shown.clientWidth };`,
    [side],
  );

// The field is laid out again as the free-space gauge arrives beside it: its ends are read once they
// match, or as they are after a few seconds.
async function settledEnds(side, expected) {
  let ends;
  for (let i = 0; i < 30; i++) {
    ends = await shownEnds(side);
    if (ends && ends.first === expected.first && ends.last === expected.last) return ends;
    await sleep(100);
  }
  return ends;
}

test('a path longer than the field shows its end, the folder a person is in, and its start is cut', async () => {
  const path = join(home, ...deep);
  await s.goTo('left', path);
  const ends = await settledEnds('left', { first: false, last: true });
  assert.equal(ends.text, path);
  assert.ok(ends.overflows, `the path fits the field, so this shows nothing: ${JSON.stringify(ends)}`);
  assert.deepEqual({ first: ends.first, last: ends.last }, { first: false, last: true }, JSON.stringify(ends));
  // While the field is edited the whole text is there to move through, and nothing is drawn over it.
  await s.execute(`document.querySelector('.panel[data-side="left"] .pathbar').focus();`);
  assert.equal(await shownEnds('left'), null);
  assert.equal(await s.execute(`return document.activeElement.value;`), path);
  await s.execute(`document.activeElement.blur();`);
  await sleep(1500);
  screenshot('pathbar-long-900x500.png');
});

test('a path that fits is shown whole', async () => {
  // The panel opens at home: it goes elsewhere first, so that reaching home means the typing ended.
  await s.goTo('right', join(home, 'Projects'));
  await s.goTo('right', home);
  const ends = await settledEnds('right', { first: true, last: true });
  assert.deepEqual(ends, { text: home, first: true, last: true, overflows: false });
});

test('"~" and "~/..." typed in the path field open the home folder and folders below it', async () => {
  const cases = [
    { typed: '~/Projects', expected: join(home, 'Projects') },
    { typed: `~/${deep.join('/')}`, expected: join(home, ...deep) },
    { typed: '~', expected: home },
  ];
  for (const { typed, expected } of cases) {
    await typeInPathField('right', typed);
    await s.waitFor(
      `const p = document.querySelector('.panel[data-side="right"]'); return p.dataset.path === arguments[0] && p.querySelector('.loadingveil') === null;`,
      [expected],
    );
    assert.equal(await s.execute(`return document.querySelector('.flash')?.textContent ?? '';`), '', typed);
  }
});

test('a long error message is shown whole in the status line of a narrow window', async () => {
  // Spaces to wrap at, and a name with none that must break inside itself.
  const missing = join(home, ...deep, 'a folder that is not there', 'nor-is-this-one-whose-name-runs-on-without-a-single-space-in-it');
  await typeInPathField('left', missing);
  const expected = `${missing}: No such file or directory (os error 2)`;
  await s.waitFor(`return document.querySelector('.flash')?.textContent === arguments[0];`, [expected]);
  const flash = await s.execute(
    `const f = document.querySelector('.flash'); const r = f.getBoundingClientRect();
     return { cut: f.scrollWidth > f.clientWidth + 1 || f.scrollHeight > f.clientHeight + 1,
              inWindow: r.left >= 0 && r.right <= innerWidth && r.bottom <= innerHeight, lines: Math.round(r.height / 14) };`,
  );
  assert.deepEqual({ cut: flash.cut, inWindow: flash.inWindow }, { cut: false, inWindow: true }, JSON.stringify(flash));
  assert.ok(flash.lines >= 2, `a message this long takes more than one line: ${JSON.stringify(flash)}`);
  // The panel's own error line under its header holds the same text, inside the panel.
  const line = await s.waitFor(
    `const e = document.querySelector('.panel[data-side="left"] .error'); if (!e) return null;
     const r = e.getBoundingClientRect(); const panel = e.closest('.panel').getBoundingClientRect();
     return { text: e.textContent, inside: r.right <= panel.right && e.scrollWidth <= e.clientWidth + 1 };`,
  );
  assert.deepEqual(line, { text: expected, inside: true });
  await sleep(1500);
  screenshot('pathbar-long-error-900x500.png');
  // The panels still show their folders above it.
  const listBottom = await s.execute(
    `return document.querySelector('.panel[data-side="left"]').getBoundingClientRect().bottom <= document.querySelector('.flash').getBoundingClientRect().top;`,
  );
  assert.equal(listBottom, true);
});

test('at full size the path and the message are drawn the same way', async () => {
  xdotool('windowsize', windowId(), '1280', '800');
  await s.waitFor(`return innerWidth === 1280`);
  await sleep(1500);
  const file = join(outputDir, 'pathbar-1280x800.png');
  screenshot('pathbar-1280x800.png');
  execFileSync('convert', [file, '-crop', '1280x800+0+0', '+repage', file]);
  const ends = await settledEnds('left', { first: false, last: true });
  assert.deepEqual({ first: ends.first, last: ends.last }, { first: false, last: true }, JSON.stringify(ends));
});
