// One find dialog's searches: which search is on show, its hits, progress and closing line.
// Replies and events arrive in any order; the id that find_start answered decides what is taken.
import type { FindDone, FindHit, FindHits, FindProgress, Query } from '../types';
import { PendingEvents } from '../pendingEvents';
import { doneText, searchingText } from './texts';

export interface FindBackend {
  start(query: Query): Promise<number>;
  cancel(id: number): Promise<unknown>;
  /** A monotonic clock in milliseconds, for how long early events may wait. */
  now(): number;
}

export type FindEvent =
  | { kind: 'hits'; payload: FindHits }
  | { kind: 'progress'; payload: FindProgress }
  | { kind: 'done'; payload: FindDone };

const messageOf = (reason: unknown) => (reason instanceof Error ? reason.message : String(reason));

export class FindSearch {
  hits = $state.raw<readonly FindHit[]>([]);
  cursor = $state(0);
  searching = $state(false);
  /** The normalised root of the search on show. */
  root = $state('');
  scanned = $state(0);
  current = $state('');
  /** The closing text of the last search, or the failure of its start. */
  status = $state('');
  /** Counts the searches shown, so a view can start afresh with each one. */
  generation = $state(0);

  readonly #backend: FindBackend;
  readonly #early: PendingEvents<FindEvent>;
  #held: number | null = null;
  // The start whose answer is awaited, by its number; every start takes the next number, so an
  // answer that comes back to a start no longer current is recognised as stale.
  #starts = 0;
  #awaited: number | null = null;
  #stopOnAnswer = false;
  #closed = false;

  constructor(backend: FindBackend) {
    this.#backend = backend;
    this.#early = new PendingEvents<FindEvent>(() => backend.now());
  }

  get statusLine(): string {
    if (!this.searching) return this.status;
    return searchingText(this.current || this.root, this.scanned, this.hits.length);
  }

  get hitAtCursor(): FindHit | undefined {
    return this.hits[this.cursor];
  }

  async start(query: Query): Promise<void> {
    if (this.#closed) return;
    const start = ++this.#starts;
    const previous = this.#held;
    if (previous !== null) {
      await this.#cancel(previous);
      // A later start or a close took over while the cancel was on its way.
      if (start !== this.#starts || this.#closed) return;
    }
    this.#held = null;
    this.#early.clear();
    this.hits = [];
    this.cursor = 0;
    this.scanned = 0;
    this.current = '';
    this.status = '';
    this.root = query.root;
    this.generation += 1;
    this.searching = true;
    this.#awaited = start;
    this.#stopOnAnswer = false;
    let id: number;
    try {
      id = await this.#backend.start(query);
    } catch (reason) {
      if (start !== this.#starts || this.#closed) return;
      this.#awaited = null;
      this.searching = false;
      this.status = messageOf(reason);
      return;
    }
    if (start !== this.#starts || this.#closed) {
      // Nobody shows this search: it must not go on walking.
      void this.#cancel(id);
      return;
    }
    this.#awaited = null;
    this.#held = id;
    if (this.#stopOnAnswer) void this.#cancel(id);
    for (const event of this.#early.claim(id)) this.#apply(event);
  }

  /** Stops the search on show; its "find-done" then sets the closing line. */
  stop(): void {
    if (this.#held !== null) void this.#cancel(this.#held);
    else if (this.#awaited !== null) this.#stopOnAnswer = true;
  }

  /** The dialog goes away: the search on show, or the one about to be, is cancelled. */
  close(): void {
    if (this.#closed) return;
    this.#closed = true;
    this.#early.clear();
    if (this.#held !== null) void this.#cancel(this.#held);
  }

  receive(event: FindEvent): void {
    if (this.#closed) return;
    if (this.#held !== null && event.payload.id === this.#held) this.#apply(event);
    else if (this.#awaited !== null) this.#early.hold(event.payload.id, event);
  }

  moveCursor(to: number): void {
    this.cursor = Math.max(0, Math.min(to, this.hits.length - 1));
  }

  #apply(event: FindEvent): void {
    switch (event.kind) {
      case 'hits':
        this.hits = this.hits.concat(event.payload.hits);
        break;
      case 'progress':
        this.scanned = event.payload.scanned;
        this.current = event.payload.current;
        break;
      case 'done':
        this.searching = false;
        this.status = doneText(event.payload, this.hits.length);
        break;
    }
  }

  async #cancel(id: number): Promise<void> {
    try {
      await this.#backend.cancel(id);
    } catch {
      // find_cancel has no failure of its own; a lost bridge leaves nothing to stop.
    }
  }
}
