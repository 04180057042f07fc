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
}

export type KeyOutcome =
  | { kind: 'ignore' }
  | { kind: 'panel' }
  | { kind: 'run'; action: Action; preventDefault: boolean };

export interface KeyResult {
  clearFlash: boolean;
  outcome: KeyOutcome;
}

/** One row of the shortcut table; a modifier left undefined is not tested. */
export interface KeyRule {
  keys: readonly string[];
  /** Control or Meta. */
  ctrl?: boolean;
  alt?: boolean;
  shift?: boolean;
  action: Action;
}

// First match wins. Operations add their rows here as they are built.
export const KEY_RULES: readonly KeyRule[] = [{ keys: ['Tab'], action: { type: 'switchSide' } }];

const MODIFIER_KEYS = new Set(['Shift', 'Control', 'Alt', 'Meta']);

const sameKey = (written: string, pressed: string) =>
  written === pressed || (written.length === 1 && written.toLowerCase() === pressed.toLowerCase());

export function matchesRule(rule: KeyRule, event: KeyPress): boolean {
  if (!rule.keys.some((key) => sameKey(key, event.key))) return false;
  const ctrl = event.ctrlKey === true || event.metaKey === true;
  if (rule.ctrl !== undefined && rule.ctrl !== ctrl) return false;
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
  if (event.key === 'Escape') {
    if (!context.overlayOpen && context.activeLoading) return result(run({ type: 'abandonNavigation' }));
    return result(run({ type: 'closeOverlays' }, false));
  }
  if (context.blockingOpen) return result({ kind: 'ignore' });
  if (context.searching) return result({ kind: 'panel' });
  const rule = rules.find((candidate) => matchesRule(candidate, event));
  return result(rule ? run(rule.action) : { kind: 'panel' });
}
