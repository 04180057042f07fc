// Folder listings, the drive list, folder sizes and preview reads through the real window's transport.
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { Session } from './driver.mjs';

let s;
let dir;
before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'qv-e2e-list-'));
  mkdirSync(join(dir, 'sub'));
  writeFileSync(join(dir, 'Photo.JPG'), Buffer.from(Array.from({ length: 1000 }, (_, i) => i & 255)));
  writeFileSync(join(dir, '.hidden'), 'x');
  s = await Session.start();
});
after(async () => {
  await s?.stop();
  rmSync(dir, { recursive: true, force: true });
});

test('list_dir answers a temporary folder as a listing', async () => {
  const { ok: listing } = await s.invoke('list_dir', { path: dir + '/' });
  assert.equal(listing.path, dir);
  // Key order is checked by the C++ tests; the driver's transport does not keep it.
  assert.equal(listing.parent, dir.slice(0, dir.lastIndexOf('/')) || '/');
  const rows = Object.fromEntries(listing.entries.map((e) => [e.name, e]));
  assert.deepEqual(Object.keys(rows).sort(), ['.hidden', 'Photo.JPG', 'sub']);
  assert.deepEqual(
    { ...rows['Photo.JPG'], mtime_ms: 0 },
    { name: 'Photo.JPG', ext: 'jpg', is_dir: false, size: 1000, mtime_ms: 0, hidden: false },
  );
  assert.equal(rows.sub.is_dir, true);
  assert.equal(rows['.hidden'].hidden, true);
  assert.equal(typeof listing.free_bytes, 'number');
});

test('list_dir answers the drive list', async () => {
  const { ok: listing } = await s.invoke('list_dir', { path: 'drives://' });
  assert.equal(listing.path, 'drives://');
  assert.equal(listing.parent, null);
  assert.equal(listing.free_bytes, null);
  assert.equal(listing.entries[0].name, '/');
});

test('a missing folder is refused with its path and the system text', async () => {
  const answer = await s.invoke('list_dir', { path: join(dir, 'missing') });
  assert.equal(answer.rejected, `${join(dir, 'missing')}: No such file or directory (os error 2)`);
});

test('dir_size and read_slice', async () => {
  const size = await s.invoke('dir_size', { path: dir });
  assert.deepEqual(size.ok, { files: 2, bytes: 1001 });
  const slice = await s.invoke('read_slice', { path: join(dir, 'Photo.JPG'), offset: 256, len: 300 });
  assert.equal(slice.length, 300);
  assert.equal(slice.pattern, true);
});
