// The connections editor in the real window, against real servers started here (Apache WebDAV,
// OpenSSH, s3rver) with the secrets in a private keyring: Ctrl+K, connections added by typing into
// the form, Save & Test, an SFTP host that known_hosts does not know yet, Connect, F3, F5 into a
// remote panel, drag to reorder, delete, and pictures of each kind's form at full size and at the
// window's smallest size.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { Session, keys, outputDir, root, serverState, sleep, startKeyring, stopKeyring, type, windowId, xdotool } from './driver.mjs';
import { leftRows, previewText } from './remote_steps.mjs';

let s;
let davState;
let sshState;
let s3State;
let keyringHome;
let home;
let local;
let sftpFolder;
const davServers = join(root, 'tests/servers/webdav.sh');
const sshServers = join(root, 'tests/servers/with_sshd.sh');
const s3Server = join(root, 'tests/servers/s3rver.sh');
// A port of its own, so the C++ tests' s3rver and the S3 window test's may run beside this one.
const s3Port = '14573';
const davFolder = 'editor e2e';
const s3Folder = 'e2e editor s3';
const onDav = (...names) => join(davState, 'apache-root', davFolder, ...names);
const sshFixture = (name) => readFileSync(join(sshState, name), 'utf8').trim();

const savedNames = () => s.execute(`return [...document.querySelectorAll('.modal .row .name')].map((b) => b.textContent);`);
const savedIds = async () => (await s.invoke('list_connections', {})).ok.map((entry) => entry.id);
const panelPath = (side) => s.execute(`return document.querySelector('.panel[data-side="' + arguments[0] + '"]').dataset.path;`, [side]);

async function clickButton(text) {
  const found = await s.execute(
    `const b = [...document.querySelectorAll('.modal button')].find((e) => e.textContent.trim() === arguments[0]);
     if (b) b.click(); return Boolean(b);`,
    [text],
  );
  assert.ok(found, `no button ${text}`);
}

// The field under a label, emptied, focused and typed into as a person would. xdotool returns once
// the keys are sent, while the page may still be taking them in: the field is waited for until it
// holds the whole text, or a button pressed next would save half of it.
async function fill(label, text) {
  const found = await s.execute(
    `const l = [...document.querySelectorAll('.modal label')].find((e) => e.firstChild?.textContent.trim() === arguments[0]);
     const input = l?.querySelector('input');
     if (!input) return false;
     input.value = '';
     input.dispatchEvent(new Event('input', { bubbles: true }));
     input.focus();
     return true;`,
    [label],
  );
  assert.ok(found, `no field ${label}`);
  await s.waitFor(`return document.activeElement?.closest('label')?.firstChild?.textContent.trim() === arguments[0];`, [label]);
  type(text);
  try {
    await s.waitFor(`return document.activeElement.value === arguments[0];`, [text], 5000);
  } catch {
    assert.equal(await s.execute(`return document.activeElement.value;`), text, `the field ${label} holds what was typed`);
  }
}

// Sets fields by script, for pictures of the forms: label -> text, or a choice's value.
async function setFields(values) {
  await s.execute(
    `for (const [label, value] of Object.entries(arguments[0])) {
       const l = [...document.querySelectorAll('.modal label')].find((e) => e.firstChild?.textContent.trim() === label);
       const control = l.querySelector('input, select');
       control.value = value;
       control.dispatchEvent(new Event(control.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));
     }`,
    [values],
  );
}

