// One file panel's state and behaviour: loads, cursor, marks, sorting, folder sizes,
// type-ahead, history and automatic re-reads. The panel component only draws it.
import { dirSize, listDir, openWithDefaultApp } from '../client';
import { joinPath, kindOf, zipRoot } from '../paths';
import { allows, refusalText } from '../placeOps';
import type { ListEntry, Listing } from '../types';
import { childOfPrevious, refreshDelay, sameEntries } from './navigation';
import { isPlainKey, resolvePanelKey, type KeyInput, type Move } from './panelKeys';
import { buildRows, isUpRow, prefixRow, type FolderSize, type Row, type SortKey } from './rows';
import { shiftStep, type Marks, type ShiftRun } from './shiftRun';
import { sizingProgress, sizingRefusal, sizingStarted, sizingSummary, type MeasuredFolder } from './sizing';

export type Side = 'left' | 'right';

export interface PanelStatus {
  side: Side;
  path: string;
  count: number;
  bytes: number;
  selCount: number;
  selBytes: number;
}

export interface PanelMenuRequest {
  dir: string;
  paths: string[];
  row: ListEntry | null;
}

/** Where the pointer was when a menu was asked for, in CSS pixels from the viewport's corner. */
export interface MenuPoint {
  x: number;
  y: number;
}

export interface PanelOptions {
  side: Side;
  showHidden: boolean;
  dirsFirst: () => boolean;
  flash: (text: string) => void;
}

export const VEIL_DELAY_MS = 200;
export const TYPE_AHEAD_MS = 600;
export const KEY_BUFFER_MAX = 32;
const SIZING_WORKERS = 4;

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

const nextFrame = (work: () => void) =>
  typeof requestAnimationFrame === 'function' ? requestAnimationFrame(work) : setTimeout(work, 16);

const bytesOf = (entry: ListEntry, sizes: ReadonlyMap<string, FolderSize>) => {
  const measured = entry.is_dir ? sizes.get(entry.name) : undefined;
  return typeof measured === 'number' ? measured : entry.size;
};

export class PanelModel {
  private readonly options: PanelOptions;
  listing = $state.raw<Listing | null>(null);
  /** The volume figures of the last answer, kept apart so that a change of them re-sorts nothing. */
  space = $state.raw<{ free: number | null; total: number | null }>({ free: null, total: null });
  cursor = $state(0);
  marks = $state.raw<Marks>(new Set());
  showHidden = $state(false);
  sortKey = $state<SortKey>('ext');
  ascending = $state(true);
  pathText = $state('');
  error = $state('');
  sizes = $state.raw<ReadonlyMap<string, FolderSize>>(new Map());
  veilPath = $state<string | null>(null);
  favoritesOpen = $state(false);

  readonly rows: Row[] = $derived.by(() =>
    buildRows(
      this.listing,
      this.showHidden,
      { key: this.sortKey, ascending: this.ascending, dirsFirst: this.options.dirsFirst() },
      // Sizes re-sort the rows only when the rows are sorted by size.
      this.sortKey === 'size' ? this.sizes : undefined,
    ),
  );

  private readonly entriesByName = $derived(new Map(this.listing?.entries.map((entry) => [entry.name, entry])));
  private readonly totalBytes = $derived.by(() => {
    let sum = 0;
    for (const entry of this.listing?.entries ?? []) sum += bytesOf(entry, this.sizes);
    return sum;
  });
  private readonly markedBytes = $derived.by(() => {
    // The lookup by name is built only once something is marked.
    if (this.marks.size === 0) return 0;
    let sum = 0;
    for (const name of this.marks) {
      const entry = this.entriesByName.get(name);
      if (entry) sum += bytesOf(entry, this.sizes);
    }
    return sum;
  });

  readonly status: PanelStatus = $derived.by(() => ({
    side: this.options.side,
    path: this.listing?.path ?? '',
    count: this.rows.length - (isUpRow(this.rows[0]) ? 1 : 0),
    bytes: this.totalBytes,
    selCount: this.marks.size,
    selBytes: this.markedBytes,
  }));

