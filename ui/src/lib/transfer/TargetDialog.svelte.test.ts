import { afterEach, expect, test, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import type { TransferRequest } from './begin';
import TargetDialog from './TargetDialog.svelte';

let dialog: Record<string, unknown> | undefined;
const windowKeys: string[] = [];
const recordWindowKey = (event: KeyboardEvent) => windowKeys.push(event.key);

afterEach(() => {
  if (dialog) unmount(dialog);
  dialog = undefined;
  window.removeEventListener('keydown', recordWindowKey);
  windowKeys.length = 0;
  document.body.replaceChildren();
});

function open(request: TransferRequest) {
  const onconfirm = vi.fn();
  const onclose = vi.fn();
  const target = document.body.appendChild(document.createElement('div'));
  dialog = mount(TargetDialog, { target, props: { request, onconfirm, onclose } });
  flushSync();
  window.addEventListener('keydown', recordWindowKey);
  const field = target.querySelector<HTMLInputElement>('input')!;
  const key = (on: Element, key: string) =>
    on.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
  return { target, field, onconfirm, onclose, key };
}

test('opens with the destination focused and wholly selected, under the title', () => {
  const { target, field } = open({ op: 'move', sources: ['/src/a', '/src/b'], destDir: '/dst/folder' });
  expect({
    title: target.querySelector('.title')!.textContent,
    focused: document.activeElement === field,
    selected: [field.selectionStart, field.selectionEnd],
    note: target.querySelector('.note'),
  }).toEqual({ title: 'Move 2 items to:', focused: true, selected: [0, 11], note: null });
});

test('Enter in the field confirms with the edited text; no key typed there reaches the window', () => {
  const { field, onconfirm, onclose, key } = open({ op: 'copy', sources: ['/src/a'], destDir: '/dst' });
  field.value = '/dst/sub ';
  field.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
  const typed = key(field, 'x');
  const entered = key(field, 'Enter');
  expect({ confirmed: onconfirm.mock.calls, closed: onclose.mock.calls.length, windowKeys, typed, entered }).toEqual({
    confirmed: [['/dst/sub ']],
    closed: 0,
    windowKeys: [],
    typed: true,
    entered: false,
  });
});

test('Escape in the field closes; Enter elsewhere and OK confirm; Cancel closes', () => {
  const { target, field, onconfirm, onclose, key } = open({ op: 'copy', sources: ['/src/a'], destDir: '/dst' });
  key(field, 'Escape');
  key(target.querySelector('.title')!, 'Enter');
  const buttons = [...target.querySelectorAll('button')];
  buttons.find((b) => b.textContent === 'OK')!.click();
  buttons.find((b) => b.textContent === 'Cancel')!.click();
  expect({ confirmed: onconfirm.mock.calls, closed: onclose.mock.calls.length, windowKeys }).toEqual({
    confirmed: [['/dst'], ['/dst']],
    closed: 2,
    windowKeys: [],
  });
});

test('a name is shown as text; photos sources show the note first', () => {
  const { target } = open({ op: 'copy', sources: ['photos://<img src=x onerror=alert(1)>.jpg'], destDir: '/dst' });
  expect({
    title: target.querySelector('.title')!.innerHTML,
    note: target.querySelector('.note')!.textContent!.startsWith('Google does not offer a direct API'),
  }).toEqual({ title: 'Copy "&lt;img src=x onerror=alert(1)&gt;.jpg" to:', note: true });
});
