import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { rescueItem } from '../../test/rescue';
import type { BridgeInfo, Item, RescueSummary } from '../types';
import { COPIED_MS, REFRESH_MS, RescueSession, type RescueBackend } from './session.svelte';

const item = (media_key: string, fields: Partial<Item> = {}): Item =>
  rescueItem(media_key, { state: 'verified', verdict: 'ok', ...fields });

const summary = (revision: number, failed = 0): RescueSummary => ({
  revision,
  total: 0,
  pending: 0,
  queued: 0,
  verified: 0,
  failed,
  deleted: 0,
  bytes_verified: 0,
  bytes_deleted: 0,
});

const running = (port: number): BridgeInfo => ({
  running: true,
  port,
  token: '0123456789abcdef0123456789abcdef',
  auto_discoverable: port >= 8787 && port <= 8789,
});

// A native side in memory: each call is recorded, and an answer may be a failure text.
class Fake implements RescueBackend {
  store: Item[] = [];
  revision = 1;
  failed = 0;
  info: BridgeInfo = { running: false, port: 0, token: '', auto_discoverable: false };
  fail: Partial<Record<keyof RescueBackend, string>> = {};
  calls: [string, ...unknown[]][] = [];
  clipboard: string | null = null;

  #answer<T>(name: keyof RescueBackend, value: () => T, ...args: unknown[]): Promise<T> {
    this.calls.push([name, ...args]);
    const failure = this.fail[name];
    return failure === undefined ? Promise.resolve().then(value) : Promise.reject(new Error(failure));
  }

  autostart = () => this.#answer('autostart', () => false);
  setAutostart = (on: boolean) => this.#answer('setAutostart', () => null, on);
  items = () => this.#answer('items', () => structuredClone(this.store));
  summary = () => this.#answer('summary', () => summary(this.revision, this.failed));
  bridgeInfo = () => this.#answer('bridgeInfo', () => this.info);
  startBridge = () => this.#answer('startBridge', () => (this.info = running(8790)));
  approve = (keys: string[], approved: boolean) =>
    this.#answer(
      'approve',
      () => {
        let count = 0;
        for (const it of this.store) {
          if (!keys.includes(it.media_key) || (approved && it.state !== 'verified')) continue;
          it.approved = approved;
          count += 1;
        }
        this.revision += 1;
        return count;
      },
      keys,
      approved,
    );
  copyText = (text: string) => this.#answer('copyText', () => void (this.clipboard = text), text);

  named = (name: string) => this.calls.filter((call) => call[0] === name);
}

let open: RescueSession[] = [];

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  open.forEach((session) => session.close());
  open = [];
  vi.useRealTimers();
});

async function opened(fake: Fake): Promise<RescueSession> {
  const session = new RescueSession(fake);
  open.push(session);
  session.open();
  await vi.advanceTimersByTimeAsync(0);
  return session;
}

test('opening reads the autostart setting and refreshes at once, then every two seconds until closed', async () => {
  const fake = new Fake();
  fake.store = [item('a', { size_bytes: 1 }), item('b', { size_bytes: 5 })];
  const session = await opened(fake);
  expect({
    autostart: session.autostart,
    rows: session.rows.map((row) => row.media_key),
    revision: session.summary?.revision,
    running: session.bridge.running,
    calls: fake.calls.map(([name]) => name),
  }).toEqual({
    autostart: false,
    rows: ['b', 'a'],
    revision: 1,
    running: false,
    calls: ['autostart', 'items', 'summary', 'bridgeInfo'],
  });
  await vi.advanceTimersByTimeAsync(REFRESH_MS * 2);
  expect(fake.named('items')).toHaveLength(3);
  session.close();
  await vi.advanceTimersByTimeAsync(REFRESH_MS * 3);
  expect(fake.named('items')).toHaveLength(3);
});

test('a failed refresh takes nothing and shows its text', async () => {
  const fake = new Fake();
  fake.store = [item('a')];
  const session = await opened(fake);
  fake.store = [item('a'), item('b')];
  fake.fail.summary = 'the store is busy';
  await vi.advanceTimersByTimeAsync(REFRESH_MS);
  expect({ rows: session.rows.length, status: session.status }).toEqual({ rows: 1, status: 'the store is busy' });
});

