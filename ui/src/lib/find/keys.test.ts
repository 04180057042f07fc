import { expect, test } from 'vitest';
import { resolveFieldKey, resolveListKey } from './keys';

test.each([
  { key: 'Enter', hits: 0, result: { effect: { kind: 'search' }, preventDefault: true } },
  { key: 'Escape', hits: 3, result: { effect: { kind: 'close' }, preventDefault: true } },
  { key: 'ArrowDown', hits: 2, result: { effect: { kind: 'focusList' }, preventDefault: true } },
  // With no hits ArrowDown does nothing, and the field keeps its own behaviour.
  { key: 'ArrowDown', hits: 0, result: { effect: { kind: 'nothing' }, preventDefault: false } },
  { key: 'ArrowUp', hits: 2, result: null },
  { key: 'a', hits: 2, result: null },
  { key: 'F7', hits: 0, result: null },
])('$key in a field with $hits hits', ({ key, hits, result }) => {
  expect(resolveFieldKey({ key }, hits)).toEqual(result);
});

test('Enter that ends an input method composition does not search', () => {
  expect(resolveFieldKey({ key: 'Enter', isComposing: true }, 0)).toBeNull();
});

test.each([
  { key: 'ArrowDown', cursor: 0, hits: 3, effect: { kind: 'cursor', to: 1 } },
  { key: 'ArrowDown', cursor: 2, hits: 3, effect: { kind: 'cursor', to: 2 } },
  { key: 'ArrowDown', cursor: 0, hits: 0, effect: { kind: 'cursor', to: 0 } },
  { key: 'ArrowUp', cursor: 2, hits: 3, effect: { kind: 'cursor', to: 1 } },
  { key: 'ArrowUp', cursor: 0, hits: 3, effect: { kind: 'focusName' } },
  { key: 'ArrowUp', cursor: 0, hits: 0, effect: { kind: 'focusName' } },
  { key: 'Home', cursor: 4, hits: 5, effect: { kind: 'cursor', to: 0 } },
  { key: 'End', cursor: 0, hits: 5000, effect: { kind: 'cursor', to: 4999 } },
  { key: 'End', cursor: 0, hits: 0, effect: { kind: 'cursor', to: 0 } },
  { key: 'Enter', cursor: 1, hits: 3, effect: { kind: 'open', index: 1 } },
  { key: 'Enter', cursor: 0, hits: 0, effect: { kind: 'nothing' } },
  { key: 'Escape', cursor: 1, hits: 3, effect: { kind: 'close' } },
  { key: 'PageDown', cursor: 1, hits: 3, effect: null },
  { key: 'Tab', cursor: 1, hits: 3, effect: null },
])('$key in the list at row $cursor of $hits', ({ key, cursor, hits, effect }) => {
  expect(resolveListKey({ key }, cursor, hits)).toEqual(effect);
});
