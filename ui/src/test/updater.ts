// A stand-in updater and process for the update store's tests.
import type { UpdateAvailable, UpdaterProgress } from '../lib/types';

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

export type CheckAnswer = UpdateAvailable | null | Error;

// The updater as the store sees it. Checks take the next scripted answer, or wait for the test
// when there is none; every call is recorded in order.
export class FakeUpdater {
  readonly calls: string[] = [];
  readonly script: CheckAnswer[] = [];
  readonly waitingChecks: Deferred<UpdateAvailable | null>[] = [];
  install: () => Promise<unknown> = async () => null;
  restartAnswer: () => Promise<unknown> = async () => null;
  bringAnswer: () => Promise<unknown> = async () => null;
  listeners = new Set<(progress: UpdaterProgress) => void>();
  clock = 1_000_000;

  readonly backend = {
    check: () => {
      this.calls.push('check');
      const answer = this.script.shift();
      if (answer === undefined) {
        const wait = deferred<UpdateAvailable | null>();
        this.waitingChecks.push(wait);
        return wait.promise;
      }
      return answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer);
    },
    downloadAndInstall: (rid: number) => {
      this.calls.push(`install ${rid}`);
      return this.install();
    },
    onProgress: (handler: (progress: UpdaterProgress) => void) => {
      this.listeners.add(handler);
      return () => this.listeners.delete(handler);
    },
    release: (rid: number) => {
      this.calls.push(`release ${rid}`);
      return Promise.resolve(null);
    },
    restart: () => {
      this.calls.push('restart');
      return this.restartAnswer();
    },
    bringToFront: () => {
      this.calls.push('bring to front');
      return this.bringAnswer();
    },
    now: () => this.clock,
  };

  emit(progress: UpdaterProgress): void {
    for (const listener of [...this.listeners]) listener(progress);
  }
}
