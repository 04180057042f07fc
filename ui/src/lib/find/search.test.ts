import { expect, test } from 'vitest';
import type { FindDone, FindHit, Query } from '../types';
import { REPLAY_WINDOW_MS } from '../pendingEvents';
import { FindSearch, type FindEvent } from './search.svelte';

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

// The native side as the dialog sees it: every call is recorded and answered by the test.
function native() {
  const calls: string[] = [];
  const starts: Deferred<number>[] = [];
  const cancels: Deferred<null>[] = [];
  const clock = { now: 0 };
  const search = new FindSearch({
    start(query: Query) {
      calls.push(`start ${query.root}`);
      const answer = deferred<number>();
      starts.push(answer);
      return answer.promise;
    },
    cancel(id: number) {
      calls.push(`cancel ${id}`);
      const answer = deferred<null>();
      cancels.push(answer);
      return answer.promise;
    },
    now: () => clock.now,
  });
  return { search, calls, starts, cancels, clock };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

const query = (root = '/home/me'): Query => ({ root, name: 'x' });

const hit = (name: string): FindHit => ({
  path: `/home/me/${name}`,
  dir: '/home/me',
  name,
  is_dir: false,
  size: 1,
  mtime_ms: 0,
});

const hits = (id: number, ...names: string[]): FindEvent => ({ kind: 'hits', payload: { id, hits: names.map(hit) } });
const progress = (id: number, scanned: number, current: string): FindEvent => ({
  kind: 'progress',
  payload: { id, scanned, current },
});
const done = (id: number, fields: Partial<FindDone> = {}): FindEvent => ({
  kind: 'done',
  payload: { id, scanned: 0, found: 0, capped: false, cancelled: false, error: null, ...fields },
});

const shown = (search: FindSearch) => ({
  names: search.hits.map((h) => h.name),
  searching: search.searching,
  status: search.statusLine,
});

test('a search lists its hits, shows its progress and ends with its closing line', async () => {
  const { search, starts } = native();
  void search.start(query());
  const before = search.statusLine;
  starts[0].resolve(1);
  await settle();
  search.receive(hits(1, 'a', 'b'));
  search.receive(progress(1, 1500, '/home/me/deep'));
  const during = shown(search);
  search.receive(hits(1, 'c'));
  search.receive(done(1, { scanned: 2000, found: 3 }));
  expect({ before, during, after: shown(search) }).toEqual({
    before: 'Searching /home/me\u2026 0 items checked, 0 found',
    during: { names: ['a', 'b'], searching: true, status: 'Searching /home/me/deep\u2026 1,500 items checked, 2 found' },
    after: { names: ['a', 'b', 'c'], searching: false, status: '3 found in 2,000 items.' },
  });
});

test('a tiny search whose events all come before the answer still ends: they are replayed', async () => {
  const { search, starts, clock } = native();
  void search.start(query());
  search.receive(hits(1, 'a'));
  clock.now += 50;
  search.receive(done(1, { scanned: 4, found: 1 }));
  clock.now += 50;
  starts[0].resolve(1);
  await settle();
  expect(shown(search)).toEqual({ names: ['a'], searching: false, status: '1 found in 4 items.' });
});

test('early events that waited longer than the replay window are dropped', async () => {
  const { search, starts, clock } = native();
  void search.start(query());
  search.receive(hits(1, 'stale'));
  clock.now += REPLAY_WINDOW_MS + 1;
  search.receive(hits(1, 'fresh'));
  starts[0].resolve(1);
  await settle();
  expect(search.hits.map((h) => h.name)).toEqual(['fresh']);
});

test('events of other ids are ignored, before and after the answer', async () => {
  const { search, starts } = native();
  void search.start(query());
  search.receive(hits(6, 'from an older search'));
  search.receive(done(6, { cancelled: true }));
  starts[0].resolve(7);
  await settle();
  search.receive(hits(6, 'late'));
  search.receive(hits(8, 'unknown'));
  search.receive(hits(7, 'mine'));
  expect(shown(search)).toEqual({
    names: ['mine'],
    searching: true,
    status: 'Searching /home/me\u2026 0 items checked, 1 found',
  });
});

test('Find during a search cancels it first, waits for that answer, then shows only the new one', async () => {
  const { search, calls, starts, cancels } = native();
  void search.start(query('/first'));
  starts[0].resolve(1);
  await settle();
  search.receive(hits(1, 'old'));
  void search.start(query('/second'));
  await settle();
  const whileCancelling = [...calls];
  cancels[0].resolve(null);
  await settle();
  // The first search's last batch and its done come late, under its own id.
  search.receive(hits(1, 'old late'));
  search.receive(done(1, { cancelled: true }));
  starts[1].resolve(2);
  await settle();
  search.receive(progress(2, 10, '/second/x'));
  search.receive(hits(2, 'new'));
  expect({ whileCancelling, calls, shown: shown(search), root: search.root }).toEqual({
    whileCancelling: ['start /first', 'cancel 1'],
    calls: ['start /first', 'cancel 1', 'start /second'],
    shown: { names: ['new'], searching: true, status: 'Searching /second/x\u2026 10 items checked, 1 found' },
    root: '/second',
  });
});

test('two quick starts: the first answer is stale, its search is cancelled and never shown', async () => {
  const { search, calls, starts } = native();
  void search.start(query('/first'));
  void search.start(query('/second'));
  search.receive(hits(1, 'first'));
  starts[0].resolve(1);
  await settle();
  search.receive(hits(1, 'first again'));
  search.receive(hits(2, 'second'));
  starts[1].resolve(2);
  await settle();
  expect({ calls, names: search.hits.map((h) => h.name), searching: search.searching }).toEqual({
    calls: ['start /first', 'start /second', 'cancel 1'],
    names: ['second'],
    searching: true,
  });
});

test('a refused start ends the search with its message; a stale refusal changes nothing', async () => {
  const { search, starts } = native();
  void search.start(query());
  starts[0].reject(new Error("\u201c(\u201d isn't a valid regular expression"));
  await settle();
  const refused = shown(search);
  void search.start(query('/a'));
  void search.start(query('/b'));
  starts[1].reject(new Error("The text to find isn't a valid regular expression"));
  await settle();
  expect({ refused, afterStale: shown(search) }).toEqual({
    refused: { names: [], searching: false, status: "\u201c(\u201d isn't a valid regular expression" },
    afterStale: { names: [], searching: true, status: 'Searching /b\u2026 0 items checked, 0 found' },
  });
});

test('Stop cancels the held search and its done shows how many were listed', async () => {
  const { search, calls, starts } = native();
  void search.start(query());
  starts[0].resolve(4);
  await settle();
  search.receive(hits(4, 'a', 'b', 'c'));
  search.stop();
  search.receive(done(4, { cancelled: true }));
  expect({ calls, shown: shown(search) }).toEqual({
    calls: ['start /home/me', 'cancel 4'],
    shown: { names: ['a', 'b', 'c'], searching: false, status: 'Stopped. 3 found.' },
  });
});

test('Stop before the answer cancels the search as soon as its id is known', async () => {
  const { search, calls, starts } = native();
  void search.start(query());
  search.stop();
  const beforeAnswer = [...calls];
  starts[0].resolve(5);
  await settle();
  search.receive(done(5, { cancelled: true }));
  expect({ beforeAnswer, calls, status: search.statusLine }).toEqual({
    beforeAnswer: ['start /home/me'],
    calls: ['start /home/me', 'cancel 5'],
    status: 'Stopped. 0 found.',
  });
});

test('closing cancels the held search and takes no more events', async () => {
  const { search, calls, starts } = native();
  void search.start(query());
  starts[0].resolve(3);
  await settle();
  search.receive(hits(3, 'a'));
  search.close();
  search.receive(hits(3, 'after close'));
  search.close();
  expect({ calls, names: search.hits.map((h) => h.name) }).toEqual({
    calls: ['start /home/me', 'cancel 3'],
    names: ['a'],
  });
});

test('closing before the answer cancels the search once its id arrives', async () => {
  const { search, calls, starts } = native();
  void search.start(query());
  search.receive(hits(9, 'early'));
  search.close();
  starts[0].resolve(9);
  await settle();
  void search.start(query('/never'));
  await settle();
  expect({ calls, names: search.hits.map((h) => h.name) }).toEqual({
    calls: ['start /home/me', 'cancel 9'],
    names: [],
  });
});

test('a capped search says so with the number listed; the cursor stays on a hit', async () => {
  const { search, starts } = native();
  void search.start(query());
  starts[0].resolve(1);
  await settle();
  const names = Array.from({ length: 5000 }, (_, i) => `f${i}`);
  for (let i = 0; i < 5000; i += 1000) search.receive(hits(1, ...names.slice(i, i + 1000)));
  search.receive(done(1, { capped: true, found: 5000, scanned: 80_000 }));
  search.moveCursor(6000);
  const last = search.hitAtCursor?.name;
  search.moveCursor(-4);
  expect({ status: search.statusLine, last, first: search.hitAtCursor?.name }).toEqual({
    status: 'Showing the first 5,000. Narrow the search to see the rest.',
    last: 'f4999',
    first: 'f0',
  });
});

test('a walk failure arrives as the error of done and is shown as it is', async () => {
  const { search, starts } = native();
  void search.start(query('/nope'));
  starts[0].resolve(1);
  await settle();
  search.receive(done(1, { error: "/nope isn't a folder here" }));
  expect(shown(search)).toEqual({ names: [], searching: false, status: "/nope isn't a folder here" });
});
