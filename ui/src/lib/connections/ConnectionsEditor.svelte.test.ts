import { afterEach, expect, test } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { blankConnection } from '../connections';
import type { Connection } from '../types';
import ConnectionsEditor from './ConnectionsEditor.svelte';
import type { ConnectionsApi } from './form';

// An in-memory keeper of saved connections that answers as the native side does, ids included.
class FakeStore implements ConnectionsApi {
  list: Connection[] = [];
  secrets = new Map<string, string>();
  calls: string[] = [];
  testAnswer: () => Promise<string> = async () => 'Connected. 3 entries at the root.';

  listConnections = async () => this.list.map((entry) => ({ ...entry }));
  connectionHasSecret = async (id: string) => this.secrets.has(id);
  saveConnection = async (connection: Connection, secret: string | null) => {
    this.calls.push(`save ${connection.name} secret=${secret}`);
    if (connection.name.trim() === '') throw new Error('Give the connection a name');
    let id = connection.id;
    if (id === '') {
      const base = connection.name.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '');
      id = base;
      for (let n = 2; this.list.some((entry) => entry.id === id); n++) id = `${base}-${n}`;
      this.list.push({ ...connection, id });
    } else {
      this.list = this.list.map((entry) => (entry.id === id ? { ...connection } : entry));
    }
    if (secret !== null) this.secrets.set(id, secret);
    return id;
  };
  testConnection = async (id: string) => {
    this.calls.push(`test ${id}`);
    return this.testAnswer();
  };
  deleteConnection = async (id: string) => {
    this.list = this.list.filter((entry) => entry.id !== id);
    return null;
  };
  reorderConnections = async (ids: string[]) => {
    this.calls.push(`reorder ${ids.join(',')}`);
    return null;
  };
  openMount = async (id: string) => `/mnt/${id}`;
}

let component: Record<string, unknown> | undefined;
afterEach(() => {
  if (component) unmount(component);
  component = undefined;
  document.body.replaceChildren();
});

const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  flushSync();
};

function open(store: FakeStore) {
  const connects: [string, string][] = [];
  let closed = 0;
  component = mount(ConnectionsEditor, {
    target: document.body,
    props: { api: store, onclose: () => closed++, onconnect: (address: string, name: string) => connects.push([address, name]) },
  });
  return { connects, closed: () => closed };
}

