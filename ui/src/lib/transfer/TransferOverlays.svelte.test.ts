import { afterEach, expect, test } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import type { Side } from '../panel/panelModel.svelte';
import type { Conflict, TransferPlan } from '../types';
import type { PanelView } from './begin';
import { TransferFlow } from './flow.svelte';
import { TransferJobs } from './jobs.svelte';
import TransferOverlays from './TransferOverlays.svelte';

let overlays: Record<string, unknown> | undefined;

afterEach(() => {
  if (overlays) unmount(overlays);
  overlays = undefined;
  document.body.replaceChildren();
});

const settle = async () => {
  await new Promise((resolve) => setTimeout(resolve, 0));
  flushSync();
};

const conflict = (name: string): Conflict => ({
  dest: `/dst/${name}`,
  name,
  is_dir: false,
  src_size: 0,
  src_mtime_ms: 0,
  dest_size: 0,
  dest_mtime_ms: 0,
});

const panel = (path: string, selected: string[] = []): PanelView => ({
  isLoading: () => false,
  getPath: () => path,
  getSelectedPaths: () => selected,
});

function setup(plan: TransferPlan, panels: Record<Side, PanelView> = { left: panel('/src', ['/src/a']), right: panel('/dst') }) {
  const started: unknown[][] = [];
  const cancelled: number[] = [];
  const jobs = new TransferJobs({
    flash: () => {},
    deselect: () => {},
    refreshBoth: () => {},
    cancel: async (id) => cancelled.push(id),
    now: () => 0,
  });
  const flow = new TransferFlow(
    { panel: (side) => panels[side], activeSide: () => 'left', flash: () => {} },
    {
      plan: async () => plan,
      start: async (...args) => {
        started.push(args);
        return 20 + started.length;
      },
    },
    jobs,
  );
  const target = document.body.appendChild(document.createElement('div'));
  overlays = mount(TransferOverlays, { target, props: { flow, jobs } });
  flushSync();
  const button = (label: string) => [...target.querySelectorAll('button')].find((b) => b.textContent === label);
  return { flow, jobs, target, started, cancelled, button };
}

test('two plans with conflicts: Escape cancels the one on screen and the other is asked next', async () => {
  const { flow, target, started, button } = setup({ total_files: 1, total_bytes: 1, conflicts: [conflict('a')], remote: false });
  flow.begin('copy');
  const first = flow.confirmTarget('/one');
  await settle();
  flow.begin('copy');
  const second = flow.confirmTarget('/two');
  await settle();
  flow.dismiss();
  await first;
  await settle();
  const shown = target.querySelector('.name')?.textContent;
  button('Overwrite')!.click();
  await second;
  expect({ shown, started: started.map((args) => [args[2], args[3]]) }).toEqual({
    shown: 'a',
    started: [['/two', { '/dst/a': 'overwrite' }]],
  });
});

test('the job dialog follows its job and its buttons reach it', async () => {
  const { flow, jobs, target, cancelled, button } = setup({ total_files: 3, total_bytes: 3000, conflicts: [], remote: false });
  flow.begin('copy');
  flushSync();
  button('OK')!.click();
  await settle();
  jobs.openDialog(21);
  jobs.receiveProgress({ id: 21, done_files: 1, done_bytes: 750, total_files: 3, total_bytes: 3000, current: '/dst/a/b.bin' });
  flushSync();
  const shown = {
    title: target.querySelector('.title')?.textContent,
    line: target.querySelector('.line')?.textContent,
    current: target.querySelector('.current')?.textContent,
    fill: target.querySelector<HTMLElement>('.fill')?.style.width,
  };
  button('Cancel')!.click();
  await settle();
  const stillOpen = target.querySelector('.title') !== null;
  button('Complete in Background')!.click();
  flushSync();
  expect({ shown, cancelled, stillOpen, closed: target.querySelector('.title'), job: jobs.board.jobs.get(21)?.background }).toEqual({
    shown: { title: 'Copy 3 files', line: '750 B of 3.0 KB · 1/3 files', current: '/dst/a/b.bin', fill: '25%' },
    cancelled: [21],
    stillOpen: true,
    closed: null,
    job: true,
  });
});

test('a copy to a connection: the conflict without sizes, then the job with the server path as text', async () => {
  const remoteConflict = { ...conflict('report.txt'), dest: 'e2e/report.txt' };
  const { flow, jobs, target, started, button } = setup(
    { total_files: 1, total_bytes: 12, conflicts: [remoteConflict], remote: true },
    { left: panel('/src', ['/src/report.txt']), right: panel('qv://box/e2e/') },
  );
  flow.begin('copy');
  flushSync();
  button('OK')!.click();
  await settle();
  const asked = {
    title: target.querySelector('.title')?.textContent,
    name: target.querySelector('.name')?.textContent,
    table: target.querySelector('table'),
  };
  button('Keep Both')!.click();
  await settle();
  jobs.openDialog(21);
  jobs.receiveProgress({ id: 21, done_files: 0, done_bytes: 6, total_files: 1, total_bytes: 12, current: 'e2e/<b>r</b>\uF7E9.txt' });
  flushSync();
  const current = target.querySelector('.current')!;
  expect({ asked, started, current: [current.textContent, current.innerHTML, current.getAttribute('title')] }).toEqual({
    asked: { title: 'Destination already exists', name: 'report.txt', table: null },
    started: [['copy', ['/src/report.txt'], 'qv://box/e2e/', { 'e2e/report.txt': 'keep_both' }, 1, 12]],
    current: ['e2e/<b>r</b>\uFFFD.txt', 'e2e/&lt;b&gt;r&lt;/b&gt;\uFFFD.txt', 'e2e/<b>r</b>\uFFFD.txt'],
  });
});
