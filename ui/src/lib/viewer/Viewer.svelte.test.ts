import { afterEach, expect, test, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import Viewer from './Viewer.svelte';
import { installBridge, removeBridge, type SentMessage } from '../../test/bridge';

const mounted: Record<string, unknown>[] = [];

afterEach(() => {
  while (mounted.length > 0) unmount(mounted.pop()!);
  document.body.replaceChildren();
  removeBridge();
});

// Byte answers cross the channel as base64, as the native side sends them.
const bytesAnswer = (content: string | Uint8Array) => {
  const raw = typeof content === 'string' ? new TextEncoder().encode(content) : content;
  return { $qvBytes: btoa(String.fromCharCode(...raw)) };
};

const addressOf = (path: string) => `asset://localhost${encodeURI(path)}`;
const mediaOf = (path: string) => `http://127.0.0.1:4321/${path.length}`;

function native(content: string | Uint8Array, overrides: Record<string, (m: SentMessage) => unknown> = {}) {
  return installBridge((message) => {
    const override = overrides[message.cmd];
    if (override) return override(message);
    if (message.cmd === 'read_slice') return bytesAnswer(content);
    if (message.cmd === 'plugin:asset|register') return addressOf(String(message.args.path));
    if (message.cmd === 'plugin:asset|media') return mediaOf(String(message.args.path));
    return Promise.reject(`Command ${message.cmd} not found`);
  });
}

const settle = async () => {
  for (let i = 0; i < 3; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  flushSync();
};

function open(path: string, more: { size?: number; oncopy?: () => Promise<string> | string } = {}) {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  const onclose = vi.fn();
  const oncopy = vi.fn(more.oncopy ?? (() => `Copied ${name}`));
  const target = document.body.appendChild(document.createElement('div'));
  const props = { path, name, size: more.size ?? 100, ext: dot > 0 ? name.slice(dot + 1) : '', onclose, oncopy };
  const instance = mount(Viewer, { target, props });
  mounted.push(instance);
  flushSync();
  return { target, onclose, oncopy, instance };
}

function press(key: string, more: KeyboardEventInit = {}): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...more });
  document.body.dispatchEvent(event);
  flushSync();
  return event;
}

test('an HTML preview is framed with every sandbox restriction, from its registered address', async () => {
  const sent = native('<script>parent.document.title = "ran"</script>');
  const { target } = open('/home/me/page one.html');
  await settle();
  const frame = target.querySelector('iframe')!;
  expect({
    sandbox: frame.getAttribute('sandbox'),
    src: frame.getAttribute('src'),
    title: frame.title,
    registered: sent.filter((m) => m.cmd === 'plugin:asset|register').map((m) => m.args),
  }).toEqual({
    sandbox: '',
    src: 'asset://localhost/home/me/page%20one.html',
    title: 'page one.html',
    registered: [{ path: '/home/me/page one.html' }],
  });
});

test("a file's text is shown as text, never as markup", async () => {
  const content = '<img src=x onerror="document.title=1"><b>bold</b>';
  native(content);
  const { target } = open('/home/me/notes.txt');
  await settle();
  expect({ text: target.querySelector('pre')!.textContent, markup: target.querySelectorAll('.body img, .body b').length }).toEqual({
    text: content,
    markup: 0,
  });
});

test('keys on the window switch modes, prevent the browser default and close', async () => {
  native('Hello, world!\n');
  const { target, onclose } = open('/home/me/hello.txt');
  await settle();
  const two = press('2');
  const hex = target.querySelector('pre')!.textContent;
  const active = target.querySelector('button.active')!.textContent!.trim();
  press('Escape');
  press('q', { ctrlKey: true });
  expect({ prevented: two.defaultPrevented, hex, active, closes: onclose.mock.calls.length }).toEqual({
    prevented: true,
    hex: '00000000  48 65 6c 6c 6f 2c 20 77  6f 72 6c 64 21 0a        Hello, world!.',
    active: '2 Hex',
    closes: 2,
  });
});

test('the body has the focus when the viewer opens', () => {
  native('x');
  const { target } = open('/home/me/a.txt');
  expect(document.activeElement).toBe(target.querySelector('.body'));
});

