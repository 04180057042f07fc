import { afterEach, expect, test, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { installBridge, removeBridge, type SentMessage } from '../../test/bridge';
import { rescueItem } from '../../test/rescue';
import type { BridgeInfo, Item, RescueSummary } from '../types';
import RescuePanel from './RescuePanel.svelte';

let panel: Record<string, unknown> | undefined;

afterEach(() => {
  if (panel) unmount(panel);
  panel = undefined;
  removeBridge();
  document.body.replaceChildren();
  vi.useRealTimers();
});

const TOKEN = '00112233445566778899aabbccddeeff';

const item = rescueItem;

// The rescue commands over a store in memory, as the native side answers them.
function nativeRescue(items: Item[], bridge: BridgeInfo | null, failures: Record<string, string> = {}): SentMessage[] {
  let info: BridgeInfo = bridge ?? { running: false, port: 0, token: '', auto_discoverable: false };
  let revision = 1;
  const summary = (): RescueSummary => ({
    revision,
    total: items.length,
    pending: items.filter((it) => it.state === 'pending').length,
    queued: items.filter((it) => it.state === 'queued').length,
    verified: items.filter((it) => it.state === 'verified').length,
    failed: items.filter((it) => it.state === 'failed').length,
    deleted: items.filter((it) => it.state === 'deleted').length,
    bytes_verified: items.filter((it) => it.state === 'verified').reduce((sum, it) => sum + it.size_bytes, 0),
    bytes_deleted: 0,
  });
  return installBridge(({ cmd, args }) => {
    if (cmd in failures) return Promise.reject(failures[cmd]);
    switch (cmd) {
      case 'rescue_autostart':
        return true;
      case 'rescue_items':
        return structuredClone(items);
      case 'rescue_summary':
        return summary();
      case 'rescue_bridge_info':
        return info;
      case 'rescue_bridge_start':
        info = { running: true, port: 8790, token: TOKEN, auto_discoverable: false };
        return info;
      case 'rescue_set_autostart':
        return null;
      case 'rescue_approve': {
        const keys = args.mediaKeys as string[];
        const named = items.filter((it) => keys.includes(it.media_key) && (!args.approved || it.state === 'verified'));
        named.forEach((it) => (it.approved = args.approved as boolean));
        revision += 1;
        return named.length;
      }
    }
    return Promise.reject(`Command ${cmd} not found`);
  });
}

const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  flushSync();
};

async function open() {
  const onclose = vi.fn();
  const onopenpanel = vi.fn();
  const target = document.body.appendChild(document.createElement('div'));
  panel = mount(RescuePanel, { target, props: { onclose, onopenpanel } });
  await settle();
  const button = (text: string) =>
    [...target.querySelectorAll('button')].find((b) => b.textContent!.trim().startsWith(text)) ?? null;
  return {
    target,
    onclose,
    onopenpanel,
    button,
    text: (selector: string) => target.querySelector(selector)?.textContent?.trim() ?? null,
    rows: () =>
      [...target.querySelectorAll('.item')].map((row) => ({
        cells: [...row.querySelectorAll('span')].map((cell) => cell.textContent),
        tone: row.querySelector('.state')!.className.replace(/\s*svelte-\S+/g, '').replace('state', '').trim(),
        cursor: row.classList.contains('cursor'),
      })),
    figures: () =>
      [...target.querySelectorAll('.figure')].map((figure) => `${figure.children[0].textContent} ${figure.children[1].textContent}`),
  };
}

function press(key: string, target: EventTarget = document.body): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
  target.dispatchEvent(event);
  flushSync();
  return event;
}

test('a stopped bridge offers only its start; starting on an unusual port warns and shows the token', async () => {
  const sent = nativeRescue([], null);
  const page = await open();
  const before = {
    start: page.button('Start bridge') !== null,
    hint: page.text('.hint'),
    token: page.text('.token'),
    openButton: page.button('Open photos://') !== null,
    empty: page.text('.empty'),
    meter: page.figures(),
    approve: page.button('Approve')?.disabled,
  };
  page.button('Start bridge')!.click();
  flushSync();
  const starting = { status: page.text('.status'), disabled: page.button('Start bridge')!.disabled };
  await settle();
  expect({
    before,
    starting,
    sent: sent.filter((m) => m.cmd === 'rescue_bridge_start').map((m) => m.args),
    running: page.text('.running'),
    token: page.text('.token'),
    warning: page.text('.warning'),
    port: page.text('.warning .port'),
    status: page.text('.status'),
    start: page.button('Start bridge'),
  }).toEqual({
    before: {
      start: true,
      hint: 'Opens a listener on 127.0.0.1 only, so the companion extension can talk to this app. Nothing on your network can reach it.',
      token: null,
      openButton: false,
      empty: 'No inventory yet. Follow the numbered steps above: the table fills in once the extension scans your library.',
      meter: ['0 items seen', '0 archived & verified', '0 B safe on disk', '0 B freed upstream'],
      approve: true,
    },
    starting: { status: 'Starting...', disabled: true },
    sent: [{}],
    running: 'Bridge running on 127.0.0.1:8790',
    token: TOKEN,
    warning:
      'The usual ports were busy, so the extension cannot find this app on its own. Enter port 8790 in the extension alongside the token.',
    port: '8790',
    status: 'Listening on 127.0.0.1:8790. Paste the token into the extension.',
    start: null,
  });
});

