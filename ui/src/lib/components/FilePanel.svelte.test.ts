import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import FilePanel from './FilePanel.svelte';
import { bookmarks } from '../bookmarks.svelte';
import { removeBridge } from '../../test/bridge';
import { file, folder, listing } from '../../test/listings';
import { FakeNative } from '../../test/native';
import type { MenuPoint, PanelMenuRequest, PanelStatus } from '../panel/panelModel.svelte';

type Panel = ReturnType<typeof FilePanel>;

let component: Panel | undefined;
let native: FakeNative;

beforeEach(() => {
  localStorage.clear();
  bookmarks.loadBookmarks();
  native = new FakeNative();
  native.folders.set('/home/me', listing('/home/me', [folder('docs'), file('a.txt', 1536), file('b.md', 10)]));
  native.folders.set('/srv', listing('/srv', [file('x')]));
});

afterEach(() => {
  if (component) unmount(component);
  component = undefined;
  vi.useRealTimers();
  removeBridge();
  document.body.replaceChildren();
});

const settle = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
  flushSync();
};

function show() {
  const flashes: string[] = [];
  const statuses: PanelStatus[] = [];
  const menus: [PanelMenuRequest, MenuPoint][] = [];
  const target = document.body.appendChild(document.createElement('div'));
  component = mount(FilePanel, {
    target,
    props: {
      side: 'left',
      focused: true,
      onFocus: () => {},
      onStatus: (status: PanelStatus) => statuses.push(status),
      onFlash: (text: string) => flashes.push(text),
      onContextMenu: (request: PanelMenuRequest, at: MenuPoint) => menus.push([request, at]),
    },
  }) as Panel;
  const find = <T extends Element = HTMLElement>(selector: string) => target.querySelector<T>(selector);
  return {
    panel: component,
    target,
    flashes,
    statuses,
    menus,
    find,
    rows: () => [...target.querySelectorAll('.row')].map((row) => [...row.children].map((cell) => cell.textContent)),
    click: (selector: string) => find(selector)!.dispatchEvent(new MouseEvent('click', { bubbles: true })),
  };
}

test('a folder shows its rows, columns, free space and the cursor', async () => {
  const view = show();
  await view.panel.navigate('/home/me');
  flushSync();
  expect({
    rows: view.rows(),
    cursor: view.find('.row.cursor')?.title,
    space: [view.find('.spacetext')?.textContent, view.find('.space')?.title],
    status: view.statuses.at(-1),
  }).toEqual({
    rows: [
      ['..', '', '', ''],
      ['docs', '', 'DIR', ''],
      ['b', 'md', '10 B', ''],
      ['a', 'txt', '1.5 KB', ''],
    ],
    cursor: '..',
    space: ['400 B free', '400 B free of 1.0 KB'],
    status: { side: 'left', path: '/home/me', count: 3, bytes: 1546, selCount: 0, selBytes: 0 },
  });
});

test('a header sorts by its column; the same header again turns the order round', async () => {
  const view = show();
  await view.panel.navigate('/home/me');
  const headers = [...view.target.querySelectorAll<HTMLButtonElement>('.header .col')];
  headers.find((h) => h.textContent === 'Size')!.click();
  flushSync();
  const bySize = view.rows().map((row) => row[0]);
  headers.find((h) => h.textContent === 'Size')!.click();
  flushSync();
  expect({ headers: headers.map((h) => h.textContent), bySize, descending: view.rows().map((row) => row[0]) }).toEqual({
    headers: ['Name', 'Ext', 'Size', 'Modified'],
    bySize: ['..', 'docs', 'b', 'a'],
    descending: ['..', 'docs', 'a', 'b'],
  });
});

test('the star keeps the folder as a favourite; the list opens it again', async () => {
  const view = show();
  await view.panel.navigate('/srv');
  flushSync();
  const star = view.find('.pathbtn')!;
  const before = { starred: star.classList.contains('starred'), title: star.title };
  view.click('.pathbtn');
  flushSync();
  await view.panel.navigate('/home/me');
  view.click('.pathbtn:nth-of-type(2)');
  flushSync();
  const listed = [...view.target.querySelectorAll('.favitem')].map((item) => item.textContent);
  view.click('.favitem');
  await settle();
  expect({ before, bookmarks: bookmarks.list, listed, path: view.panel.getPath(), open: view.find('.favmenu') !== null }).toEqual({
    before: { starred: false, title: 'Toggle favorite (Ctrl+B)' },
    bookmarks: ['/srv'],
    listed: ['/srv'],
    path: '/srv',
    open: false,
  });
  expect(star.classList.contains('starred')).toBe(true);
});

test('an empty favourites list says how to add one; a click beside it closes it', async () => {
  const view = show();
  await view.panel.navigate('/srv');
  view.click('.pathbtn:nth-of-type(2)');
  flushSync();
  const empty = view.find('.favempty')?.textContent;
  view.click('.closer');
  flushSync();
  expect({ empty, open: view.find('.favmenu') !== null }).toEqual({ empty: 'No favorites yet (Ctrl+B adds one)', open: false });
});

test('a slow folder shows the veil with its path; a failed one the error line', async () => {
  vi.useFakeTimers();
  native.hold('/slow');
  const view = show();
  void view.panel.navigate('/slow');
  await vi.advanceTimersByTimeAsync(200);
  flushSync();
  const veil = view.find('.loadingveil')?.textContent?.trim();
  native.release('/slow');
  await vi.advanceTimersByTimeAsync(0);
  flushSync();
  expect({ veil, gone: view.find('.loadingveil'), error: view.find('.error')?.textContent, bar: view.find<HTMLInputElement>('.pathbar')!.value }).toEqual({
    veil: 'Reading /slow',
    gone: null,
    error: '/slow: No such file or directory (os error 2)',
    bar: '/slow',
  });
});

test('Enter in the path field opens what was typed', async () => {
  const view = show();
  await view.panel.navigate('/home/me');
  const field = view.find<HTMLInputElement>('.pathbar')!;
  field.value = '/srv';
  field.dispatchEvent(new Event('input'));
  field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  await settle();
  expect(view.panel.getPath()).toBe('/srv');
});

test('a right-click moves the cursor and asks for a menu on the marked rows', async () => {
  const view = show();
  await view.panel.navigate('/home/me');
  view.panel.handleKey(new KeyboardEvent('keydown', { key: 'End' }));
  view.panel.handleKey(new KeyboardEvent('keydown', { key: ' ' }));
  view.panel.handleKey(new KeyboardEvent('keydown', { key: 'ArrowUp' }));
  view.panel.handleKey(new KeyboardEvent('keydown', { key: ' ' }));
  flushSync();
  const row = view.target.querySelector('.row[title="a.txt"] .name')!;
  row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 5, clientY: 7 }));
  flushSync();
  expect({
    menus: view.menus.map(([request, at]) => [request.paths, request.row?.name, at]),
    cursor: view.find('.row.cursor')?.title,
    selected: [...view.target.querySelectorAll('.row.selected')].map((r) => (r as HTMLElement).title),
  }).toEqual({
    menus: [[['/home/me/a.txt', '/home/me/b.md'], 'a.txt', { x: 5, y: 7 }]],
    cursor: 'a.txt',
    selected: ['b.md', 'a.txt'],
  });
});
