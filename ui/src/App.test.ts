import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import App from './App.svelte';
import { bookmarks } from './lib/bookmarks.svelte';
import { askStartAnswers } from './lib/client';
import { preferences } from './lib/preferences.svelte';
import { removeBridge } from './test/bridge';
import { file, folder, listing } from './test/listings';
import { FakeNative } from './test/native';

let app: Record<string, unknown> | undefined;
let native: FakeNative;

beforeEach(() => {
  localStorage.clear();
  native = new FakeNative();
  native.others.set('start_path', '/home/me');
  native.others.set('plugin:app|version', '0.9.22');
  native.folders.set('/home/me', listing('/home/me', [folder('docs'), file('a.txt', 10)]));
  native.folders.set('/home/me/docs', listing('/home/me/docs', [file('d.txt', 3)]));
});

afterEach(() => {
  if (app) unmount(app);
  app = undefined;
  vi.useRealTimers();
  removeBridge();
  document.body.replaceChildren();
});

const settle = async () => {
  for (let i = 0; i < 30; i++) await Promise.resolve();
  flushSync();
};

async function start(stored: Record<string, string> = {}) {
  for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
  bookmarks.loadBookmarks();
  preferences.loadPreferences();
  const target = document.body.appendChild(document.createElement('div'));
  app = mount(App, { target });
  await settle();
  const panelOf = (side: string) => target.querySelector<HTMLElement>(`.panel[data-side="${side}"]`)!;
  return {
    target,
    paths: () => [panelOf('left').dataset.path, panelOf('right').dataset.path],
    focused: () => target.querySelector<HTMLElement>('.panel.focused')?.dataset.side,
    rows: (side: string) => [...panelOf(side).querySelectorAll('.row .name')].map((cell) => cell.textContent),
    status: () => target.querySelector('footer')!.textContent!.replace(/F2 Refresh.*$/, '').trim(),
    rightClick(side: string, rowName: string) {
      const row = [...panelOf(side).querySelectorAll<HTMLElement>('.row')].find((r) => r.title === rowName)!;
      row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 40.4, clientY: 99.6 }));
    },
  };
}

const key = (k: string, target: EventTarget = document.body) =>
  target.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));

