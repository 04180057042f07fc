import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { Side } from '../panel/panelModel.svelte';
import type { Conflict, TransferPlan } from '../types';
import type { PanelView } from './begin';
import { TransferFlow, type PhotosRoad, type TransferBackend } from './flow.svelte';
import { DIALOG_DELAY_MS, TransferJobs } from './jobs.svelte';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const conflict = (name: string): Conflict => ({
  dest: `/dst/${name}`,
  name,
  is_dir: false,
  src_size: 1,
  src_mtime_ms: 0,
  dest_size: 2,
  dest_mtime_ms: 0,
});

const plan = (conflicts: Conflict[] = [], total_files = 5, total_bytes = 5000): TransferPlan => ({
  total_files,
  total_bytes,
  conflicts,
  remote: false,
});

const panel = (path: string, selected: string[] = []): PanelView => ({
  isLoading: () => false,
  getPath: () => path,
  getSelectedPaths: () => selected,
});

interface Answers {
  plan?: () => Promise<TransferPlan>;
  start?: () => Promise<number>;
}

function setup(answers: Answers = {}, photos?: PhotosRoad) {
  const flashes: string[] = [];
  const overlays: string[] = [];
  const deselected: [Side, readonly string[]][] = [];
  const planned: [string[], string][] = [];
  const started: unknown[][] = [];
  const host = {
    side: 'left' as Side,
    panels: { left: panel('/src', ['/src/a', '/src/b']), right: panel('/dst') } as Partial<Record<Side, PanelView>>,
  };
  const backend: TransferBackend = {
    plan: (sources, destDir) => {
      planned.push([sources, destDir]);
      return answers.plan ? answers.plan() : Promise.resolve(plan());
    },
    start: (...args) => {
      started.push(args);
      return answers.start ? answers.start() : Promise.resolve(started.length);
    },
  };
  const jobs = new TransferJobs({
    flash: (text) => flashes.push(text),
    deselect: (side, names) => deselected.push([side, names]),
    refreshBoth: () => {},
    cancel: async () => null,
    now: () => 0,
  });
  const flow = new TransferFlow(
    {
      panel: (side) => host.panels[side],
      activeSide: () => host.side,
      flash: (text) => flashes.push(text),
      overlay: (kind, open) => overlays.push(`${kind} ${open ? 'open' : 'closed'}`),
    },
    backend,
    jobs,
    photos,
  );
  return { flow, jobs, host, flashes, overlays, deselected, planned, started };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

test('F5 without conflicts: target dialog, plan, start and a job on the source side', async () => {
  const { flow, jobs, host, overlays, planned, started } = setup();
  flow.begin('copy');
  const target = flow.target;
  host.side = 'right';
  await flow.confirmTarget('  /dst/sub  ');
  expect({ target, overlays, planned, started, jobs: [...jobs.board.jobs.values()].map((job) => [job.id, job.label, job.side]) }).toEqual({
    target: { op: 'copy', sources: ['/src/a', '/src/b'], destDir: '/dst' },
    overlays: ['target open', 'target closed'],
    planned: [[['/src/a', '/src/b'], '/dst/sub']],
    started: [['copy', ['/src/a', '/src/b'], '/dst/sub', {}, 5, 5000]],
    jobs: [[1, 'Copy 5 files', 'left']],
  });
});

test('a refusal is flashed and opens nothing', () => {
  const { flow, host, flashes, overlays } = setup();
  host.panels.left = panel('/src');
  flow.begin('move');
  expect({ target: flow.target, flashes, overlays }).toEqual({ target: null, flashes: ['Nothing selected'], overlays: [] });
});

describe('failures on the way are flashed unchanged and start nothing', () => {
  const cases = [
    {
      name: 'an emptied destination is sent empty and the plan fails',
      text: '   ',
      answers: { plan: () => Promise.reject(new Error('Destination is not a directory: ')) },
      flashes: ['Destination is not a directory: '],
      starts: 0,
    },
    {
      name: 'a failed start',
      text: '/dst',
      answers: { start: () => Promise.reject(new Error('No native bridge')) },
      flashes: ['No native bridge'],
      starts: 1,
    },
  ];
  for (const { name, text, answers, flashes: expected, starts } of cases) {
    test(name, async () => {
      const { flow, jobs, flashes, planned, started } = setup(answers);
      flow.begin('copy');
      await flow.confirmTarget(text);
      expect({ flashes, destination: planned[0][1], starts: started.length, jobs: jobs.board.jobs.size }).toEqual({
        flashes: expected,
        destination: text.trim(),
        starts,
        jobs: 0,
      });
    });
  }
});

describe('the conflict dialog between plan and start', () => {
  test('the decisions are sent with the start', async () => {
    const { flow, overlays, started } = setup({ plan: async () => plan([conflict('a'), conflict('b')]) });
    flow.begin('move');
    const running = flow.confirmTarget('/dst');
    await settle();
    const asked = flow.conflict?.conflicts.map((c) => c.name);
    flow.answerConflict({ '/dst/a': 'keep_both', '/dst/b': 'skip' });
    await running;
    expect({ asked, overlays, after: flow.conflict, decisions: started.map((args) => args[3]) }).toEqual({
      asked: ['a', 'b'],
      overlays: ['target open', 'target closed', 'conflict open', 'conflict closed'],
      after: null,
      decisions: [{ '/dst/a': 'keep_both', '/dst/b': 'skip' }],
    });
  });

  test('a cancel starts nothing and says nothing', async () => {
    const { flow, flashes, started } = setup({ plan: async () => plan([conflict('a')]) });
    flow.begin('copy');
    const running = flow.confirmTarget('/dst');
    await settle();
    flow.conflict!.answer(null);
    await running;
    expect({ flashes, started }).toEqual({ flashes: [], started: [] });
  });

  test('Escape cancels the waiting copy and closes every transfer dialog', async () => {
    const { flow, jobs, started } = setup({ plan: async () => plan([conflict('a')]) });
    await jobs.start(async () => 40, { op: 'copy', sources: ['/x'], side: 'left', totalFiles: 1, totalBytes: 1 });
    vi.advanceTimersByTime(DIALOG_DELAY_MS);
    const jobDialog = jobs.board.jobDialog;
    flow.begin('copy');
    const running = flow.confirmTarget('/dst');
    await settle();
    flow.begin('copy');
    flow.dismiss();
    await running;
    expect({ jobDialog, started, conflict: flow.conflict, target: flow.target, after: jobs.board.jobDialog }).toEqual({
      jobDialog: 40,
      started: [],
      conflict: null,
      target: null,
      after: null,
    });
  });

  test('a second plan with conflicts waits for the first answer instead of taking its place', async () => {
    const { flow, started } = setup({ plan: async () => plan([conflict('a')]) });
    flow.begin('copy');
    const first = flow.confirmTarget('/one');
    await settle();
    flow.begin('copy');
    const second = flow.confirmTarget('/two');
    await settle();
    const firstQuestion = flow.conflict!;
    firstQuestion.answer({ '/dst/a': 'skip' });
    await first;
    await settle();
    const secondQuestion = flow.conflict;
    // A late second answer to the first question must not touch the one now on screen.
    firstQuestion.answer(null);
    flow.answerConflict({ '/dst/a': 'overwrite' });
    await second;
    expect({
      different: secondQuestion !== firstQuestion && secondQuestion !== null && flow.conflict === null,
      started: started.map((args) => [args[2], args[3]]),
    }).toEqual({
      different: true,
      started: [
        ['/one', { '/dst/a': 'skip' }],
        ['/two', { '/dst/a': 'overwrite' }],
      ],
    });
  });
});

test('photos sources are not planned here: they go to the photos road', async () => {
  const road = vi.fn<PhotosRoad>(async () => {});
  const { flow, host, planned, started } = setup({}, road);
  host.panels.left = panel('photos://', ['photos://IMG_1.jpg']);
  flow.begin('move');
  await flow.confirmTarget(' /dst ');
  expect({ road: road.mock.calls, planned, started }).toEqual({
    road: [[{ op: 'move', sources: ['photos://IMG_1.jpg'], destDir: '/dst' }, '/dst']],
    planned: [],
    started: [],
  });
});
