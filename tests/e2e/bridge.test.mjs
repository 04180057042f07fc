// The real window: size, the page under its policy, the command bridge both ways, refused navigation.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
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

// A folder whose listing is far past the size that travels as text, with every kind of character a
// name can hold: quotes, backslashes, letters past ASCII (one past U+FFFF too), control characters,
// separators JSON texts treat apart, and a byte that is not UTF-8 at all.
function makeWideFolder(label) {
  const folder = join(s.home, `${label} "list" \\ \u00e9`);
  mkdirSync(folder);
  const names = [];
  for (let i = 0; i < 1200; i++) names.push(`${String(i).padStart(4, '0')} "q" \\ \u00e9t\u00e9 \u65e5\u672c \ud83d\ude00 ${'x'.repeat(i % 90)}`);
  names.push('tab\there', 'line\nbreak\r', 'bell\u0007 unit\u001f del\u007f', 'sep\u2028par\u2029', 'nbsp\u00a0\u200b', '\ud834\udd1e clef', '\\', '"');
  names.forEach((name, i) => writeFileSync(join(folder, name), 'z'.repeat(i % 11)));
  writeFileSync(Buffer.concat([Buffer.from(folder + '/bad'), Buffer.from([0xff]), Buffer.from('.txt')]), 'zz');
  const sizes = Object.fromEntries(names.map((name, i) => [name, i % 11]));
  sizes['bad\uf7ff.txt'] = 2; // the name form of the byte 0xFF
  return { folder, sizes };
}

test('a large listing arrives as the folder holds it, every character of every name kept', async () => {
  const { folder, sizes } = makeWideFolder('wide');
  const carried = await s.executeAsync(
    `const value = await window.webkit.messageHandlers.invoke.postMessage({cmd: 'list_dir', args: {path: args[0]}});
     return [Object.keys(value), value.$qvJson.length];`,
    [folder],
  );
  assert.deepEqual(carried[0], ['$qvJson']);
  assert.ok(carried[1] > 2 * 64 * 1024, `only ${carried[1]} characters`);
  const answer = await s.invoke('list_dir', { path: folder });
  assert.equal(answer.ok.path, folder);
  const got = Object.fromEntries(answer.ok.entries.map((entry) => [entry.name, entry.size]));
  assert.deepEqual(Object.keys(got).sort(), Object.keys(sizes).sort());
  assert.deepEqual(got, sizes);
});