test('Ctrl+C without a selection copies the file and shows the answer in the header', async () => {
  native('x');
  const { target, oncopy } = open('/home/me/a.txt');
  await settle();
  const event = press('c', { code: 'KeyC', ctrlKey: true });
  await settle();
  expect({ calls: oncopy.mock.calls.length, prevented: event.defaultPrevented, shown: target.querySelector('header')!.textContent }).toEqual({
    calls: 1,
    prevented: true,
    shown: expect.stringContaining('Copied a.txt'),
  });
});

test('Ctrl+C with text selected leaves the copy to the browser', async () => {
  native('some selected text');
  const { target, oncopy } = open('/home/me/a.txt');
  await settle();
  const range = document.createRange();
  range.selectNodeContents(target.querySelector('pre')!);
  window.getSelection()!.removeAllRanges();
  window.getSelection()!.addRange(range);
  const event = press('c', { code: 'KeyC', ctrlKey: true });
  window.getSelection()!.removeAllRanges();
  expect({ calls: oncopy.mock.calls.length, prevented: event.defaultPrevented }).toEqual({ calls: 0, prevented: false });
});

test('a remote PNG asks for no local copy and explains why in the image mode', async () => {
  const sent = native(new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0, 0]));
  const { target } = open('qv://c1/pics/a.png');
  await settle();
  const first = target.querySelector('button.active')!.textContent!.trim();
  press('3');
  const cmds = sent.map((m) => m.cmd).filter((cmd) => cmd !== 'plugin:window|claim_keys');
  expect({ first, body: target.querySelector('.body')!.textContent!.trim(), cmds }).toEqual({
    first: '2 Hex',
    body: 'Image, media, HTML, and PDF previews need a local copy. Press 1 for text or 2 for hex, which read the remote file directly.',
    cmds: ['read_slice'],
  });
});

test('audio and video play from their media address, not the file scheme', async () => {
  const sent = native('RIFF');
  const sound = open('/home/me/a b.wav').target;
  const film = open('/home/me/film.mp4').target;
  await settle();
  expect({
    audio: sound.querySelector('audio')?.getAttribute('src'),
    video: film.querySelector('video')?.getAttribute('src'),
    media: sent.filter((m) => m.cmd === 'plugin:asset|media').map((m) => m.args),
  }).toEqual({
    audio: mediaOf('/home/me/a b.wav'),
    video: mediaOf('/home/me/film.mp4'),
    media: [{ path: '/home/me/a b.wav' }, { path: '/home/me/film.mp4' }],
  });
});

test('an SVG is shown through an image element only', async () => {
  native('<svg xmlns="http://www.w3.org/2000/svg"/>');
  const { target } = open('/home/me/logo.svg');
  await settle();
  const image = target.querySelector('img')!;
  press('+');
  expect({
    src: image.getAttribute('src'),
    alt: image.alt,
    width: image.style.width,
    documents: target.querySelectorAll('iframe, object, embed, svg').length,
  }).toEqual({ src: 'asset://localhost/home/me/logo.svg', alt: 'logo.svg', width: '125%', documents: 0 });
});

test('a failed read shows its text and the truncation notice in Text', async () => {
  native('', { read_slice: () => Promise.reject('/home/me/big.log: Permission denied (os error 13)') });
  const { target } = open('/home/me/big.log', { size: 5_000_000 });
  await settle();
  expect({
    notice: target.querySelector('.notice')?.textContent,
    error: target.querySelector('.error')?.textContent,
    text: target.querySelector('pre')!.textContent,
  }).toEqual({
    notice: 'Showing the first 1.0 MB of 5.0 MB.',
    error: '/home/me/big.log: Permission denied (os error 13)',
    text: '',
  });
});

test('a closed viewer no longer takes keys', async () => {
  const sent = native('x', { 'plugin:window|claim_keys': () => null });
  const { onclose, oncopy, instance } = open('/home/me/a.txt');
  await settle();
  unmount(mounted.splice(mounted.indexOf(instance), 1)[0]);
  // The window took the viewer's keys from any frame while it was open, and gives them back.
  const claims = sent.filter((m) => m.cmd === 'plugin:window|claim_keys').map((m) => m.args.keys);
  expect(claims).toEqual([['Escape', 'q', '1', '2', '3', '4', '5', '6', '+', '=', '-', '0'], []]);
  const event = press('Escape');
  press('c', { code: 'KeyC', ctrlKey: true });
  expect({ closes: onclose.mock.calls.length, copies: oncopy.mock.calls.length, prevented: event.defaultPrevented }).toEqual({
    closes: 0,
    copies: 0,
    prevented: false,
  });
});
