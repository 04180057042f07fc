// The page's side of a key timing: from the next keydown to the first frame whose layout shows the
// wanted state of a panel: a folder's rows (`open`) or the cursor on a row index (`cursor`). Run it
// with [kind, arg, side]; the time arrives in `window.__bench`.
export const ARM_KEY_TIMING = `
  const [kind, arg, side] = arguments;
  const panel = () => document.querySelector('.panel[data-side="' + side + '"]');
  const done = kind === 'open'
    ? () => panel().dataset.path === arg && panel().querySelector('.row[data-index="1"]') !== null
    : () => panel().querySelector('.row.cursor')?.dataset.index === String(arg);
  window.__bench = null;
  addEventListener('keydown', () => {
    const start = performance.now();
    const frame = () => {
      if (!done()) return requestAnimationFrame(frame);
      panel().querySelector('.row.cursor')?.offsetHeight; // lay out now
      window.__bench = performance.now() - start;
    };
    requestAnimationFrame(frame);
  }, { capture: true, once: true });`;
