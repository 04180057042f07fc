// The photos rescue from the panel to the filed copy, in the real window: the test plays the browser
// extension over the bridge's own HTTP routes on 127.0.0.1, with the token the panel shows.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { Session, keys, outputDir, screenshot, sleep, type } from './driver.mjs';

let s;
let home;
let work;
let extension;
const dest = () => join(work, 'rescued photos');
const secondDest = () => join(work, 'usb key');
const downloads = () => join(work, 'downloads');
const settingsFile = () => join(home, '.config', 'com.halvane.quorvel', 'bridge-token.json');

// The library writes sizes in words of its own; the panel shows every size as its meter does.
const GOOD = { media_key: 'AF1QipGoodGoodGoodGood01', label: 'IMG_0001.JPG', size_text: '2048 bytes', size_bytes: 2048 };
const CUT = { media_key: 'AF1QipCutCutCutCutCut002', label: 'IMG_0002.JPG', size_text: '', size_bytes: 4096 };
const LATE = { media_key: 'AF1QipLateLateLateLate03', label: 'IMG_0003.JPG', size_text: '', size_bytes: 100 };
// The window's first size, at the screen's top left.
const FULL = [1280, 800];

// A JPEG of `size` bytes: start of image, one comment segment filling the rest, end of image. A cut
// one stops after `size` bytes of that, before its end.
function jpeg(size, whole) {
  const full = whole ? size : size + 1000;
  const bytes = Buffer.alloc(full);
  bytes.set([0xff, 0xd8, 0xff, 0xfe]);
  bytes.writeUInt16BE(full - 6, 4);
  bytes.set([0xff, 0xd9], full - 2);
  return bytes.subarray(0, size);
}

// The extension's side of the bridge: every route but "/health" carries the pairing token.
class Extension {
  constructor(port, token) {
    this.base = `http://127.0.0.1:${port}`;
    this.token = token;
  }

