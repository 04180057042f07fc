// Sound and video in the viewer, in the real window: F3 on a file made here plays it from the
// program's loopback address, and the page can load that address in a media element only.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { Session, keys, screenshot, sleep, type } from './driver.mjs';

let s;
let dir;

function ffmpeg(...args) {
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args]);
}

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'qv-e2e-media-'));
  // Longer than one range piece (1 MiB), so playing its end needs further ranges.
  ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=440:duration=8', '-ac', '2', '-ar', '44100', '-c:a', 'pcm_s16le', join(dir, 'tone one.wav'));
  ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=660:duration=3', '-c:a', 'libvorbis', join(dir, 'chime.ogg'));
  ffmpeg('-f', 'lavfi', '-i', 'testsrc=size=160x120:rate=10:duration=2', '-c:v', 'libvpx', '-b:v', '200k', join(dir, 'clip.webm'));
  execFileSync('convert', ['-size', '12x7', 'xc:red', join(dir, 'red.png')]);
  assert.ok(statSync(join(dir, 'tone one.wav')).size > 1024 * 1024);
  s = await Session.start();
  await s.waitFor(`return document.querySelectorAll('.panel[data-side="left"] .row').length > 0`);
  await s.goTo('left', dir);
  await s.focusPanel('left');
});

after(async () => {
  await s?.stop();
  rmSync(dir, { recursive: true, force: true });
});

async function view(name) {
  type(name);
  await s.waitFor(`return document.querySelector('.panel.focused .row.cursor')?.title === arguments[0];`, [name]);
  await sleep(700);
  keys('F3');
  await s.waitFor(`return document.querySelector('.mode.active')?.textContent.trim() === '4 Media';`);
}

async function close() {
  keys('Escape');
  await s.waitFor(`return document.querySelector('.mode') === null;`);
}

// The player's state once it read the file's header (or failed to).
function loaded(selector) {
  return s.waitFor(
    `const m = document.querySelector(arguments[0]);
     if (!m || !m.src) return false;
     if (m.error) return {error: m.error.code, src: m.src};
     return m.readyState >= 1 && Number.isFinite(m.duration) ? {src: m.src, duration: m.duration} : false;`,
    [selector],
    20000,
  );
}

const mediaAddress = /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}$/;

const cases = [
  { name: 'tone one.wav', element: 'audio', duration: 8 },
  { name: 'chime.ogg', element: 'audio', duration: 3 },
  { name: 'clip.webm', element: 'video', duration: 2 },
];

for (const { name, element, duration } of cases) {
  test(`F3 on ${name} plays it in a ${element} player that knows its duration`, async () => {
    await view(name);
    const state = await loaded(`.viewer ${element}`);
    assert.match(state.src ?? '', mediaAddress, JSON.stringify(state));
    assert.ok(Math.abs(state.duration - duration) < 0.2, JSON.stringify(state));
    screenshot(`media-${name.replace(/ /g, '-')}.png`);
    await close();
  });
}

test('the sound plays to its end, past the first range piece', async () => {
  await view('tone one.wav');
  await loaded('.viewer audio');
  const outcome = await s.executeAsync(`
    const audio = document.querySelector('.viewer audio');
    audio.muted = true;
    audio.currentTime = 6.5;
    const start = audio.currentTime;
    const ended = new Promise((resolve) => audio.addEventListener('ended', () => resolve('ended'), { once: true }));
    const failed = new Promise((resolve) => audio.addEventListener('error', () => resolve('error ' + audio.error?.code), { once: true }));
    const late = new Promise((resolve) => setTimeout(() => resolve('still at ' + audio.currentTime), 15000));
    await audio.play();
    return { start, how: await Promise.race([ended, failed, late]), at: audio.currentTime };`);
  assert.equal(outcome.how, 'ended', JSON.stringify(outcome));
  assert.ok(outcome.at > 7.9, JSON.stringify(outcome));
  await close();
});

test('the page reaches the media address from media elements only', async () => {
  const address = (await s.invoke('plugin:asset|media', { path: join(dir, 'chime.ogg') })).ok;
  assert.match(address, mediaAddress);
  const again = (await s.invoke('plugin:asset|media', { path: join(dir, 'chime.ogg') })).ok;
  assert.equal(again, address);
  // But for the policy, a picture at that address would load in an image element.
  const picture = (await s.invoke('plugin:asset|media', { path: join(dir, 'red.png') })).ok;
  const outcome = await s.executeAsync(`
    const fetched = await fetch(args[0], { mode: 'no-cors' }).then(() => 'fetched', () => 'refused');
    const image = await new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve('loaded');
      img.onerror = () => resolve('refused');
      img.src = args[0];
    });
    return { fetched, image };`, [picture]);
  assert.deepEqual(outcome, { fetched: 'refused', image: 'refused' });
  const relative = await s.invoke('plugin:asset|media', { path: 'chime.ogg' });
  assert.equal(relative.rejected, 'Not a local file: chime.ogg');
});

// Tab puts the focus on the player (on a control the engine draws inside it); from there the
// player's keys work, and the viewer's own keys still do.
test('the player is played, paused and moved through from the keyboard', async () => {
  await view('tone one.wav');
  await loaded('.viewer audio');
  const player = () =>
    s.execute(`const a = document.querySelector('.viewer audio');
      return a && { focused: document.activeElement === a, paused: a.paused, at: a.currentTime, muted: a.muted };`);
  await s.execute(`document.querySelector('.viewer audio').volume = 0.5;`);
  keys('Tab');
  await s.waitFor(`return document.activeElement === document.querySelector('.viewer audio');`);

  keys('space');
  const playing = await s.waitFor(
    `const a = document.querySelector('.viewer audio'); return !a.paused && a.currentTime > 0.2 && a.currentTime;`,
    [],
    15000,
  );
  keys('space');
  await s.waitFor(`return document.querySelector('.viewer audio').paused;`);
  const paused = (await player()).at;
  assert.ok(paused >= playing, `${paused} < ${playing}`);

  keys('Right');
  await s.waitFor(`return Math.abs(document.querySelector('.viewer audio').currentTime - arguments[0]) < 0.3;`, [paused + 5]);
  keys('Left');
  keys('Left');
  await s.waitFor(`return Math.abs(document.querySelector('.viewer audio').currentTime - arguments[0]) < 0.3;`, [
    Math.max(0, paused - 5),
  ]);
  keys('Down');
  keys('m');
  const after = await s.execute(`const a = document.querySelector('.viewer audio'); return { volume: Math.round(a.volume * 100) / 100, muted: a.muted };`);
  assert.deepEqual(after, { volume: 0.4, muted: true });
  assert.equal((await player()).focused, true);

  // The viewer's keys, pressed with the focus on the player.
  keys('2');
  await s.waitFor(`return document.querySelector('.mode.active')?.textContent.trim() === '2 Hex';`);
  assert.equal(await s.execute(`return document.querySelector('.viewer audio');`), null);
  keys('4');
  await s.waitFor(`return document.querySelector('.mode.active')?.textContent.trim() === '4 Media';`);
  await loaded('.viewer audio');
  await s.execute(`document.querySelector('.viewer audio').focus();`);
  await close();
});
