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
