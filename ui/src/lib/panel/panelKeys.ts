// The keys a file panel answers itself: a table of keys and one resolver.

export interface KeyInput {
  key: string;
  shiftKey?: boolean;
  ctrlKey?: boolean;
  altKey?: boolean;
  metaKey?: boolean;
}

/** One character, typed without Ctrl, Alt or the system key (Shift allowed). */
export function isPlainKey(event: KeyInput): boolean {
  return [...event.key].length === 1 && !event.ctrlKey && !event.altKey && !event.metaKey;
}

export type Move = { by: number } | { to: 'first' | 'last' };

export type PanelKeyAction =
  | { kind: 'none' }
  | { kind: 'buffer'; char: string }
  | { kind: 'ignore' }
  | { kind: 'move'; move: Move; mark: boolean }
  | { kind: 'activate' }
  | { kind: 'parent' }
  | { kind: 'space' }
  | { kind: 'typeAhead'; char: string };

export const PAGE_ROWS = 20;

type OwnKey = { kind: 'move'; move: Move; marks: boolean } | { kind: 'activate' | 'parent' | 'space' };

// Home and End never mark; the other moves mark a range while Shift is held.
const OWN_KEYS: Record<string, OwnKey> = {
  ArrowDown: { kind: 'move', move: { by: 1 }, marks: true },
  ArrowUp: { kind: 'move', move: { by: -1 }, marks: true },
  PageDown: { kind: 'move', move: { by: PAGE_ROWS }, marks: true },
  PageUp: { kind: 'move', move: { by: -PAGE_ROWS }, marks: true },
  Home: { kind: 'move', move: { to: 'first' }, marks: false },
  End: { kind: 'move', move: { to: 'last' }, marks: false },
  Enter: { kind: 'activate' },
  Backspace: { kind: 'parent' },
  ' ': { kind: 'space' },
};

export interface PanelKeyContext {
  /** Keys are being collected for a folder being loaded. */
  buffering: boolean;
  veil: boolean;
}

export function resolvePanelKey(event: KeyInput, { buffering, veil }: PanelKeyContext): PanelKeyAction {
  const plain = isPlainKey(event);
  if ((buffering || veil) && plain) return { kind: 'buffer', char: event.key.toLowerCase() };
  if (veil) return { kind: 'ignore' };
  const own = Object.hasOwn(OWN_KEYS, event.key) ? OWN_KEYS[event.key] : undefined;
  if (own?.kind === 'move') return { kind: 'move', move: own.move, mark: own.marks && event.shiftKey === true };
  if (own) return { kind: own.kind };
  if (plain) return { kind: 'typeAhead', char: event.key.toLowerCase() };
  return { kind: 'none' };
}