// Presses a form button that saves and tests, and answers every status the line showed until the
// test's answer replaced "Testing...". A watcher sees each change, so a quick answer is not missed.
async function saveAndTest() {
  const seen = await s.executeAsync(
    `const modal = document.querySelector('.modal');
     const read = () => modal.querySelector('[role="status"]')?.textContent ?? '';
     const seen = [];
     const observer = new MutationObserver(() => { const text = read(); if (seen.at(-1) !== text) seen.push(text); });
     observer.observe(modal, { subtree: true, childList: true, characterData: true });
     [...modal.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Save & Test').click();
     const answered = () => { const at = seen.indexOf('Testing...'); return at >= 0 && seen.length > at + 1; };
     const end = Date.now() + 20000;
     while (!answered() && Date.now() < end) await new Promise((r) => setTimeout(r, 20));
     observer.disconnect();
     return seen;`,
  );
  assert.ok(Array.isArray(seen), JSON.stringify(seen));
  const at = seen.indexOf('Testing...');
  assert.ok(at >= 0 && seen.length > at + 1, `no answer after "Testing...": ${JSON.stringify(seen)}`);
  await s.waitFor(`return [...document.querySelectorAll('.modal button')].every((b) => !b.disabled);`);
  return seen.at(-1);
}

// Tab moves the keys to the other panel, as a person switches sides.
async function activate(side) {
  const focused = `return document.querySelector('.panel[data-side="' + arguments[0] + '"]').classList.contains('focused');`;
  if (!(await s.execute(focused, [side]))) keys('Tab');
  await s.waitFor(focused, [side]);
}

async function openEditor() {
  await activate('left');
  keys('ctrl+k');
  await s.waitFor(`return document.querySelector('.modal .title')?.textContent === 'Connections';`);
  await s.waitFor(`return document.querySelector('.modal .row') !== null || /Nothing saved yet\\./.test(document.querySelector('.modal').textContent);`);
}

async function closeEditor() {
  await clickButton('Close');
  await s.waitFor(`return document.querySelector('.modal') === null;`);
}

// The flash says "Connecting to <name>..." while the panel waits, and no longer once the folder is in.
async function connectTo(address, name) {
  await s.execute(`window.__flashes = [];
    window.__flashWatch?.disconnect();
    window.__flashWatch = new MutationObserver(() => {
      const text = document.querySelector('.flash')?.textContent.trim() ?? '';
      if (window.__flashes.at(-1) !== text) window.__flashes.push(text);
    });
    window.__flashWatch.observe(document.body, { subtree: true, childList: true, characterData: true });`);
  await clickButton('Connect');
  await s.waitFor(`return document.querySelector('.modal') === null;`);
  await s.waitFor(
    `const p = document.querySelector('.panel[data-side="left"]'); return p.dataset.path === arguments[0] && p.querySelector('.loadingveil') === null;`,
    [address],
    20000,
  );
  await s.waitFor(`return !(document.querySelector('.flash')?.textContent ?? '').startsWith('Connecting to');`);
  const flashes = await s.execute(`window.__flashWatch.disconnect(); return window.__flashes;`);
  assert.ok(flashes.includes(`Connecting to ${name}...`), JSON.stringify(flashes));
}

// A picture of the window once it has stopped changing: the engine paints a while after the page
// changed, so pictures are taken until two in a row agree, and the last one is kept.
async function settledShot(name) {
  await s.execute(`document.activeElement?.blur();`);
  const geometry = Object.fromEntries(
    xdotool('getwindowgeometry', '--shell', windowId())
      .split('\n')
      .map((line) => line.split('=')),
  );
  const crop = `${geometry.WIDTH}x${geometry.HEIGHT}+${geometry.X}+${geometry.Y}`;
  mkdirSync(outputDir, { recursive: true });
  const take = (file) =>
    execFileSync('import', ['-display', process.env.DISPLAY, '-window', 'root', '-crop', crop, '+repage', file]);
  const previous = join(outputDir, `.previous-${name}`);
  const current = join(outputDir, `.current-${name}`);
  take(previous);
  for (let i = 0; i < 40; i++) {
    await sleep(250);
    take(current);
    if (spawnSync('compare', ['-metric', 'AE', previous, current, 'null:']).status === 0) {
      renameSync(current, join(outputDir, name));
      rmSync(previous);
      return;
    }
    renameSync(current, previous);
  }
  throw new Error(`the window kept changing: no settled picture for ${name}`);
}

