// What a key does while the viewer is open. The viewer takes every key from a listener on the
// window; the main window's key map ignores them meanwhile.
import { modeOfKey, type ViewerMode } from './modes';

export interface ViewerKey {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  isComposing?: boolean;
}

export type ViewerKeyEffect =
  | { kind: 'copy' }
  | { kind: 'close' }
  | { kind: 'mode'; mode: ViewerMode }
  | { kind: 'zoomIn' }
  | { kind: 'zoomOut' }
  | { kind: 'zoomReset' };

export interface ViewerKeyResult {
  /** Null: nothing for the viewer to do. */
  effect: ViewerKeyEffect | null;
  /** Suppress the browser's own action for the key. */
  preventDefault: boolean;
}

/**
 * Every key text the viewer acts on without Ctrl. While the viewer is open the window claims them, so
 * that they work even when a click has put the focus inside a previewed page or PDF.
 */
export const VIEWER_KEYS: readonly string[] = ['Escape', 'q', '1', '2', '3', '4', '5', '6', '+', '=', '-', '0'];

const handled = (effect: ViewerKeyEffect): ViewerKeyResult => ({ effect, preventDefault: true });
const LEFT_ALONE: ViewerKeyResult = { effect: null, preventDefault: false };

/** `hasSelection`: the page has selected text, which Ctrl+C then copies as the browser does. */
export function resolveViewerKey(event: ViewerKey, hasSelection: boolean): ViewerKeyResult {
  if (event.isComposing) return LEFT_ALONE;
  // The C key by its place on the keyboard, so Ctrl+C copies whatever the layout.
  if (event.code === 'KeyC' && event.ctrlKey && !event.altKey && !event.shiftKey) {
    return hasSelection ? LEFT_ALONE : handled({ kind: 'copy' });
  }
  // Other modifiers are not looked at: Ctrl+2 selects Hex and Ctrl+Q closes.
  const { key } = event;
  if (key === 'Escape' || key === 'q') return handled({ kind: 'close' });
  const mode = modeOfKey(key);
  if (mode !== null) return handled({ kind: 'mode', mode });
  if (key === '+' || key === '=') return handled({ kind: 'zoomIn' });
  if (key === '-') return handled({ kind: 'zoomOut' });
  if (key === '0') return handled({ kind: 'zoomReset' });
  return LEFT_ALONE;
}

/** What a key does to the audio or video player when the focus is on it. */
export type PlayerKeyEffect =
  | { kind: 'playPause' }
  | { kind: 'seek'; by: number }
  | { kind: 'seekTo'; at: 'start' | 'end' }
  | { kind: 'volume'; by: number }
  | { kind: 'mute' };

/** Seconds one arrow press moves through the file; one step of the volume. */
export const SEEK_STEP = 5;
export const VOLUME_STEP = 0.1;

/**
 * The player's own keys, for a player that has the focus. The engine's player draws controls that
 * take the focus but answer no key, so the viewer gives them the keys players commonly take. The
 * viewer's own keys are resolved first and keep working.
 */
export function resolvePlayerKey(event: ViewerKey & { metaKey?: boolean }): PlayerKeyEffect | null {
  if (event.isComposing || event.ctrlKey || event.altKey || event.metaKey) return null;
  switch (event.key) {
    case ' ':
    case 'Enter':
      return { kind: 'playPause' };
    case 'ArrowLeft':
      return { kind: 'seek', by: -SEEK_STEP };
    case 'ArrowRight':
      return { kind: 'seek', by: SEEK_STEP };
    case 'Home':
      return { kind: 'seekTo', at: 'start' };
    case 'End':
      return { kind: 'seekTo', at: 'end' };
    case 'ArrowUp':
      return { kind: 'volume', by: VOLUME_STEP };
    case 'ArrowDown':
      return { kind: 'volume', by: -VOLUME_STEP };
    case 'm':
    case 'M':
      return { kind: 'mute' };
    default:
      return null;
  }
}

/** The part of a media element that the player's keys change. */
export interface PlayerLike {
  paused: boolean;
  currentTime: number;
  readonly duration: number;
  volume: number;
  muted: boolean;
  play(): Promise<void> | void;
  pause(): void;
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

export function applyPlayerKey(player: PlayerLike, effect: PlayerKeyEffect): void {
  // Before the file's length is known the end is wherever the player has got to.
  const end = Number.isFinite(player.duration) ? player.duration : player.currentTime;
  switch (effect.kind) {
    case 'playPause':
      if (player.paused) void Promise.resolve(player.play()).catch(() => {});
      else player.pause();
      return;
    case 'seek':
      player.currentTime = clamp(player.currentTime + effect.by, 0, end);
      return;
    case 'seekTo':
      player.currentTime = effect.at === 'start' ? 0 : end;
      return;
    case 'volume':
      // Rounded, so ten steps down from full reach silence exactly.
      player.volume = clamp(Math.round((player.volume + effect.by) * 100) / 100, 0, 1);
      if (effect.by > 0) player.muted = false;
      return;
    case 'mute':
      player.muted = !player.muted;
      return;
  }
}