describe('start-up', () => {
  test('both panels open at home; bookmarks are seeded; the version is read', async () => {
    const page = await start();
    expect({
      paths: page.paths(),
      focused: page.focused(),
      bookmarks: bookmarks.list,
      asked: native.calls.map((call) => call.cmd).slice(0, 2),
    }).toEqual({
      paths: ['/home/me', '/home/me'],
      focused: 'left',
      bookmarks: ['/home/me/Desktop', '/home/me'],
      asked: ['plugin:app|version', 'start_path'],
    });
  });

  test('saved folders reopen; one that is gone opens home instead, after the left panel', async () => {
    native.folders.set('/srv', listing('/srv', [file('x')]));
    const page = await start({ 'qv-session-paths': JSON.stringify({ left: '/gone', right: '/srv' }) });
    expect({ paths: page.paths(), order: native.sent('list_dir').map((args) => args.path) }).toEqual({
      paths: ['/home/me', '/srv'],
      order: ['/gone', '/home/me', '/srv'],
    });
  });

  // What the page's script does before it builds the window.
  const startEarly = () => askStartAnswers(preferences.loadSessionPaths()?.left ?? null);

  test('the left panel opens with the listing asked for early; later calls ask afresh', async () => {
    preferences.loadPreferences();
    startEarly();
    const page = await start();
    const early = native.sent('list_dir').map((args) => args.path);
    native.folders.set('/home/me', listing('/home/me', [file('new.txt', 1)]));
    key('F2');
    await settle();
    expect({
      early,
      starts: native.sent('start_path').length,
      rows: [page.rows('left'), page.rows('right')],
    }).toEqual({
      early: ['/home/me', '/home/me'],
      starts: 1,
      rows: [['..', 'new'], ['..', 'docs', 'a']],
    });
  });

  test('a saved left folder is asked for early; when it is gone, home opens in its place', async () => {
    native.folders.set('/srv', listing('/srv', [file('x')]));
    localStorage.setItem('qv-session-paths', JSON.stringify({ left: '/gone', right: '/srv' }));
    preferences.loadPreferences();
    startEarly();
    const page = await start();
    expect({ paths: page.paths(), order: native.sent('list_dir').map((args) => args.path) }).toEqual({
      paths: ['/home/me', '/srv'],
      order: ['/gone', '/home/me', '/srv'],
    });
  });

  test('with restorePaths off both panels open at home', async () => {
    const page = await start({
      'qv-prefs': JSON.stringify({ restorePaths: false }),
      'qv-session-paths': JSON.stringify({ left: '/home/me/docs', right: '/home/me/docs' }),
    });
    expect(page.paths()).toEqual(['/home/me', '/home/me']);
  });

  test('an existing bookmark list is left as it is', async () => {
    await start({ 'qv-favs': JSON.stringify(['/srv']) });
    expect(bookmarks.list).toEqual(['/srv']);
  });

  test('the folders shown are remembered for the next start', async () => {
    const page = await start();
    key('Tab');
    flushSync();
    key('ArrowDown');
    key('Enter');
    await settle();
    expect({ paths: page.paths(), stored: JSON.parse(localStorage.getItem('qv-session-paths')!) }).toEqual({
      paths: ['/home/me', '/home/me/docs'],
      stored: { left: '/home/me', right: '/home/me/docs' },
    });
  });

  test('without a native side the failure text shows in the status line', async () => {
    removeBridge();
    const page = await start();
    expect({ paths: page.paths(), status: page.status() }).toEqual({ paths: ['', ''], status: 'No native bridge' });
  });

  test('file names are drawn as text', async () => {
    native.folders.set('/home/me', listing('/home/me', [file('<img src=x onerror=alert(1)>.txt')]));
    const page = await start();
    const cell = page.target.querySelector('.panel[data-side="left"] .row[title^="<img"] .name')!;
    expect({ text: cell.textContent, elements: page.target.querySelectorAll('.row img').length }).toEqual({
      text: '<img src=x onerror=alert(1)>',
      elements: 0,
    });
  });
});

describe('status line and keys', () => {
  test('the active panel is summed up; Tab switches panels; the shortcut strip follows its preference', async () => {
    const page = await start();
    const first = { status: page.status(), focused: page.focused(), hints: page.target.querySelector('.hints') !== null };
    native.sizes.set('/home/me/docs', 2500);
    key('Tab');
    key('ArrowDown');
    key(' ');
    await settle();
    await new Promise((resolve) => setTimeout(resolve, 50));
    preferences.setPreference('showHints', false);
    flushSync();
    expect({
      first,
      status: page.status(),
      focused: page.focused(),
      hints: page.target.querySelector('.hints') !== null,
    }).toEqual({
      first: { status: '2 items · 10 B', focused: 'left', hints: true },
      status: '1 selected · 2.5 KB',
      focused: 'right',
      hints: false,
    });
  });

  test('a flash stays until a key other than a modifier; keys in the path field leave it', async () => {
    const page = await start();
    const field = page.target.querySelector<HTMLInputElement>('.panel[data-side="left"] .pathbar')!;
    field.value = '/nowhere';
    field.dispatchEvent(new Event('input'));
    key('Enter', field);
    await settle();
    const flashed = page.status();
    key('Shift');
    key('x', field);
    flushSync();
    const kept = page.status();
    key('ArrowDown');
    flushSync();
    expect({ flashed, kept, cleared: page.status() }).toEqual({
      flashed: '/nowhere: No such file or directory (os error 2)',
      kept: '/nowhere: No such file or directory (os error 2)',
      cleared: '2 items · 10 B',
    });
  });
});

