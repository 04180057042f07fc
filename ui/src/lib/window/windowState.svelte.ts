// The main window's own state: the active side, the flash, the panels' reports, the jobs
// and which overlays are open.
import { getContext, setContext } from 'svelte';
import type { PanelStatus, Side } from '../panel/panelModel.svelte';
import type { TransferJob } from './jobs';

export type Overlay =
  | 'conflict'
  | 'target'
  | 'viewer'
  | 'rescue'
  | 'connections'
  | 'find'
  | 'pattern'
  | 'rename'
  | 'bookmarks'
  | 'settings'
  | 'newFolder'
  | 'delete';

/** The viewer and the rescue panel handle every key themselves while open. */
const KEYBOARD_TAKERS: ReadonlySet<Overlay> = new Set(['viewer', 'rescue']);

export const otherSide = (side: Side): Side => (side === 'left' ? 'right' : 'left');

export class WindowState {
  activeSide = $state<Side>('left');
  split = $state(50);
  dragging = $state(false);
  home = $state('');
  flash = $state('');
  statuses = $state.raw<Partial<Record<Side, PanelStatus>>>({});
  version = $state('');
  jobs = $state.raw<ReadonlyMap<number, TransferJob>>(new Map());
  jobDialog = $state<number | null>(null);
  overlays = $state.raw<ReadonlySet<Overlay>>(new Set());

  get keyboardTaken(): boolean {
    return [...this.overlays].some((overlay) => KEYBOARD_TAKERS.has(overlay));
  }

  /** The job dialog is one of these: it is as modal as the rest. */
  get blockingOpen(): boolean {
    return this.jobDialog !== null || [...this.overlays].some((overlay) => !KEYBOARD_TAKERS.has(overlay));
  }

  get overlayOpen(): boolean {
    return this.overlays.size > 0 || this.jobDialog !== null;
  }

  setStatus(status: PanelStatus): void {
    this.statuses = { ...this.statuses, [status.side]: status };
  }

  /** Escape: every overlay but the viewer and the rescue panel closes; jobs keep running. */
  closeOverlays(): void {
    this.jobDialog = null;
    this.overlays = new Set([...this.overlays].filter((overlay) => KEYBOARD_TAKERS.has(overlay)));
  }
}

const KEY = Symbol('window-state');

export function provideWindowState(state: WindowState): WindowState {
  return setContext(KEY, state);
}

export const windowStateContext = (): WindowState => getContext<WindowState>(KEY);
