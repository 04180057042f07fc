import { afterEach, expect, test } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import App from './App.svelte';
import { installBridge, removeBridge } from './test/bridge';

let app: Record<string, unknown> | undefined;

afterEach(() => {
  if (app) unmount(app);
  app = undefined;
  removeBridge();
  document.body.replaceChildren();
});

async function showApp() {
  const target = document.body.appendChild(document.createElement('div'));
  app = mount(App, { target });
  for (let i = 0; i < 5; i++) await Promise.resolve();
  flushSync();
  return target;
}

const cases = [
  { name: 'the start folder', answer: '/home/me', text: 'Start folder: /home/me' },
  { name: 'a folder whose name looks like markup, as text', answer: '/home/<b>me</b>', text: 'Start folder: /home/<b>me</b>' },
];
for (const { name, answer, text } of cases) {
  test(`shows ${name}`, async () => {
    const sent = installBridge(() => answer);
    const page = await showApp();
    const line = page.querySelector('#start-path')!;
    expect({ sent, text: line.textContent, elements: line.children.length }).toEqual({
      sent: [{ cmd: 'start_path', args: {} }],
      text,
      elements: 0,
    });
  });
}

test('shows the failure text when there is no native side', async () => {
  const page = await showApp();
  expect({ line: page.querySelector('#start-path'), error: page.querySelector('.error')?.textContent }).toEqual({
    line: null,
    error: 'No native bridge',
  });
});