  private timing = { walk: 0, total: 0 };
  /** When the shown folder's last load answered, on the clock of `performance.now()`. */
  private loadedAt: number | null = null;
  private navigation = 0;
  private busy = false;
  private buffering = false;
  private prefix = '';
  private keyBuffer = '';
  private history: string[] = [];
  private historyAt = -1;
  private shiftRun: ShiftRun | null = null;
  private sizingRun = 0;
  private pendingSizes = new Map<string, FolderSize | undefined>();
  private sizeFrame: number | ReturnType<typeof setTimeout> | null = null;
  private veilTimer: ReturnType<typeof setTimeout> | undefined;
  private prefixTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(options: PanelOptions) {
    this.options = options;
    this.showHidden = options.showHidden;
  }

  dispose(): void {
    clearTimeout(this.veilTimer);
    clearTimeout(this.prefixTimer);
    this.pendingSizes.clear();
    this.navigation += 1;
    this.sizingRun += 1;
  }

  // Reading the panel

  getPath = (): string => this.listing?.path ?? '';
  isLoading = (): boolean => this.veilPath !== null;
  isShowingPhotos = (): boolean => kindOf(this.getPath()) === 'photos';

  private cursorEntry(): ListEntry | null {
    const row = this.rows[this.cursor];
    return row && !isUpRow(row) ? row : null;
  }

  getCursorName = (): string | null => this.cursorEntry()?.name ?? null;

  getCursorPath = (): string | null => {
    const entry = this.cursorEntry();
    return entry ? joinPath(this.getPath(), entry.name) : null;
  };

  getCursorDirPath = (): string | null => (this.cursorEntry()?.is_dir ? this.getCursorPath() : null);

  getCursorEntry = (): (ListEntry & { path: string }) | null => {
    const entry = this.cursorEntry();
    return entry ? { ...entry, path: joinPath(this.getPath(), entry.name) } : null;
  };

  getSelectedPaths = (): string[] => {
    if (this.marks.size > 0) return [...this.marks].map((name) => joinPath(this.getPath(), name));
    const path = this.getCursorPath();
    return path === null ? [] : [path];
  };

  /** The rows' sizes as the panel knows them now, including answers not yet drawn. */
  sizeOf(name: string): FolderSize | undefined {
    return this.pendingSizes.has(name) ? this.pendingSizes.get(name) : this.sizes.get(name);
  }

  // Loading

  async navigate(path: string, fromHistory = false, quiet = false): Promise<boolean> {
    if (path === '') return false;
    const started = performance.now();
    const load = ++this.navigation;
    this.busy = true;
    const shown = this.listing;
    const reread = shown !== null && path === shown.path;
    if (!quiet && !reread) {
      this.clearPrefix();
      this.keyBuffer = '';
      this.buffering = true;
    }
    if (!quiet) {
      this.pathText = path;
      clearTimeout(this.veilTimer);
      this.veilTimer = setTimeout(() => {
        if (load === this.navigation) this.veilPath = path;
      }, VEIL_DELAY_MS);
    }
    try {
      const answer = await listDir(path);
      if (load !== this.navigation) return false;
      this.loadedAt = performance.now();
      this.timing = { walk: answer.walk_ms, total: Math.round(this.loadedAt - started) };
      const unchanged =
        reread && shown === this.listing && answer.path === shown.path && sameEntries(shown.entries, answer.entries);
      if (!unchanged) {
        this.show(answer);
        this.remember(answer.path, fromHistory);
      }
      this.takeSpace(answer);
      this.error = '';
      this.replayKeys();
      return true;
    } catch (error) {
      if (load !== this.navigation) return false;
      const text = messageOf(error);
      this.error = text;
      if (!quiet) this.pathText = this.listing?.path ?? path;
      this.options.flash(text);
      return false;
    } finally {
      if (load === this.navigation) this.endLoad();
    }
  }

