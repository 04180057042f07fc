// Start-up opens the rescue file: a good one is cleaned up and written back, a damaged one is kept aside.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { Session } from './driver.mjs';

// Starts the program on a home whose configuration folder holds `content` as the rescue file, waits
// for the page, and answers the rescue files the folder then holds: name, content and mode.
async function startWith(content) {
  const home = mkdtempSync(join(tmpdir(), 'qv-e2e-rescue-'));
  const folder = join(home, '.config', 'com.halvane.quorvel');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'photos-rescue.json'), content);
  const s = await Session.start({ home });
  try {
    await s.waitFor(`return document.readyState === 'complete'`);
    const names = readdirSync(folder).filter((name) => name.startsWith('photos-rescue.json')).sort();
    return names.map((name) => ({ name, content: readFileSync(join(folder, name), 'utf8'), mode: statSync(join(folder, name)).mode & 0o777 }));
  } finally {
    await s.stop();
    rmSync(home, { recursive: true, force: true });
  }
}

test('a queued item is pending again after start-up, numbered and written back', async () => {
  const files = await startWith('[{"media_key":"k","state":"queued","dest_dir":"/x","attempts":2,"taken_ms":1714572189000}]');
  assert.deepEqual(files.map((file) => file.name), ['photos-rescue.json']);
  const [item] = JSON.parse(files[0].content);
  assert.equal(item.state, 'pending');
  assert.equal(item.dest_dir, '');
  assert.equal(item.attempts, 0);
  assert.equal(item.seq, 1);
  assert.equal(Object.keys(item).length, 17);
  assert.equal(files[0].mode, 0o600);
});

test('a damaged rescue file is kept aside whole, and nothing is written in its place', async () => {
  const damaged = '[{"media_key":"k","size_bytes":1.5}]';
  const files = await startWith(damaged);
  assert.equal(files.length, 1);
  assert.match(files[0].name, /^photos-rescue\.json\.damaged-\d{8}T\d{6}Z$/);
  assert.equal(files[0].content, damaged);
});

test('verify_media answers the report of a file the page names, and a report for one that is missing', async () => {
  const home = mkdtempSync(join(tmpdir(), 'qv-e2e-verify-'));
  // A JPEG of 1,000 bytes: start of image, a comment segment filling it, end of image; and its first 600.
  const whole = Buffer.alloc(1000, 0x78);
  whole.set([0xff, 0xd8, 0xff, 0xfe, 0x03, 0xe2]);
  whole.set([0xff, 0xd9], 998);
  writeFileSync(join(home, 'photo.jpg'), whole);
  writeFileSync(join(home, 'cut.jpg'), whole.subarray(0, 600));
  const s = await Session.start({ home });
  try {
    const report = (name, expectedBytes, rounded) =>
      s.invoke('verify_media', { path: join(home, name), expectedBytes, rounded });
    const cases = [
      [['photo.jpg', 1400, true], { format: 'jpeg', bytes: 1000, expected_bytes: 1400, verdict: 'ok', detail: '', safe_to_delete_source: true }],
      [['photo.jpg', 1400, false], { format: 'jpeg', bytes: 1000, expected_bytes: 1400, verdict: 'size_mismatch', detail: 'expected about 1400 bytes, got 1000 (off by 400)', safe_to_delete_source: false }],
      [['cut.jpg', undefined, undefined], { format: 'jpeg', bytes: 600, expected_bytes: null, verdict: 'truncated', detail: 'no end-of-image marker: the download stopped early', safe_to_delete_source: false }],
      [['gone.jpg', 5, true], { format: 'unknown', bytes: 0, expected_bytes: 5, verdict: 'unreadable', detail: 'file not found', safe_to_delete_source: false }],
    ];
    for (const [[name, expectedBytes, rounded], expected] of cases) {
      const answer = await report(name, expectedBytes, rounded);
      assert.deepEqual(answer, { ok: { path: join(home, name), ...expected } }, name);
    }
    assert.deepEqual(readFileSync(join(home, 'photo.jpg')), whole, 'the check only reads');
  } finally {
    await s.stop();
    rmSync(home, { recursive: true, force: true });
  }
});