// Every kind's form, filled with an example, and the labels it shows in order.
const kindForms = [
  {
    kind: 's3',
    button: 'S3 / compatible',
    values: { Name: 'Backups', 'Provider preset': 'Cloudflare R2', Bucket: 'backups', 'Access key ID': 'AKIAEXAMPLE' },
    labels: ['Name', 'Provider preset', 'Bucket', 'Region', 'Endpoint', 'Access key ID', 'Secret access key', 'Start folder'],
  },
  {
    kind: 'sftp',
    button: 'SFTP',
    values: { Name: 'Build box', Host: 'build.lan', Username: 'deploy', 'Private key path': '~/.ssh/id_ed25519' },
    labels: ['Name', 'Host', 'Port', 'Username', 'Private key path', "Trust this host's key on first connect",
      'Key passphrase (optional)', 'Start folder'],
  },
  {
    kind: 'ftp',
    button: 'FTP',
    values: { Name: 'Old NAS', Host: 'nas.lan', Username: 'admin' },
    labels: ['Name', 'Host', 'Port', 'Username', 'Password', 'Start folder'],
  },
  {
    kind: 'webdav',
    button: 'WebDAV',
    values: { Name: 'Cloud', Endpoint: 'https://cloud.example.com/remote.php/dav/files/me', Username: 'me' },
    labels: ['Name', 'Endpoint', 'Username', 'Password', 'Start folder'],
  },
  {
    kind: 'mount',
    button: 'Volume (SMB/NFS)',
    values: { Name: 'Media share', Server: '192.168.1.10', Share: 'media', Username: 'guest' },
    labels: ['Name', 'Protocol', 'Server', 'Share', 'Username', 'Password', 'Start folder'],
  },
];

// A label's own words, without the texts of the choices inside it.
const formLabels = () =>
  s.execute(`return [...document.querySelectorAll('.modal .form label')].map((l) =>
    [...l.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join('').trim());`);

// Where the dialog's buttons are, and which of its parts need scrolling.
const dialogLayout = () =>
  s.execute(`const modal = document.querySelector('.modal');
    const scrolls = (e) => /auto|scroll/.test(getComputedStyle(e).overflowY) && e.scrollHeight > e.clientHeight + 1;
    return {
      width: innerWidth,
      height: innerHeight,
      modalScrolls: scrolls(modal),
      scrollers: [...modal.querySelectorAll('*')].filter(scrolls).map((e) => e.className.split(' ')[0]),
      buttons: [...modal.querySelectorAll('.actions button')].map((b) => {
        const r = b.getBoundingClientRect();
        return { text: b.textContent.trim(), right: r.right, bottom: r.bottom };
      }),
    };`);

before(async () => {
  davState = serverState('qv-e2e-editor-dav-');
  execFileSync(davServers, ['start', davState], { stdio: 'inherit' });
  mkdirSync(onDav(), { recursive: true });
  writeFileSync(onDav('notes.txt'), 'Seen through the editor\n');
  execFileSync('chown', ['-R', 'www-data:www-data', join(davState, 'apache-root')]);

  sshState = serverState('qv-e2e-editor-sshd-');
  execFileSync(sshServers, ['start', sshState], { stdio: 'inherit' });
  sftpFolder = join(sshFixture('home'), 'e2e editor sftp');
  rmSync(sftpFolder, { recursive: true, force: true });
  mkdirSync(join(sftpFolder, 'inner'), { recursive: true });
  writeFileSync(join(sftpFolder, 'notes.txt'), 'on the server\n');
  execFileSync('chown', ['-R', `${sshFixture('user')}:`, sftpFolder]);

  s3State = serverState('qv-e2e-editor-s3-');
  execFileSync(s3Server, ['start', s3State, s3Port], { stdio: 'inherit' });
  // s3rver checks no signature, so plain curl lays out the object the panel shows.
  execFileSync('curl', ['-sf', '-X', 'PUT', '-H', 'x-amz-content-sha256: UNSIGNED-PAYLOAD', '--data-binary', 'Hello from S3\n',
    `http://127.0.0.1:${s3Port}/testbucket/${encodeURIComponent(s3Folder)}/read%20me.txt`]);

  keyringHome = startKeyring();
  // The program's home, with no known_hosts yet: the SFTP server is a host it has never seen.
  home = mkdtempSync(join(tmpdir(), 'qv-e2e-editor-home-'));
  mkdirSync(join(home, '.ssh'), { mode: 0o700 });
  local = join(home, 'local files');
  mkdirSync(local);
  writeFileSync(join(local, 'notes.txt'), 'from this computer\n');

  s = await Session.start({ home });
  await s.waitFor(`return document.querySelectorAll('.panel[data-side="left"] .row').length > 0`);
});