  private takeSpace({ free_bytes: free, total_bytes: total }: Listing): void {
    if (free !== this.space.free || total !== this.space.total) this.space = { free, total };
  }

  private endLoad(): void {
    this.busy = false;
    this.buffering = false;
    clearTimeout(this.veilTimer);
    this.veilPath = null;
    this.keyBuffer = '';
  }

  private show(answer: Listing): void {
    const previous = this.listing;
    const previousRow = this.rows[this.cursor];
    const previousIndex = this.cursor;
    this.listing = answer;
    if (previous !== null && answer.path === previous.path) {
      const names = new Set(this.rows.map((row) => row.name));
      this.marks = new Set([...this.marks].filter((name) => names.has(name)));
      this.sizes = new Map([...this.sizes].filter(([name]) => names.has(name)));
      const at = previousRow ? this.rows.findIndex((row) => row.name === previousRow.name) : -1;
      this.cursor = at >= 0 ? at : this.clamp(previousIndex);
      return;
    }
    this.dropPendingSizes();
    this.marks = new Set();
    this.sizes = new Map();
    this.shiftRun = null;
    const child = childOfPrevious(answer.path, previous?.path ?? '', this.rows);
    const at = child === null ? -1 : this.rows.findIndex((row) => !isUpRow(row) && row.name === child);
    this.cursor = Math.max(0, at);
    this.pathText = answer.path;
  }

  private remember(path: string, fromHistory: boolean): void {
    if (fromHistory || this.history[this.historyAt] === path) return;
    this.history = [...this.history.slice(0, this.historyAt + 1), path];
    this.historyAt = this.history.length - 1;
  }

  refresh = async (quiet = false): Promise<boolean> => {
    if (this.busy || this.listing === null) return false;
    return this.navigate(this.listing.path, false, quiet);
  };

  back = (): void => {
    if (this.historyAt <= 0) return;
    this.historyAt -= 1;
    void this.navigate(this.history[this.historyAt], true);
  };

  forward = (): void => {
    if (this.historyAt >= this.history.length - 1) return;
    this.historyAt += 1;
    void this.navigate(this.history[this.historyAt], true);
  };

  abandonNavigation = (): boolean => {
    if (this.veilPath === null) return false;
    this.navigation += 1;
    this.endLoad();
    this.pathText = this.getPath();
    this.options.flash(`Stopped waiting; still in ${this.getPath() || 'the same place'}`);
    return true;
  };

  /** Re-reads the folder quietly at a pace set by what the last load cost, until stopped. */
  startAutoRefresh(): () => void {
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const schedule = (delay: number) => {
      if (!stopped) timer = setTimeout(tick, delay);
    };
    // A tick was timed by the folder shown when it was scheduled; a folder opened since then is
    // read again only once its own load is as old as its own pace asks.
    const tick = async () => {
      const delay = refreshDelay(this.timing.walk, this.timing.total);
      const age = this.loadedAt === null ? delay : performance.now() - this.loadedAt;
      if (age < delay) return schedule(delay - age);
      if (this.wantsAutoRefresh()) await this.refresh(true);
      schedule(refreshDelay(this.timing.walk, this.timing.total));
    };
    schedule(refreshDelay(this.timing.walk, this.timing.total));
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }

  private wantsAutoRefresh(): boolean {
    const path = this.getPath();
    if (path === '' || this.busy || this.veilPath !== null) return false;
    if (typeof document !== 'undefined' && document.visibilityState === 'hidden') return false;
    return allows('autoRefresh', path);
  }

  // Keys

  /** Whether a key continues a type-ahead, so that the window's shortcuts leave it to the panel. */
  searching = (event: KeyInput): boolean => isPlainKey(event) && (this.prefix !== '' || this.keyBuffer !== '');

