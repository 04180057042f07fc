// Copy and move jobs as the page shows them, and the progress the transfer ring draws.
import type { Side } from '../panel/panelModel.svelte';

export interface TransferJob {
  id: number;
  label: string;
  done_files: number;
  done_bytes: number;
  total_files: number;
  total_bytes: number;
  current: string;
  active: boolean;
  background: boolean;
  side: Side;
  names: string[];
}

type Progress = Pick<TransferJob, 'done_files' | 'done_bytes' | 'total_files' | 'total_bytes'>;

/** How far a job is, from 0 to 1: by bytes when it has any, else by files. */
export function jobFraction({ done_bytes, total_bytes, done_files, total_files }: Progress): number {
  const fraction = total_bytes > 0 ? done_bytes / total_bytes : total_files > 0 ? done_files / total_files : 0;
  return Math.min(1, fraction);
}

export interface RingState {
  job: TransferJob;
  active: number;
}

/** What the ring shows: the active job with the lowest id and the number of active jobs; null hides it. */
export function ringState(jobs: Iterable<TransferJob>, jobDialogOpen: boolean): RingState | null {
  if (jobDialogOpen) return null;
  let first: TransferJob | null = null;
  let active = 0;
  for (const job of jobs) {
    if (!job.active) continue;
    active += 1;
    if (first === null || job.id < first.id) first = job;
  }
  return first ? { job: first, active } : null;
}

/** The circle's length in the ring's own units (radius 15). */
export const RING_LENGTH = 94.2;

export const ringDash = (fraction: number) => `${fraction * RING_LENGTH} ${RING_LENGTH}`;

/** What the ring is, said in its tooltip and to assistive technology. */
export function ringLabel({ job, active }: RingState): string {
  const running = `${active} transfer${active === 1 ? '' : 's'} running`;
  const percent = Math.floor(jobFraction(job) * 100);
  return `${running}: ${job.label}, ${percent}% done. Click to show its progress.`;
}
