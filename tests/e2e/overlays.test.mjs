// The overlays the main window hosts, in the real window: the viewer on F3 in its modes (a page's
// script does not run), a copy of a marked folder with one conflict kept as both, and find.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { Session, keys, screenshot, sleep, type, windowId, xdotool } from './driver.mjs';

let s;
let fx;

// A 1x1 PNG.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);

async function cursorTo(name) {
  type(name);
  await s.waitFor(`return document.querySelector('.panel.focused .row.cursor')?.title === arguments[0];`, [name]);
  await sleep(700);
}

const activeMode = () => s.execute(`return document.querySelector('.mode.active')?.textContent.trim() ?? null;`);

before(async () => {
  fx = mkdtempSync(join(tmpdir(), 'qv-e2e-overlays-'));
  const src = join(fx, 'src');
  mkdirSync(join(src, 'docs'), { recursive: true });
  writeFileSync(join(src, 'docs', 'a.txt'), 'incoming');
  writeFileSync(join(src, 'docs', 'b.txt'), 'new');
  writeFileSync(join(src, 'note.txt'), 'hello from the viewer\n');
  writeFileSync(join(src, 'pic.png'), PNG);
  writeFileSync(join(src, 'page.html'), '<p>static part</p><script>parent.postMessage("ran", "*")</script>');
  mkdirSync(join(fx, 'dst', 'docs'), { recursive: true });
  writeFileSync(join(fx, 'dst', 'docs', 'a.txt'), 'existing');
  s = await Session.start();
  await s.waitFor(`return document.querySelectorAll('.panel[data-side="right"] .row').length > 0`);
  await s.goTo('right', join(fx, 'dst'));
  await s.goTo('left', src);
  await s.focusPanel('left');
});

after(async () => {
  await s?.stop();
  rmSync(fx, { recursive: true, force: true });
});

const viewerCases = [
  { name: 'note.txt', mode: '1 Text' },
  { name: 'pic.png', mode: '3 Image' },
  { name: 'page.html', mode: '5 HTML' },
];

for (const { name, mode } of viewerCases) {
  test(`F3 on ${name} shows the viewer in ${mode}`, async () => {
    // A page's script would post "ran" up here; the frame's load is caught as soon as it is added.
    await s.execute(`window.__ran = false; window.__loaded = false;
      window.__onran ??= addEventListener('message', (e) => { if (e.data === 'ran') window.__ran = true; });
      window.__watch?.disconnect();
      window.__watch = new MutationObserver(() => {
        const frame = document.querySelector('iframe.document');
        if (frame && !frame.__watched) { frame.__watched = true; frame.addEventListener('load', () => setTimeout(() => (window.__loaded = true), 0)); }
      });
      window.__watch.observe(document.body, { childList: true, subtree: true });`);
    await cursorTo(name);
    keys('F3');
    await s.waitFor(`return document.querySelector('.mode.active') !== null;`);
    assert.equal(await activeMode(), mode);
    if (name === 'page.html') {
      await s.waitFor(`return window.__loaded;`);
      assert.equal(await s.execute(`return window.__ran;`), false);
      assert.equal(await s.execute(`return document.querySelector('iframe.document').getAttribute('sandbox');`), '');
    }
    if (name === 'pic.png') {
      // A picture narrower than the view keeps its own width at zoom 1, and zooms from there.
      const width = () => s.execute(`return document.querySelector('.viewer img').getBoundingClientRect().width;`);
      await s.waitFor(`const img = document.querySelector('.viewer img'); return img?.complete && img.naturalWidth > 0;`);
      await s.waitFor(`return document.querySelector('.viewer img').getBoundingClientRect().width === 1;`, [], 3000).catch(() => {});
      assert.equal(await width(), 1);
      keys('plus');
      await s.waitFor(`return document.querySelector('.viewer img').getBoundingClientRect().width !== 1;`);
      assert.equal(await width(), 1.25);
    }
    screenshot(`overlays-viewer-${name}.png`);
    keys('Escape');
    await s.waitFor(`return document.querySelector('.mode') === null;`);
  });
}

test('F5 of a marked folder with one conflict answered Keep Both', async () => {
  await cursorTo('docs');
  keys('space');
  await s.waitFor(`return [...document.querySelectorAll('.panel[data-side="left"] .row.selected')].map((r) => r.title).join() === 'docs';`);
  keys('F5');
  await s.waitFor(`return document.querySelector('.modal input') !== null;`);
  keys('Return');
  await s.waitFor(`return [...document.querySelectorAll('.modal button')].some((b) => b.textContent.trim() === 'Keep Both');`, [], 20000);
  screenshot('overlays-conflict.png');
  await s.execute(`[...document.querySelectorAll('.modal button')].find((b) => b.textContent.trim() === 'Keep Both').click();`);
  const docs = join(fx, 'dst', 'docs');
  for (let i = 0; i < 400 && readdirSync(docs).length < 3; i++) await sleep(50);
  const names = readdirSync(docs).sort();
  assert.equal(names.length, 3, names.join());
  assert.equal(readFileSync(join(docs, 'a.txt'), 'utf8'), 'existing');
  assert.equal(readFileSync(join(docs, 'b.txt'), 'utf8'), 'new');
  const kept = names.find((n) => n !== 'a.txt' && n !== 'b.txt');
  assert.equal(readFileSync(join(docs, kept), 'utf8'), 'incoming');
});

test('Alt+F7 finds a file under the active folder', async () => {
  keys('Escape');
  keys('alt+F7');
  await s.waitFor(`return document.activeElement?.placeholder === '*.pdf; report';`);
  type('note');
  keys('Return');
  await s.waitFor(`return [...document.querySelectorAll('.hit .name')].some((n) => n.textContent === 'note.txt');`, [], 20000);
  screenshot('overlays-find.png');
  keys('Escape');
  await s.waitFor(`return document.querySelector('.modal') === null;`);
});