  handleKey = (event: KeyboardEvent): void => {
    const action = resolvePanelKey(event, { buffering: this.buffering, veil: this.veilPath !== null });
    switch (action.kind) {
      case 'none':
      case 'ignore':
        return;
      case 'buffer':
        event.preventDefault();
        if (this.keyBuffer.length < KEY_BUFFER_MAX) this.keyBuffer += action.char;
        clearTimeout(this.prefixTimer);
        return;
      case 'typeAhead':
        event.preventDefault();
        this.typeAhead(this.prefix + action.char);
        return;
      case 'move':
        event.preventDefault();
        this.move(action.move, action.mark);
        return;
      case 'activate':
        event.preventDefault();
        this.activateCursor();
        return;
      case 'parent':
        event.preventDefault();
        if (this.listing?.parent != null) void this.navigate(this.listing.parent);
        return;
      case 'space':
        event.preventDefault();
        this.markOrContinue();
        return;
    }
  };

  private clamp(index: number): number {
    return Math.max(0, Math.min(this.rows.length - 1, index));
  }

  private move(move: Move, mark: boolean): void {
    if ('to' in move) {
      this.cursor = move.to === 'first' ? 0 : this.clamp(this.rows.length - 1);
      return;
    }
    if (!mark) {
      this.cursor = this.clamp(this.cursor + move.by);
      return;
    }
    const next = shiftStep({ cursor: this.cursor, marks: this.marks, run: this.shiftRun }, move.by, this.rows);
    this.cursor = next.cursor;
    this.marks = next.marks;
    this.shiftRun = next.run;
  }

  private typeAhead(prefix: string): void {
    this.prefix = prefix;
    clearTimeout(this.prefixTimer);
    this.prefixTimer = setTimeout(() => (this.prefix = ''), TYPE_AHEAD_MS);
    const at = prefixRow(this.rows, prefix);
    if (at >= 0) this.cursor = at;
  }

  private clearPrefix(): void {
    clearTimeout(this.prefixTimer);
    this.prefix = '';
  }

  private replayKeys(): void {
    if (this.keyBuffer === '') return;
    const typed = this.keyBuffer;
    this.keyBuffer = '';
    this.typeAhead(this.prefix + typed);
  }

  private markOrContinue(): void {
    const continued = this.prefix + ' ';
    if (this.prefix !== '' && this.rows.some((row) => row.name.toLowerCase().startsWith(continued))) {
      this.typeAhead(continued);
      return;
    }
    const entry = this.cursorEntry();
    if (!entry) return;
    const marks = new Set(this.marks);
    if (!marks.delete(entry.name)) marks.add(entry.name);
    this.marks = marks;
    if (entry.is_dir && this.sizeOf(entry.name) === undefined) void this.measure(entry.name);
  }

  activateCursor = (): void => {
    const listing = this.listing;
    const row = this.rows[this.cursor];
    if (!listing || !row) return;
    if (isUpRow(row)) {
      if (listing.parent !== null) void this.navigate(listing.parent);
      return;
    }
    const path = joinPath(listing.path, row.name);
    const refusal = refusalText('openFile', [listing.path]);
    if (row.is_dir) {
      void this.navigate(path);
    } else if (refusal) {
      this.options.flash(refusal);
    } else if (row.ext === 'zip' && allows('browseZip', listing.path)) {
      void this.navigate(zipRoot(path));
    } else {
      openWithDefaultApp(path).catch((error: unknown) => this.options.flash(messageOf(error)));
    }
  };

  // Marks and the filter

  focusName = (name: string): boolean => {
    const at = this.rows.findIndex((row) => !isUpRow(row) && row.name === name);
    if (at < 0) return false;
    this.cursor = at;
    return true;
  };

  toggleHidden = (): void => {
    this.showHidden = !this.showHidden;
    this.cursor = this.clamp(this.cursor);
  };

  deselect = (names: readonly string[]): void => {
    const drop = new Set(names);
    this.marks = new Set([...this.marks].filter((name) => !drop.has(name)));
  };

  invertSelection = (): void => {
    const marks = new Set<string>();
    for (const row of this.rows) if (!isUpRow(row) && !this.marks.has(row.name)) marks.add(row.name);
    this.marks = marks;
  };

