// The running and recently finished copy and move jobs: created from start_transfer's answer,
// updated by the transfer events, ended, and removed a little later. Events that reach the page
// before the answer that names their job wait for it, so a fast job never shows as running forever.
import { baseName } from '../paths';
import { PendingEvents } from '../pendingEvents';
import type { Side } from '../panel/panelModel.svelte';
import type { TransferDone, TransferOp, TransferProgress } from '../types';
import type { TransferJob } from '../window/jobs';
import { endText, jobLabel } from './texts';

/** Where the jobs and the open job dialog live; the main window's state fits. */
export interface JobBoard {
  jobs: ReadonlyMap<number, TransferJob>;
  jobDialog: number | null;
}

export class JobBoardState implements JobBoard {
  jobs = $state.raw<ReadonlyMap<number, TransferJob>>(new Map());
  jobDialog = $state<number | null>(null);
}

export interface JobsHost {
  flash(text: string): void;
  /** Unmarks names in the panel of one side. */
  deselect(side: Side, names: readonly string[]): void;
  /** Re-reads both panels quietly. */
  refreshBoth(): void;
  cancel(id: number): Promise<unknown>;
  /** A monotonic clock in milliseconds, for how long early events may wait. */
  now(): number;
}

export interface NewJob {
  op: TransferOp;
  sources: readonly string[];
  side: Side;
  totalFiles: number;
  totalBytes: number;
}

/** A job still running this long after its start shows its dialog by itself. */
export const DIALOG_DELAY_MS = 500;
/** A finished job stays this long before it is removed. */
export const REMOVE_DELAY_MS = 4000;

type JobEvent = { kind: 'progress'; payload: TransferProgress } | { kind: 'done'; payload: TransferDone };

const messageOf = (reason: unknown) => (reason instanceof Error ? reason.message : String(reason));

export class TransferJobs {
  readonly board: JobBoard;
  readonly #host: JobsHost;
  readonly #early: PendingEvents<JobEvent>;
  /** Starts whose answer has not come back yet; only while there are some may an unknown id be kept. */
  #starting = 0;
  readonly #timers = new Set<ReturnType<typeof setTimeout>>();

  constructor(host: JobsHost, board: JobBoard = new JobBoardState()) {
    this.#host = host;
    this.board = board;
    this.#early = new PendingEvents<JobEvent>(() => host.now());
  }

  /** The job whose dialog is open, if it still exists. */
  get dialogJob(): TransferJob | undefined {
    const id = this.board.jobDialog;
    return id === null ? undefined : this.board.jobs.get(id);
  }

  /** Runs the start and adds the job under the id it answers; a failed start adds nothing and rethrows. */
  async start(begin: () => Promise<number>, job: NewJob): Promise<number> {
    this.#starting += 1;
    let id: number;
    try {
      id = await begin();
    } catch (reason) {
      this.#starting -= 1;
      if (this.#starting === 0) this.#early.clear();
      throw reason;
    }
    this.#starting -= 1;
    this.#put({
      id,
      label: jobLabel(job.op, job.totalFiles),
      done_files: 0,
      done_bytes: 0,
      total_files: job.totalFiles,
      total_bytes: job.totalBytes,
      current: '',
      active: true,
      background: false,
      side: job.side,
      names: job.sources.map(baseName),
    });
    for (const event of this.#early.take(id)) this.#apply(event);
    if (this.#starting === 0) this.#early.clear();
    this.#later(DIALOG_DELAY_MS, () => this.#openByItself(id));
    return id;
  }

  receiveProgress(payload: TransferProgress): void {
    this.#receive({ kind: 'progress', payload });
  }

  receiveDone(payload: TransferDone): void {
    this.#receive({ kind: 'done', payload });
    // Whoever's job it was, its files changed what the panels show.
    this.#host.refreshBoth();
  }

  /** The ring was clicked. */
  openDialog(id: number): void {
    if (this.board.jobs.has(id)) this.board.jobDialog = id;
  }

  closeDialog(): void {
    this.board.jobDialog = null;
  }

  /** "Complete in Background": the job goes on, its dialog closes and does not come back by itself. */
  toBackground(id: number): void {
    const job = this.board.jobs.get(id);
    if (job) this.#put({ ...job, background: true });
    if (this.board.jobDialog === id) this.board.jobDialog = null;
  }

  /** Asks the job to stop; its dialog stays until the job reports its end. */
  cancel(id: number): void {
    this.#host.cancel(id).catch((reason) => this.#host.flash(messageOf(reason)));
  }

  dispose(): void {
    for (const timer of this.#timers) clearTimeout(timer);
    this.#timers.clear();
    this.#early.clear();
  }

  #receive(event: JobEvent): void {
    const id = event.payload.id;
    if (this.board.jobs.has(id)) this.#apply(event);
    else if (this.#starting > 0) this.#early.hold(id, event);
  }

  #apply(event: JobEvent): void {
    const job = this.board.jobs.get(event.payload.id);
    if (!job) return;
    if (event.kind === 'progress') {
      const { done_files, done_bytes, total_files, total_bytes, current } = event.payload;
      this.#put({ ...job, done_files, done_bytes, total_files, total_bytes, current });
      return;
    }
    // The native side ends a job once; a repeated end changes nothing.
    if (!job.active) return;
    this.#put({ ...job, active: false });
    if (this.board.jobDialog === job.id) this.board.jobDialog = null;
    this.#host.flash(endText(job.label, event.payload));
    if (event.payload.ok) this.#host.deselect(job.side, job.names);
    this.#later(REMOVE_DELAY_MS, () => this.#remove(job.id));
  }

  #openByItself(id: number): void {
    const job = this.board.jobs.get(id);
    if (job && job.active && !job.background && this.board.jobDialog === null) this.board.jobDialog = id;
  }

  #remove(id: number): void {
    const jobs = new Map(this.board.jobs);
    jobs.delete(id);
    this.board.jobs = jobs;
    if (this.board.jobDialog === id) this.board.jobDialog = null;
  }

  #put(job: TransferJob): void {
    this.board.jobs = new Map(this.board.jobs).set(job.id, job);
  }

  #later(ms: number, run: () => void): void {
    const timer = setTimeout(() => {
      this.#timers.delete(timer);
      run();
    }, ms);
    this.#timers.add(timer);
  }
}
