import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { TransferDone, TransferProgress } from '../types';
import { DIALOG_DELAY_MS, REMOVE_DELAY_MS, TransferJobs, type NewJob } from './jobs.svelte';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function setup() {
  const clock = { now: 0 };
  const seen = {
    flashes: [] as string[],
    deselected: [] as [string, readonly string[]][],
    refreshes: 0,
    cancelled: [] as number[],
  };
  const jobs = new TransferJobs({
    flash: (text) => seen.flashes.push(text),
    deselect: (side, names) => seen.deselected.push([side, names]),
    refreshBoth: () => (seen.refreshes += 1),
    cancel: async (id) => seen.cancelled.push(id),
    now: () => clock.now,
  });
  return { jobs, seen, clock };
}

const copyOf = (sources: string[], totalFiles = sources.length, totalBytes = 1000): NewJob => ({
  op: 'copy',
  sources,
  side: 'left',
  totalFiles,
  totalBytes,
});

const progress = (id: number, fields: Partial<TransferProgress> = {}): TransferProgress => ({
  id,
  done_files: 1,
  done_bytes: 400,
  total_files: 2,
  total_bytes: 1000,
  current: '/dst/b',
  ...fields,
});

const done = (id: number, fields: Partial<TransferDone> = {}): TransferDone => ({
  id,
  ok: true,
  cancelled: false,
  error: null,
  skipped: 0,
  ...fields,
});

/** A start whose answer the test gives when it likes. */
function heldStart() {
  let answer!: (id: number) => void;
  let refuse!: (reason: unknown) => void;
  const promise = new Promise<number>((resolve, reject) => {
    answer = resolve;
    refuse = reject;
  });
  return { begin: () => promise, answer, refuse };
}

const summary = (jobs: TransferJobs) =>
  [...jobs.board.jobs.values()].map(({ id, active, done_bytes, current }) => ({ id, active, done_bytes, current }));

test('a job from its start to its removal', async () => {
  const { jobs, seen } = setup();
  await jobs.start(async () => 7, copyOf(['/src/a', '/src/docs/'], 2, 1000));
  const created = jobs.board.jobs.get(7);
  jobs.receiveProgress(progress(7));
  const running = summary(jobs);
  jobs.receiveDone(done(7, { skipped: 1 }));
  const ended = summary(jobs);
  vi.advanceTimersByTime(REMOVE_DELAY_MS - 1);
  const justBefore = jobs.board.jobs.size;
  vi.advanceTimersByTime(1);
  expect({ created, running, ended, justBefore, after: jobs.board.jobs.size, seen }).toEqual({
    created: {
      id: 7,
      label: 'Copy 2 files',
      done_files: 0,
      done_bytes: 0,
      total_files: 2,
      total_bytes: 1000,
      current: '',
      active: true,
      background: false,
      side: 'left',
      names: ['a', 'docs'],
    },
    running: [{ id: 7, active: true, done_bytes: 400, current: '/dst/b' }],
    ended: [{ id: 7, active: false, done_bytes: 400, current: '/dst/b' }],
    justBefore: 1,
    after: 0,
    seen: { flashes: ['Copy 2 files done (1 skipped)'], deselected: [['left', ['a', 'docs']]], refreshes: 1, cancelled: [] },
  });
});

describe('how a job ends', () => {
  const cases = [
    { name: 'cancelled', end: { ok: false, cancelled: true }, flash: 'Copy 1 file cancelled', deselected: [] },
    {
      name: 'failed',
      end: { ok: false, error: '/dst/a: Permission denied (os error 13)' },
      flash: 'Copy 1 file failed: /dst/a: Permission denied (os error 13)',
      deselected: [],
    },
    { name: 'done', end: {}, flash: 'Copy 1 file done', deselected: [['left', ['a']]] },
  ];
  for (const { name, end, flash, deselected } of cases) {
    test(name, async () => {
      const { jobs, seen } = setup();
      await jobs.start(async () => 3, copyOf(['/src/a']));
      jobs.receiveDone(done(3, end));
      expect({ flashes: seen.flashes, deselected: seen.deselected, refreshes: seen.refreshes }).toEqual({
        flashes: [flash],
        deselected,
        refreshes: 1,
      });
    });
  }

  test('a second end of the same job changes nothing more than a refresh', async () => {
    const { jobs, seen } = setup();
    await jobs.start(async () => 3, copyOf(['/src/a']));
    jobs.receiveDone(done(3));
    jobs.receiveDone(done(3, { ok: false, error: 'late' }));
    expect({ flashes: seen.flashes, refreshes: seen.refreshes }).toEqual({ flashes: ['Copy 1 file done'], refreshes: 2 });
  });
});

test('events of an id nobody started are dropped, but an end still refreshes both panels', () => {
  const { jobs, seen } = setup();
  jobs.receiveProgress(progress(9));
  jobs.receiveDone(done(9));
  expect({ jobs: jobs.board.jobs.size, flashes: seen.flashes, refreshes: seen.refreshes }).toEqual({
    jobs: 0,
    flashes: [],
    refreshes: 1,
  });
});