  selectByPattern = (pattern: { test(name: string): boolean }, add: boolean): void => {
    const matching = this.rows.filter((row) => !isUpRow(row) && pattern.test(row.name)).map((row) => row.name);
    if (add) {
      this.marks = new Set([...this.marks, ...matching]);
      return;
    }
    const drop = new Set(matching);
    this.marks = new Set([...this.marks].filter((name) => !drop.has(name)));
  };

  // Sorting

  setSort = (key: SortKey): void => {
    const row = this.rows[this.cursor];
    if (key === this.sortKey) this.ascending = !this.ascending;
    else {
      this.sortKey = key;
      this.ascending = true;
    }
    const at = row ? this.rows.indexOf(row) : -1;
    if (at >= 0) this.cursor = at;
  };

  // Folder sizes

  /** Measures one folder of the shown folder; its size in bytes, or null when that failed. */
  private async measure(name: string): Promise<number | null> {
    const dir = this.getPath();
    this.setSize(name, 'pending');
    try {
      const { bytes } = await dirSize(joinPath(dir, name));
      if (this.getPath() === dir) this.setSize(name, bytes);
      return bytes;
    } catch {
      if (this.getPath() === dir) this.setSize(name, undefined);
      return null;
    }
  }

  // Answers arrive one by one; they are drawn together once per frame.
  private setSize(name: string, value: FolderSize | undefined): void {
    this.pendingSizes.set(name, value);
    this.sizeFrame ??= nextFrame(() => this.flushSizes());
  }

  private flushSizes(): void {
    this.sizeFrame = null;
    if (this.pendingSizes.size === 0) return;
    const cursorRow = this.rows[this.cursor];
    const sizes = new Map(this.sizes);
    for (const [name, value] of this.pendingSizes) {
      if (value === undefined) sizes.delete(name);
      else sizes.set(name, value);
    }
    this.pendingSizes.clear();
    this.sizes = sizes;
    // A new size may move rows when sorting by size; the cursor stays on its entry.
    if (this.sortKey === 'size' && cursorRow) this.cursor = Math.max(0, this.rows.indexOf(cursorRow));
  }

  private dropPendingSizes(): void {
    this.pendingSizes.clear();
    this.sizingRun += 1;
  }

  sizeAllFolders = async (): Promise<void> => {
    const listing = this.listing;
    if (!listing || this.veilPath !== null) return;
    const refusal = sizingRefusal(listing.path);
    if (refusal !== null) {
      this.options.flash(refusal);
      return;
    }
    const run = ++this.sizingRun;
    const alive = () => run === this.sizingRun && this.listing?.path === listing.path;
    const folders = listing.entries.filter((entry) => entry.is_dir);
    if (folders.length === 0) {
      this.options.flash('No folders here');
      return;
    }
    for (const folder of folders) this.setSize(folder.name, 'pending');
    this.options.flash(sizingStarted(folders.length));
    let next = 0;
    let done = 0;
    const measured: MeasuredFolder[] = [];
    const worker = async () => {
      while (alive() && next < folders.length) {
        const folder = folders[next++];
        const bytes = await this.measure(folder.name);
        if (!alive()) return;
        done += 1;
        if (bytes !== null) measured.push({ name: folder.name, hidden: folder.hidden, bytes });
        this.options.flash(sizingProgress(done, folders.length));
      }
    };
    await Promise.all(Array.from({ length: SIZING_WORKERS }, worker));
    if (alive()) this.options.flash(sizingSummary(measured));
  };

  // Mouse

  /** A right-click on a row (or on empty space with null); null when the panel cannot offer a menu. */
  contextRequest = (index: number | null): PanelMenuRequest | null => {
    const listing = this.listing;
    if (!listing || this.veilPath !== null) return null;
    const row = index === null ? undefined : this.rows[index];
    if (row) this.cursor = index!;
    if (!row || isUpRow(row)) return { dir: listing.path, paths: [], row: null };
    const paths = this.marks.has(row.name) ? this.getSelectedPaths() : [joinPath(listing.path, row.name)];
    return { dir: listing.path, paths, row };
  };
}
