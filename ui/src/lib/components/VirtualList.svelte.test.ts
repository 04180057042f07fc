import { afterEach, expect, test } from 'vitest';
import { createRawSnippet, flushSync, mount, unmount } from 'svelte';
import VirtualList from './VirtualList.svelte';

let component: Record<string, unknown> | undefined;

afterEach(() => {
  if (component) unmount(component);
  component = undefined;
  document.body.replaceChildren();
});

const row = createRawSnippet((_item: () => number, index: () => number) => ({
  render: () => `<span class="row">${index()}</span>`,
}));

const many = Array.from({ length: 100_000 }, (_, i) => i);

function show(initial: { items: number[]; cursor?: number; rowHeight?: number }) {
  const props = $state({ cursor: 0, rowHeight: 24, ...initial, row });
  const target = document.body.appendChild(document.createElement('div'));
  component = mount(VirtualList<number>, { target, props });
  flushSync();
  const list = target.querySelector<HTMLElement>('.vl')!;
  return {
    props,
    list,
    drawn: () => [...list.querySelectorAll('.row')].map((r) => Number(r.textContent)),
    scrollTo(offset: number) {
      list.scrollTop = offset;
      list.dispatchEvent(new Event('scroll'));
      flushSync();
    },
  };
}

const span = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => from + i);

test('a hundred thousand rows: only those in view plus twenty are drawn, in full-height content', () => {
  const { list, drawn, scrollTo } = show({ items: many });
  const content = list.firstElementChild as HTMLElement;
  const atTop = drawn();
  scrollTo(2406);
  const slot = list.querySelector<HTMLElement>('.slot')!;
  expect({ height: content.style.height, atTop, scrolled: drawn(), top: slot.style.top }).toEqual({
    height: `${6 + 100_000 * 24 + 12}px`,
    atTop: span(0, 23),
    scrolled: span(90, 123),
    top: `${6 + 90 * 24}px`,
  });
});

test('an empty list draws nothing in 18 pixels of content', () => {
  const { list, drawn } = show({ items: [] });
  expect({ rows: drawn(), height: (list.firstElementChild as HTMLElement).style.height }).toEqual({ rows: [], height: '18px' });
});

test('moving the cursor to the last row scrolls it into view and draws it', () => {
  const { props, list, drawn } = show({ items: many });
  props.cursor = 99_999;
  flushSync();
  expect({ scrollTop: list.scrollTop, last: drawn().at(-1), count: drawn().length }).toEqual({
    scrollTop: 6 + 100_000 * 24 - 300,
    last: 99_999,
    count: 23,
  });
});

test('the wheel moves the view, the next cursor move scrolls back just enough', () => {
  const { props, list, scrollTo } = show({ items: many, cursor: 40 });
  scrollTo(5000);
  props.cursor = 41;
  flushSync();
  const after41 = list.scrollTop;
  props.cursor = 0;
  flushSync();
  expect([after41, list.scrollTop]).toEqual([6 + 41 * 24, 6]);
});

test('no cursor, or new items alone, leave the scroll position where the user put it', () => {
  const { props, list, scrollTo } = show({ items: many, cursor: 3 });
  scrollTo(5000);
  props.cursor = -1;
  flushSync();
  const afterNoCursor = list.scrollTop;
  props.cursor = 3;
  flushSync();
  scrollTo(7000);
  props.items = many.slice(0, 90_000);
  flushSync();
  expect([afterNoCursor, list.scrollTop]).toEqual([5000, 7000]);
});

test('a denser row height re-lays the rows at once', () => {
  const { props, list, drawn } = show({ items: many });
  props.rowHeight = 20;
  flushSync();
  expect({ rows: drawn().length, height: (list.firstElementChild as HTMLElement).style.height }).toEqual({
    rows: Math.ceil((300 - 6) / 20) + 10,
    height: `${6 + 100_000 * 20 + 12}px`,
  });
});
