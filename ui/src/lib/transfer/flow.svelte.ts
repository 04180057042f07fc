// Copy and move from F5 and F6 to a running job: the target dialog, the plan, the conflict
// dialog and the start. Every failure on the way is flashed as the native side wrote it.
import { planTransfer, startTransfer } from '../client';
import type { Side } from '../panel/panelModel.svelte';
import { kindOf } from '../paths';
import type { Conflict, ConflictDecision, TransferOp, TransferPlan } from '../types';
import { confirmedDestination, resolveBegin, type PanelView, type TransferRequest } from './begin';
import type { Decisions } from './conflicts';
import type { TransferJobs } from './jobs.svelte';

export interface TransferBackend {
  plan(sources: string[], destDir: string): Promise<TransferPlan>;
  start(
    op: TransferOp,
    sources: string[],
    destDir: string,
    decisions: Record<string, ConflictDecision>,
    totalFiles: number,
    totalBytes: number,
  ): Promise<number>;
}

/** The native side's planning and start, as the page calls them. */
export const nativeTransfers: TransferBackend = { plan: planTransfer, start: startTransfer };

export interface FlowHost {
  /** The panel on a side; undefined while it is not there. */
  panel(side: Side): PanelView | undefined;
  activeSide(): Side;
  flash(text: string): void;
  /** The target or the conflict dialog opened or closed, for the window's key handling. */
  overlay?(kind: 'target' | 'conflict', open: boolean): void;
}

/**
 * Sources from "photos://" are handed to the photos rescue instead of being planned; the road
 * reports its own outcome (see photosRoad.ts). A flow built without one does nothing for them.
 */
export type PhotosRoad = (request: TransferRequest, destination: string) => Promise<void>;

export interface ConflictQuestion {
  conflicts: readonly Conflict[];
  remote: boolean;
  /** Hands the decisions, or null for a cancel, back to the waiting copy or move; only the first call counts. */
  answer(decisions: Decisions | null): void;
}

const otherSide = (side: Side): Side => (side === 'left' ? 'right' : 'left');
const messageOf = (reason: unknown) => (reason instanceof Error ? reason.message : String(reason));

export class TransferFlow {
  /** The open target dialog's request, or null. */
  target = $state.raw<TransferRequest | null>(null);
  /** The open conflict dialog's question, or null. */
  conflict = $state.raw<ConflictQuestion | null>(null);

  readonly #host: FlowHost;
  readonly #backend: TransferBackend;
  readonly #jobs: TransferJobs;
  readonly #photos: PhotosRoad | undefined;
  // The side whose selection the open target dialog carries: its marks are the ones to clear.
  #targetSide: Side = 'left';
  // One conflict dialog at a time: a plan that finds conflicts while another asks waits its turn.
  #asking: Promise<unknown> = Promise.resolve();

  constructor(host: FlowHost, backend: TransferBackend, jobs: TransferJobs, photos?: PhotosRoad) {
    this.#host = host;
    this.#backend = backend;
    this.#jobs = jobs;
    this.#photos = photos;
  }

  /** F5 ("copy") and F6 ("move"). */
  begin(op: TransferOp): void {
    const side = this.#host.activeSide();
    const outcome = resolveBegin(op, this.#host.panel(side), this.#host.panel(otherSide(side)));
    if (outcome.kind === 'flash') this.#host.flash(outcome.text);
    if (outcome.kind !== 'target') return;
    this.#targetSide = side;
    this.#setTarget(outcome.request);
  }

  closeTarget(): void {
    if (this.target !== null) this.#setTarget(null);
  }

  /** OK in the target dialog with the text of its field. */
  async confirmTarget(text: string): Promise<void> {
    const request = this.target;
    if (request === null) return;
    const side = this.#targetSide;
    this.#setTarget(null);
    const destination = confirmedDestination(text);
    if (request.sources.some((path) => kindOf(path) === 'photos')) {
      await this.#photos?.(request, destination);
      return;
    }
    await this.#planRoad(request, destination, side);
  }

  /** The conflict dialog's answer: the decisions, or null for a cancel. */
  answerConflict(decisions: Decisions | null): void {
    this.conflict?.answer(decisions);
  }

  /** Escape in the window: a waiting copy or move is cancelled and every transfer dialog closes. */
  dismiss(): void {
    this.answerConflict(null);
    this.closeTarget();
    this.#jobs.closeDialog();
  }

  async #planRoad(request: TransferRequest, destination: string, side: Side): Promise<void> {
    let plan: TransferPlan;
    try {
      plan = await this.#backend.plan(request.sources, destination);
    } catch (reason) {
      this.#host.flash(messageOf(reason));
      return;
    }
    let decisions: Decisions = {};
    if (plan.conflicts.length > 0) {
      const answer = await this.#ask(plan.conflicts, plan.remote);
      if (answer === null) return;
      decisions = answer;
    }
    const { op, sources } = request;
    const { total_files: totalFiles, total_bytes: totalBytes } = plan;
    try {
      await this.#jobs.start(
        () => this.#backend.start(op, sources, destination, { ...decisions }, totalFiles, totalBytes),
        { op, sources, side, totalFiles, totalBytes },
      );
    } catch (reason) {
      this.#host.flash(messageOf(reason));
    }
  }

  #ask(conflicts: readonly Conflict[], remote: boolean): Promise<Decisions | null> {
    const turn = this.#asking.then(
      () =>
        new Promise<Decisions | null>((resolve) => {
          const question: ConflictQuestion = {
            conflicts,
            remote,
            answer: (decisions) => {
              if (this.conflict !== question) return;
              this.#setConflict(null);
              resolve(decisions);
            },
          };
          this.#setConflict(question);
        }),
    );
    this.#asking = turn;
    return turn;
  }

  #setTarget(request: TransferRequest | null): void {
    this.target = request;
    this.#host.overlay?.('target', request !== null);
  }

  #setConflict(question: ConflictQuestion | null): void {
    this.conflict = question;
    this.#host.overlay?.('conflict', question !== null);
  }
}