  async call(method, path, body, token = this.token) {
    const headers = { 'x-qv-token': token };
    if (body !== undefined) headers['content-type'] = 'application/json';
    const r = await fetch(this.base + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
    return { status: r.status, body: await r.json() };
  }

  // Downloads an item into the extension's own folder and reports it.
  async download(item, bytes) {
    const path = join(downloads(), item.label);
    writeFileSync(path, bytes);
    return this.call('POST', '/downloaded', { media_key: item.media_key, local_path: path, bytes: bytes.length });
  }
}

// What the rescue panel shows, or null while it is closed.
const rescue = () =>
  s.execute(`const r = document.querySelector('.rescue');
    if (!r) return null;
    const text = (selector) => r.querySelector(selector)?.textContent.trim() ?? null;
    const rows = [...r.querySelectorAll('.item')];
    return {
      running: text('.running'), token: text('.token'), warning: text('.warning'), status: text('.status'),
      copy: text('.copy'), box: r.querySelector('.autostart input')?.checked ?? null, approve: text('.approve'),
      figures: [...r.querySelectorAll('.figure')].map((f) => f.children[0].textContent + ' ' + f.children[1].textContent),
      rows: rows.map((row) => [...row.querySelectorAll('span')].map((cell) => cell.textContent)),
      cursor: rows.findIndex((row) => row.classList.contains('cursor')),
    };`);

// Waits until `check` holds for what the panel shows; a timeout names what it showed instead.
async function panelUntil(check, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  let shown;
  while (Date.now() < end) {
    shown = await rescue();
    if (shown && check(shown)) return shown;
    await sleep(100);
  }
  throw new Error(`the rescue panel never matched; it showed ${JSON.stringify(shown)}`);
}

const clickIn = (selector, text) =>
  s.execute(
    `const b = [...document.querySelectorAll(arguments[0] + ' button')].find((x) => x.textContent.trim().startsWith(arguments[1]));
     b.click(); return true;`,
    [selector, text],
  );

async function openPanel() {
  keys('ctrl+shift+p');
  await panelUntil(() => true);
}

const selectedRows = () =>
  s.execute(`return [...document.querySelectorAll('.panel[data-side="left"] .row.selected')].map((r) => r.title);`);

// Leaves exactly the named rows of the left panel marked, each changed with Space on the cursor that
// type-ahead puts there.
async function mark(...names) {
  await s.focusPanel('left');
  const selected = await selectedRows();
  const changes = [...selected.filter((name) => !names.includes(name)), ...names.filter((name) => !selected.includes(name))];
  for (const name of changes) {
    type(name);
    await s.waitFor(`return document.querySelector('.panel[data-side="left"] .row.cursor')?.title === arguments[0];`, [name]);
    await sleep(700);
    keys('space');
  }
  const wanted = [...names].sort().join('|');
  await s.waitFor(
    `return [...document.querySelectorAll('.panel[data-side="left"] .row.selected')].map((r) => r.title).sort().join('|') === arguments[0];`,
    [wanted],
  );
}

// F5 from the marked photos into the right panel's folder, through the target dialog.
async function queueMarked(count, folder) {
  keys('F5');
  await s.waitFor(`return document.querySelector('.modal') !== null;`);
  keys('Return');
  await s.waitFor(`return document.querySelector('.modal') === null;`);
  await s.waitFor(`return document.querySelector('.flash')?.textContent.trim() === arguments[0];`, [`Queued ${count} to copy into ${folder}.`]);
}

// Listens on the port, waiting for a program that is ending to let go of it.
async function occupy(port) {
  for (let attempt = 0; ; attempt++) {
    const server = createServer();
    try {
      await new Promise((ok, fail) => server.once('error', fail).listen(port, '127.0.0.1', ok));
      return server;
    } catch (error) {
      if (error.code !== 'EADDRINUSE' || attempt === 100) throw error;
      await sleep(100);
    }
  }
}

async function shot(name, size) {
  // The engine paints a while after the page has changed, longer while the program is new.
  await sleep(size?.[0] === 900 ? 5000 : 1500);
  screenshot(name);
  if (!size) return;
  const file = join(outputDir, name);
  execFileSync('convert', [file, '-crop', `${size[0]}x${size[1]}+0+0`, '+repage', file.replace(/\.png$/, '-window.png')]);
}

before(async () => {
  home = mkdtempSync(join(tmpdir(), 'qv-e2e-rescue-panel-'));
  work = mkdtempSync(join(tmpdir(), 'qv-e2e-rescue-work-'));
  mkdirSync(dest());
  mkdirSync(secondDest());
  mkdirSync(downloads());
  mkdirSync(join(home, '.config', 'com.halvane.quorvel'), { recursive: true });
  // The bridge waits for the panel's button.
  writeFileSync(settingsFile(), JSON.stringify({ autostart: false, port: 0 }));
  s = await Session.start({ home });
  await s.waitFor(`return document.querySelectorAll('.panel[data-side="left"] .row').length > 0`);
});

after(async () => {
  await s?.stop();
  rmSync(home, { recursive: true, force: true });
  rmSync(work, { recursive: true, force: true });
});

test('the panel starts the bridge and shows the port and the token that pairs the extension', async () => {
  await openPanel();
  const stopped = await panelUntil((p) => p.figures.length > 0);
  assert.deepEqual(
    { running: stopped.running, token: stopped.token, box: stopped.box, empty: await s.execute(`return document.querySelector('.rescue .empty')?.textContent;`) },
    { running: null, token: null, box: null, empty: 'No inventory yet. Follow the numbered steps above: the table fills in once the extension scans your library.' },
  );
  await shot('rescue-panel-stopped.png', FULL);
  await clickIn('.rescue', 'Start bridge');
  const started = await panelUntil((p) => p.running !== null);
  assert.equal(started.running, 'Bridge running on 127.0.0.1:8787');
  assert.match(started.token, /^[0-9a-f]{32}$/);
  assert.equal(started.status, 'Listening on 127.0.0.1:8787. Paste the token into the extension.');
  assert.equal(started.warning, null);
  assert.equal(started.box, false, 'the box shows the saved setting');
  assert.equal(JSON.parse(readFileSync(settingsFile(), 'utf8')).token, started.token);

  extension = new Extension(8787, started.token);
  assert.deepEqual((await extension.call('GET', '/health', undefined, 'not paired')).body, {
    app: 'quorvel',
    items: 0,
    ok: true,
    queued: 0,
    ready_to_download: 0,
  });
  assert.equal((await extension.call('GET', '/queue', undefined, 'not paired')).status, 401);
  assert.deepEqual(await extension.call('GET', '/queue'), { status: 200, body: { items: [] } });
});

test('Copy token puts the token on the clipboard, where a paste finds it', async () => {
  // A key press on the button: the page may write the clipboard only in answer to the user.
  await s.execute(`document.querySelector('.rescue .copy').focus();`);
  keys('Return');
  await panelUntil((p) => p.copy === 'Copied');
  // Inside the panel: the panel holds the focus, so a field behind it would never get the paste.
  await s.execute(`const f = document.createElement('input'); f.id = 'paste-here'; document.querySelector('.rescue').append(f); f.focus();`);
  keys('ctrl+v');
  await s.waitFor(`return document.getElementById('paste-here').value !== '';`);
  const pasted = await s.execute(`const f = document.getElementById('paste-here'); const v = f.value; f.remove(); return v;`);
  assert.equal(pasted, extension.token);
  await panelUntil((p) => p.copy === 'Copy token', 4000);
});

test("the extension's inventory fills the table, largest first, and the photos folder lists it", async () => {
  const items = [GOOD, CUT, LATE].map((item) => ({ ...item, taken_ms: 0 }));
  assert.deepEqual(await extension.call('POST', '/inventory', { items }), { status: 200, body: { added: 3, updated: 0 } });
  const filled = await panelUntil((p) => p.rows.length === 3);
  assert.deepEqual(filled.rows, [
    ['IMG_0002.JPG', '4.1 KB', 'pending', ''],
    ['IMG_0001.JPG', '2.0 KB', 'pending', ''],
    ['IMG_0003.JPG', '100 B', 'pending', ''],
  ]);
  assert.deepEqual(filled.figures, ['3 items seen', '0 archived & verified', '0 B safe on disk', '0 B freed upstream']);
  await shot('rescue-panel-inventory.png', FULL);

  await clickIn('.rescue', 'Open photos:// in the panel');
  await s.waitFor(`return document.querySelector('.rescue') === null && document.querySelector('.panel[data-side="left"]').dataset.path === 'photos://';`);
  await s.waitFor(`return document.querySelector('.flash')?.textContent.trim() === 'Showing your Photos library.';`);
  await s.waitFor(`return document.querySelectorAll('.panel[data-side="left"] .row').length === 3;`);
});

test('F5 queues the marked photos for a folder; the extension takes them from the queue', async () => {
  await s.goTo('right', dest());
  await mark('IMG_0001.JPG', 'IMG_0002.JPG');
  await queueMarked(2, dest());
  await s.goTo('right', secondDest());
  await mark('IMG_0003.JPG');
  await queueMarked(1, secondDest());
  const queue = await extension.call('GET', '/queue?wait_ms=5000');
  assert.deepEqual(
    Object.fromEntries(queue.body.items.map((item) => [item.label, [item.state, item.dest_dir]])),
    {
      'IMG_0001.JPG': ['queued', dest()],
      'IMG_0002.JPG': ['queued', dest()],
      'IMG_0003.JPG': ['queued', secondDest()],
    },
  );
});

test('a whole download verifies and is filed, a cut-short one fails, and the panel counts both', async () => {
  // The second folder goes away before its photo arrives, so that photo verifies but cannot be filed.
  // The right panel leaves it first: a panel on a folder that is gone would flash that instead.
  await s.goTo('right', dest());
  rmSync(secondDest(), { recursive: true });
  await openPanel();
  await panelUntil((p) => p.figures.length > 0);
  assert.deepEqual(await extension.download(GOOD, jpeg(2048, true)), {
    status: 200,
    body: { detail: '', state: 'verified', verdict: 'ok' },
  });
  assert.deepEqual(await extension.download(CUT, jpeg(2000, false)), {
    status: 200,
    body: { detail: 'no end-of-image marker: the download stopped early', state: 'failed', verdict: 'truncated' },
  });
  assert.equal((await extension.download(LATE, jpeg(100, true))).body.state, 'verified');
  for (let i = 0; i < 100 && !existsSync(join(dest(), 'IMG_0001.JPG')); i++) await sleep(100);
  assert.ok(existsSync(join(dest(), 'IMG_0001.JPG')), 'the whole photo is filed into its folder');
  assert.ok(!existsSync(join(downloads(), 'IMG_0001.JPG')));
  assert.ok(existsSync(join(downloads(), 'IMG_0003.JPG')), 'the photo whose folder is gone stays where it was');

  // The failure is said in the panel and, for when it is closed, in the window's status line, with
  // what the person can do about it.
  const counted = await panelUntil(
    (p) =>
      p.status ===
      '1 download did not verify, so its original stays at Google. Select it in photos:// and press F5 or F6 to fetch it again.',
  );
  const flash = '1 download did not verify, so its original stays at Google. Select it in photos:// and press F5 or F6 to fetch it again; Ctrl+Shift+P shows why.';
  let flashed;
  for (let i = 0; i < 100 && flashed !== flash; i++, await sleep(100)) flashed = await s.execute(`return document.querySelector('.flash')?.textContent.trim() ?? null;`);
  assert.equal(flashed, flash);
  assert.deepEqual(counted.figures, [
    '3 items seen',
    '2 archived & verified',
    '1 failed checks',
    '2.1 KB safe on disk',
    '0 B freed upstream',
  ]);
  assert.deepEqual(counted.rows, [
    ['IMG_0002.JPG', '4.1 KB', 'truncated', 'no end-of-image marker: the download stopped early'],
    ['IMG_0001.JPG', '2.0 KB', 'verified', ''],
    ['IMG_0003.JPG', '100 B', 'verified', ''],
  ]);
  assert.equal(counted.approve, 'Approve 2 verified for deletion');
  await shot('rescue-panel-verified.png', FULL);
  // Nothing is offered before the user approves.
  assert.deepEqual(await extension.call('GET', '/deletable'), { status: 200, body: { media_keys: [] } });
});

test('Space approves only verified rows, also with the check box focused, and takes the mark back', async () => {
  // The cursor starts on the cut-short photo.
  keys('space');
  await panelUntil((p) => p.status === 'Only items with a verified local copy can be approved.');
  keys('Down');
  await panelUntil((p) => p.cursor === 1);
  await s.execute(`document.querySelector('.rescue .autostart input').focus();`);
  keys('space');
  const approved = await panelUntil((p) => p.rows[1][2] === 'approved');
  assert.equal(approved.box, false, 'Space went to the row, not the box');
  assert.equal(JSON.parse(readFileSync(settingsFile(), 'utf8')).autostart, false);
  keys('space');
  await panelUntil((p) => p.rows[1][2] === 'verified');
});

test('approved photos are offered for deletion only once their copy is filed, then count as freed', async () => {
  await clickIn('.rescue', 'Approve 2 verified');
  const done = await panelUntil((p) => p.status === 'Approved 2 verified items for deletion.' && p.rows[2][2] === 'approved');
  assert.equal(done.approve, 'Approve 0 verified for deletion');
  assert.deepEqual(await extension.call('GET', '/deletable'), { status: 200, body: { media_keys: [GOOD.media_key] } });
  assert.ok(existsSync(join(dest(), 'IMG_0001.JPG')));

  assert.deepEqual(await extension.call('POST', '/deleted', { media_keys: [GOOD.media_key] }), {
    status: 200,
    body: { marked: 1 },
  });
  const freed = await panelUntil((p) => p.figures.includes('2.0 KB freed upstream'));
  assert.deepEqual(freed.rows.map((row) => row[2]), ['truncated', 'deleted', 'approved']);
});

// The smallest window, with the three usual ports taken, so the panel also warns about the port.
test('at 900 x 500 the panel keeps its table, buttons and footer in view', async () => {
  await s.stop();
  s = undefined;
  const taken = [];
  for (const port of [8787, 8788, 8789]) taken.push(await occupy(port));
  const small = mkdtempSync(join(tmpdir(), 'qv-e2e-rescue-small-'));
  try {
    const config = join(small, '.config', 'com.halvane.quorvel');
    mkdirSync(config, { recursive: true });
    writeFileSync(join(config, '.window-state.json'), JSON.stringify({ width: 900, height: 500, maximized: false }));
    const items = Array.from({ length: 12 }, (_, i) => ({
      media_key: `AF1QipSmallWindow${String(i).padStart(4, '0')}`,
      label: `IMG_${1000 + i}.JPG`,
      size_bytes: 1_000_000 * (12 - i),
      state: ['verified', 'failed', 'deleted', 'pending'][i % 4],
      verdict: ['ok', 'sizemismatch', 'ok', ''][i % 4],
      detail: i % 4 === 1 ? `expected about ${1_000_000 * (12 - i)} bytes, got 4096 (off by ${1_000_000 * (12 - i) - 4096})` : '',
    }));
    writeFileSync(join(config, 'photos-rescue.json'), JSON.stringify(items));
    s = await Session.start({ home: small });
    await s.waitFor(`return innerWidth === 900 && innerHeight === 500`);
    await openPanel();
    const shown = await panelUntil((p) => p.warning !== null && p.rows.length > 0);
    const port = Number(shown.running.split(':')[1]);
    assert.ok(![0, 8787, 8788, 8789].includes(port), `port ${port}`);
    assert.equal(
      shown.warning,
      `The usual ports were busy, so the extension cannot find this app on its own. Enter port ${port} in the extension alongside the token.`,
    );
    // A status line too, the tallest the set-up area gets.
    await s.execute(`document.querySelector('.rescue .autostart input').click();`);
    await panelUntil((p) => p.status === 'The bridge will not start automatically; you will start it here.');
    // Shown means drawn on top near its four corners (inside their rounding): inside the panel and not
    // hidden by a scrolled box.
    const layout = await s.execute(`const r = document.querySelector('.rescue').getBoundingClientRect();
      const inside = (e) => { const b = e.getBoundingClientRect(); return b.top >= r.top && b.bottom <= r.bottom && b.height > 0; };
      const shown = (e) => {
        const b = e.getBoundingClientRect();
        const corners = [[b.left + 5, b.top + 5], [b.right - 5, b.top + 5], [b.left + 5, b.bottom - 5], [b.right - 5, b.bottom - 5]];
        return b.height > 0 && corners.every(([x, y]) => e.contains(document.elementFromPoint(x, y)));
      };
      const button = (text) => [...document.querySelectorAll('.rescue button')].find((b) => b.textContent.trim() === text);
      return {
        visibleRows: [...document.querySelectorAll('.rescue .item')].filter(inside).length,
        footer: shown(document.querySelector('.rescue footer')),
        approve: shown(document.querySelector('.rescue .approve')),
        close: shown(document.querySelector('.rescue .close')),
        openPhotos: shown(button('Open photos:// in the panel')),
        status: shown(document.querySelector('.rescue .status')),
        token: shown(document.querySelector('.rescue .token')),
      };`);
    await shot('rescue-panel-900x500.png', [900, 500]);
    const { visibleRows, ...inView } = layout;
    assert.ok(visibleRows >= 3, JSON.stringify(layout));
    assert.deepEqual(inView, { footer: true, approve: true, close: true, openPhotos: true, status: true, token: true });
  } finally {
    taken.forEach((server) => server.close());
    await s?.stop();
    s = undefined;
    rmSync(small, { recursive: true, force: true });
  }
});
