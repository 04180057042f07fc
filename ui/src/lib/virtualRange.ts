// Which rows a windowed list draws, and how far it scrolls to keep the cursor in view.

export const TOP_SPACE = 6;
export const BOTTOM_SPACE = 12;
export const OVERSCAN = 10;
export const UNMEASURED_VIEWPORT = 300;

export interface RowRange {
  /** First drawn index. */
  start: number;
  /** One past the last drawn index. */
  end: number;
}

export function drawnRange(count: number, rowHeight: number, scrollTop: number, viewport: number): RowRange {
  const start = Math.max(0, Math.floor((scrollTop - TOP_SPACE) / rowHeight) - OVERSCAN);
  const end = Math.min(count, Math.ceil((scrollTop - TOP_SPACE + viewport) / rowHeight) + OVERSCAN);
  return { start, end: Math.max(start, end) };
}

export const contentHeight = (count: number, rowHeight: number) =>
  TOP_SPACE + count * rowHeight + BOTTOM_SPACE;

export const rowTop = (index: number, rowHeight: number) => TOP_SPACE + index * rowHeight;

/** The scroll offset that just shows the cursor row, or null when nothing needs to move. */
export function scrollForCursor(
  cursor: number,
  rowHeight: number,
  scrollTop: number,
  viewport: number,
): number | null {
  if (cursor < 0) return null;
  const top = rowTop(cursor, rowHeight);
  const bottom = top + rowHeight;
  if (top < scrollTop) return top;
  if (bottom > scrollTop + viewport) return bottom - viewport;
  return null;
}
