// Only the program's own page reaches the commands and stays in the window: frames cannot call, a PDF's
// own scripts never run, the top page cannot be navigated away, and files stream without piling up.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, existsSync, ftruncateSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { onePagePdf } from './pdf.mjs';
import { Session, binary, sleep } from './driver.mjs';

let s;
let dir;

// The text of an open script dialog, or null when none is open.
async function alertText() {
  try {
    return await s.request('GET', `/session/${s.id}/alert/text`);
  } catch (error) {
    if (/no such alert/.test(String(error.message))) return null;
    throw error;
  }
}

const toFrame = (id) => s.request('POST', `/session/${s.id}/frame`, { id });

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'qv-e2e-isolation-'));
  writeFileSync(join(dir, 'scripted.pdf'), onePagePdf('app.alert("from the pdf");'), 'latin1');
  writeFileSync(join(dir, 'page.html'), '<p>preview</p>');
  s = await Session.start();
  await s.waitFor(`return document.readyState === 'complete'`);
});
after(async () => {
  await s?.stop();
  rmSync(dir, { recursive: true, force: true });
});

test('a PDF in a frame shows, runs none of its scripts and cannot call a command', async () => {
  const address = (await s.invoke('plugin:asset|register', { path: join(dir, 'scripted.pdf') })).ok;
  await s.execute(`
    const frame = document.createElement('iframe');
    frame.id = 'pdf';
    frame.style.cssText = 'position: fixed; inset: 0; width: 600px; height: 500px';
    frame.src = arguments[0];
    document.body.appendChild(frame);`, [address]);
  // The PDF's document holds the engine's reader in a frame of its own.
  await toFrame(0);
  await s.waitFor(`return document.querySelector('iframe') !== null`);
  await toFrame(0);
  const pages = await s.waitFor(`return window.PDFViewerApplication?.pagesCount || false`);
  assert.equal(pages, 1);
  // The document's opening script would show its alert within moments.
  for (let i = 0; i < 20; i++) {
    assert.equal(await alertText(), null);
    await sleep(200);
  }

  const made = join(dir, 'made by a frame');
  for (const depth of [1, 2]) {
    await toFrame(null);
    for (let i = 0; i < depth; i++) await toFrame(0);
    const outcome = await s.executeAsync(`
      const handler = window.webkit?.messageHandlers?.invoke;
      if (!handler) return 'no handler';
      try {
        await handler.postMessage({cmd: 'make_dir', args: {parent: args[0], name: args[1]}});
        return 'called';
      } catch (e) {
        return 'refused: ' + e.message;
      }`, [dir, 'made by a frame']);
    assert.equal(outcome, 'no handler', `frame depth ${depth}`);
  }
  assert.equal(existsSync(made), false);
  await toFrame(null);
  await s.execute(`document.getElementById('pdf').remove()`);
  // The page itself still calls.
  assert.deepEqual(await s.invoke('qv_test_echo', { text: 'still the page' }), { ok: 'still the page' });
});

test('the top page is never navigated away, whatever the address', async () => {
  const page = await s.execute('return location.href');
  const file = (await s.invoke('plugin:asset|register', { path: join(dir, 'page.html') })).ok;
  for (const target of ['about:blank', 'about:srcdoc', file]) {
    await s.execute(`window.__stillHere = true; location.href = arguments[0];`, [target]);
    await sleep(700);
    assert.equal(await s.execute('return location.href'), page, target);
    assert.equal(await s.execute('return window.__stillHere === true'), true, target);
  }
  // A registered file still loads in a frame.
  const framed = await s.executeAsync(`
    const frame = document.createElement('iframe');
    document.body.appendChild(frame);
    await new Promise((resolve) => { frame.onload = resolve; frame.src = args[0]; });
    const loaded = frame.contentWindow !== null;
    frame.remove();
    return loaded;`, [file]);
  assert.equal(framed, true);
});

// The resident memory of the program itself (not the engine's processes), in MiB.
function programMiB() {
  const pid = execFileSync('pgrep', ['-f', '-n', '^' + binary], { encoding: 'utf8' }).trim().split('\n')[0];
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(status.match(/VmRSS:\s+(\d+) kB/)[1]) / 1024;
}

test('300 open-ended range requests at once hold no file in the program\'s memory', async () => {
  const big = join(dir, 'big.bin');
  const fd = openSync(big, 'w');
  ftruncateSync(fd, 512 * 1024 * 1024);
  closeSync(fd);
  const address = (await s.invoke('plugin:asset|register', { path: big })).ok;
  const pdf = (await s.invoke('plugin:asset|register', { path: join(dir, 'scripted.pdf') })).ok;
  await s.execute(`
    const frame = document.createElement('iframe');
    frame.id = 'same-origin';
    frame.src = arguments[0];
    document.body.appendChild(frame);`, [pdf]);
  // Requests of the file's own origin, as a media player makes them.
  await toFrame(0);
  const before = programMiB();
  let peak = before;
  const sampler = setInterval(() => { peak = Math.max(peak, programMiB()); }, 100);
  const outcome = await s.executeAsync(`
    const responses = await Promise.all(Array.from({length: 300}, (_, i) =>
      fetch(args[0], {headers: {Range: 'bytes=' + i * 1024 * 1024 + '-'}})));
    const firsts = [];
    for (const response of responses) {
      const reader = response.body.getReader();
      const first = await reader.read();
      firsts.push(response.status === 206 && first.value.length > 0);
    }
    await new Promise((resolve) => setTimeout(resolve, 1500));
    for (const response of responses) response.body.cancel().catch(() => {});
    return {answered: firsts.filter(Boolean).length, range: responses[299].headers.get('Content-Range')};`, [address]);
  clearInterval(sampler);
  await toFrame(null);
  await s.execute(`document.getElementById('same-origin').remove()`);
  assert.deepEqual(outcome, { answered: 300, range: `bytes ${299 * 1024 * 1024}-${300 * 1024 * 1024 - 1}/${512 * 1024 * 1024}` });
  // Buffering each answer, as a whole or in pieces of megabytes, would hold gigabytes here.
  assert.ok(peak - before < 400, `grew by ${Math.round(peak - before)} MiB`);
});
