import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import type { RescueSummary } from '../types';
import { startPhotosRefresh, startRescuePoll, type RefreshablePanel } from './timers';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

type Summary = Pick<RescueSummary, 'revision' | 'deleted' | 'total' | 'failed'>;

function fakePanel(showing: boolean) {
  const panel = {
    showing,
    refreshes: [] as (boolean | undefined)[],
    isShowingPhotos: () => panel.showing,
    refresh: async (quiet?: boolean) => {
      panel.refreshes.push(quiet);
      return true;
    },
  };
  return panel satisfies RefreshablePanel;
}

test('panels showing photos are re-read quietly every 4 s, the others never', async () => {
  const left = fakePanel(true);
  const right = fakePanel(false);
  const stop = startPhotosRefresh(() => [left, undefined, right]);
  await vi.advanceTimersByTimeAsync(3_999);
  expect(left.refreshes).toEqual([]);
  await vi.advanceTimersByTimeAsync(1);
  expect(left.refreshes).toEqual([true]);
  right.showing = true; // the right panel went to "photos://" meanwhile
  await vi.advanceTimersByTimeAsync(4_000);
  expect([left.refreshes, right.refreshes]).toEqual([
    [true, true],
    [true],
  ]);
  stop();
  await vi.advanceTimersByTimeAsync(20_000);
  expect([left.refreshes.length, right.refreshes.length]).toEqual([2, 1]);
});

// Answers the poll from a script: a summary, a failure, or one held until `release`.
function scripted(answers: (Summary | 'fail' | 'hold')[]) {
  let calls = 0;
  let release: (summary: Summary) => void = () => {};
  const ask = () => {
    const answer = answers[calls++];
    if (answer === 'fail') return Promise.reject(new Error('no rescue'));
    if (answer === 'hold') return new Promise<Summary>((resolve) => (release = resolve));
    return Promise.resolve(answer);
  };
  return { ask, calls: () => calls, release: (summary: Summary) => release(summary) };
}

const summary = (revision: number, deleted: number, total = 10): Summary => ({ revision, deleted, total, failed: 0 });

test('the poll flashes new deletions and re-reads both panels when the rescue changed', async () => {
  const script = scripted([summary(4, 1), summary(4, 1), 'fail', summary(6, 3), summary(7, 3, 0), summary(8, 4)]);
  const flashes: string[] = [];
  let changes = 0;
  startRescuePoll((text) => flashes.push(text), () => changes++, script.ask);
  const seen: [number, string[], number][] = [];
  for (let tick = 0; tick < 6; tick++) {
    await vi.advanceTimersByTimeAsync(3_000);
    seen.push([script.calls(), [...flashes], changes]);
  }
  expect(seen).toEqual([
    [1, [], 0], // the first answer only sets what was seen
    [2, [], 0],
    [3, [], 0], // a failure changes nothing
    [4, ['2 items trashed at Google and removed from the list'], 1],
    [5, ['2 items trashed at Google and removed from the list'], 1], // an empty rescue re-reads nothing
    [6, ['2 items trashed at Google and removed from the list', '1 item trashed at Google and removed from the list'], 2],
  ]);
});

test('the poll asks once at a time and is silent once stopped', async () => {
  const script = scripted(['hold', 'hold']);
  const flashes: string[] = [];
  let changes = 0;
  const stop = startRescuePoll((text) => flashes.push(text), () => changes++, script.ask);
  await vi.advanceTimersByTimeAsync(9_000);
  expect(script.calls()).toBe(1); // still waiting for the first answer
  script.release(summary(3, 1));
  await vi.advanceTimersByTimeAsync(3_000);
  expect(script.calls()).toBe(2);
  stop();
  // The second answer was on its way when the window went away.
  script.release(summary(5, 2));
  await vi.advanceTimersByTimeAsync(30_000);
  expect({ calls: script.calls(), flashes, changes }).toEqual({ calls: 2, flashes: [], changes: 0 });
});