test('a bridge already running on a usual port shows no warning, the steps and the way to the photos folder', async () => {
  nativeRescue([], { running: true, port: 8788, token: TOKEN, auto_discoverable: true });
  const page = await open();
  page.button('Open photos:// in the panel')!.click();
  expect({
    warning: page.text('.warning'),
    steps: [...page.target.querySelectorAll('.steps li')].map((li) => li.textContent!.slice(0, 24)),
    box: page.target.querySelector<HTMLInputElement>('.autostart input')!.checked,
    opened: page.onopenpanel.mock.calls.length,
  }).toEqual({
    warning: null,
    steps: [
      'Load the extension once:',
      'Open https://photos.goog',
      'Point a panel at photos:',
      'Select what you want and',
      'The extension works thro',
      'That is the finish line:',
    ],
    box: true,
    opened: 1,
  });
});

test('the rows show what the extension reported as text only, largest first, coloured by state', async () => {
  nativeRescue(
    [
      item('k-small', { label: 'IMG_1.JPG', size_bytes: 10, state: 'queued' }),
      item('k-img', { label: '<img src=x onerror="document.title=1">', size_bytes: 900, state: 'failed', verdict: 'sizemismatch', detail: '<b>off</b> by 3' }),
      item('k-nolabel', { size_text: '500 bytes', size_bytes: 500, state: 'verified', approved: true }),
      item('k-gone', { label: 'old.jpg', size_bytes: 500, state: 'deleted' }),
    ],
    { running: true, port: 8787, token: TOKEN, auto_discoverable: true },
  );
  const page = await open();
  expect({
    rows: page.rows(),
    elements: page.target.querySelectorAll('.item img, .item b').length,
    cursorRows: page.rows().filter((row) => row.cursor).length,
  }).toEqual({
    rows: [
      { cells: ['<img src=x onerror="document.title=1">', '900 B', 'sizemismatch', '<b>off</b> by 3'], tone: 'danger', cursor: true },
      { cells: ['k-nolabel', '500 B', 'approved', ''], tone: 'success', cursor: false },
      { cells: ['old.jpg', '500 B', 'deleted', ''], tone: 'muted', cursor: false },
      { cells: ['IMG_1.JPG', '10 B', 'queued', ''], tone: 'plain', cursor: false },
    ],
    elements: 0,
    cursorRows: 1,
  });
});

test('arrows move the cursor, Space approves the verified row and again clears it, Escape closes', async () => {
  const sent = nativeRescue(
    [item('big', { size_bytes: 9, state: 'queued' }), item('ok', { size_bytes: 5, state: 'verified', verdict: 'ok' })],
    { running: true, port: 8787, token: TOKEN, auto_discoverable: true },
  );
  const page = await open();
  const refused = press(' ');
  await settle();
  const afterRefusal = page.text('.status');
  press('ArrowDown');
  press('ArrowDown');
  const moved = page.rows().map((row) => row.cursor);
  press(' ');
  await settle();
  const approved = page.rows()[1].cells[2];
  press(' ');
  await settle();
  const escape = press('Escape');
  expect({
    refusedPrevented: refused.defaultPrevented,
    afterRefusal,
    moved,
    approved,
    cleared: page.rows()[1].cells[2],
    sent: sent.filter((m) => m.cmd === 'rescue_approve').map((m) => m.args),
    closed: page.onclose.mock.calls.length,
    escapePrevented: escape.defaultPrevented,
  }).toEqual({
    refusedPrevented: true,
    afterRefusal: 'Only items with a verified local copy can be approved.',
    moved: [false, true],
    approved: 'approved',
    cleared: 'verified',
    sent: [
      { mediaKeys: ['ok'], approved: true },
      { mediaKeys: ['ok'], approved: false },
    ],
    closed: 1,
    escapePrevented: true,
  });
});

