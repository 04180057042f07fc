// Update checks on a schedule and on request, the ready update that the status line announces,
// and its install followed by a restart.
import {
  bringToFront,
  checkUpdate,
  closeResource,
  downloadAndInstallUpdate,
  onUpdaterProgress,
  restart,
} from '../client';
import { readStored, removeStored, storageKeys, writeStored } from '../storage';
import type { UpdateAvailable, UpdaterProgress } from '../types';
import {
  UP_TO_DATE,
  checkFailed,
  checkResult,
  downloadPercent,
  updateFailed,
  type LastCheck,
} from './updateTexts';

export const FIRST_CHECK_MS = 2_000;
export const CHECK_EVERY_MS = 21_600_000;

/** The updater and the process as the store uses them. */
export interface UpdaterBackend {
  check(): Promise<UpdateAvailable | null>;
  downloadAndInstall(rid: number): Promise<unknown>;
  onProgress(handler: (progress: UpdaterProgress) => void): () => void;
  release(rid: number): Promise<unknown>;
  restart(): Promise<unknown>;
  bringToFront(): Promise<unknown>;
  now(): number;
}

export const nativeUpdater: UpdaterBackend = {
  check: checkUpdate,
  downloadAndInstall: downloadAndInstallUpdate,
  onProgress: onUpdaterProgress,
  release: closeResource,
  restart,
  bringToFront,
  now: () => Date.now(),
};

/** Where focus and visibility changes come from. */
export interface ScheduleTarget {
  window: Pick<Window, 'addEventListener' | 'removeEventListener'>;
  document: Pick<Document, 'addEventListener' | 'removeEventListener' | 'visibilityState'>;
}

export interface ReadyUpdate {
  version: string;
  notes: string;
}

const messageOf = (reason: unknown) => (reason instanceof Error ? reason.message : String(reason));

export class UpdateStore {
  ready = $state.raw<ReadyUpdate | null>(null);
  busy = $state(false);
  percent = $state(0);
  lastCheck = $state.raw<LastCheck | null>(null);

  readonly #backend: UpdaterBackend;
  // The native side keeps every update a check found until it is released, so the one held
  // here is released whenever another takes its place or it is forgotten.
  #pending: UpdateAvailable | null = null;
  // Checks are numbered as they start; an answer counts only when no check that started later
  // has answered already, so a slow old "nothing newer" cannot forget a newer find.
  #checksStarted = 0;
  #latestAnswered = 0;
  #lastScheduledStart = 0;
  #stopSchedule: (() => void) | null = null;

  constructor(backend: UpdaterBackend = nativeUpdater) {
    this.#backend = backend;
  }

  /** The rid of the update that an install would fetch; for tests and diagnostics. */
  get pendingRid(): number | null {
    return this.#pending?.rid ?? null;
  }

