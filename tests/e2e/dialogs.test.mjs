// Dialogs and overlays hold the keyboard, in the real window with real X keys: in each of them Tab,
// Shift+Tab, letters and Escape stay inside and nothing behind changes (panels' cursors, folders,
// path bars, the active side, no listing started); Enter does the job dialog's, the conflict
// dialog's and the rescue panel's main action; the connections editor is driven from the keyboard
// alone against the OpenSSH test server and a server that never answers.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { closeSync, ftruncateSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, afterEach, before, test } from 'node:test';
import { Session, keys, root, serverState, shotBothSizes, sleep, startKeyring, stopKeyring, type, windowId, xdotool } from './driver.mjs';
import { sshFolder, sshHome } from './remote_steps.mjs';

let s;
let sshState;
let keyringHome;
let home;
let fx;
let serverFolder;
let silent;
const silentSockets = new Set();
const sshd = join(root, 'tests/servers/with_sshd.sh');
const sshFixture = (name) => readFileSync(join(sshState, name), 'utf8').trim();
const BIG = 4 * 1024 ** 3;

// What a key leaking past a dialog would change: each panel's folder, cursor, marks and path bar, the
// active side, and whether any panel started reading a folder (its veil shows) since the last look.
const behindNow = () =>
  s.execute(`
    const side = (name) => {
      const p = document.querySelector('.panel[data-side="' + name + '"]');
      return { path: p.dataset.path, cursor: p.querySelector('.row.cursor')?.title ?? null, focused: p.classList.contains('focused'),
        bar: p.querySelector('.pathbar').value, marked: p.querySelectorAll('.row.selected').length };
    };
    const seen = window.__veilSeen === true;
    window.__veilSeen = false;
    return { left: side('left'), right: side('right'), veilSeen: seen, barFocused: document.activeElement?.classList.contains('pathbar') };`);

// The focus is in the top dialog or overlay: on one of its controls, or on its box when it has none.
// A first look also forgets any veil seen before it.
const behind = async () => ({ ...(await behindNow()), veilSeen: false });

const focusInside = () =>
  s.execute(`
    const layers = [...document.querySelectorAll('.modal, .overlay-frame')];
    const a = document.activeElement;
    return layers.length > 0 && layers.some((layer) => layer.contains(a));`);
const focused = () =>
  s.execute(`const a = document.activeElement; const l = a?.closest('label');
    return { tag: a?.tagName ?? null, text: a?.textContent.trim() ?? '', label: l?.firstChild?.textContent.trim() ?? null,
      aria: a?.getAttribute('aria-label') ?? null };`);
const layerCount = () => s.execute(`return document.querySelectorAll('.modal, .overlay-frame').length;`);
const statusText = () => s.execute(`return document.querySelector('.modal .statusline .status')?.textContent.trim() ?? null;`);

async function cursorTo(name) {
  type(name);
  await s.waitFor(`return document.querySelector('.panel.focused .row.cursor')?.title === arguments[0];`, [name]);
  await sleep(700);
}

// Presses Tab until the focus is where `matches` says (a predicate on `focused()`); one key at a time.
async function tabTo(matches, what, max = 40) {
  for (let i = 0; i < max; i++) {
    const now = await focused();
    if (matches(now)) return now;
    keys('Tab');
    await sleep(80);
  }
  assert.fail(`Tab never reached ${what}; the focus is on ${JSON.stringify(await focused())}`);
}

