// Start-up starts the photos bridge by itself, with a token it saves, unless the settings say not to.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { Session, descendants } from './driver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The addresses the program itself listens on (the driver and the engine's processes have their own).
function listeners(s) {
  const program = (pid) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'quorvel';
    } catch {
      return false;
    }
  };
  const pids = new Set(descendants(s.driver.pid).filter(program));
  assert.equal(pids.size, 1);
  return execFileSync('ss', ['-ltnpH'], { encoding: 'utf8' })
    .split('\n')
    .filter((line) => [...line.matchAll(/pid=(\d+)/g)].some((m) => pids.has(Number(m[1]))))
    .map((line) => line.trim().split(/\s+/)[3]);
}

// Those of the program's listeners that answer as the photos bridge; the web engine's automation
// listens beside it.
async function bridges(s) {
  const found = [];
  for (const address of listeners(s)) {
    try {
      const health = await fetch(`http://${address}/health`, { signal: AbortSignal.timeout(2000) });
      if ((await health.json()).app === 'quorvel') found.push(address);
    } catch {}
  }
  return found;
}

async function startWith(settings) {
  const home = mkdtempSync(join(tmpdir(), 'qv-e2e-bridge-'));
  const folder = join(home, '.config', 'com.halvane.quorvel');
  mkdirSync(folder, { recursive: true });
  if (settings !== undefined) writeFileSync(join(folder, 'bridge-token.json'), JSON.stringify(settings));
  const s = await Session.start({ home });
  await s.waitFor(`return document.readyState === 'complete'`);
  return { s, home, tokenFile: join(folder, 'bridge-token.json') };
}

test('a fresh profile gets a saved token and a bridge on 127.0.0.1 that takes it', async () => {
  const { s, home, tokenFile } = await startWith(undefined);
  try {
    let addresses = [];
    for (let i = 0; i < 100 && addresses.length === 0; i++) {
      await sleep(100);
      addresses = await bridges(s);
    }
    assert.equal(addresses.length, 1, `listening on ${addresses}`);
    const [address, port] = addresses[0].split(':');
    assert.equal(address, '127.0.0.1');
    const { token, issued_ms: issued } = JSON.parse(readFileSync(tokenFile, 'utf8'));
    assert.match(token, /^[0-9a-f]{32}$/);
    assert.ok(Math.abs(Date.now() - issued) < 120000);

    const health = await fetch(`http://127.0.0.1:${port}/health`);
    assert.equal(health.status, 200);
    assert.deepEqual(await health.json(), { app: 'quorvel', items: 0, ok: true, queued: 0, ready_to_download: 0 });
    const refused = await fetch(`http://127.0.0.1:${port}/queue`, { headers: { 'x-qv-token': 'nope' } });
    assert.equal(refused.status, 401);
    const queue = await fetch(`http://127.0.0.1:${port}/queue`, { headers: { 'x-qv-token': token } });
    assert.equal(queue.status, 200);
    assert.deepEqual(await queue.json(), { items: [] });
  } finally {
    await s.stop();
    rmSync(home, { recursive: true, force: true });
  }
});

test('with autostart off no token is made and nothing listens', async () => {
  const { s, home, tokenFile } = await startWith({ autostart: false, port: 0 });
  try {
    await sleep(1500);
    assert.deepEqual(await bridges(s), []);
    assert.deepEqual(JSON.parse(readFileSync(tokenFile, 'utf8')), { autostart: false, port: 0 });
  } finally {
    await s.stop();
    rmSync(home, { recursive: true, force: true });
  }
  assert.equal(existsSync(home), false);
});

test('a saved port is tried first and the settings stay beside the new token', async () => {
  const probe = (await import('node:net')).createServer();
  const port = await new Promise((ok) => probe.listen(0, '127.0.0.1', () => ok(probe.address().port)));
  await new Promise((ok) => probe.close(ok));
  const { s, home, tokenFile } = await startWith({ port, autostart: true, note: 'kept' });
  try {
    let addresses = [];
    for (let i = 0; i < 100 && addresses.length === 0; i++) {
      await sleep(100);
      addresses = await bridges(s);
    }
    assert.deepEqual(addresses, [`127.0.0.1:${port}`]);
    const saved = JSON.parse(readFileSync(tokenFile, 'utf8'));
    assert.deepEqual(Object.keys(saved), ['autostart', 'issued_ms', 'note', 'port', 'token']);
    assert.equal(saved.port, port);
    assert.equal(saved.note, 'kept');
  } finally {
    await s.stop();
    rmSync(home, { recursive: true, force: true });
  }
});
