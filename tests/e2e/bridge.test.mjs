// The real window: size, the page under its policy, the command bridge both ways, refused navigation.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { Session, screenshot, sleep, windowId, xdotool } from './driver.mjs';

let s;
before(async () => {
  s = await Session.start();
  // Started: both panels show the start folder.
  await s.waitFor(`return [...document.querySelectorAll('.panel')].filter((p) => p.dataset.path === arguments[0]).length === 2`, [s.home]);
});
after(async () => {
  await s?.stop();
});

test('the window opens titled Quorvel at 1280 x 800', async () => {
  const id = windowId();
  assert.equal(xdotool('getwindowname', id), 'Quorvel');
  const geometry = xdotool('getwindowgeometry', id);
  const [, width, height] = geometry.match(/Geometry: (\d+)x(\d+)/);
  assert.deepEqual([Number(width), Number(height)], [1280, 800]);
  const inner = await s.execute('return [window.innerWidth, window.innerHeight]');
  assert.equal(inner[0], 1280);
  // Give the first paint a moment before the picture is taken.
  await sleep(1000);
  screenshot('window.png');
});

test('the page shows the start folder that the native side answers', async () => {
  const paths = await s.execute(`return [...document.querySelectorAll('.panel')].map((p) => p.dataset.path)`);
  assert.deepEqual(paths, [s.home, s.home]);
});

test('the policy blocks inline script', async () => {
  const ran = await s.executeAsync(`
    const script = document.createElement('script');
    script.textContent = 'window.__inlineRan = true';
    document.body.appendChild(script);
    await new Promise((r) => setTimeout(r, 100));
    return window.__inlineRan === true;`);
  assert.equal(ran, false);
});

test('a command round-trips and a rejection carries its exact text', async () => {
  assert.deepEqual(await s.invoke('qv_test_echo', { text: 'hello' }), { ok: 'hello' });
  const start = await s.invoke('start_path', {});
  assert.equal(start.ok, s.home);
  const failing = await s.invoke('qv_test_fail', { text: 'Nothing selected' });
  assert.equal(failing.rejected, 'Nothing selected');
  const unknown = await s.invoke('start_Path', {});
  assert.equal(unknown.rejected, 'Command start_Path not found');
  const missing = await s.invoke('qv_test_echo', {});
  assert.equal(missing.rejected, 'invalid args `text` for command `qv_test_echo`: command qv_test_echo missing required key text');
});

