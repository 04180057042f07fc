import { afterEach, expect, test, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import type { Conflict } from '../types';
import ConflictDialog from './ConflictDialog.svelte';

let dialog: Record<string, unknown> | undefined;

afterEach(() => {
  if (dialog) unmount(dialog);
  dialog = undefined;
  document.body.replaceChildren();
});

const conflict = (name: string, fields: Partial<Conflict> = {}): Conflict => ({
  dest: `/dst/${name}`,
  name,
  is_dir: false,
  src_size: 0,
  src_mtime_ms: 0,
  dest_size: 0,
  dest_mtime_ms: 0,
  ...fields,
});

function open(conflicts: Conflict[]) {
  const onanswer = vi.fn();
  const target = document.body.appendChild(document.createElement('div'));
  dialog = mount(ConflictDialog, { target, props: { conflicts, onanswer } });
  flushSync();
  const button = (label: string) => [...target.querySelectorAll('button')].find((b) => b.textContent === label)!;
  const click = (label: string) => {
    button(label).click();
    flushSync();
  };
  const enter = (on: Element) => {
    on.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    flushSync();
  };
  const toggle = target.querySelector<HTMLInputElement>('input[type="checkbox"]')!;
  const shown = () => ({
    name: target.querySelector('.name')!.textContent,
    remaining: target.querySelector('.remaining')!.textContent,
    applyToAll: toggle.checked,
  });
  return { target, onanswer, click, enter, toggle, shown };
}

test('with the switch off each decision is for one conflict; Cancel on the second drops the first', () => {
  const { onanswer, click, toggle, shown } = open([conflict('a'), conflict('b'), conflict('c')]);
  const first = shown();
  toggle.click();
  flushSync();
  click('Skip');
  const second = shown();
  click('Cancel');
  expect({ first, second, answers: onanswer.mock.calls }).toEqual({
    first: {
      name: 'a',
      remaining: '3 conflicting files remaining · Overwrite replaces the existing file. Keep Both keeps it and numbers the new one.',
      applyToAll: true,
    },
    second: {
      name: 'b',
      remaining: '2 conflicting files remaining · Overwrite replaces the existing file. Keep Both keeps it and numbers the new one.',
      applyToAll: false,
    },
    answers: [[null]],
  });
});

test('Enter is Keep Both, except on the switch or a button', () => {
  const { target, onanswer, enter, toggle, shown } = open([conflict('a'), conflict('b')]);
  toggle.click();
  flushSync();
  enter(toggle);
  enter([...target.querySelectorAll('button')][0]);
  const stillFirst = shown().name;
  enter(document.body);
  const onSecond = shown();
  enter(target.querySelector('.remaining')!);
  expect({ stillFirst, onSecond, answers: onanswer.mock.calls }).toEqual({
    stillFirst: 'a',
    onSecond: {
      name: 'b',
      remaining: '1 conflicting file · Overwrite replaces the existing file. Keep Both keeps it and numbers the new one.',
      applyToAll: false,
    },
    answers: [[{ '/dst/a': 'keep_both', '/dst/b': 'keep_both' }]],
  });
});

test('the comparison and the verdict; a file name is shown as text', () => {
  const when = new Date(2024, 0, 2, 3, 4).getTime();
  const { target } = open([
    conflict('<b>x</b>.txt', { src_size: 2000, dest_size: 1000, src_mtime_ms: when + 60_000, dest_mtime_ms: when }),
  ]);
  const rows = [...target.querySelectorAll('tr')].map((row) => [...row.children].map((cell) => cell.textContent));
  expect({
    name: target.querySelector('.name')!.innerHTML,
    rows,
    accented: target.querySelector('.differs')?.textContent,
    verdict: target.querySelector('.verdict')?.textContent,
  }).toEqual({
    name: '&lt;b&gt;x&lt;/b&gt;.txt',
    rows: [
      ['Existing', '1.0 KB', '2024-01-02 03:04'],
      ['Incoming', '2.0 KB', '2024-01-02 03:05 (newer)'],
    ],
    accented: '2.0 KB',
    verdict: 'Different sizes. These are not the same file.',
  });
});

test('a remote conflict shows its name alone and answers under the server path it came with', () => {
  // A remote plan fetches no sizes or times, and its destinations are paths inside the connection.
  const { target, onanswer, click, shown } = open([
    conflict('<i>r</i>\uF7E9.txt', { dest: 'e2e/<i>r</i>\uF7E9.txt' }),
  ]);
  const seen = { ...shown(), markup: target.querySelector('.name')!.innerHTML, table: target.querySelector('table') };
  click('Keep Both');
  expect({ seen, verdict: target.querySelector('.verdict'), answers: onanswer.mock.calls }).toEqual({
    seen: {
      name: '<i>r</i>\uFFFD.txt',
      remaining: '1 conflicting file · Overwrite replaces the existing file. Keep Both keeps it and numbers the new one.',
      applyToAll: false,
      markup: '&lt;i&gt;r&lt;/i&gt;\uFFFD.txt',
      table: null,
    },
    verdict: null,
    answers: [[{ 'e2e/<i>r</i>\uF7E9.txt': 'keep_both' }]],
  });
});

test('taken away unanswered, it answers with a cancel once', () => {
  const { onanswer, click } = open([conflict('a')]);
  click('Overwrite');
  unmount(dialog!);
  dialog = undefined;
  const second = open([conflict('b')]);
  unmount(dialog!);
  dialog = undefined;
  expect({ answered: onanswer.mock.calls, unanswered: second.onanswer.mock.calls }).toEqual({
    answered: [[{ '/dst/a': 'overwrite' }]],
    unanswered: [[null]],
  });
});
