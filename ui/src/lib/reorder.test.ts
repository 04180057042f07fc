import { expect, test } from 'vitest';
import { dropIndex, isSameOrder, moveItem, orderUnderPointer, rowOffsets } from './reorder';

test('moveItem takes the item out and puts it back at the new place', () => {
  expect([moveItem(['a', 'b', 'c', 'd'], 3, 0), moveItem(['a', 'b', 'c', 'd'], 0, 2), moveItem(['a', 'b'], 1, 1)]).toEqual([
    ['d', 'a', 'b', 'c'],
    ['b', 'c', 'a', 'd'],
    ['a', 'b'],
  ]);
});

const even = [30, 30, 30, 30];

const drags: { name: string; heights: number[]; from: number; dy: number; order: number[] }[] = [
  { name: 'a move short of the next row\'s middle keeps the order', heights: even, from: 1, dy: 15, order: [0, 1, 2, 3] },
  { name: 'the bottom edge past the middle of the next row swaps them', heights: even, from: 1, dy: 16, order: [0, 2, 1, 3] },
  { name: 'a move up short of the middle above keeps the order', heights: even, from: 2, dy: -15, order: [0, 1, 2, 3] },
  { name: 'the top edge past the middle of the row above swaps them', heights: even, from: 2, dy: -16, order: [0, 2, 1, 3] },
  { name: 'two rows down', heights: even, from: 0, dy: 46, order: [1, 2, 0, 3] },
  { name: 'the third row dragged to the top', heights: even, from: 2, dy: -60, order: [2, 0, 1, 3] },
  { name: 'far above the list stays at the top', heights: even, from: 2, dy: -900, order: [2, 0, 1, 3] },
  { name: 'far below the list goes to the end', heights: even, from: 0, dy: 900, order: [1, 2, 3, 0] },
  // A tall row's middle is further away: a short row must travel further to pass it.
  { name: 'short of the middle of a tall row', heights: [20, 80, 20], from: 0, dy: 40, order: [0, 1, 2] },
  { name: 'past the middle of a tall row', heights: [20, 80, 20], from: 0, dy: 41, order: [1, 0, 2] },
];

for (const { name, heights, from, dy, order } of drags) {
  test(name, () => {
    expect({ order: orderUnderPointer(heights, from, dy), index: dropIndex(heights, from, dy) }).toEqual({
      order,
      index: order.indexOf(from),
    });
  });
}

test('rowOffsets shifts each row from where it started to where the order puts it', () => {
  expect([rowOffsets(even, [2, 0, 1, 3]), rowOffsets([20, 80, 20], [1, 0, 2]), rowOffsets(even, [0, 1, 2, 3])]).toEqual([
    [30, 30, -60, 0],
    [80, -20, 0],
    [0, 0, 0, 0],
  ]);
});

test('isSameOrder', () => {
  expect([isSameOrder([0, 1, 2]), isSameOrder([1, 0, 2]), isSameOrder([])]).toEqual([true, false, true]);
});
