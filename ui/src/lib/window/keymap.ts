// The main window's key handling: for each key press, whether it is ignored, runs an action
// or goes on to the active panel. The order of the steps is part of the behaviour.
import type { Action } from './actions';

export interface KeyPress {
  key: string;
  code?: string;
  ctrlKey?: boolean;
  altKey?: boolean;
  shiftKey?: boolean;
  metaKey?: boolean;
}

export interface WindowKeyContext {
  /** The key press is aimed at a text field or a check box. */
  atInput: boolean;
  flashShowing: boolean;
  /** The viewer or the rescue panel is open; they take every key themselves. */
  keyboardTaken: boolean;
  /** Any overlay is open, the job dialog included. */
  overlayOpen: boolean;
  /** A dialog that leaves only Escape to the window is open. */
  blockingOpen: boolean;
  /** The active panel's loading veil is showing, so Escape gives up waiting. */
  activeLoading: boolean;
  /** The active panel is in the middle of a type-ahead that this key continues. */
  searching: boolean;
  /** The bookmarks dialog is open, so a digit jumps to a bookmark. */
  bookmarksOpen?: boolean;
  /** The delete dialog is busy deleting; Escape cannot dismiss it. */
  deleteBusy?: boolean;
  /** The page has a text selection, which Ctrl+C copies as text. */
  textSelected?: boolean;
}

export type KeyOutcome =
  | { kind: 'ignore' }
  | { kind: 'panel' }
  /** The key's default action is suppressed and nothing else happens. */
  | { kind: 'swallow' }
  | { kind: 'run'; action: Action; preventDefault: boolean };

export interface KeyResult {
  clearFlash: boolean;
  outcome: KeyOutcome;
}

/** One row of the shortcut table; a modifier left undefined is not tested. */
export interface KeyRule {
  /** Key texts; a rule with `codes` matches the physical key instead. */
  keys: readonly string[];
  codes?: readonly string[];
  /** Control or Meta. */
  ctrl?: boolean;
  /** Control held and Meta not held. */
  controlAlone?: boolean;
  alt?: boolean;
  shift?: boolean;
  action: Action;
}

// First match wins, and a modifier a row leaves out is not looked at, so several
// combinations land on a row meant for another (Ctrl+Shift+K opens the connections).
export const KEY_RULES: readonly KeyRule[] = [
  { keys: [','], ctrl: true, action: { type: 'openSettings' } },
  { keys: ['F7'], alt: true, ctrl: false, action: { type: 'openFind' } },
  { keys: [], codes: ['KeyF'], ctrl: true, alt: false, shift: false, action: { type: 'openFind' } },
  { keys: ['Tab'], action: { type: 'switchSide' } },
  { keys: ['ArrowRight'], ctrl: true, action: { type: 'mirror', to: 'right' } },
  { keys: ['ArrowLeft'], ctrl: true, action: { type: 'mirror', to: 'left' } },
  { keys: ['.'], ctrl: true, action: { type: 'toggleHidden' } },
  { keys: ['~'], ctrl: false, action: { type: 'goHome' } },
  { keys: ['h'], ctrl: true, shift: true, action: { type: 'goHome' } },
  { keys: ['d'], ctrl: true, shift: true, action: { type: 'toggleNumberedBookmark' } },
  { keys: ['d'], ctrl: true, shift: false, action: { type: 'openBookmarks' } },
  { keys: ['F5'], shift: true, action: { type: 'duplicateSelection' } },
  { keys: ['F1'], alt: true, ctrl: false, action: { type: 'showDrives', side: 'left' } },
  { keys: ['F2'], alt: true, ctrl: false, action: { type: 'showDrives', side: 'right' } },
  { keys: ['r'], ctrl: true, action: { type: 'refresh' } },
  { keys: ['F2'], action: { type: 'refresh' } },
  { keys: ['s'], ctrl: true, shift: true, action: { type: 'flash', text: 'Send To (R33) is specified but not built yet' } },
  { keys: ['l'], ctrl: true, action: { type: 'flash', text: 'Command line row is specified but not built yet' } },
  { keys: ['k'], ctrl: true, action: { type: 'openConnections' } },
  { keys: ['p'], ctrl: true, shift: true, action: { type: 'openRescue' } },
  { keys: ['b'], ctrl: true, action: { type: 'toggleFavorite' } },
  { keys: ['ArrowLeft'], alt: true, action: { type: 'back' } },
  { keys: ['['], ctrl: true, action: { type: 'back' } },
  { keys: ['ArrowRight'], alt: true, action: { type: 'forward' } },
  { keys: [']'], ctrl: true, action: { type: 'forward' } },
  { keys: ['F3'], shift: true, action: { type: 'openViewer' } },
  { keys: ['F3'], action: { type: 'openViewer' } },
  { keys: ['F4'], action: { type: 'editCursorFile' } },
  { keys: ['Enter'], alt: true, shift: false, ctrl: false, action: { type: 'openPropertiesAtCursor' } },
  { keys: [], codes: ['KeyC'], ctrl: true, alt: false, shift: false, action: { type: 'copySelectionFiles' } },
  { keys: ['Enter'], alt: true, shift: true, ctrl: false, action: { type: 'sizeAllFolders' } },
  { keys: ['Delete'], shift: true, ctrl: false, action: { type: 'deleteSelection', mode: 'permanent' } },
  { keys: [], codes: ['KeyC'], controlAlone: true, shift: true, alt: false, action: { type: 'copySelectionPaths' } },
  { keys: ['*'], action: { type: 'invertSelection' } },
  { keys: ['+'], action: { type: 'openPattern', select: true } },
  { keys: ['-'], action: { type: 'openPattern', select: false } },
  { keys: ['F5'], action: { type: 'beginTransfer', kind: 'copy' } },
  { keys: ['F6'], shift: true, action: { type: 'beginRename' } },
  { keys: ['F6'], action: { type: 'beginTransfer', kind: 'move' } },
  { keys: ['F7'], action: { type: 'beginNewFolder' } },
  { keys: ['F8', 'Delete'], action: { type: 'deleteSelection', mode: 'preference' } },
];

