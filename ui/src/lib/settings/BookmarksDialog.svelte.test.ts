import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { BookmarkList } from '../bookmarks.svelte';
import BookmarksDialog from './BookmarksDialog.svelte';

let dialog: Record<string, unknown> | undefined;

const ROW = 30;
const LIST_TOP = 100;

beforeEach(() => {
  localStorage.clear();
  // jsdom lays nothing out: every row is 30 pixels high, the list starts 100 pixels down.
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    const top = this.classList.contains('reorder') ? LIST_TOP : 0;
    return DOMRect.fromRect({ x: 0, y: top, width: 400, height: this.classList.contains('slot') ? ROW : 0 });
  });
});

afterEach(() => {
  if (dialog) unmount(dialog);
  dialog = undefined;
  document.body.replaceChildren();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

function open(paths: string[], home = '/home/me') {
  const store = new BookmarkList();
  store.setBookmarks(paths);
  const onclose = vi.fn();
  const target = document.body.appendChild(document.createElement('div'));
  dialog = mount(BookmarksDialog, { target, props: { home, onclose, store } });
  flushSync();
  return { store, onclose, target };
}

const rows = (target: Element) =>
  [...target.querySelectorAll('.entry')].map((entry) => ({
    badge: entry.querySelector('.badge')!.textContent,
    folder: entry.querySelector('.folder')!.textContent,
    name: entry.querySelector('.name')!.textContent,
  }));

const slots = (target: Element) => [...target.querySelectorAll<HTMLElement>('.slot')];

function mouse(type: string, on: EventTarget, clientY: number) {
  on.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, button: 0, clientY }));
  flushSync();
}

// The middle of a row, in the page, by its place in the list.
const rowMiddle = (index: number) => LIST_TOP + index * ROW + ROW / 2;

test('rows show numbers for the first nine, home as "~", the folder part apart from the name', () => {
  const paths = ['/home/me', '/home/me/Desktop', '/', ...Array.from({ length: 7 }, (_, i) => `/srv/d${i + 1}`)];
  const { target } = open(paths);
  const shown = rows(target);
  expect({
    first: shown.slice(0, 3),
    badges: shown.map((row) => row.badge),
    tooltip: target.querySelector('.entry')?.getAttribute('title'),
  }).toEqual({
    first: [
      { badge: '1', folder: '', name: '~' },
      { badge: '2', folder: '~/', name: 'Desktop' },
      { badge: '3', folder: '', name: '/' },
    ],
    badges: ['1', '2', '3', '4', '5', '6', '7', '8', '9', ''],
    tooltip: '/home/me',
  });
});

test('an empty list says how to add one', () => {
  const { target } = open([]);
  expect(target.querySelector('.empty')?.textContent).toBe(
    'Nothing bookmarked yet. Ctrl+Shift+D marks the folder you are in.',
  );
});

test('dragging the third bookmark to the top renumbers it live and stores the order on drop', () => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  const { store, target } = open(['/a', '/b', '/c', '/d']);
  const third = slots(target)[2];
  mouse('mousedown', third.querySelector('.name')!, rowMiddle(2));
  mouse('mousemove', window, rowMiddle(2) - 2);
  const beforeThreshold = rows(target).map((row) => row.badge + row.name);
  mouse('mousemove', window, rowMiddle(0) - 5);
  const whileDragging = {
    badges: rows(target).map((row) => row.badge + row.name),
    stored: store.list,
    heldAt: third.style.transform,
  };
  mouse('mouseup', window, rowMiddle(0) - 5);
  const dropped = { stored: store.list, saved: localStorage.getItem('qv-favs') };
  vi.advanceTimersByTime(160);
  flushSync();
  expect({ beforeThreshold, whileDragging, dropped, settled: rows(target).map((row) => row.badge + row.name) }).toEqual({
    beforeThreshold: ['1a', '2b', '3c', '4d'],
    whileDragging: { badges: ['2a', '3b', '1c', '4d'], stored: ['/a', '/b', '/c', '/d'], heldAt: 'translateY(-65px)' },
    dropped: { stored: ['/c', '/a', '/b', '/d'], saved: '["/c","/a","/b","/d"]' },
    settled: ['1c', '2a', '3b', '4d'],
  });
});

test('a click on a row moves nothing and writes nothing', () => {
  const { target } = open(['/a', '/b']);
  const setItem = vi.spyOn(Storage.prototype, 'setItem');
  mouse('mousedown', slots(target)[1], rowMiddle(1));
  mouse('mousemove', window, rowMiddle(1) + 3);
  mouse('mouseup', window, rowMiddle(1) + 3);
  expect({ rows: rows(target).map((row) => row.name), writes: setItem.mock.calls.length }).toEqual({
    rows: ['a', 'b'],
    writes: 0,
  });
});

test('dropping a row back where it started stores nothing', () => {
  const { target } = open(['/a', '/b', '/c']);
  const setItem = vi.spyOn(Storage.prototype, 'setItem');
  mouse('mousedown', slots(target)[0], rowMiddle(0));
  mouse('mousemove', window, rowMiddle(1));
  mouse('mousemove', window, rowMiddle(0) + 2);
  mouse('mouseup', window, rowMiddle(0) + 2);
  expect(setItem).not.toHaveBeenCalled();
});

test('a refused write keeps the new order for this run', () => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  const { store, target } = open(['/a', '/b']);
  vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
    throw new DOMException('quota', 'QuotaExceededError');
  });
  mouse('mousedown', slots(target)[1], rowMiddle(1));
  mouse('mousemove', window, rowMiddle(0));
  mouse('mouseup', window, rowMiddle(0));
  vi.advanceTimersByTime(160);
  flushSync();
  expect({ stored: store.list, rows: rows(target).map((row) => row.name) }).toEqual({ stored: ['/b', '/a'], rows: ['b', 'a'] });
});

test('a click beside the box closes the dialog; Enter does nothing', () => {
  const { onclose, target } = open(['/a']);
  const enter = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true });
  target.querySelector('.entry')!.dispatchEvent(enter);
  const afterEnter = onclose.mock.calls.length;
  target.querySelector('.backdrop')!.dispatchEvent(new MouseEvent('click', { bubbles: true }));
  expect({ afterEnter, afterClick: onclose.mock.calls.length, prevented: enter.defaultPrevented }).toEqual({
    afterEnter: 0,
    afterClick: 1,
    prevented: false,
  });
});