after(async () => {
  await s?.stop();
  if (davState) spawnSync(davServers, ['stop', davState]);
  if (sshState) spawnSync(sshServers, ['stop', sshState]);
  if (s3State) spawnSync(s3Server, ['stop', s3State]);
  if (sftpFolder) rmSync(sftpFolder, { recursive: true, force: true });
  for (const dir of [davState, sshState, s3State, home]) if (dir) rmSync(dir, { recursive: true, force: true });
  if (keyringHome) stopKeyring(keyringHome);
});

test('a WebDAV connection is added with its password, tested and opened in the active panel', async () => {
  await openEditor();
  assert.match(await s.execute(`return document.querySelector('.modal').textContent;`), /Nothing saved yet\./);
  await clickButton('WebDAV');
  await fill('Name', 'Team DAV');
  await fill('Endpoint', 'http://127.0.0.1:18082/');
  await fill('Username', 'qv');
  await fill('Password', 'dav pw');
  assert.match(await saveAndTest(), /^Connected\. \d+ entries at the root\.$/);
  assert.deepEqual(await savedNames(), ['Team DAV']);
  const placeholder = await s.execute(`return document.querySelector('.modal input[type="password"]').getAttribute('placeholder');`);
  assert.equal(placeholder, 'saved in the system keyring');
  await settledShot('connections-tested.png');

  await connectTo('qv://team-dav/', 'Team DAV');
  assert.ok((await leftRows(s)).includes(davFolder));
});

test('F3 previews a file on the WebDAV connection', async () => {
  await s.goTo('left', `qv://team-dav/${davFolder}/`);
  await activate('left');
  assert.equal((await previewText(s, 'notes', 'notes.txt')).trim(), 'Seen through the editor');
});

test('an SFTP host that known_hosts lacks is refused, ticked box or not, until its key is recorded', async () => {
  const port = sshFixture('port');
  const refusal =
    `UNKNOWN_HOST127.0.0.1: host key is not in ~/.ssh/known_hosts, or does not match the recorded one. ` +
    `Verify the server, then run: ssh -p ${port} 127.0.0.1`;
  await openEditor();
  await clickButton('SFTP');
  await fill('Name', 'Box');
  await fill('Host', '127.0.0.1');
  await fill('Port', port);
  await fill('Username', sshFixture('user'));
  await fill('Password', sshFixture('password'));
  await fill('Start folder', sftpFolder);
  assert.equal(await saveAndTest(), refusal);
  await settledShot('connections-sftp-unknown-host.png');

  // The box admits a host only when known_hosts cannot be read at all; an unknown host stays refused.
  await s.execute(`document.querySelector('.modal input[type="checkbox"]').click();`);
  assert.equal(await saveAndTest(), refusal);
  const box = (await s.invoke('list_connections', {})).ok.find((entry) => entry.id === 'box');
  assert.equal(box.trust_new_host, true);

  // What the message asks of the user: reach the server once with ssh, which records its key.
  const recorded = join(home, '.ssh', 'known_hosts');
  spawnSync('ssh', ['-F', '/dev/null', '-p', port, '-o', 'BatchMode=yes', '-o', 'StrictHostKeyChecking=accept-new',
    '-o', 'HashKnownHosts=yes', '-o', `UserKnownHostsFile=${recorded}`, '-o', 'GlobalKnownHostsFile=/dev/null',
    '-o', 'PubkeyAuthentication=no', '-o', 'PasswordAuthentication=no', '-o', 'KbdInteractiveAuthentication=no',
    `${sshFixture('user')}@127.0.0.1`, 'true']);
  assert.match(readFileSync(recorded, 'utf8'), /ssh-ed25519/);

  assert.equal(await saveAndTest(), `Connected. 2 entries at ${sftpFolder}.`);
  await settledShot('connections-sftp-connected.png');
  await connectTo('qv://box/', 'Box');
  const rows = await leftRows(s);
  assert.ok(rows.includes('inner') && rows.includes('notes.txt'), JSON.stringify(rows));
});

