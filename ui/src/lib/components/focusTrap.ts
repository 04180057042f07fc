// Holds the keyboard inside the top dialog or overlay: the focus starts in it, Tab and Shift+Tab
// go round its own controls, Escape and Enter reach its own actions, and nothing behind it gets a
// key or the focus while it is open.
import { openModalLayer, resolveEnter } from '../modalStack';

export interface TrapOptions {
  /** Escape from any control while this is on top; without it Escape goes on to the page. */
  onescape?: () => void;
  /** Enter aimed at no control that gives Enter a meaning of its own. */
  ondefault?: () => void;
}

const CANDIDATES =
  'a[href], button, input, select, textarea, iframe, audio[controls], video[controls], [tabindex], [contenteditable="true"]';

// NOTE: a player with controls takes the focus on Tab in the engine, whatever its tabIndex says.
const isPlayer = (element: HTMLElement) =>
  element instanceof HTMLMediaElement && element.controls && !element.hasAttribute('tabindex');

function isTabStop(element: HTMLElement): boolean {
  if (element.tabIndex < 0 && !isPlayer(element)) return false;
  if ('disabled' in element && element.disabled === true) return false;
  if (element instanceof HTMLInputElement && element.type === 'hidden') return false;
  if (element.closest('[inert]') !== null) return false;
  // NOTE: the test page's DOM lays nothing out, so it cannot answer; every candidate counts there.
  if (typeof element.checkVisibility !== 'function') return true;
  return element.checkVisibility({ checkVisibilityCSS: true, visibilityProperty: true } as CheckVisibilityOptions);
}

/** The controls Tab stops at, in document order. */
export function tabStops(root: Element): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(CANDIDATES)].filter(isTabStop);
}

/** Where Tab (or Shift+Tab) goes from `current`: round the stops, never out of them. */
export function cycleStop<T>(stops: readonly T[], current: T | null, backwards: boolean): T | null {
  if (stops.length === 0) return null;
  const at = current === null ? -1 : stops.indexOf(current);
  if (at < 0) return backwards ? stops[stops.length - 1] : stops[0];
  return stops[(at + (backwards ? stops.length - 1 : 1)) % stops.length];
}

/** From a place inside that is no stop itself (a pane that holds the focus), the stop after it in
 * document order, or before it going backwards, as the engine's own Tab would go. */
export function stopBeside(stops: readonly HTMLElement[], from: Node, backwards: boolean): HTMLElement | null {
  if (backwards) {
    const before = stops.filter((stop) => from.compareDocumentPosition(stop) & Node.DOCUMENT_POSITION_PRECEDING);
    return before[before.length - 1] ?? null;
  }
  return stops.find((stop) => from.compareDocumentPosition(stop) & Node.DOCUMENT_POSITION_FOLLOWING) ?? null;
}

/** The first useful control: one marked for it, else the main button, else the first stop. */
export function initialStop(root: Element): HTMLElement | null {
  const stops = tabStops(root);
  return (
    stops.find((stop) => stop.hasAttribute('data-autofocus')) ??
    stops.find((stop) => stop instanceof HTMLButtonElement && stop.classList.contains('primary')) ??
    stops[0] ??
    null
  );
}

const isEditable = (target: EventTarget | null) =>
  target instanceof HTMLInputElement ||
  target instanceof HTMLTextAreaElement ||
  target instanceof HTMLSelectElement ||
  (target instanceof HTMLElement && target.isContentEditable);

export function trapFocus(node: HTMLElement, options: TrapOptions = {}) {
  let current = options;
  const layer = openModalLayer();
  const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  let lastInside: HTMLElement | null = null;

  // A dialog without a single control holds the focus itself, so no key goes to the page behind.
  if (!node.hasAttribute('tabindex')) node.tabIndex = -1;
  const firstFocus = () => initialStop(node) ?? node;
  const inside = (target: EventTarget | null): target is HTMLElement => target instanceof HTMLElement && node.contains(target);
  // Where the focus goes back to after it was lost (a busy button disabled under it): the control
  // it left, when that can hold it again.
  const resumeStop = () => (lastInside && inside(lastInside) && isTabStop(lastInside) ? lastInside : firstFocus());

  // A dialog that focuses a field of its own on opening keeps it.
  const start = setTimeout(() => {
    if (layer.isTopmost() && !inside(document.activeElement)) firstFocus().focus();
  }, 0);

  function onfocusin(event: FocusEvent) {
    if (!layer.isTopmost()) return;
    if (inside(event.target)) {
      lastInside = event.target;
      return;
    }
    resumeStop().focus();
  }

  // A control taken away or disabled under the focus drops it to the page's body; the box takes it
  // back (its own frame while the control is disabled), so the next key still lands in here.
  let regainTimer: ReturnType<typeof setTimeout> | undefined;
  function regainSoon() {
    clearTimeout(regainTimer);
    regainTimer = setTimeout(() => {
      const now = document.activeElement;
      if (!layer.isTopmost() || (now !== null && now !== document.body)) return;
      const left = lastInside !== null && inside(lastInside) ? lastInside : null;
      (left === null ? firstFocus() : isTabStop(left) ? left : node).focus();
    }, 0);
  }
  const watcher = new MutationObserver(regainSoon);
  watcher.observe(node, { childList: true, subtree: true, attributes: true, attributeFilter: ['disabled'] });
  const onfocusout = (event: FocusEvent) => {
    if (event.relatedTarget === null) regainSoon();
  };

  function onkeydown(event: KeyboardEvent) {
    if (!layer.isTopmost() || event.isComposing) return;
    const stop = () => {
      event.preventDefault();
      event.stopPropagation();
    };
    if (event.key === 'Tab' && !event.ctrlKey && !event.altKey && !event.metaKey) {
      stop();
      const from = inside(event.target) && event.target !== node ? event.target : null;
      const stops = tabStops(node);
      const next =
        from === null
          ? resumeStop()
          : stops.includes(from)
            ? cycleStop(stops, from, event.shiftKey)
            : (stopBeside(stops, from, event.shiftKey) ?? cycleStop(stops, null, event.shiftKey));
      next?.focus();
      return;
    }
    if (event.key === 'Escape' && current.onescape) {
      stop();
      current.onescape();
      return;
    }
    const enter = resolveEnter({
      key: event.key,
      isComposing: event.isComposing,
      target: event.target,
      topmost: true,
      hasDefault: current.ondefault !== undefined,
    });
    if (enter.kind === 'default') {
      stop();
      current.ondefault?.();
      return;
    }
    // A field behind the dialog never takes typing; the focus comes back in instead.
    if (!inside(event.target) && isEditable(event.target)) {
      stop();
      resumeStop().focus();
    }
  }

  window.addEventListener('keydown', onkeydown, true);
  document.addEventListener('focusin', onfocusin);
  node.addEventListener('focusout', onfocusout);
  return {
    update(next: TrapOptions = {}) {
      current = next;
    },
    destroy() {
      clearTimeout(start);
      clearTimeout(regainTimer);
      watcher.disconnect();
      window.removeEventListener('keydown', onkeydown, true);
      document.removeEventListener('focusin', onfocusin);
      node.removeEventListener('focusout', onfocusout);
      layer.close();
      const focused = document.activeElement;
      const lost = focused === null || focused === document.body || inside(focused);
      if (lost && opener !== null && opener !== document.body && opener.isConnected) opener.focus();
    },
  };
}