// Tab and Shift+Tab round the dialog, then letters: the focus never leaves it, nothing behind moves.
async function holdsTheKeyboard(name, was) {
  assert.ok(await focusInside(), `${name}: the focus starts inside (${JSON.stringify(await focused())})`);
  for (const key of ['Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'shift+Tab', 'shift+Tab', 'shift+Tab']) {
    keys(key);
    await sleep(80);
    assert.ok(await focusInside(), `${name}: after ${key} the focus is on ${JSON.stringify(await focused())}`);
  }
  // Plain letters, no dialog's own key (q closes the viewer).
  keys('x');
  keys('j');
  await sleep(300);
  assert.ok(await focusInside(), `${name}: after letters the focus is on ${JSON.stringify(await focused())}`);
  assert.deepEqual(await behindNow(), was, `${name}: nothing behind changed`);
}

// Whatever a failed step left open goes, so the next test starts from the panels.
async function closeAll() {
  for (let i = 0; i < 5 && (await layerCount()) > 0; i++) {
    keys('Escape');
    await sleep(300);
  }
}

before(async () => {
  keyringHome = startKeyring();
  sshState = serverState('qv-e2e-dialogs-sshd-');
  execFileSync(sshd, ['start', sshState], { stdio: 'inherit' });
  serverFolder = sshFolder(sshState, 'e2e dialogs', { 'on the server.txt': 'hello\n' });

  // Takes connections and never says a word: a test against it waits until the person stops it.
  silent = createServer((socket) => {
    silentSockets.add(socket);
    socket.on('close', () => silentSockets.delete(socket));
    socket.on('error', () => {});
  });
  await new Promise((resolve) => silent.listen(0, '127.0.0.1', resolve));

  fx = mkdtempSync(join(tmpdir(), 'qv-e2e-dialogs-'));
  mkdirSync(join(fx, 'src', 'docs'), { recursive: true });
  writeFileSync(join(fx, 'src', 'a.txt'), 'a file to look at\n');
  writeFileSync(join(fx, 'src', 'report.txt'), 'incoming\n');
  // Sparse: costs nothing here, and keeps the job dialog up for as long as the test needs it.
  const big = openSync(join(fx, 'src', 'big.bin'), 'w');
  ftruncateSync(big, BIG);
  closeSync(big);
  mkdirSync(join(fx, 'dst'));
  writeFileSync(join(fx, 'dst', 'report.txt'), 'existing\n');

  home = sshHome(sshState);
  s = await Session.start({ home });
  const box = {
    id: 'box', name: 'Box', kind: 'sftp', host: '127.0.0.1', port: Number(sshFixture('port')),
    user: sshFixture('user'), root: serverFolder,
  };
  assert.deepEqual(await s.invoke('save_connection', { connection: box, secret: sshFixture('password') }), { ok: 'box' });
  await s.waitFor(`return document.querySelectorAll('.panel[data-side="left"] .row').length > 0`);
  await s.goTo('right', join(fx, 'dst'));
  await s.goTo('left', join(fx, 'src'));
  await s.focusPanel('left');
  await s.execute(`new MutationObserver(() => { if (document.querySelector('.loadingveil')) window.__veilSeen = true; })
    .observe(document.body, { childList: true, subtree: true });`);
  await cursorTo('a.txt');
});

after(async () => {
  await s?.stop();
  for (const socket of silentSockets) socket.destroy();
  silent?.close();
  if (sshState) spawnSync(sshd, ['stop', sshState]);
  if (serverFolder) rmSync(serverFolder, { recursive: true, force: true });
  for (const dir of [sshState, fx, home]) if (dir) rmSync(dir, { recursive: true, force: true });
  if (keyringHome) stopKeyring(keyringHome);
});

afterEach(closeAll);

// Every dialog and overlay the window opens from the keys, with the cursor on a.txt in the left panel.
const layers = [
  { name: 'find', open: ['ctrl+f'], ready: `return document.querySelector('.modal .title')?.textContent === 'Find files';` },
  { name: 'connections', open: ['ctrl+k'], ready: `return document.querySelector('.modal .title')?.textContent === 'Connections';` },
  { name: 'bookmarks', open: ['ctrl+d'], ready: `return document.querySelector('.modal .title')?.textContent === 'Bookmarks';` },
  { name: 'settings', open: ['ctrl+comma'], ready: `return document.querySelector('.modal .title')?.textContent === 'Settings';` },
  { name: 'rename', open: ['shift+F6'], ready: `return document.querySelector('.modal .title')?.textContent.startsWith('Rename');` },
  { name: 'new folder', open: ['F7'], ready: `return document.querySelector('.modal .title')?.textContent === 'New folder';` },
  { name: 'pattern', open: ['plus'], ready: `return document.querySelector('.modal .title')?.textContent === 'Select by pattern';` },
  { name: 'delete', open: ['F8'], ready: `return document.querySelector('.modal button') !== null;` },
  { name: 'copy target', open: ['F5'], ready: `return document.querySelector('.modal input') !== null;` },
  { name: 'viewer', open: ['F3'], ready: `return document.querySelector('pre.text')?.textContent.length > 0;` },
  { name: 'rescue panel', open: ['ctrl+shift+p'], ready: `return document.querySelector('.rescue button') !== null;` },
];

for (const layer of layers) {
  test(`the ${layer.name} holds the keyboard, and Escape closes it with nothing behind changed`, async () => {
    const was = await behind();
    keys(...layer.open);
    try {
      await s.waitFor(layer.ready);
      await sleep(300);
      await holdsTheKeyboard(layer.name, was);
      keys('Escape');
      await s.waitFor(`return document.querySelectorAll('.modal, .overlay-frame').length === 0;`);
    } finally {
      await closeAll();
    }
    await sleep(300);
    assert.deepEqual(await behindNow(), was, `${layer.name}: nothing behind changed after Escape`);
  });
}

test('the rescue panel starts on its first useful control, and Enter does its main step', async () => {
  keys('ctrl+shift+p');
  await s.waitFor(`return document.querySelector('.rescue button') !== null;`);
  await sleep(500);
  // The bridge may start with the app; then the step left is opening the photos in a panel.
  const running = await s.execute(`return document.querySelector('.rescue .running') !== null;`);
  const first = await focused();
  assert.equal(first.text, running ? 'Open photos:// in the panel' : 'Start bridge');
  keys('Return');
  if (!running) {
    await s.waitFor(`return document.querySelector('.rescue .running') !== null;`, [], 15000);
    await sleep(300);
    assert.equal((await focused()).text, 'Open photos:// in the panel');
    keys('Return');
  }
  await s.waitFor(`return document.querySelector('.rescue') === null && document.querySelector('.panel[data-side="left"]').dataset.path === 'photos://';`, [], 15000);
  await s.goTo('left', join(fx, 'src'));
  await s.focusPanel('left');
  await cursorTo('a.txt');
});

test('the conflict dialog: keys stay in it, Escape cancels, Enter keeps both', async () => {
  await cursorTo('report.txt');
  const was = await behind();
  keys('F5');
  await s.waitFor(`return document.querySelector('.modal input') !== null;`);
  keys('Return');
  await s.waitFor(`return document.querySelector('.modal .title')?.textContent === 'Destination already exists';`);
  await sleep(300);
  assert.equal((await focused()).text, 'Keep Both');
  await holdsTheKeyboard('conflict', was);
  await shotBothSizes(s, 'dialogs-conflict');
  keys('Escape');
  await s.waitFor(`return document.querySelectorAll('.modal').length === 0;`);
  assert.deepEqual(readdirSync(join(fx, 'dst')).sort(), ['report.txt']);
  assert.deepEqual(await behindNow(), was);

  keys('F5');
  await s.waitFor(`return document.querySelector('.modal input') !== null;`);
  keys('Return');
  await s.waitFor(`return document.querySelector('.modal .title')?.textContent === 'Destination already exists';`);
  await sleep(300);
  keys('Return');
  await s.waitFor(`return document.querySelectorAll('.modal').length === 0;`);
  for (let i = 0; i < 100 && readdirSync(join(fx, 'dst')).length < 2; i++) await sleep(50);
  assert.equal(readdirSync(join(fx, 'dst')).length, 2);
  assert.equal(readFileSync(join(fx, 'dst', 'report.txt'), 'utf8'), 'existing\n');
});

test('the job dialog of a long copy: Tab and Enter stay in it, both buttons answer the keyboard', async () => {
  await s.goTo('right', 'qv://box/');
  await s.focusPanel('left');
  // big.bin is marked and the cursor sits on a folder: a leaking Enter would open "docs".
  await cursorTo('big.bin');
  keys('space');
  await cursorTo('docs');
  const was = await behind();
  keys('F5');
  await s.waitFor(`return document.querySelector('.modal input') !== null;`);
  keys('Return');
  await s.waitFor(
    `const m = document.querySelector('.modal');
     return m?.querySelector('.title').textContent.trim() === 'Copy 1 file' && m.querySelector('.current').textContent !== '';`,
    [],
    20000,
  );
  await sleep(300);
  // The marks went with the copy; everything else must be as it was.
  const expected = { ...was, left: { ...was.left, marked: (await behind()).left.marked } };
  await holdsTheKeyboard('job', expected);
  await shotBothSizes(s, 'dialogs-job');

  const first = await tabTo((f) => f.text === 'Complete in Background', 'Complete in Background');
  assert.equal(first.tag, 'BUTTON');
  keys('Return');
  await s.waitFor(`return document.querySelectorAll('.modal').length === 0;`);
  assert.deepEqual((await behind()).left.path, join(fx, 'src'));
  // The ring brings the dialog back; Cancel is reached with Tab and pressed with Enter.
  await s.execute(`document.querySelector('.corner').click();`);
  await s.waitFor(`return document.querySelector('.modal .title')?.textContent.trim() === 'Copy 1 file';`);
  await sleep(300);
  await tabTo((f) => f.text === 'Cancel', 'Cancel');
  keys('Return');
  await s.waitFor(`return document.querySelector('.flash')?.textContent.trim() === 'Copy 1 file cancelled';`, [], 30000);
  const now = await behind();
  assert.deepEqual([now.left.path, now.left.cursor, now.left.focused], [join(fx, 'src'), 'docs', true]);
  assert.deepEqual(readdirSync(serverFolder).sort(), ['on the server.txt']);
});

test('the connections editor from the keyboard: Enter in the form, focus kept after Save, a test one can stop waiting for', async () => {
  await s.goTo('right', join(fx, 'dst'));
  await s.focusPanel('left');
  const was = await behind();
  keys('ctrl+k');
  await s.waitFor(`return document.querySelector('.modal .title')?.textContent === 'Connections';`);
  await sleep(300);
  assert.ok(await focusInside());

  // A new WebDAV connection to the silent server, typed in.
  await tabTo((f) => f.text === 'WebDAV', 'the WebDAV button');
  keys('Return');
  await tabTo((f) => f.label === 'Name', 'the Name field');
  type('Silent');
  await tabTo((f) => f.label === 'Endpoint', 'the Endpoint field');
  type(`http://127.0.0.1:${silent.address().port}/dav/`);
  await s.waitFor(`return document.activeElement.value === arguments[0];`, [`http://127.0.0.1:${silent.address().port}/dav/`]);
  assert.deepEqual(await behindNow(), was, 'typing went into the form, not a path bar');

  // Save keeps the focus on Save.
  await tabTo((f) => f.text === 'Save', 'Save');
  keys('Return');
  await s.waitFor(`return [...document.querySelectorAll('.modal .row .name')].some((b) => b.textContent === 'Silent');`);
  await sleep(300);
  assert.equal((await focused()).text, 'Save');

  // Save & Test against a server that never answers: signs of life, then Stop waiting from the keys.
  keys('shift+Tab');
  await sleep(80);
  assert.equal((await focused()).text, 'Save & Test');
  keys('Return');
  await s.waitFor(`return document.querySelector('.modal .statusline .status')?.textContent === 'Testing...' &&
    /^[2-9] s$/.test(document.querySelector('.modal .statusline .elapsed')?.textContent) && document.querySelector('.modal .statusline .spinner') !== null;`, [], 15000);
  assert.equal((await focused()).text, 'Stop waiting');
  keys('Return');
  await s.waitFor(`return document.querySelector('.modal .statusline .status')?.textContent.trim() === 'Stopped waiting for the test.';`);
  await sleep(300);
  assert.deepEqual([(await focused()).text, await s.execute(`return document.querySelector('.modal .primary').disabled;`)], [
    'Save & Test',
    false,
  ]);

  // Escape from a text field closes the editor.
  await tabTo((f) => f.label === 'Name', 'the Name field');
  keys('Escape');
  await s.waitFor(`return document.querySelectorAll('.modal').length === 0;`);
  assert.deepEqual(await behindNow(), was);
});

test('the connections editor: a test of Box, its result in view at 900x500, then Enter in a field connects', async () => {
  keys('ctrl+k');
  await s.waitFor(`return document.querySelector('.modal .title')?.textContent === 'Connections';`);
  await sleep(300);
  await tabTo((f) => f.text === 'Box', 'the Box row');
  keys('Return');
  await s.waitFor(`return document.querySelector('.modal .form') !== null;`);
  await tabTo((f) => f.text === 'Save & Test', 'Save & Test');
  const box = `const r = document.querySelector('.modal').getBoundingClientRect(); return [r.top, r.height];`;
  const before = await s.execute(box);
  keys('Return');
  await s.waitFor(`return document.querySelector('.modal .statusline .status')?.textContent.startsWith('Connected.');`, [], 20000);
  assert.deepEqual(await s.execute(box), before, 'the dialog stays put when the result appears');
  assert.equal(await statusText(), `Connected. ${readdirSync(serverFolder).length} entries at ${serverFolder}.`);
  await shotBothSizes(s, 'dialogs-connections-tested', async () => {
    // At the small size the result is in view without scrolling: the line is drawn where it stands.
    const seen = await s.execute(`const st = document.querySelector('.modal .statusline .status'); const r = st.getBoundingClientRect();
      return r.bottom <= innerHeight && document.elementFromPoint(r.left + 4, r.top + r.height / 2) === st;`);
    assert.ok(seen, 'the test result is in view at 900x500');
  });
  await tabTo((f) => f.label === 'Username', 'the Username field');
  keys('Return');
  await s.waitFor(`return document.querySelectorAll('.modal').length === 0;`);
  await s.waitFor(`return document.querySelector('.panel[data-side="left"]').dataset.path === 'qv://box/';`, [], 20000);
  // The flash about connecting goes once the listing is in.
  await s.waitFor(`return !(document.querySelector('.flash')?.textContent ?? '').startsWith('Connecting to');`, [], 20000);
  await s.goTo('left', join(fx, 'src'));
  await s.focusPanel('left');
});

test('the connections editor: the delete button is reached with Tab, and a double click deletes one row', async () => {
  for (const name of ['One', 'Two', 'Three']) {
    const connection = { id: '', name, kind: 'webdav', endpoint: 'http://127.0.0.1:9/' };
    assert.ok((await s.invoke('save_connection', { connection, secret: null })).ok);
  }
  keys('ctrl+k');
  await s.waitFor(`return document.querySelectorAll('.modal .row .name').length === 5;`);
  await sleep(300);
  const rows = () => s.execute(`return [...document.querySelectorAll('.modal .row .name')].map((b) => b.textContent);`);
  assert.deepEqual(await rows(), ['Box', 'Silent', 'One', 'Two', 'Three']);
  // From the keyboard: Tab onto Silent's ✕, Enter; the focus goes to the name of the row that moved up.
  await tabTo((f) => f.aria === 'Delete Silent', "Silent's delete button");
  keys('Return');
  await s.waitFor(`return document.querySelectorAll('.modal .row .name').length === 4;`);
  await sleep(300);
  assert.deepEqual([await rows(), (await focused()).text], [['Box', 'One', 'Two', 'Three'], 'One']);

  // A double click on One's ✕ deletes One only, though Two slides up under the pointer.
  const at = await s.execute(`const b = [...document.querySelectorAll('.modal .row')].find((r) => r.querySelector('.name').textContent === 'One').querySelector('.delete');
    const r = b.getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`);
  xdotool('mousemove', '--window', windowId(), String(at.x), String(at.y));
  await sleep(300);
  xdotool('click', '--repeat', '2', '--delay', '150', '1');
  await sleep(1500);
  assert.deepEqual(await rows(), ['Box', 'Two', 'Three']);
  keys('Escape');
  await s.waitFor(`return document.querySelectorAll('.modal').length === 0;`);
});

test('the S3 presets chosen with the arrow keys: the name follows them until one is typed', async () => {
  keys('ctrl+k');
  await s.waitFor(`return document.querySelector('.modal .title')?.textContent === 'Connections';`);
  await sleep(300);
  await tabTo((f) => f.text === 'S3 / compatible', 'the S3 button');
  keys('Return');
  await tabTo((f) => f.label === 'Provider preset', 'the preset choice');
  const nameField = () => s.execute(`return [...document.querySelectorAll('.modal label')].find((l) => l.firstChild.textContent.trim() === 'Name').querySelector('input').value;`);
  const names = [];
  for (let i = 0; i < 6; i++) {
    keys('Down');
    await sleep(200);
    names.push(await nameField());
  }
  assert.deepEqual(names, ['AWS S3', 'Cloudflare R2', 'Backblaze B2', 'DigitalOcean Spaces', 'Wasabi', 'MinIO']);
  keys('Escape');
  await s.waitFor(`return document.querySelectorAll('.modal').length === 0;`);
});