// The server already holds a file of that name: the conflict is answered Keep Both, and the server's
// file is left as it was beside the new copy.
test('F5 from the local panel into the SFTP panel, with a conflict answered Keep Both', async () => {
  await s.goTo('right', local);
  await activate('right');
  type('notes');
  await s.waitFor(`return document.querySelector('.panel[data-side="right"] .row.cursor')?.title === 'notes.txt';`);
  await sleep(700);
  keys('F5');
  await s.waitFor(`return document.querySelector('.modal input') !== null;`);
  assert.equal(await s.execute(`return document.querySelector('.modal .title').textContent;`), 'Copy "notes.txt" to:');
  assert.equal(await s.execute(`return document.querySelector('.modal input').value;`), 'qv://box/');
  keys('Return');
  await s.waitFor(`return document.querySelector('.modal .title')?.textContent.trim() === 'Destination already exists';`, [], 20000);
  assert.equal(await s.execute(`return document.querySelector('.modal .name').textContent;`), 'notes.txt');
  await clickButton('Keep Both');
  await s.waitFor(`return document.querySelector('.flash')?.textContent.trim() === 'Copy 1 file done';`, [], 30000);
  assert.deepEqual(readdirSync(sftpFolder).sort(), ['inner', 'notes (2).txt', 'notes.txt']);
  assert.equal(readFileSync(join(sftpFolder, 'notes.txt'), 'utf8'), 'on the server\n');
  assert.equal(readFileSync(join(sftpFolder, 'notes (2).txt'), 'utf8'), 'from this computer\n');
  assert.equal(readFileSync(join(local, 'notes.txt'), 'utf8'), 'from this computer\n');
  assert.equal(await panelPath('left'), 'qv://box/');
});

test('an S3 connection is added, tested, opened, and a file on it previewed with F3', async () => {
  await openEditor();
  await clickButton('S3 / compatible');
  await fill('Name', 'S3 store');
  await fill('Bucket', 'testbucket');
  await fill('Region', 'us-east-1');
  await fill('Endpoint', `http://127.0.0.1:${s3Port}/`);
  await fill('Access key ID', 'S3RVER');
  await fill('Secret access key', 'S3RVER');
  assert.equal(await saveAndTest(), 'Connected. 1 entries at the root.');
  await connectTo('qv://s3-store/', 'S3 store');
  assert.ok((await leftRows(s)).includes(s3Folder), JSON.stringify(await leftRows(s)));

  await s.goTo('left', `qv://s3-store/${s3Folder}/`);
  await activate('left');
  assert.equal((await previewText(s, 'read', 'read me.txt')).trim(), 'Hello from S3');
});