test('texts keep every character and every call gets one answer with a true reason', async () => {
  const nested = (depth) => {
    let value = 'leaf';
    for (let i = 0; i < depth; i++) value = { inner: value };
    return value;
  };
  const cases = [
    { cmd: 'list_dir\u0000x', args: { path: '/' }, rejected: 'Command list_dir\uFFFDx not found' },
    { cmd: 'list_dir', args: { path: '/tmp/a\u0000b' }, rejected: '/tmp/a\uFFFDb: Invalid argument (os error 22)' },
    { cmd: 'qv_test_echo', args: { text: 'a\u0000b' }, ok: 'a\u0000b' },
    { cmd: 'qv_test_echo', args: { text: nested(40) },
      rejected: 'invalid args `text` for command `qv_test_echo`: invalid type: map, expected a string' },
    { cmd: 'qv_test_echo', args: { text: nested(100) }, rejected: "The call's arguments are nested more than 64 levels deep" },
    { cmd: 'qv_test_echo', args: { text: 'lone \ud800 half' },
      rejected: "The call's arguments hold a lone surrogate, which is not a character" },
  ];
  for (const { cmd, args, ...expected } of cases) {
    assert.deepEqual(await s.invoke(cmd, args), 'ok' in expected ? expected : { ...expected, isError: true }, cmd);
  }
  // Nested far past any limit: still answered, with the reason.
  const deep = await s.executeAsync(`
    let value = 'leaf';
    for (let i = 0; i < 50000; i++) value = [value];
    const answer = await Promise.race([
      window.webkit.messageHandlers.invoke.postMessage({cmd: 'qv_test_echo', args: {text: value}}).then(
        () => 'answered', (e) => e.message),
      new Promise((resolve) => setTimeout(() => resolve('no answer'), 5000)),
    ]);
    return answer;`);
  assert.match(deep, /^(The call's arguments are nested more than 64 levels deep|The call cannot be sent: .+)$/);
});

test('a large answer arrives whole, carried as text', async () => {
  const text = 'quotes " \\ \u00e9 \u65e5 \u2028 '.repeat(8000);
  const carried = await s.executeAsync(
    `const value = await window.webkit.messageHandlers.invoke.postMessage({cmd: 'qv_test_echo', args: {text: args[0]}});
     return Object.keys(value);`,
    [text],
  );
  assert.deepEqual(carried, ['$qvJson']);
  assert.deepEqual(await s.invoke('qv_test_echo', { text }), { ok: text });
});

test('2 MiB of bytes with NULs arrive intact', async () => {
  const answer = await s.invoke('qv_test_bytes', { size: 2 * 1024 * 1024 });
  assert.equal(answer.length, 2 * 1024 * 1024);
  assert.equal(answer.pattern, true);
  assert.deepEqual(answer.bytes.slice(0, 3), [0, 1, 2]);
});

test('an event reaches the page with its text unchanged', async () => {
  const text = 'quotes " \' ` and \\ back, new\nline, \u2028 separator, </script>, ${x}';
  const got = await s.executeAsync(`
    const previous = window.__qvEvent;
    const seen = new Promise((resolve) => {
      window.__qvEvent = (name, payload) => { resolve({name, payload}); previous?.(name, payload); };
    });
    await window.webkit.messageHandlers.invoke.postMessage({cmd: 'qv_test_emit', args: {name: 'e2e-event', text: args[0]}});
    const event = await seen;
    window.__qvEvent = previous;
    return event;`, [text]);
  assert.equal(got.name, 'e2e-event');
  assert.equal(JSON.parse(got.payload).text, text);
});

test('navigation away from the program and new windows are refused', async () => {
  const before = await s.execute('return location.href');
  assert.match(before, /^quorvel:\/\/app\//);
  await s.execute(`location.href = 'file:///etc/hostname'`);
  await sleep(500);
  assert.equal(await s.execute('return location.href'), before);
  await s.execute(`location.href = 'https://example.invalid/'`);
  await sleep(300);
  assert.equal(await s.execute('return location.href'), before);
  assert.equal(await s.execute(`return window.open('quorvel://app/index.html') === null`), true);
});

test('function keys and shortcuts reach the page as keydown events', async () => {
  await s.execute(`
    window.__keys = [];
    document.addEventListener('keydown', (e) => {
      if (['Alt', 'Shift', 'Control', 'Meta'].includes(e.key)) return;
      window.__keys.push([e.ctrlKey ? 'ctrl+' : '', e.altKey ? 'alt+' : '', e.shiftKey ? 'shift+' : '', e.key].join(''));
      e.preventDefault();
    }, true);`);
  const id = windowId();
  xdotool('windowfocus', '--sync', id);
  const keys = ['F1', 'F2', 'F3', 'F4', 'F5', 'F6', 'F7', 'F8', 'F9', 'F10', 'F11', 'F12',
    'alt+F1', 'alt+F7', 'shift+F10', 'ctrl+f', 'Tab', 'BackSpace', 'shift+F7'];
  // NOTE: one key at a time: a key the window claims reaches the page by another road than the
  // engine's own key queue, so in a burst it can overtake keys still waiting in that queue.
  for (const [i, key] of keys.entries()) {
    xdotool('key', '--window', id, key);
    await s.waitFor('return window.__keys.length > arguments[0]', [i], 5000).catch(() => {});
  }
  const expected = ['F1', 'F2', 'F3', 'F4', 'F5', 'F6', 'F7', 'F8', 'F9', 'F10', 'F11', 'F12',
    'alt+F1', 'alt+F7', 'shift+F10', 'ctrl+f', 'Tab', 'Backspace', 'shift+F7'];
  const got = await s.waitFor('return window.__keys.length >= arguments[0] && window.__keys', [expected.length]);
  assert.deepEqual(got, expected);
  // The page still answers: no prompt of the engine's own took the window.
  assert.deepEqual(await s.invoke('qv_test_echo', { text: 'still here' }), { ok: 'still here' });
});
