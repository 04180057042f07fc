import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { Preferences } from '../preferences.svelte';
import { themeById } from '../themes';
import { FakeUpdater } from '../../test/updater';
import SettingsDialog from './SettingsDialog.svelte';
import { UpdateStore } from './updates.svelte';

let dialog: Record<string, unknown> | undefined;

beforeEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute('style');
});

afterEach(() => {
  if (dialog) unmount(dialog);
  dialog = undefined;
  document.body.replaceChildren();
  vi.unstubAllEnvs();
});

const settle = async () => {
  await new Promise((resolve) => setTimeout(resolve, 0));
  flushSync();
};

interface Options {
  terminalInstalled?: () => Promise<boolean>;
  updater?: FakeUpdater;
}

async function open({ terminalInstalled = async () => false, updater = new FakeUpdater() }: Options = {}) {
  const preferences = new Preferences();
  preferences.loadPreferences();
  const updates = new UpdateStore(updater.backend);
  const flashes: string[] = [];
  const onclose = vi.fn();
  const target = document.body.appendChild(document.createElement('div'));
  dialog = mount(SettingsDialog, {
    target,
    props: {
      version: '0.9.22',
      flash: '',
      onflash: (text: string) => flashes.push(text),
      onclose,
      preferences,
      updates,
      terminalInstalled,
    },
  });
  await settle();
  return { preferences, updates, flashes, onclose, target, updater };
}

const button = (target: Element, text: string) =>
  [...target.querySelectorAll('button')].find((candidate) => candidate.textContent?.trim() === text);

const stored = () => JSON.parse(localStorage.getItem('qv-prefs') ?? '{}') as Record<string, unknown>;

function switchFor(target: Element, label: string): HTMLInputElement {
  const row = [...target.querySelectorAll('label.switch')].find((candidate) =>
    candidate.querySelector('.label')?.textContent === label,
  );
  return row!.querySelector('input')!;
}

test('groups come in order under their headings', async () => {
  const { target } = await open();
  expect([...target.querySelectorAll('h3')].map((heading) => heading.textContent)).toEqual([
    'Theme',
    'Density',
    'Terminal',
    'Deleting',
    'Files and sorting',
    'Session',
    'About',
  ]);
});

test('picking a theme card stores it and recolours the page at once', async () => {
  const { preferences, target } = await open();
  const noon = [...target.querySelectorAll('.card')].find((card) => card.querySelector('.name')?.textContent === 'Noon')!;
  (noon as HTMLButtonElement).click();
  flushSync();
  expect({
    theme: preferences.theme,
    stored: stored().theme,
    background: document.documentElement.style.getPropertyValue('--bg'),
    current: [...target.querySelectorAll('.card.current .name')].map((name) => name.textContent),
  }).toEqual({ theme: 'noon', stored: 'noon', background: themeById('noon').tokens.bg, current: ['Noon'] });
});

test('picking a density stores it and sets the row font', async () => {
  const { target } = await open();
  button(target, 'Compact')!.click();
  flushSync();
  expect({
    stored: stored().density,
    font: document.documentElement.style.getPropertyValue('--row-font'),
    current: [...target.querySelectorAll('.segmented button.current')].map((current) => current.textContent),
  }).toEqual({ stored: 'compact', font: '12px', current: ['Compact', 'PowerShell'] });
});

const terminals: { name: string; installed: () => Promise<boolean>; stored: string; buttons: string[]; current: string[] }[] = [
  {
    name: 'without Windows Terminal only the other two are offered',
    installed: async () => false,
    stored: 'powershell',
    buttons: ['PowerShell', 'Command Prompt'],
    current: ['PowerShell'],
  },
  {
    name: 'with it installed it comes first',
    installed: async () => true,
    stored: 'wt',
    buttons: ['Windows Terminal', 'PowerShell', 'Command Prompt'],
    current: ['Windows Terminal'],
  },
  {
    name: 'a failed question counts as not installed, and a stored "wt" then shows no current choice',
    installed: () => Promise.reject(new Error('Command windows_terminal_installed not found')),
    stored: 'wt',
    buttons: ['PowerShell', 'Command Prompt'],
    current: [],
  },
];

for (const c of terminals) {
  test(c.name, async () => {
    localStorage.setItem('qv-prefs', JSON.stringify({ terminalApp: c.stored }));
    const { target } = await open({ terminalInstalled: c.installed });
    const group = target.querySelector('[aria-label="Terminal"]')!;
    expect({
      buttons: [...group.querySelectorAll('button')].map((choice) => choice.textContent),
      current: [...group.querySelectorAll('button.current')].map((choice) => choice.textContent),
    }).toEqual({ buttons: c.buttons, current: c.current });
  });
}

