// Dragging one row of a list to another place: the order the pointer shows, and how far each
// row is shifted meanwhile, so the rows can move on screen without being rebuilt.

export function moveItem<T>(items: readonly T[], from: number, to: number): T[] {
  const moved = [...items];
  const [item] = moved.splice(from, 1);
  moved.splice(to, 0, item);
  return moved;
}

const sum = (values: readonly number[]) => values.reduce((total, value) => total + value, 0);

/**
 * Where the row that started at `from` lands after being dragged `dy` pixels, heights given in
 * starting order: a row below it gives way once the dragged row's bottom edge passes that row's
 * middle, a row above it once the dragged row's top edge does.
 */
export function dropIndex(heights: readonly number[], from: number, dy: number): number {
  const top = sum(heights.slice(0, from)) + dy;
  const bottom = top + heights[from];
  let index = from;
  let rowTop = 0;
  for (let i = 0; i < heights.length; i++) {
    const middle = rowTop + heights[i] / 2;
    if (i < from && top < middle) index -= 1;
    if (i > from && bottom > middle) index += 1;
    rowTop += heights[i];
  }
  return index;
}

/** The order under the pointer, as starting positions: [0, 1, 2] with row 2 dragged up gives [2, 0, 1]. */
export function orderUnderPointer(heights: readonly number[], from: number, dy: number): number[] {
  const start = heights.map((_, index) => index);
  return moveItem(start, from, dropIndex(heights, from, dy));
}

/** How far each row, by its starting position, is shifted to show `order` in place of the start. */
export function rowOffsets(heights: readonly number[], order: readonly number[]): number[] {
  const offsets = heights.map(() => 0);
  let top = 0;
  for (const start of order) {
    offsets[start] = top - sum(heights.slice(0, start));
    top += heights[start];
  }
  return offsets;
}

export const isSameOrder = (order: readonly number[]) => order.every((start, index) => start === index);