test('dragging the last row to the top reorders the saved connections', async () => {
  await openEditor();
  await s.waitFor(`return document.querySelectorAll('.modal .row').length === 3;`);
  assert.deepEqual(await savedNames(), ['Team DAV', 'Box', 'S3 store']);
  const rows = await s.execute(`return [...document.querySelectorAll('.modal .row')].map((r) => {
    const b = r.getBoundingClientRect(); return { x: Math.round(b.left + 6), y: Math.round(b.top + b.height / 2), top: Math.round(b.top) }; });`);
  const id = windowId();
  const [first, last] = [rows[0], rows.at(-1)];
  xdotool('mousemove', '--window', id, String(last.x), String(last.y));
  xdotool('mousedown', '1');
  for (let y = last.y - 6; y > first.top; y -= 10) {
    xdotool('mousemove', '--window', id, String(last.x), String(y));
    await sleep(40);
  }
  xdotool('mousemove', '--window', id, String(last.x), String(first.top + 2));
  await sleep(60);
  xdotool('mouseup', '1');
  await s.waitFor(`return document.querySelector('.modal .row .name')?.textContent === 'S3 store';`);
  await sleep(300);
  assert.deepEqual(await savedNames(), ['S3 store', 'Team DAV', 'Box']);
  assert.deepEqual(await s.execute(`return [...document.querySelectorAll('.modal .row .badge')].map((b) => b.textContent);`), ['1', '2', '3']);
  assert.deepEqual(await savedIds(), ['s3-store', 'team-dav', 'box']);
  await closeEditor();
});

test('the delete button removes a connection at once', async () => {
  await openEditor();
  await s.waitFor(`return document.querySelectorAll('.modal .row').length === 3;`);
  await s.execute(`[...document.querySelectorAll('.modal .row')].find((r) => r.textContent.includes('Team DAV')).querySelector('.delete').click();`);
  await s.waitFor(`return document.querySelectorAll('.modal .row').length === 2;`);
  assert.deepEqual(await savedNames(), ['S3 store', 'Box']);
  assert.deepEqual(await savedIds(), ['s3-store', 'box']);
  await closeEditor();
});

// Shows each kind's form, checks its fields, and keeps a settled picture of it.
async function showEachKind(suffix, check) {
  await openEditor();
  for (const form of kindForms) {
    await clickButton(form.button);
    await s.waitFor(`return document.querySelector('.modal .add.active')?.textContent.trim() === arguments[0];`, [form.button]);
    await setFields(form.values);
    assert.deepEqual(await formLabels(), form.labels, form.kind);
    await check?.(form);
    await settledShot(`connections-${form.kind}${suffix}.png`);
  }
  await closeEditor();
}

test('each kind shows its own form', async () => {
  await showEachKind('', async (form) => {
    if (form.kind !== 's3') return;
    const preset = await s.execute(`return {
      status: document.querySelector('.modal [role="status"]')?.textContent,
      region: [...document.querySelectorAll('.modal label')].find((l) => l.firstChild.textContent.trim() === 'Region').querySelector('input').value };`);
    assert.deepEqual(preset, { status: 'Replace <account-id> with yours.', region: 'auto' });
  });
});

test('at the smallest window the editor keeps its buttons in view and only its parts scroll', async () => {
  xdotool('windowsize', windowId(), '900', '500');
  await s.waitFor(`return innerWidth === 900 && innerHeight === 500;`);
  await showEachKind('-900x500', async (form) => {
    const layout = await dialogLayout();
    assert.equal(layout.modalScrolls, false, `${form.kind}: the dialog box itself scrolls`);
    for (const name of layout.scrollers) assert.ok(['form', 'side'].includes(name), `${form.kind}: ${name} scrolls`);
    assert.deepEqual(layout.buttons.map((b) => b.text), ['Connect', 'Save & Test', 'Save', 'Close']);
    for (const b of layout.buttons) {
      assert.ok(b.bottom <= layout.height && b.right <= layout.width, `${form.kind}: ${b.text} is out of view`);
    }
  });
});