test('a download that fails its check while the panel is open is announced with what to do next', async () => {
  const fake = new Fake();
  fake.failed = 1;
  const session = await opened(fake);
  expect(session.status).toBe('');
  fake.failed = 2;
  fake.revision = 2;
  await vi.advanceTimersByTimeAsync(REFRESH_MS);
  expect(session.status).toBe(
    '1 download did not verify, so its original stays at Google. Select it in photos:// and press F5 or F6 to fetch it again.',
  );
  // Fewer failures, or as many as before, leave the line as it is.
  session.status = '';
  fake.failed = 1;
  await vi.advanceTimersByTimeAsync(REFRESH_MS * 2);
  expect(session.status).toBe('');
  fake.failed = 4;
  await vi.advanceTimersByTimeAsync(REFRESH_MS);
  expect(session.status).toBe(
    '3 downloads did not verify, so their originals stay at Google. Select them in photos:// and press F5 or F6 to fetch them again.',
  );
});

test('a refresh that answers after a later one does not put the older items back', async () => {
  const fake = new Fake();
  const session = await opened(fake);
  let releaseOld!: (items: Item[]) => void;
  fake.items = () => new Promise((resolve) => (releaseOld = resolve));
  const older = session.refresh();
  fake.items = () => Promise.resolve([item('new')]);
  await session.refresh();
  releaseOld([item('old')]);
  await older;
  expect(session.rows.map((row) => row.media_key)).toEqual(['new']);
});

test('starting the bridge shows its port and pairing hint; a failure shows the text and leaves it stopped', async () => {
  const fake = new Fake();
  fake.fail.startBridge = 'no port was available (8787: Address in use (os error 98); then nope)';
  const session = await opened(fake);
  const failing = session.startBridge();
  expect({ busy: session.busy, status: session.status }).toEqual({ busy: true, status: 'Starting...' });
  await failing;
  expect({ busy: session.busy, status: session.status, running: session.bridge.running }).toEqual({
    busy: false,
    status: 'no port was available (8787: Address in use (os error 98); then nope)',
    running: false,
  });
  delete fake.fail.startBridge;
  await session.startBridge();
  expect({ bridge: session.bridge, status: session.status }).toEqual({
    bridge: running(8790),
    status: 'Listening on 127.0.0.1:8790. Paste the token into the extension.',
  });
});

test('a refresh asked before the bridge started does not show it stopped again', async () => {
  const fake = new Fake();
  const session = await opened(fake);
  let releaseInfo!: (info: BridgeInfo) => void;
  fake.bridgeInfo = () => new Promise((resolve) => (releaseInfo = resolve));
  const stale = session.refresh();
  await session.startBridge();
  releaseInfo({ running: false, port: 0, token: '', auto_discoverable: false });
  await stale;
  expect(session.bridge.running).toBe(true);
});

test('the token is copied as text and the button reads Copied for 1.5 seconds', async () => {
  const fake = new Fake();
  fake.info = running(8787);
  const session = await opened(fake);
  await session.copyToken();
  expect({ clipboard: fake.clipboard, copied: session.copied }).toEqual({ clipboard: running(8787).token, copied: true });
  await vi.advanceTimersByTimeAsync(COPIED_MS - 1);
  expect(session.copied).toBe(true);
  await vi.advanceTimersByTimeAsync(1);
  expect(session.copied).toBe(false);
});

test('a copy the clipboard refuses says so and never reads Copied', async () => {
  const fake = new Fake();
  fake.fail.copyText = 'NotAllowedError';
  const session = await opened(fake);
  await session.copyToken();
  expect({ copied: session.copied, status: session.status }).toEqual({
    copied: false,
    status: 'The clipboard refused the data',
  });
});