  /** Answers the text to flash: empty for a scheduled check and when an update was found. */
  async checkForUpdates(manual: boolean): Promise<string> {
    const check = ++this.#checksStarted;
    let found: UpdateAvailable | null;
    try {
      found = await this.#backend.check();
    } catch (reason) {
      const error = messageOf(reason);
      if (this.#takesAnswer(check)) this.#noteCheck(checkResult.failed(error));
      return manual ? checkFailed(error) : '';
    }
    if (!this.#takesAnswer(check)) {
      if (found) this.#release(found.rid);
      return manual && !found && this.ready === null ? UP_TO_DATE : '';
    }
    if (found) {
      this.#hold(found);
      this.#noteCheck(checkResult.ready(found.version));
      return '';
    }
    this.#forget();
    this.#noteCheck(checkResult.upToDate);
    return manual ? UP_TO_DATE : '';
  }

  /** Installs the ready update and restarts; answers the text to flash, empty when there is none. */
  async installUpdate(): Promise<string> {
    if (this.#pending === null || this.busy) return '';
    this.busy = true;
    this.percent = 0;
    try {
      const check = ++this.#checksStarted;
      const found = await this.#backend.check();
      this.#latestAnswered = Math.max(this.#latestAnswered, check);
      if (!found) {
        this.#forget();
        this.busy = false;
        this.#noteCheck(checkResult.upToDate);
        return UP_TO_DATE;
      }
      if (found.version !== this.#pending?.version) {
        this.#hold(found);
        this.#noteCheck(checkResult.ready(found.version));
      } else if (found.rid !== this.#pending?.rid) {
        this.#release(found.rid);
      }
      await this.#download(this.#pending!.rid);
      await this.#restart();
      return '';
    } catch (reason) {
      this.busy = false;
      return updateFailed(messageOf(reason));
    }
  }

  /** Starts the checks: 2 s after start, every 6 hours, and on focus or visibility after 6 quiet hours. */
  startUpdateSchedule(target: ScheduleTarget = { window, document }): () => void {
    if (this.#stopSchedule) return this.#stopSchedule;
    const onWake = () => {
      if (target.document.visibilityState !== 'visible') return;
      if (this.#backend.now() - this.#lastScheduledStart > CHECK_EVERY_MS) this.#scheduledCheck();
    };
    const first = setTimeout(() => this.#scheduledCheck(), FIRST_CHECK_MS);
    const every = setInterval(() => this.#scheduledCheck(), CHECK_EVERY_MS);
    target.window.addEventListener('focus', onWake);
    target.document.addEventListener('visibilitychange', onWake);
    this.#stopSchedule = () => {
      clearTimeout(first);
      clearInterval(every);
      target.window.removeEventListener('focus', onWake);
      target.document.removeEventListener('visibilitychange', onWake);
      this.#stopSchedule = null;
    };
    return this.#stopSchedule;
  }

  /** After an update restart, brings the window to the front once. */
  bringToFrontAfterRelaunch(): void {
    if (readStored(storageKeys.relaunchedForUpdate) !== '1') return;
    try {
      removeStored(storageKeys.relaunchedForUpdate);
    } catch {
      // The window then comes forward once more on the next start; nothing worse.
    }
    this.#backend.bringToFront().catch(() => {});
  }

  // An install owns the pending update until it ends, so no other answer may change it meanwhile.
  #takesAnswer(check: number): boolean {
    if (this.busy || check < this.#latestAnswered) return false;
    this.#latestAnswered = check;
    return true;
  }

  #scheduledCheck(): void {
    // The native side runs one install at a time, and the install checks for itself.
    if (this.busy) return;
    this.#lastScheduledStart = this.#backend.now();
    void this.checkForUpdates(false);
  }

  #hold(found: UpdateAvailable): void {
    const previous = this.#pending;
    this.#pending = found;
    this.ready = { version: found.version, notes: found.notes };
    if (previous && previous.rid !== found.rid) this.#release(previous.rid);
  }

  #forget(): void {
    if (this.#pending) this.#release(this.#pending.rid);
    this.#pending = null;
    this.ready = null;
  }

  #release(rid: number): void {
    this.#backend.release(rid).catch(() => {});
  }

  #noteCheck(result: string): void {
    this.lastCheck = { at: this.#backend.now(), result };
  }

  async #download(rid: number): Promise<void> {
    let expected = 0;
    let received = 0;
    const stop = this.#backend.onProgress((progress) => {
      if (progress.rid !== rid) return;
      if (progress.event === 'Started') {
        expected = progress.content_length ?? 0;
        received = 0;
      } else if (progress.event === 'Progress') {
        received += progress.chunk_length ?? 0;
      }
      this.percent = downloadPercent(received, expected);
    });
    try {
      await this.#backend.downloadAndInstall(rid);
    } finally {
      stop();
    }
  }

  async #restart(): Promise<void> {
    try {
      writeStored(storageKeys.relaunchedForUpdate, '1');
    } catch {
      // Without the flag the restarted window just stays where it is.
    }
    try {
      await this.#backend.restart();
    } catch (reason) {
      // No restart follows, so the next start by hand is not one after an update.
      try {
        removeStored(storageKeys.relaunchedForUpdate);
      } catch {
        // Nothing more to undo.
      }
      throw reason;
    }
  }
}

export const updates = new UpdateStore();