test('a terminal choice is stored', async () => {
  const { target } = await open();
  button(target, 'Command Prompt')!.click();
  expect(stored().terminalApp).toBe('cmd');
});

test('switches show the stored preferences and store each change at once', async () => {
  localStorage.setItem('qv-prefs', JSON.stringify({ showHidden: true }));
  const { target } = await open();
  const hidden = switchFor(target, 'Show hidden files in new panels');
  const trash = switchFor(target, 'F8 and Delete send files to the Recycle Bin');
  const shown = { hidden: hidden.checked, trash: trash.checked };
  hidden.click();
  trash.click();
  const afterRestart = new Preferences();
  afterRestart.loadPreferences();
  expect({ shown, afterRestart: { showHidden: afterRestart.showHidden, deleteToTrash: afterRestart.deleteToTrash } }).toEqual({
    shown: { hidden: true, trash: true },
    afterRestart: { showHidden: false, deleteToTrash: false },
  });
});

test('switching "Reopen both panels" off forgets the saved folders, so the next start opens at home', async () => {
  localStorage.setItem('qv-session-paths', JSON.stringify({ left: '/srv', right: '/tmp' }));
  const { target } = await open();
  switchFor(target, 'Reopen both panels where I left them').click();
  const afterRestart = new Preferences();
  afterRestart.loadPreferences();
  afterRestart.restorePaths = true; // even switched back on, nothing old is left to reopen
  expect({ saved: localStorage.getItem('qv-session-paths'), session: afterRestart.loadSessionPaths() }).toEqual({
    saved: null,
    session: null,
  });
});

test('"Check for updates" flashes while checking, then the answer, and the About line tells the result', async () => {
  const updater = new FakeUpdater();
  updater.script.push(null);
  const { flashes, target } = await open({ updater });
  const before = target.querySelector('.last');
  button(target, 'Check for updates')!.click();
  await settle();
  expect({ before, flashes, last: target.querySelector('.last')?.textContent }).toEqual({
    before: null,
    flashes: ['Checking for updates…', 'Quorvel is up to date.'],
    last: expect.stringMatching(/^Last checked for updates at \d\d:\d\d: up to date\.$/),
  });
});

test('a found update clears the flash: the status line shows the notice instead', async () => {
  const updater = new FakeUpdater();
  updater.script.push({ rid: 1, version: '1.0.0', notes: '' });
  const { flashes, target, updates } = await open({ updater });
  button(target, 'Check for updates')!.click();
  await settle();
  expect({ flashes, ready: updates.ready?.version }).toEqual({ flashes: ['Checking for updates…', ''], ready: '1.0.0' });
});

test('"Check for updates" is disabled while an install runs', async () => {
  const updater = new FakeUpdater();
  updater.script.push({ rid: 1, version: '1.0.0', notes: '' }, { rid: 2, version: '1.0.0', notes: '' });
  updater.install = () => new Promise(() => {});
  const { target, updates } = await open({ updater });
  await updates.checkForUpdates(false);
  void updates.installUpdate();
  await settle();
  expect(button(target, 'Check for updates')!.disabled).toBe(true);
});

test('a build without addresses offers no problem report and no known-issues link', async () => {
  vi.stubEnv('VITE_SUPPORT_MAIL', '');
  vi.stubEnv('VITE_KNOWN_ISSUES_URL', '');
  const { target } = await open();
  expect([button(target, 'Report a problem'), button(target, 'Known issues')]).toEqual([undefined, undefined]);
});

test('a build with addresses offers both', async () => {
  vi.stubEnv('VITE_SUPPORT_MAIL', 'help@example.org');
  vi.stubEnv('VITE_KNOWN_ISSUES_URL', 'https://example.org/issues');
  const { target } = await open();
  expect([button(target, 'Report a problem')?.tagName, button(target, 'Known issues')?.tagName]).toEqual(['BUTTON', 'BUTTON']);
});

test('Enter on the dialog and "Done" close it; Enter on a switch does not', async () => {
  const { onclose, target } = await open();
  const enter = (on: Element) => on.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  enter(switchFor(target, 'Ask before deleting'));
  const onSwitch = onclose.mock.calls.length;
  enter(target.querySelector('.note')!);
  button(target, 'Done')!.click();
  expect({ onSwitch, total: onclose.mock.calls.length }).toEqual({ onSwitch: 0, total: 2 });
});

test('the version and the note on remapping are shown', async () => {
  const { target } = await open();
  expect([target.querySelector('.version')?.textContent, target.querySelector('.note')?.textContent]).toEqual([
    'Quorvel 0.9.22',
    'Remapping hotkeys is not built yet (R15). The current bindings are in the strip along the bottom of the window.',
  ]);
});
