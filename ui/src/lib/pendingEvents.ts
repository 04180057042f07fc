// Events of a search or a transfer whose id the page does not know yet. The native side answers
// the start before the work reports anything, but the page may still see a tiny job's events
// first; they wait here for a short while and are replayed once the answer names their id.

/** How long an event may wait for its id, in milliseconds. */
export const REPLAY_WINDOW_MS = 2000;

interface Waiting<E> {
  id: number;
  at: number;
  event: E;
}

export class PendingEvents<E> {
  #waiting: Waiting<E>[] = [];
  readonly #now: () => number;
  readonly #windowMs: number;

  constructor(now: () => number, windowMs = REPLAY_WINDOW_MS) {
    this.#now = now;
    this.#windowMs = windowMs;
  }

  get size(): number {
    return this.#waiting.length;
  }

  hold(id: number, event: E): void {
    this.#dropExpired();
    this.#waiting.push({ id, at: this.#now(), event });
  }

  /** The events of `id` still in time, in arrival order; every other event is forgotten. */
  claim(id: number): E[] {
    const mine = this.take(id);
    this.#waiting = [];
    return mine;
  }

  /** The events of `id` still in time, in arrival order; the events of other ids keep waiting. */
  take(id: number): E[] {
    this.#dropExpired();
    const mine = this.#waiting.filter((entry) => entry.id === id).map((entry) => entry.event);
    this.#waiting = this.#waiting.filter((entry) => entry.id !== id);
    return mine;
  }

  clear(): void {
    this.#waiting = [];
  }

  #dropExpired(): void {
    const oldest = this.#now() - this.#windowMs;
    // Arrival order is time order, so the expired ones are a prefix.
    const keep = this.#waiting.findIndex((entry) => entry.at >= oldest);
    this.#waiting = keep < 0 ? [] : this.#waiting.slice(keep);
  }
}
