import { afterEach, expect, test, vi } from 'vitest';
import { createRawSnippet, flushSync, mount, unmount } from 'svelte';
import Modal from './Modal.svelte';

const mounted: Record<string, unknown>[] = [];

afterEach(() => {
  while (mounted.length > 0) unmount(mounted.pop()!);
  document.body.replaceChildren();
});

const body = createRawSnippet(() => ({
  render: () => '<div class="body"><input class="field" /><button class="ok">OK</button><p class="text">Body</p></div>',
}));

function open(props: { title?: string; ondefault?: () => void; onclose?: () => void; maxWidth?: number } = {}) {
  const target = document.body.appendChild(document.createElement('div'));
  mounted.push(mount(Modal, { target, props: { title: 'Title', children: body, ...props } }));
  flushSync();
  return target;
}

function pressEnter(on: Element): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true });
  on.dispatchEvent(event);
  return event;
}

test('Enter on the body runs the default action and suppresses the browser default', () => {
  const ondefault = vi.fn();
  const dialog = open({ ondefault });
  const onText = pressEnter(dialog.querySelector('.text')!);
  const onDocument = pressEnter(document.body);
  expect({ calls: ondefault.mock.calls.length, prevented: [onText.defaultPrevented, onDocument.defaultPrevented] }).toEqual({
    calls: 2,
    prevented: [true, true],
  });
});

test('Enter in a field or on a button is left to that control', () => {
  const ondefault = vi.fn();
  const dialog = open({ ondefault });
  const events = [pressEnter(dialog.querySelector('.field')!), pressEnter(dialog.querySelector('.ok')!)];
  expect({ calls: ondefault.mock.calls.length, prevented: events.map((e) => e.defaultPrevented) }).toEqual({
    calls: 0,
    prevented: [false, false],
  });
});

test('a dialog without a default action leaves Enter alone', () => {
  open();
  expect(pressEnter(document.body).defaultPrevented).toBe(false);
});

test('of two stacked dialogs only the top one answers Enter, until it closes', () => {
  const lower = vi.fn();
  const upper = vi.fn();
  open({ ondefault: lower });
  open({ ondefault: upper });
  pressEnter(document.body);
  unmount(mounted.pop()!);
  pressEnter(document.body);
  expect({ lower: lower.mock.calls.length, upper: upper.mock.calls.length }).toEqual({ lower: 1, upper: 1 });
});

test('a closed dialog no longer listens', () => {
  const ondefault = vi.fn();
  open({ ondefault });
  unmount(mounted.pop()!);
  pressEnter(document.body);
  expect(ondefault).not.toHaveBeenCalled();
});

test('a click on the dimmed area closes; a click inside the box does not', () => {
  const onclose = vi.fn();
  const dialog = open({ onclose });
  for (const selector of ['.modal', '.title', '.text', '.ok']) {
    dialog.querySelector<HTMLElement>(selector)!.click();
  }
  expect(onclose).not.toHaveBeenCalled();
  dialog.querySelector<HTMLElement>('.backdrop')!.click();
  expect(onclose).toHaveBeenCalledTimes(1);
});

test('the title is shown as text, never as markup', () => {
  const dialog = open({ title: '<img src=x onerror=alert(1)>report.txt' });
  const title = dialog.querySelector('.title')!;
  expect({ text: title.textContent, elements: title.children.length }).toEqual({
    text: '<img src=x onerror=alert(1)>report.txt',
    elements: 0,
  });
});

test('the box takes the width asked for, and 560 pixels when none is', () => {
  const widths = [open().querySelector<HTMLElement>('.modal')!.style.width, open({ maxWidth: 820 }).querySelector<HTMLElement>('.modal')!.style.width];
  expect(widths).toEqual(['560px', '820px']);
});