const MODIFIER_KEYS = new Set(['Shift', 'Control', 'Alt', 'Meta']);

const sameKey = (written: string, pressed: string) =>
  written === pressed || (written.length === 1 && written.toLowerCase() === pressed.toLowerCase());

export function matchesRule(rule: KeyRule, event: KeyPress): boolean {
  const keyMatches = rule.codes
    ? rule.codes.includes(event.code ?? '')
    : rule.keys.some((key) => sameKey(key, event.key));
  if (!keyMatches) return false;
  const ctrl = event.ctrlKey === true || event.metaKey === true;
  if (rule.ctrl !== undefined && rule.ctrl !== ctrl) return false;
  if (rule.controlAlone && !(event.ctrlKey === true && event.metaKey !== true)) return false;
  if (rule.alt !== undefined && rule.alt !== (event.altKey === true)) return false;
  if (rule.shift !== undefined && rule.shift !== (event.shiftKey === true)) return false;
  return true;
}

const run = (action: Action, preventDefault = true): KeyOutcome => ({ kind: 'run', action, preventDefault });

export function resolveWindowKey(
  event: KeyPress,
  context: WindowKeyContext,
  rules: readonly KeyRule[] = KEY_RULES,
): KeyResult {
  if (context.atInput) return { clearFlash: false, outcome: { kind: 'ignore' } };
  const clearFlash = context.flashShowing && !MODIFIER_KEYS.has(event.key);
  const result = (outcome: KeyOutcome): KeyResult => ({ clearFlash, outcome });
  if (context.keyboardTaken) return result({ kind: 'ignore' });
  const ctrl = event.ctrlKey === true || event.metaKey === true;
  if (context.bookmarksOpen && /^[1-9]$/.test(event.key) && !ctrl && event.altKey !== true) {
    return result(run({ type: 'jumpToBookmark', n: Number(event.key) }));
  }
  if (event.key === 'Escape') {
    if (context.deleteBusy) return result({ kind: 'swallow' });
    if (!context.overlayOpen && context.activeLoading) return result(run({ type: 'abandonNavigation' }));
    return result(run({ type: 'closeOverlays' }, false));
  }
  if (context.blockingOpen) return result({ kind: 'ignore' });
  if (context.searching) return result({ kind: 'panel' });
  const rule = rules.find((candidate) => matchesRule(candidate, event));
  if (!rule) return result({ kind: 'panel' });
  // With text selected, Ctrl+C is the page's own copy of that text.
  if (rule.action.type === 'copySelectionFiles' && context.textSelected) return result({ kind: 'ignore' });
  return result(run(rule.action));
}
