// Which open dialog owns the Enter key: only the one opened last, so a dialog
// stacked over another never runs both default actions for one key press.

export interface ModalLayer {
  isTopmost(): boolean;
  close(): void;
}

const openLayers: object[] = [];

export function openModalLayer(): ModalLayer {
  const token = {};
  openLayers.push(token);
  return {
    isTopmost: () => openLayers[openLayers.length - 1] === token,
    close: () => {
      const index = openLayers.indexOf(token);
      if (index >= 0) openLayers.splice(index, 1);
    },
  };
}

export interface EnterContext {
  key: string;
  isComposing?: boolean;
  target: EventTarget | null;
  topmost: boolean;
  hasDefault: boolean;
}

export type EnterAction = { kind: 'none' } | { kind: 'default' };

// Controls that give Enter a meaning of their own keep it.
const ENTER_KEEPERS = new Set(['BUTTON', 'INPUT', 'TEXTAREA']);

export function resolveEnter({ key, isComposing, target, topmost, hasDefault }: EnterContext): EnterAction {
  if (key !== 'Enter' || isComposing || !topmost || !hasDefault) return { kind: 'none' };
  const tag = target instanceof Element ? target.tagName : '';
  if (ENTER_KEEPERS.has(tag)) return { kind: 'none' };
  return { kind: 'default' };
}