const buttons = () => [...document.querySelectorAll('button')];
const button = (text: string) => {
  const found = buttons().find((entry) => entry.textContent?.trim() === text);
  if (!found) throw new Error(`no button ${text}`);
  return found;
};
const field = (label: string): HTMLInputElement | HTMLSelectElement => {
  const found = [...document.querySelectorAll('label')].find((entry) => entry.firstChild?.textContent?.trim() === label);
  const control = found?.querySelector('input, select');
  if (!control) throw new Error(`no field ${label}`);
  return control as HTMLInputElement | HTMLSelectElement;
};
const type = (label: string, value: string) => {
  const control = field(label);
  control.value = value;
  control.dispatchEvent(new Event(control instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
  flushSync();
};
const status = () => document.querySelector('[role="status"]')?.textContent ?? '';
const names = () => [...document.querySelectorAll('.row .name')].map((entry) => entry.textContent);

const saved = (patch: Partial<Connection>): Connection => ({ ...blankConnection('webdav'), ...patch });

test('an empty list says so, and the placeholder asks for a pick', async () => {
  open(new FakeStore());
  await settle();
  expect(document.body.textContent).toContain('Nothing saved yet.');
  expect(document.body.textContent).toContain('Pick a saved connection to edit, or add one on the left.');
  expect(buttons().map((entry) => entry.textContent?.trim())).toEqual([
    'S3 / compatible',
    'SFTP',
    'FTP',
    'WebDAV',
    'Volume (SMB/NFS)',
    'Close',
  ]);
});

test('save & test of a new WebDAV connection stores it, keeps the secret and shows the answer', async () => {
  const store = new FakeStore();
  open(store);
  await settle();
  button('WebDAV').click();
  flushSync();
  type('Name', 'My NAS!');
  type('Endpoint', 'http://127.0.0.1:18082/dav');
  type('Password', 'pw');
  button('Save & Test').click();
  await settle();
  expect(store.calls).toEqual(['save My NAS! secret=pw', 'test my-nas']);
  expect(status()).toBe('Connected. 3 entries at the root.');
  expect(names()).toEqual(['My NAS!']);
  expect(field('Password').value).toBe('');
  expect(field('Password').getAttribute('placeholder')).toBe('saved in the system keyring');
  // A second save with the field empty sends no secret: the stored one stays.
  button('Save').click();
  await settle();
  expect(store.calls.at(-1)).toBe('save My NAS! secret=null');
  expect(store.secrets.get('my-nas')).toBe('pw');
});

test('a refused save shows the native text and leaves the form', async () => {
  open(new FakeStore());
  await settle();
  button('FTP').click();
  flushSync();
  type('Host', 'ftp.lan');
  button('Save').click();
  await settle();
  expect(status()).toBe('Give the connection a name');
  expect((field('Host') as HTMLInputElement).value).toBe('ftp.lan');
});

// A new WebDAV record named `name`, saved and tested against a server that refuses the login.
async function testRefused(name: string) {
  const store = new FakeStore();
  store.testAnswer = async () => {
    throw new Error('Unauthorized (401) at stat');
  };
  open(store);
  await settle();
  button('WebDAV').click();
  flushSync();
  type('Name', name);
  button('Save & Test').click();
  await settle();
}

test('a failed test shows its message', async () => {
  await testRefused('dav');
  expect(status()).toBe('Unauthorized (401) at stat');
});

test('connect on a new S3 record saves it first and opens its address', async () => {
  const store = new FakeStore();
  const { connects } = open(store);
  await settle();
  button('S3 / compatible').click();
  flushSync();
  type('Provider preset', 'AWS S3');
  expect(status()).toBe('Leave endpoint blank for AWS.');
  expect((field('Name') as HTMLInputElement).value).toBe('AWS S3');
  expect(field('Secret access key')).toBeTruthy();
  button('Connect').click();
  await settle();
  expect(connects).toEqual([['qv://aws-s3/', 'AWS S3']]);
  expect(store.list[0]).toMatchObject({ id: 'aws-s3', region: 'us-east-1', endpoint: '' });
});

test('connect on a volume mounts it and opens the folder', async () => {
  const store = new FakeStore();
  store.list = [saved({ id: 'nas', name: 'NAS', kind: 'mount', mount_kind: 'smb' })];
  const { connects } = open(store);
  await settle();
  button('NAS').click();
  await settle();
  button('Connect').click();
  await settle();
  expect(connects).toEqual([['/mnt/nas', 'NAS']]);
});

test('NFS hides the username but keeps its value in the saved record', async () => {
  const store = new FakeStore();
  store.list = [saved({ id: 'nas', name: 'NAS', kind: 'mount', mount_kind: 'smb', user: 'bob' })];
  open(store);
  await settle();
  button('NAS').click();
  await settle();
  type('Protocol', 'nfs');
  expect(() => field('Username')).toThrow();
  expect(document.body.textContent).toContain('Needs Client for NFS, from Windows Features. No password to store.');
  button('Save').click();
  await settle();
  expect(store.list[0]).toMatchObject({ mount_kind: 'nfs', user: 'bob' });
});

test('an emptied port is sent as 0', async () => {
  const store = new FakeStore();
  open(store);
  await settle();
  button('SFTP').click();
  flushSync();
  type('Name', 'box');
  type('Port', '');
  type('Private key path', '~/.ssh/id_ed25519');
  expect(field('Key passphrase (optional)')).toBeTruthy();
  button('Save').click();
  await settle();
  expect(store.list[0].port).toBe(0);
});

test('digits connect to the numbered rows; beyond the list nothing happens', async () => {
  const store = new FakeStore();
  store.list = ['a', 'b', 'c'].map((id) => saved({ id, name: id.toUpperCase() }));
  const { connects } = open(store);
  await settle();
  window.dispatchEvent(new KeyboardEvent('keydown', { key: '4' }));
  await settle();
  expect(connects).toEqual([]);
  window.dispatchEvent(new KeyboardEvent('keydown', { key: '3' }));
  await settle();
  expect(connects).toEqual([['qv://c/', 'C']]);
});

test('the tenth row has no number', async () => {
  const store = new FakeStore();
  store.list = Array.from({ length: 10 }, (_, n) => saved({ id: `c${n}`, name: `C${n}` }));
  open(store);
  await settle();
  expect([...document.querySelectorAll('.row .badge')].map((entry) => entry.textContent)).toEqual([
    ...'123456789'.split(''),
    '',
  ]);
});

test('deleting the connection on show returns to the placeholder', async () => {
  const store = new FakeStore();
  store.list = [saved({ id: 'a', name: 'A' }), saved({ id: 'b', name: 'B' })];
  open(store);
  await settle();
  button('A').click();
  await settle();
  document.querySelector<HTMLButtonElement>('.row .delete')?.click();
  await settle();
  expect(names()).toEqual(['B']);
  expect(document.body.textContent).toContain('Pick a saved connection to edit, or add one on the left.');
});

test('names from records are shown as text only', async () => {
  const store = new FakeStore();
  store.list = [saved({ id: 'x', name: '<img src=x onerror=alert(1)>' })];
  open(store);
  await settle();
  expect(document.querySelector('.row img')).toBeNull();
  expect(names()).toEqual(['<img src=x onerror=alert(1)>']);
});

test('the name follows the S3 presets until one is typed', async () => {
  open(new FakeStore());
  await settle();
  button('S3 / compatible').click();
  flushSync();
  const names: string[] = [];
  for (const choice of ['AWS S3', 'MinIO']) {
    type('Provider preset', choice);
    names.push(field('Name').value);
  }
  type('Name', 'Mine');
  type('Provider preset', 'Wasabi');
  names.push(field('Name').value);
  expect(names).toEqual(['AWS S3', 'MinIO', 'Mine']);
});

test('a successful save clears the error of an earlier test', async () => {
  await testRefused('Box');
  const failed = status();
  button('Save').click();
  await settle();
  expect({ failed, after: status() }).toEqual({ failed: 'Unauthorized (401) at stat', after: '' });
});

test('a stalled test shows it is waiting, and the person can stop waiting for it', async () => {
  const store = new FakeStore();
  let answer: (text: string) => void = () => {};
  store.testAnswer = () => new Promise((resolve) => (answer = resolve));
  open(store);
  await settle();
  button('WebDAV').click();
  flushSync();
  type('Name', 'Slow');
  button('Save & Test').click();
  await settle();
  const waiting = { status: status(), elapsed: document.querySelector('.statusline .elapsed')?.textContent, spinner: document.querySelector('.statusline .spinner') !== null, saveDisabled: button('Save').disabled };
  button('Stop waiting').click();
  await settle();
  const stopped = { status: status(), saveDisabled: button('Save').disabled };
  answer('Connected. 3 entries at the root.');
  await settle();
  expect({ waiting, stopped, late: status() }).toEqual({
    waiting: { status: 'Testing...', elapsed: '0 s', spinner: true, saveDisabled: true },
    stopped: { status: 'Stopped waiting for the test.', saveDisabled: false },
    late: 'Stopped waiting for the test.',
  });
});

test('a second click where a row was just deleted deletes nothing; the keyboard deletes and moves on', async () => {
  const store = new FakeStore();
  store.list = ['One', 'Two', 'Three', 'Four'].map((name) => saved({ id: name.toLowerCase(), name }));
  open(store);
  await settle();
  const click = (name: string, detail: number, x = 150) => {
    const row = [...document.querySelectorAll('.row')].find((entry) => entry.querySelector('.name')?.textContent === name)!;
    row.querySelector('.delete')!.dispatchEvent(new MouseEvent('click', { bubbles: true, detail, clientX: x, clientY: 60 }));
  };
  click('Three', 1);
  await settle();
  click('Four', 1);
  click('Four', 2);
  await settle();
  const afterSameSpot = names();
  document.querySelector('.saved')!.dispatchEvent(new MouseEvent('pointermove', { bubbles: true, clientX: 150, clientY: 90 }));
  click('Four', 1);
  await settle();
  const afterMove = names();
  click('One', 0);
  await settle();
  expect({ afterSameSpot, afterMove, afterKeyboard: names(), focused: document.activeElement?.textContent }).toEqual({
    afterSameSpot: ['One', 'Two', 'Four'],
    afterMove: ['One', 'Two'],
    afterKeyboard: ['Two'],
    focused: 'Two',
  });
});

test('Enter in a field connects; Escape in a field closes', async () => {
  const store = new FakeStore();
  store.list = [saved({ id: 'box', name: 'Box' })];
  const { connects, closed } = open(store);
  await settle();
  button('Box').click();
  await settle();
  const key = (on: Element, name: string) => on.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true }));
  key(field('Username'), 'Enter');
  await settle();
  key(field('Name'), 'Escape');
  expect({ connects, closed: closed() }).toEqual({ connects: [['qv://box/', 'Box']], closed: 1 });
});