test('Space with the check box focused toggles the row, not the box', async () => {
  const sent = nativeRescue([item('ok', { state: 'verified' })], { running: true, port: 8787, token: TOKEN, auto_discoverable: true });
  const page = await open();
  const box = page.target.querySelector<HTMLInputElement>('.autostart input')!;
  box.focus();
  const event = press(' ', box);
  await settle();
  expect({
    prevented: event.defaultPrevented,
    checked: box.checked,
    approvals: sent.filter((m) => m.cmd === 'rescue_approve').map((m) => m.args),
    autostartWrites: sent.filter((m) => m.cmd === 'rescue_set_autostart').length,
  }).toEqual({ prevented: true, checked: true, approvals: [{ mediaKeys: ['ok'], approved: true }], autostartWrites: 0 });
});

test('a click moves the cursor and a double-click toggles that row', async () => {
  const sent = nativeRescue(
    [item('a', { size_bytes: 3, state: 'verified' }), item('b', { size_bytes: 2, state: 'verified' })],
    { running: true, port: 8787, token: TOKEN, auto_discoverable: true },
  );
  const page = await open();
  const second = () => page.target.querySelectorAll<HTMLElement>('.item')[1];
  second().click();
  flushSync();
  const cursor = page.rows().map((row) => row.cursor);
  second().dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
  await settle();
  expect({ cursor, sent: sent.filter((m) => m.cmd === 'rescue_approve').map((m) => m.args) }).toEqual({
    cursor: [false, true],
    sent: [{ mediaKeys: ['b'], approved: true }],
  });
});

test('approve all approves the verified items, says how many and refreshes the meter', async () => {
  const sent = nativeRescue(
    [
      item('a', { size_bytes: 3_000, state: 'verified' }),
      item('b', { size_bytes: 2_000, state: 'verified' }),
      item('c', { size_bytes: 1_000, state: 'failed', verdict: 'truncated' }),
    ],
    { running: true, port: 8787, token: TOKEN, auto_discoverable: true },
  );
  const page = await open();
  const before = { label: page.button('Approve')!.textContent!.trim(), figures: page.figures() };
  page.button('Approve')!.click();
  await settle();
  expect({
    before,
    sent: sent.filter((m) => m.cmd === 'rescue_approve').map((m) => m.args),
    status: page.text('.status'),
    after: { label: page.button('Approve')!.textContent!.trim(), disabled: page.button('Approve')!.disabled },
    states: page.rows().map((row) => row.cells[2]),
  }).toEqual({
    before: {
      label: 'Approve 2 verified for deletion',
      figures: ['3 items seen', '2 archived & verified', '1 failed checks', '5.0 KB safe on disk', '0 B freed upstream'],
    },
    sent: [{ mediaKeys: ['a', 'b'], approved: true }],
    status: 'Approved 2 verified items for deletion.',
    after: { label: 'Approve 0 verified for deletion', disabled: true },
    states: ['approved', 'approved', 'truncated'],
  });
});

test('the autostart box stores its new state and says what it means', async () => {
  const sent = nativeRescue([], { running: true, port: 8787, token: TOKEN, auto_discoverable: true });
  const page = await open();
  const box = page.target.querySelector<HTMLInputElement>('.autostart input')!;
  box.click();
  await settle();
  expect({
    sent: sent.filter((m) => m.cmd === 'rescue_set_autostart').map((m) => m.args),
    status: page.text('.status'),
    checked: box.checked,
  }).toEqual({
    sent: [{ autostart: false }],
    status: 'The bridge will not start automatically; you will start it here.',
    checked: false,
  });
});

test('Copy token puts the token on the page clipboard and reads Copied for a moment', async () => {
  nativeRescue([], { running: true, port: 8787, token: TOKEN, auto_discoverable: true });
  const written: string[] = [];
  const writeText = vi.fn(async (text: string) => void written.push(text));
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
  try {
    const page = await open();
    vi.useFakeTimers();
    page.button('Copy token')!.click();
    await vi.advanceTimersByTimeAsync(0);
    flushSync();
    const during = page.target.querySelector('.copy')!.textContent;
    await vi.advanceTimersByTimeAsync(1_500);
    flushSync();
    expect({ written, during, after: page.target.querySelector('.copy')!.textContent }).toEqual({
      written: [TOKEN],
      during: 'Copied',
      after: 'Copy token',
    });
  } finally {
    Reflect.deleteProperty(navigator, 'clipboard');
  }
});

test('a refresh that fails shows its text in the status line', async () => {
  nativeRescue([item('a')], null, { rescue_summary: 'rescue store: busy' });
  const page = await open();
  expect({ status: page.text('.status'), meter: page.figures(), rows: page.rows().length }).toEqual({
    status: 'rescue store: busy',
    meter: [],
    rows: 0,
  });
});
