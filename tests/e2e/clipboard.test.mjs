// The clipboard as other programs read it: text, a URI list and the file manager's copied-files list.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { Session } from './driver.mjs';

let s;
let dir;
before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'qv-e2e-clip-'));
  writeFileSync(join(dir, 'plain.txt'), 'x');
  writeFileSync(join(dir, 'with space & é.txt'), 'y');
  s = await Session.start();
  await s.waitFor(`return document.readyState === 'complete'`);
});
after(async () => {
  await s?.stop();
  rmSync(dir, { recursive: true, force: true });
});

// What another program gets for `target` while the window still owns the clipboard.
function read(target) {
  return execFileSync('xclip', ['-o', '-selection', 'clipboard', '-t', target], { encoding: 'latin1', timeout: 5000 });
}

test('copied text reads back byte for byte', async () => {
  const text = 'two lines\n/tmp/é "quoted" \u2028 end';
  assert.deepEqual(await s.invoke('copy_text', { text }), { ok: null });
  assert.equal(Buffer.from(read('UTF8_STRING'), 'latin1').toString('utf8'), text);
});

test('copied files read back as a URI list and as copied files', async () => {
  const paths = [join(dir, 'plain.txt'), join(dir, 'with space & é.txt')];
  assert.deepEqual(await s.invoke('copy_files', { paths }), { ok: null });
  const uris = paths.map((p) => 'file://' + p.split('/').map((part) => encodeURIComponent(part).replace(/%26/g, '&')).join('/'));
  assert.equal(read('text/uri-list'), uris.map((u) => u + '\r\n').join(''));
  assert.equal(read('x-special/gnome-copied-files'), ['copy', ...uris].join('\n'));
});

test('files that do not exist are refused and the clipboard keeps what it had', async () => {
  await s.invoke('copy_text', { text: 'kept' });
  const answer = await s.invoke('copy_files', { paths: [join(dir, 'missing.txt')] });
  assert.ok(answer.rejected, JSON.stringify(answer));
  assert.equal(read('UTF8_STRING'), 'kept');
});
