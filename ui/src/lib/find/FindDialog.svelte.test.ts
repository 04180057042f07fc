import { afterEach, expect, test, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { installBridge, removeBridge, type SentMessage } from '../../test/bridge';
import type { FindHit } from '../types';
import FindDialog from './FindDialog.svelte';
import { BLANK_FORM, rememberForm } from './query';

let dialog: Record<string, unknown> | undefined;
const windowKeys: string[] = [];
const recordWindowKey = (event: KeyboardEvent) => windowKeys.push(event.key);

afterEach(() => {
  if (dialog) unmount(dialog);
  dialog = undefined;
  removeBridge();
  window.removeEventListener('keydown', recordWindowKey);
  windowKeys.length = 0;
  document.body.replaceChildren();
});

const settle = async () => {
  await new Promise((resolve) => setTimeout(resolve, 0));
  flushSync();
};

const emit = (name: string, payload: unknown) => window.__qvEvent!(name, JSON.stringify(payload));

const hit = (name: string, fields: Partial<FindHit> = {}): FindHit => ({
  path: `/home/me/docs/${name}`,
  dir: '/home/me/docs',
  name,
  is_dir: false,
  size: 1536,
  mtime_ms: 0,
  ...fields,
});

// A native side whose find_start answers `id` after first sending `early` events of that search.
function nativeSide(id: number, early: [string, unknown][] = []): SentMessage[] {
  return installBridge((message) => {
    if (message.cmd !== 'find_start') return null;
    for (const [name, payload] of early) emit(name, payload);
    return id;
  });
}

function open(root = '/home/me') {
  const onclose = vi.fn();
  const ongo = vi.fn();
  const target = document.body.appendChild(document.createElement('div'));
  dialog = mount(FindDialog, { target, props: { root, onclose, ongo } });
  flushSync();
  window.addEventListener('keydown', recordWindowKey);
  const input = (label: string) => {
    const byLabel = [...target.querySelectorAll('label')].find((l) => l.textContent!.trim().startsWith(label))!;
    return (byLabel.control ?? byLabel.querySelector('input')) as HTMLInputElement;
  };
  return {
    target,
    onclose,
    ongo,
    input,
    list: () => target.querySelector<HTMLElement>('[role="listbox"]')!,
    rows: () => [...target.querySelectorAll('[role="option"]')].map((row) => row.querySelector('.name')!.textContent),
    status: () => target.querySelector('.status')!.textContent,
    buttons: () => [...target.querySelectorAll('.footer button')].map((b) => b.textContent),
    type(label: string, value: string) {
      const field = input(label);
      field.value = value;
      field.dispatchEvent(new Event('input', { bubbles: true }));
      flushSync();
    },
    press(on: Element, key: string) {
      const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
      on.dispatchEvent(event);
      flushSync();
      return event;
    },
  };
}

test('opening shows the remembered form, the folder passed in, and focuses Name with its text selected', () => {
  rememberForm({ ...BLANK_FORM, name: '*.pdf', text: 'invoice', caseSensitive: true, minMB: '2' });
  const d = open('/srv/data');
  const name = d.input('Name');
  expect({
    values: ['Name', 'Containing', 'In', 'At least', 'At most', 'Changed in the last'].map((l) => d.input(l).value),
    boxes: ['Regular expressions', 'Match case', 'Hidden items'].map((l) => d.input(l).checked),
    focused: document.activeElement === name,
    selected: [name.selectionStart, name.selectionEnd],
    title: d.target.querySelector('.title')!.textContent,
  }).toEqual({
    values: ['*.pdf', 'invoice', '/srv/data', '2', '', ''],
    boxes: [false, true, false],
    focused: true,
    selected: [0, 5],
    title: 'Find files',
  });
});

test('Enter in a field starts the search with the form mapped onto the query', async () => {
  rememberForm(BLANK_FORM);
  const sent = nativeSide(1);
  const d = open('/home/me/');
  d.type('Name', '*.pdf; report');
  d.type('At least', '0.5');
  d.type('At most', '-3');
  d.type('Changed in the last', '1.5');
  d.input('Hidden items').click();
  const enter = d.press(d.input('Changed in the last'), 'Enter');
  await settle();
  expect({ sent, prevented: enter.defaultPrevented, reachedWindow: windowKeys }).toEqual({
    sent: [
      {
        cmd: 'find_start',
        args: {
          query: {
            root: '/home/me',
            name: '*.pdf; report',
            text: '',
            regex: false,
            case_sensitive: false,
            hidden: true,
            min_bytes: 500_000,
            max_bytes: null,
            within_days: 2,
          },
        },
      },
    ],
    prevented: true,
    reachedWindow: [],
  });
});

test('a search whose events reach the page before its answer is not left on "Searching…"', async () => {
  nativeSide(1, [
    ['find-progress', { id: 1, scanned: 2, current: '/home/me' }],
    ['find-hits', { id: 1, hits: [hit('<b>bold</b>.txt'), hit('docs', { is_dir: true, size: 0, dir: '/home/me' })] }],
    ['find-done', { id: 1, scanned: 3, found: 2, capped: false, cancelled: false, error: null }],
  ]);
  const d = open();
  d.target.querySelectorAll<HTMLButtonElement>('.footer button')[1].click();
  await settle();
  const rows = [...d.target.querySelectorAll('[role="option"]')];
  expect({
    status: d.status(),
    buttons: d.buttons(),
    cells: rows.map((row) => [...row.querySelectorAll('span')].map((cell) => [cell.textContent, cell.title])),
    markup: rows[0].querySelectorAll('b').length,
    bold: rows.map((row) => row.querySelector('.name')!.classList.contains('dir')),
  }).toEqual({
    status: '2 found in 3 items.',
    buttons: ['Go to File', 'Close', 'Find'],
    cells: [
      [
        ['<b>bold</b>.txt', '/home/me/docs/<b>bold</b>.txt'],
        ['me/docs', '/home/me/docs'],
        ['1.5 KB', ''],
        ['', ''],
      ],
      [
        ['docs', '/home/me/docs/docs'],
        ['me', '/home/me'],
        ['', ''],
        ['', ''],
      ],
    ],
    markup: 0,
    bold: [false, true],
  });
});

test('while searching the status shows progress and Stop cancels the held id', async () => {
  const sent = nativeSide(7);
  const d = open();
  d.press(d.input('Name'), 'Enter');
  await settle();
  emit('find-progress', { id: 7, scanned: 12_345, current: '/home/me/deep' });
  emit('find-hits', { id: 7, hits: [hit('a'), hit('b')] });
  emit('find-hits', { id: 6, hits: [hit('from another search')] });
  flushSync();
  const during = { status: d.status(), buttons: d.buttons(), rows: d.rows() };
  d.target.querySelector<HTMLButtonElement>('.footer button')!.click();
  await settle();
  emit('find-done', { id: 7, scanned: 0, found: 0, capped: false, cancelled: true, error: null });
  flushSync();
  expect({ during, after: d.status(), cancel: sent.at(-1) }).toEqual({
    during: {
      status: `Searching /home/me/deep\u2026 ${(12_345).toLocaleString()} items checked, 2 found`,
      buttons: ['Stop', 'Close', 'Find'],
      rows: ['a', 'b'],
    },
    after: 'Stopped. 2 found.',
    cancel: { cmd: 'find_cancel', args: { id: 7 } },
  });
});

test('the keyboard walks from Name into the results and opens the hit at the cursor', async () => {
  rememberForm(BLANK_FORM);
  nativeSide(1, [['find-hits', { id: 1, hits: [hit('a'), hit('b'), hit('c')] }]]);
  const d = open();
  const name = d.input('Name');
  const downWithoutHits = d.press(name, 'ArrowDown');
  const stayed = document.activeElement === name;
  d.type('Name', 'x');
  d.press(name, 'Enter');
  await settle();
  d.press(name, 'ArrowDown');
  const inList = document.activeElement === d.list();
  d.press(d.list(), 'End');
  const atEnd = d.target.querySelector('[aria-selected="true"] .name')!.textContent;
  d.press(d.list(), 'ArrowUp');
  const open1 = d.press(d.list(), 'Enter');
  d.press(d.list(), 'Home');
  d.press(d.list(), 'ArrowUp');
  expect({
    downWithoutHits: downWithoutHits.defaultPrevented,
    stayed,
    inList,
    atEnd,
    opened: d.ongo.mock.calls,
    enterPrevented: open1.defaultPrevented,
    backInName: document.activeElement === name,
    reachedWindow: windowKeys,
  }).toEqual({
    downWithoutHits: false,
    stayed: true,
    inList: true,
    atEnd: 'c',
    opened: [[hit('b')]],
    enterPrevented: true,
    backInName: true,
    reachedWindow: [],
  });
});

test('a click puts the cursor on a row and a double-click opens it; Go to File opens the cursor row', async () => {
  nativeSide(1, [
    ['find-hits', { id: 1, hits: [hit('a'), hit('b')] }],
    ['find-done', { id: 1, scanned: 2, found: 2, capped: false, cancelled: false, error: null }],
  ]);
  const d = open();
  d.press(d.input('Name'), 'Enter');
  await settle();
  const rows = d.target.querySelectorAll<HTMLElement>('[role="option"]');
  rows[1].click();
  flushSync();
  const selected = [...d.target.querySelectorAll('[role="option"]')].map((row) => row.getAttribute('aria-selected'));
  const goTo = d.target.querySelector<HTMLButtonElement>('.footer button')!;
  goTo.click();
  rows[0].dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
  expect({ goTo: goTo.textContent, selected, opened: d.ongo.mock.calls.map(([h]) => h.name) }).toEqual({
    goTo: 'Go to File',
    selected: ['false', 'true'],
    opened: ['b', 'a'],
  });
});

test('Escape closes the dialog: the search is cancelled and the form remembered', async () => {
  rememberForm(BLANK_FORM);
  const sent = nativeSide(3);
  const d = open();
  d.type('Name', 'report');
  d.input('Regular expressions').click();
  d.press(d.input('Name'), 'Enter');
  await settle();
  d.press(d.list(), 'Escape');
  await settle();
  const closed = { onclose: d.onclose.mock.calls.length, last: sent.at(-1), reachedWindow: [...windowKeys] };
  unmount(dialog!);
  dialog = undefined;
  document.body.replaceChildren();
  const again = open('/elsewhere');
  expect({
    closed,
    cancels: sent.filter((m) => m.cmd === 'find_cancel').length,
    reopened: [again.input('Name').value, again.input('In').value, again.input('Regular expressions').checked],
  }).toEqual({
    closed: { onclose: 1, last: { cmd: 'find_cancel', args: { id: 3 } }, reachedWindow: [] },
    cancels: 1,
    reopened: ['report', '/elsewhere', true],
  });
});

test('a dialog taken away by the main window during a search still cancels it and takes no more events', async () => {
  const sent = nativeSide(5);
  const d = open();
  d.press(d.input('Name'), 'Enter');
  await settle();
  unmount(dialog!);
  dialog = undefined;
  await settle();
  emit('find-hits', { id: 5, hits: [hit('late')] });
  expect({ last: sent.at(-1), onclose: d.onclose.mock.calls.length }).toEqual({
    last: { cmd: 'find_cancel', args: { id: 5 } },
    onclose: 0,
  });
});

test('a refused start shows its message in the status line', async () => {
  installBridge((message) => {
    if (message.cmd === 'find_start') throw new Error('The text to find isn\u2019t a valid regular expression');
    return null;
  });
  const d = open();
  d.press(d.input('Name'), 'Enter');
  await settle();
  expect({ status: d.status(), title: d.target.querySelector<HTMLElement>('.status')!.title, buttons: d.buttons() }).toEqual({
    status: 'The text to find isn\u2019t a valid regular expression',
    title: 'The text to find isn\u2019t a valid regular expression',
    buttons: ['Close', 'Find'],
  });
});