// Several large answers at once, among small ones, failures and bytes: each must reach its own call,
// and none may be read after the shell let go of it.
test('answers of every kind in flight together each reach their own call intact', async () => {
  const { folder, sizes } = makeWideFolder('together');
  const file = join(s.home, 'every byte');
  const bytes = Buffer.alloc(300 * 1024);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7 + (i >> 8)) & 255;
  writeFileSync(file, bytes);
  const large = '\u00e9 "q" \\ \u0001 \ud83d\ude00 '.repeat(9000);
  const failure = 'Nicht gefunden: \u201ex\u201c "q" \\ \u65e5\u672c';
  const results = await s.executeAsync(
    `const [folder, file, large, failure] = args;
     const call = (cmd, callArgs) => window.webkit.messageHandlers.invoke.postMessage({cmd, args: callArgs}).then(
       (value) => ({value}), (error) => ({error: error.message}));
     // Answers for calls nobody made, in both forms, change nothing.
     for (const detail of ['99999J', '99998B', '{"id":99997,"value":1}', '{"id":99996,"error":"x"}', 'J', '12', 'null']) {
       document.dispatchEvent(new CustomEvent('qv-answer', {detail}));
       document.dispatchEvent(new CustomEvent('qv-answer-text', {detail: '[1]'}));
     }
     const calls = [];
     for (let round = 0; round < 3; round++) {
       calls.push(call('list_dir', {path: folder}), call('qv_test_echo', {text: 'small'}),
         call('read_slice', {path: file, offset: 0, len: 1 << 20}), call('qv_test_fail', {text: failure}),
         call('qv_test_echo', {text: large}), call('list_dir', {path: folder + '/missing'}),
         call('qv_test_bytes', {size: 70000}), call('qv_test_bytes', {size: 300}));
     }
     const settled = await Promise.all(calls);
     const digest = async (base64) => {
       const binary = atob(base64);
       const raw = new Uint8Array(binary.length);
       for (let i = 0; i < binary.length; i++) raw[i] = binary.charCodeAt(i);
       return Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', raw)), (b) => b.toString(16).padStart(2, '0')).join('');
     };
     const out = [];
     for (const {value, error} of settled) {
       if (error !== undefined) out.push({error});
       else if (typeof value.$qvJson === 'string') out.push({json: JSON.parse(value.$qvJson)});
       else if (typeof value.$qvBytes === 'string') out.push({bytes: await digest(value.$qvBytes), keys: Object.keys(value)});
       else out.push({value});
     }
     return out;`,
    [folder, file, large, failure],
  );
  const sha = (buffer) => createHash('sha256').update(buffer).digest('hex');
  const pattern = (size) => Buffer.from(Array.from({ length: size }, (_, i) => i & 255));
  assert.equal(results.length, 24, JSON.stringify(results));
  for (let round = 0; round < 3; round++) {
    const [listing, small, slice, failed, echoed, missing, generated, few] = results.slice(round * 8, round * 8 + 8);
    assert.deepEqual(Object.fromEntries(listing.json.entries.map((e) => [e.name, e.size])), sizes, `round ${round}`);
    assert.deepEqual(small, { value: 'small' });
    assert.deepEqual(slice, { bytes: sha(bytes), keys: ['$qvBytes'] });
    assert.deepEqual(failed, { error: failure });
    assert.deepEqual(echoed, { json: large });
    assert.deepEqual(missing, { error: `${folder}/missing: No such file or directory (os error 2)` });
    assert.deepEqual(generated, { bytes: sha(pattern(70000)), keys: ['$qvBytes'] });
    assert.deepEqual(few, { bytes: sha(pattern(300)), keys: ['$qvBytes'] });
  }
});

// The largest texts leave the reply: the page's relay fetches them by name. Two of them in flight
// with small calls around them, each reaching its own call whole, and no name the page could guess
// serving anything.
test('the largest answers reach their own calls whole, and no guessed name serves one', async () => {
  const results = await s.executeAsync(
    `const call = (cmd, callArgs) => window.webkit.messageHandlers.invoke.postMessage({cmd, args: callArgs}).then(
       (value) => ({value}), (error) => ({error: error.message}));
     // 17 MiB of JSON text once escaped: quotes, backslashes, letters past ASCII, one past U+FFFF.
     const piece = '\u00e9 "q" \\\\ \u65e5 \ud83d\ude00 ';
     const huge = piece.repeat(Math.ceil(17 * 1024 * 1024 / 40)) + 'end';
     const settled = await Promise.all([
       call('qv_test_echo', {text: 'before'}), call('qv_test_echo', {text: huge}),
       call('qv_test_bytes', {size: 13 * 1024 * 1024}), call('qv_test_echo', {text: 'after'})]);
     const [before, echoed, bytes, afterwards] = settled;
     const binary = atob(bytes.value.$qvBytes);
     let pattern = binary.length === 13 * 1024 * 1024;
     for (let i = 0; pattern && i < binary.length; i++) pattern = binary.charCodeAt(i) === (i & 255);
     const guessed = await fetch('/.answer/' + '0123456789abcdef'.repeat(2), {cache: 'no-store'}).then(
       (response) => 'served ' + response.status, (error) => 'refused');
     return {before, after: afterwards, echoKeys: Object.keys(echoed.value), echoSame: JSON.parse(echoed.value.$qvJson) === huge,
       bytesKeys: Object.keys(bytes.value), pattern, guessed};`,
  );
  assert.deepEqual(results, {
    before: { value: 'before' },
    after: { value: 'after' },
    echoKeys: ['$qvJson'],
    echoSame: true,
    bytesKeys: ['$qvBytes'],
    pattern: true,
    guessed: 'refused',
  });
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
    window.addEventListener('keydown', (e) => {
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