test.each([
  { on: true, status: 'The bridge will start with the app.' },
  { on: false, status: 'The bridge will not start automatically; you will start it here.' },
])('the autostart box set to $on is stored without a port', async ({ on, status }) => {
  const fake = new Fake();
  const session = await opened(fake);
  await session.setAutostart(on);
  expect({ sent: fake.named('setAutostart'), autostart: session.autostart, status: session.status }).toEqual({
    sent: [['setAutostart', on]],
    autostart: on,
    status,
  });
});

test('a failed autostart write keeps the state the user gave and says why', async () => {
  const fake = new Fake();
  fake.fail.setAutostart = 'unknown path';
  const session = await opened(fake);
  await session.setAutostart(false);
  expect({ autostart: session.autostart, status: session.status }).toEqual({ autostart: false, status: 'unknown path' });
});

test('approve all sends every approvable key in store order, reports the count and refreshes', async () => {
  const fake = new Fake();
  fake.store = [
    item('one', { size_bytes: 1 }),
    item('q', { state: 'queued' }),
    item('two', { size_bytes: 50 }),
    item('done', { approved: true }),
    item('three', { size_bytes: 9 }),
  ];
  const session = await opened(fake);
  expect(session.approvable.map((it) => it.media_key)).toEqual(['one', 'two', 'three']);
  await session.approveAll();
  await vi.advanceTimersByTimeAsync(0);
  expect({
    sent: fake.named('approve'),
    status: session.status,
    busy: session.busy,
    approvable: session.approvable.length,
  }).toEqual({
    sent: [['approve', ['one', 'two', 'three'], true]],
    status: 'Approved 3 verified items for deletion.',
    busy: false,
    approvable: 0,
  });
});

test('approve all with nothing approvable asks nothing', async () => {
  const fake = new Fake();
  fake.store = [item('q', { state: 'queued' })];
  const session = await opened(fake);
  await session.approveAll();
  expect({ sent: fake.named('approve'), status: session.status }).toEqual({ sent: [], status: '' });
});

test('a failed approval shows its text and ends busy', async () => {
  const fake = new Fake();
  fake.store = [item('a')];
  fake.fail.approve = 'store is read-only';
  const session = await opened(fake);
  await session.approveAll();
  expect({ status: session.status, busy: session.busy }).toEqual({ status: 'store is read-only', busy: false });
});

test('Space toggles the row at the cursor: a verified item is approved, then cleared', async () => {
  const fake = new Fake();
  fake.store = [item('small', { size_bytes: 1 }), item('big', { size_bytes: 100 })];
  const session = await opened(fake);
  session.moveCursor(1);
  await session.toggle();
  await vi.advanceTimersByTimeAsync(0);
  expect(session.rows.map((row) => [row.media_key, row.approved])).toEqual([
    ['big', false],
    ['small', true],
  ]);
  await session.toggle();
  await vi.advanceTimersByTimeAsync(0);
  expect(fake.named('approve')).toEqual([
    ['approve', ['small'], true],
    ['approve', ['small'], false],
  ]);
  expect(session.rows[1].approved).toBe(false);
});

test('Space on a queued item refuses without asking; with no rows it does nothing', async () => {
  const fake = new Fake();
  const empty = await opened(fake);
  empty.moveCursor(1);
  await empty.toggle();
  expect({ cursor: empty.cursorRow, status: empty.status }).toEqual({ cursor: 0, status: '' });
  fake.store = [item('q', { state: 'queued' })];
  const session = await opened(fake);
  await session.toggle();
  expect({ sent: fake.named('approve'), status: session.status }).toEqual({
    sent: [],
    status: 'Only items with a verified local copy can be approved.',
  });
});

test('a failed toggle shows its text and asks for no refresh', async () => {
  const fake = new Fake();
  fake.store = [item('a')];
  const session = await opened(fake);
  const refreshes = fake.named('items').length;
  fake.fail.approve = 'store is read-only';
  await session.toggle();
  await vi.advanceTimersByTimeAsync(0);
  expect({ status: session.status, refreshes: fake.named('items').length }).toEqual({
    status: 'store is read-only',
    refreshes,
  });
});
