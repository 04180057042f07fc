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

const press = (on: Element, key: string, init: KeyboardEventInit = {}) => {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init });
  on.dispatchEvent(event);
  return event;
};
const settleFocus = () => new Promise((resolve) => setTimeout(resolve, 0));

test('the focus starts on the first control, and Tab and Shift+Tab go round inside the box', async () => {
  const behind = document.body.appendChild(document.createElement('input'));
  const dialog = open({ onclose: () => {} });
  await settleFocus();
  const field = dialog.querySelector<HTMLElement>('.field')!;
  const ok = dialog.querySelector<HTMLElement>('.ok')!;
  const seen = [document.activeElement];
  press(field, 'Tab');
  seen.push(document.activeElement);
  const wrapped = press(ok, 'Tab');
  seen.push(document.activeElement);
  press(field, 'Tab', { shiftKey: true });
  seen.push(document.activeElement);
  expect({ seen, prevented: wrapped.defaultPrevented, behindFocused: document.activeElement === behind }).toEqual({
    seen: [field, ok, field, ok],
    prevented: true,
    behindFocused: false,
  });
});

test('Escape from a field in the box closes it, and the window behind never sees the key', async () => {
  const onclose = vi.fn();
  const windowKeys: string[] = [];
  const listen = (event: KeyboardEvent) => windowKeys.push(event.key);
  window.addEventListener('keydown', listen);
  const dialog = open({ onclose });
  press(dialog.querySelector('.field')!, 'Escape');
  window.removeEventListener('keydown', listen);
  expect({ closed: onclose.mock.calls.length, windowKeys }).toEqual({ closed: 1, windowKeys: [] });
});

test('a field behind the box takes neither the focus nor typing', async () => {
  const behind = document.body.appendChild(document.createElement('input'));
  const dialog = open({ onclose: () => {} });
  await settleFocus();
  behind.focus();
  const pulledBack = dialog.contains(document.activeElement);
  const typed = press(behind, 'a');
  expect({ pulledBack, typedPrevented: typed.defaultPrevented, focusInside: dialog.contains(document.activeElement) }).toEqual({
    pulledBack: true,
    typedPrevented: true,
    focusInside: true,
  });
});

test('the main button takes the first focus, and the focus goes back where it was when the box goes', async () => {
  const opener = document.body.appendChild(document.createElement('button'));
  opener.focus();
  const main = createRawSnippet(() => ({
    render: () => '<div><label><input type="checkbox" class="box" /> All</label><button class="primary">Keep</button></div>',
  }));
  const target = document.body.appendChild(document.createElement('div'));
  mounted.push(mount(Modal, { target, props: { title: 'T', children: main } }));
  flushSync();
  await settleFocus();
  const first = document.activeElement?.className;
  unmount(mounted.pop()!);
  expect({ first, back: document.activeElement === opener }).toEqual({ first: 'primary', back: true });
});

test('of two stacked boxes only the top one holds Tab and Escape', async () => {
  const lower = vi.fn();
  const upper = vi.fn();
  const below = open({ onclose: lower });
  const above = open({ onclose: upper });
  await settleFocus();
  press(above.querySelector('.ok')!, 'Tab');
  const focusInTop = above.contains(document.activeElement) && !below.contains(document.activeElement);
  press(above.querySelector('.ok')!, 'Escape');
  expect({ focusInTop, lower: lower.mock.calls.length, upper: upper.mock.calls.length }).toEqual({ focusInTop: true, lower: 0, upper: 1 });
});

test('a control taken away under the focus hands it back to the box, never to the page behind', async () => {
  const dialog = open({ onclose: () => {} });
  await settleFocus();
  const ok = dialog.querySelector<HTMLElement>('.ok')!;
  ok.focus();
  ok.remove();
  await settleFocus();
  await settleFocus();
  expect(dialog.querySelector('.modal')!.contains(document.activeElement)).toBe(true);
});