describe('events that arrive before the start is answered', () => {
  test('a job that ended before its answer is shown as ended, never as running', async () => {
    const { jobs, seen } = setup();
    const start = heldStart();
    const started = jobs.start(start.begin, copyOf(['/src/a']));
    jobs.receiveProgress(progress(4, { done_bytes: 1000 }));
    jobs.receiveDone(done(4));
    start.answer(4);
    await started;
    vi.advanceTimersByTime(DIALOG_DELAY_MS);
    expect({ jobs: summary(jobs), dialog: jobs.board.jobDialog, flashes: seen.flashes }).toEqual({
      jobs: [{ id: 4, active: false, done_bytes: 1000, current: '/dst/b' }],
      dialog: null,
      flashes: ['Copy 1 file done'],
    });
  });

  test('two starts in flight keep each other\'s early events', async () => {
    const { jobs } = setup();
    const first = heldStart();
    const second = heldStart();
    const both = [jobs.start(first.begin, copyOf(['/src/a'])), jobs.start(second.begin, copyOf(['/src/b']))];
    jobs.receiveDone(done(6));
    jobs.receiveDone(done(5));
    first.answer(5);
    await both[0];
    second.answer(6);
    await both[1];
    expect(summary(jobs).map(({ id, active }) => ({ id, active }))).toEqual([
      { id: 5, active: false },
      { id: 6, active: false },
    ]);
  });

  test('early events wait only a while', async () => {
    const { jobs, clock } = setup();
    const start = heldStart();
    const started = jobs.start(start.begin, copyOf(['/src/a']));
    jobs.receiveDone(done(4));
    clock.now += 2001;
    start.answer(4);
    await started;
    expect(jobs.board.jobs.get(4)?.active).toBe(true);
  });

  test('a failed start adds no job and forgets what was held', async () => {
    const { jobs } = setup();
    const failing = heldStart();
    const started = jobs.start(failing.begin, copyOf(['/src/a']));
    jobs.receiveDone(done(1));
    failing.refuse(new Error('No native bridge'));
    await expect(started).rejects.toThrow('No native bridge');
    await jobs.start(async () => 1, copyOf(['/src/a']));
    expect(summary(jobs)).toEqual([{ id: 1, active: true, done_bytes: 0, current: '' }]);
  });
});

describe('the job dialog opening by itself', () => {
  const cases = [
    { name: 'still running after 500 ms: it opens', act: () => {}, before: null, after: 2 },
    { name: 'ended within 500 ms: never', act: (jobs: TransferJobs) => jobs.receiveDone(done(2)), before: null, after: null },
    { name: 'sent to the background: never', act: (jobs: TransferJobs) => jobs.toBackground(2), before: null, after: null },
    {
      name: 'another job dialog already open: it stays',
      act: (jobs: TransferJobs) => jobs.openDialog(1),
      before: 1,
      after: 1,
    },
  ];
  for (const { name, act, before, after } of cases) {
    test(name, async () => {
      const { jobs } = setup();
      await jobs.start(async () => 1, copyOf(['/src/first']));
      jobs.toBackground(1);
      await jobs.start(async () => 2, copyOf(['/src/a']));
      act(jobs);
      vi.advanceTimersByTime(DIALOG_DELAY_MS - 1);
      const early = jobs.board.jobDialog;
      vi.advanceTimersByTime(1);
      expect({ early, later: jobs.board.jobDialog }).toEqual({ early: before, later: after });
    });
  }

  test('it opens once by itself; after it is closed only the ring brings it back', async () => {
    const { jobs } = setup();
    await jobs.start(async () => 2, copyOf(['/src/a']));
    vi.advanceTimersByTime(DIALOG_DELAY_MS);
    jobs.closeDialog();
    vi.advanceTimersByTime(10 * DIALOG_DELAY_MS);
    const closed = jobs.board.jobDialog;
    jobs.openDialog(2);
    expect({ closed, reopened: jobs.board.jobDialog }).toEqual({ closed: null, reopened: 2 });
  });
});

test('the end closes the job\'s open dialog, and only its own', async () => {
  const { jobs } = setup();
  await jobs.start(async () => 1, copyOf(['/src/a']));
  await jobs.start(async () => 2, copyOf(['/src/b']));
  jobs.openDialog(2);
  jobs.receiveDone(done(1));
  const otherEnded = jobs.board.jobDialog;
  jobs.receiveDone(done(2));
  expect({ otherEnded, ownEnded: jobs.board.jobDialog }).toEqual({ otherEnded: 2, ownEnded: null });
});

test('Cancel asks the native side and leaves the dialog open until the end arrives', async () => {
  const { jobs, seen } = setup();
  await jobs.start(async () => 8, copyOf(['/src/a']));
  jobs.openDialog(8);
  jobs.cancel(8);
  await vi.advanceTimersByTimeAsync(0);
  const afterCancel = jobs.board.jobDialog;
  jobs.receiveDone(done(8, { ok: false, cancelled: true }));
  expect({ cancelled: seen.cancelled, afterCancel, afterEnd: jobs.board.jobDialog, flashes: seen.flashes }).toEqual({
    cancelled: [8],
    afterCancel: 8,
    afterEnd: null,
    flashes: ['Copy 1 file cancelled'],
  });
});

test('Complete in Background keeps the job running and closes its dialog', async () => {
  const { jobs } = setup();
  await jobs.start(async () => 8, copyOf(['/src/a']));
  jobs.openDialog(8);
  jobs.toBackground(8);
  expect({ dialog: jobs.board.jobDialog, job: jobs.board.jobs.get(8) }).toMatchObject({
    dialog: null,
    job: { active: true, background: true },
  });
});
