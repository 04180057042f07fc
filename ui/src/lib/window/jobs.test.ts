import { describe, expect, test } from 'vitest';
import { jobFraction, ringDash, ringLabel, ringState, type TransferJob } from './jobs';

const job = (id: number, fields: Partial<TransferJob> = {}): TransferJob => ({
  id,
  label: `Copy ${id} files`,
  done_files: 0,
  done_bytes: 0,
  total_files: 0,
  total_bytes: 0,
  current: '',
  active: true,
  background: false,
  side: 'left',
  names: [],
  ...fields,
});

describe('the ring fraction', () => {
  const cases = [
    { name: 'by bytes', fields: { done_bytes: 250, total_bytes: 1000, done_files: 9, total_files: 10 }, expected: 0.25 },
    { name: 'by files when there are no bytes', fields: { done_files: 1, total_files: 4 }, expected: 0.25 },
    { name: 'nothing to count', fields: {}, expected: 0 },
    { name: 'capped at the whole', fields: { done_bytes: 1500, total_bytes: 1000 }, expected: 1 },
    { name: 'done', fields: { done_bytes: 1000, total_bytes: 1000 }, expected: 1 },
  ];
  for (const { name, fields, expected } of cases) {
    test(name, () => expect(jobFraction(job(1, fields))).toBe(expected));
  }

  test('the arc is drawn as a dash of the circle', () => {
    expect([ringDash(0), ringDash(0.5), ringDash(1)]).toEqual(['0 94.2', '47.1 94.2', '94.2 94.2']);
  });
});

describe('what the ring shows', () => {
  const cases = [
    { name: 'no jobs: hidden', jobs: [], dialog: false, expected: null },
    { name: 'only finished jobs: hidden', jobs: [job(3, { active: false })], dialog: false, expected: null },
    {
      name: 'the active job with the lowest id, and how many are active',
      jobs: [job(9), job(4, { active: false }), job(7), job(8)],
      dialog: false,
      expected: { id: 7, active: 3 },
    },
    { name: 'hidden while a job dialog is open', jobs: [job(1)], dialog: true, expected: null },
  ];
  for (const { name, jobs, dialog, expected } of cases) {
    test(name, () => {
      const ring = ringState(jobs, dialog);
      expect(ring && { id: ring.job.id, active: ring.active }).toEqual(expected);
    });
  }
});

describe('what the ring says it is', () => {
  const cases = [
    {
      ring: { job: job(1, { label: 'Copying 3 files', done_bytes: 1, total_bytes: 3 }), active: 1 },
      expected: '1 transfer running: Copying 3 files, 33% done. Click to show its progress.',
    },
    {
      // Never "100%" while the job still runs.
      ring: { job: job(2, { label: 'Moving 1 file', done_bytes: 999, total_bytes: 1000 }), active: 2 },
      expected: '2 transfers running: Moving 1 file, 99% done. Click to show its progress.',
    },
  ];
  for (const { ring, expected } of cases) test(expected, () => expect(ringLabel(ring)).toBe(expected));
});
