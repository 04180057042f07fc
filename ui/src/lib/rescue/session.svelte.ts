// One opening of the rescue panel: the bridge, the items and the counts it shows, refreshed every
// two seconds, and the actions of its buttons and keys. Every failure lands in the status line as
// the native side wrote it.
import {
  rescueApprove,
  rescueAutostart,
  rescueBridgeInfo,
  rescueBridgeStart,
  rescueItems,
  rescueSetAutostart,
  rescueSummary,
} from '../client';
import type { BridgeInfo, Item, RescueSummary } from '../types';
import { approvable as approvableOf, movedCursor, sortedRows, toggleOutcome } from './rows';
import { CLIPBOARD_REFUSED, STARTING, approvedText, autostartText, listeningText, notVerifiedText } from './texts';

export const REFRESH_MS = 2_000;
export const COPIED_MS = 1_500;

export interface RescueBackend {
  autostart(): Promise<boolean>;
  setAutostart(autostart: boolean): Promise<null>;
  items(): Promise<Item[]>;
  summary(): Promise<RescueSummary>;
  bridgeInfo(): Promise<BridgeInfo>;
  startBridge(): Promise<BridgeInfo>;
  approve(mediaKeys: string[], approved: boolean): Promise<number>;
  /** Puts plain text on the clipboard. */
  copyText(text: string): Promise<void>;
}

// The page's own clipboard: a plain-text write needs no native help.
async function copyWithPage(text: string): Promise<void> {
  if (typeof navigator === 'undefined' || !navigator.clipboard) throw new Error(CLIPBOARD_REFUSED);
  await navigator.clipboard.writeText(text);
}

export const nativeRescue: RescueBackend = {
  autostart: rescueAutostart,
  setAutostart: (autostart) => rescueSetAutostart(autostart),
  items: rescueItems,
  summary: rescueSummary,
  bridgeInfo: rescueBridgeInfo,
  startBridge: () => rescueBridgeStart(),
  approve: rescueApprove,
  copyText: copyWithPage,
};

const messageOf = (reason: unknown) => (reason instanceof Error ? reason.message : String(reason));

export const STOPPED_BRIDGE: BridgeInfo = { running: false, port: 0, token: '', auto_discoverable: true };

export class RescueSession {
  bridge = $state.raw<BridgeInfo>(STOPPED_BRIDGE);
  items = $state.raw<readonly Item[]>([]);
  summary = $state.raw<RescueSummary | null>(null);
  cursor = $state(0);
  status = $state('');
  busy = $state(false);
  copied = $state(false);
  autostart = $state(true);

  readonly rows = $derived(sortedRows(this.items));
  readonly approvable = $derived(approvableOf(this.items));

  readonly #backend: RescueBackend;
  #timer: ReturnType<typeof setInterval> | undefined;
  #copiedTimer: ReturnType<typeof setTimeout> | undefined;
  #closed = false;
  // Refreshes overlap on their fixed beat; one that answers after a later one has been applied
  // would put older items back, so only the newest answers are taken.
  #asked = 0;
  #applied = 0;

  constructor(backend: RescueBackend = nativeRescue) {
    this.#backend = backend;
  }

  open(): void {
    this.#backend.autostart().then(
      (on) => {
        if (!this.#closed) this.autostart = on;
      },
      // The box stays ticked, as it started; the user learns why from the status line.
      (reason) => this.#fail(reason),
    );
    void this.refresh();
    this.#timer = setInterval(() => void this.refresh(), REFRESH_MS);
  }

  close(): void {
    this.#closed = true;
    clearInterval(this.#timer);
    clearTimeout(this.#copiedTimer);
  }

  async refresh(): Promise<void> {
    const asked = ++this.#asked;
    let answers: [Item[], RescueSummary, BridgeInfo];
    try {
      answers = await Promise.all([this.#backend.items(), this.#backend.summary(), this.#backend.bridgeInfo()]);
    } catch (reason) {
      this.#fail(reason);
      return;
    }
    if (this.#closed || asked <= this.#applied) return;
    this.#applied = asked;
    const before = this.summary;
    [this.items, this.summary, this.bridge] = answers;
    // Only the table would show it otherwise, as one word in a long list.
    const failed = this.summary.failed - (before?.failed ?? this.summary.failed);
    if (failed > 0) this.status = notVerifiedText(failed);
  }

  async startBridge(): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    this.status = STARTING;
    try {
      const info = await this.#backend.startBridge();
      // A refresh asked before the start would show the bridge stopped again.
      this.#applied = this.#asked;
      this.bridge = info;
      this.status = listeningText(info.port);
    } catch (reason) {
      this.status = messageOf(reason);
    } finally {
      this.busy = false;
    }
  }

  async copyToken(): Promise<void> {
    try {
      await this.#backend.copyText(this.bridge.token);
    } catch {
      this.status = CLIPBOARD_REFUSED;
      return;
    }
    this.copied = true;
    clearTimeout(this.#copiedTimer);
    this.#copiedTimer = setTimeout(() => (this.copied = false), COPIED_MS);
  }

  async setAutostart(on: boolean): Promise<void> {
    this.autostart = on;
    try {
      await this.#backend.setAutostart(on);
    } catch (reason) {
      this.#fail(reason);
      return;
    }
    this.status = autostartText(on);
  }

  async approveAll(): Promise<void> {
    const keys = this.approvable.map((item) => item.media_key);
    if (keys.length === 0 || this.busy) return;
    this.busy = true;
    try {
      const count = await this.#backend.approve(keys, true);
      this.status = approvedText(count);
      void this.refresh();
    } catch (reason) {
      this.status = messageOf(reason);
    } finally {
      this.busy = false;
    }
  }

  /** The row under the cursor, which stays on the rows when they shrink. */
  get cursorRow(): number {
    return movedCursor(this.cursor, 0, this.rows.length);
  }

  moveCursor(by: number): void {
    this.cursor = movedCursor(this.cursor, by, this.rows.length);
  }

  async toggle(row: number = this.cursorRow): Promise<void> {
    const item = this.rows[row];
    if (!item) return;
    const outcome = toggleOutcome(item);
    if (outcome.kind === 'refuse') {
      this.status = outcome.status;
      return;
    }
    try {
      await this.#backend.approve([outcome.mediaKey], outcome.approved);
    } catch (reason) {
      this.#fail(reason);
      return;
    }
    void this.refresh();
  }

  #fail(reason: unknown): void {
    if (!this.#closed) this.status = messageOf(reason);
  }
}
