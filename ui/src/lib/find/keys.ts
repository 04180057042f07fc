// What a key does inside the find dialog: in its text fields and in its results list.
// Every key handled here stays in the dialog; the main window never sees it.

export interface DialogKey {
  key: string;
  isComposing?: boolean;
}

export type FieldKeyEffect = { kind: 'search' } | { kind: 'close' } | { kind: 'focusList' } | { kind: 'nothing' };

export interface FieldKeyResult {
  effect: FieldKeyEffect;
  /** Suppress the browser's own action for the key. */
  preventDefault: boolean;
}

/** A key in one of the six text fields; null leaves it to the field and the page. */
export function resolveFieldKey({ key, isComposing }: DialogKey, hitCount: number): FieldKeyResult | null {
  // Enter that confirms an input method's composition belongs to the input method.
  if (isComposing) return null;
  switch (key) {
    case 'Enter':
      return { effect: { kind: 'search' }, preventDefault: true };
    case 'Escape':
      return { effect: { kind: 'close' }, preventDefault: true };
    case 'ArrowDown':
      return hitCount > 0
        ? { effect: { kind: 'focusList' }, preventDefault: true }
        : { effect: { kind: 'nothing' }, preventDefault: false };
    default:
      return null;
  }
}

export type ListKeyEffect =
  | { kind: 'cursor'; to: number }
  | { kind: 'focusName' }
  | { kind: 'open'; index: number }
  | { kind: 'close' }
  | { kind: 'nothing' };

/** A key in the results list; null keeps the browser's behaviour for it. */
export function resolveListKey({ key, isComposing }: DialogKey, cursor: number, hitCount: number): ListKeyEffect | null {
  if (isComposing) return null;
  const last = Math.max(0, hitCount - 1);
  switch (key) {
    case 'ArrowDown':
      return { kind: 'cursor', to: Math.min(last, cursor + 1) };
    case 'ArrowUp':
      return cursor <= 0 ? { kind: 'focusName' } : { kind: 'cursor', to: cursor - 1 };
    case 'Home':
      return { kind: 'cursor', to: 0 };
    case 'End':
      return { kind: 'cursor', to: last };
    case 'Enter':
      return cursor >= 0 && cursor < hitCount ? { kind: 'open', index: cursor } : { kind: 'nothing' };
    case 'Escape':
      return { kind: 'close' };
    default:
      return null;
  }
}