describe('context menu', () => {
  test('a right-click pops up the native menu at the pointer and runs the chosen entry', async () => {
    native.others.set('plugin:menu|popup', 'open');
    const page = await start();
    page.rightClick('right', 'docs');
    await settle();
    const [popup] = native.sent('plugin:menu|popup') as { items: { id: string }[]; x: number; y: number }[];
    expect({
      ids: popup.items.map((item) => item.id),
      at: [popup.x, popup.y],
      focused: page.focused(),
      paths: page.paths(),
    }).toEqual({
      ids: ['open', 'reveal', 'terminal', '', 'copy-files', 'copy-paths', '', 'properties', 'size-folders', '', 'rename', 'duplicate', 'new-folder', '', 'trash', 'delete-permanent'],
      at: [40, 100],
      focused: 'right',
      paths: ['/home/me', '/home/me/docs'],
    });
  });

  test('a menu that cannot be shown says why', async () => {
    const page = await start();
    page.rightClick('left', 'a.txt');
    await settle();
    expect(page.status()).toBe('Command plugin:menu|popup not found');
  });
});

describe('timers', () => {
  test('a rescue poll that fails changes nothing; photos folders are re-read quietly', async () => {
    vi.useFakeTimers();
    native.folders.set('photos://', listing('photos://', [file('IMG.jpg')], { parent: null }));
    const page = await start({ 'qv-session-paths': JSON.stringify({ left: 'photos://', right: '/home/me' }) });
    await vi.advanceTimersByTimeAsync(0);
    const before = native.sent('list_dir').length;
    await vi.advanceTimersByTimeAsync(4000);
    flushSync();
    expect({
      polls: native.sent('rescue_summary').length,
      photosReads: native.sent('list_dir').slice(before).filter((args) => args.path === 'photos://').length,
      status: page.status(),
    }).toEqual({ polls: 1, photosReads: 1, status: '1 item · 0 B' });
  });

  test('a rescue answer that grew its deleted count flashes it', async () => {
    vi.useFakeTimers();
    native.others.set('rescue_summary', { revision: 1, total: 3, deleted: 0 });
    const page = await start();
    await vi.advanceTimersByTimeAsync(3000);
    native.others.set('rescue_summary', { revision: 2, total: 3, deleted: 2 });
    await vi.advanceTimersByTimeAsync(3000);
    flushSync();
    expect(page.status()).toBe('2 items trashed at Google and removed from the list');
  });
});

describe('photos rescue panel', () => {
  const rescueAnswers = () => {
    native.others.set('rescue_autostart', true);
    native.others.set('rescue_items', []);
    native.others.set('rescue_summary', { revision: 1, total: 0, pending: 0, queued: 0, verified: 0, failed: 0, deleted: 0, bytes_verified: 0, bytes_deleted: 0 });
    native.others.set('rescue_bridge_info', { running: true, port: 8787, token: 'aa'.repeat(16), auto_discoverable: true });
  };
  const openRescue = () =>
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'P', ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true }));

  test('Ctrl+Shift+P opens it over the panels; it takes every key until Escape closes it', async () => {
    rescueAnswers();
    const page = await start();
    openRescue();
    await settle();
    const shown = page.target.querySelector('.rescue .title')?.textContent;
    key('Tab');
    await settle();
    const focusedWhileOpen = page.focused();
    key('Escape');
    flushSync();
    const closed = page.target.querySelector('.rescue') === null;
    key('Tab');
    flushSync();
    expect({ shown, focusedWhileOpen, closed, focusedAfter: page.focused() }).toEqual({
      shown: 'Google Photos rescue',
      focusedWhileOpen: 'left',
      closed: true,
      focusedAfter: 'right',
    });
  });

  test('its photos button shows the photos folder in the active panel and says so', async () => {
    rescueAnswers();
    native.folders.set('photos://', listing('photos://', [file('IMG_0001.jpg', 5)], { parent: null }));
    const page = await start();
    key('Tab');
    flushSync();
    openRescue();
    await settle();
    [...page.target.querySelectorAll('button')].find((b) => b.textContent === 'Open photos:// in the panel')!.click();
    await settle();
    expect({ paths: page.paths(), status: page.status(), open: page.target.querySelector('.rescue') !== null }).toEqual({
      paths: ['/home/me', 'photos://'],
      status: 'Showing your Photos library.',
      open: false,
    });
  });
});
