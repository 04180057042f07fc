import { afterEach, expect, test } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { FakeUpdater, deferred } from '../../test/updater';
import UpdateNotice from './UpdateNotice.svelte';
import { UpdateStore } from './updates.svelte';

let notice: Record<string, unknown> | undefined;

afterEach(() => {
  if (notice) unmount(notice);
  notice = undefined;
  document.body.replaceChildren();
});

const settle = async () => {
  await new Promise((resolve) => setTimeout(resolve, 0));
  flushSync();
};

function show(updates: UpdateStore) {
  const flashes: string[] = [];
  const target = document.body.appendChild(document.createElement('div'));
  notice = mount(UpdateNotice, { target, props: { updates, onflash: (text: string) => flashes.push(text) } });
  flushSync();
  return { target, flashes };
}

test('nothing shows without a ready update', () => {
  const { target } = show(new UpdateStore(new FakeUpdater().backend));
  expect(target.textContent).toBe('');
});

test('"Restart to update" counts up while installing, and a failure brings the button back with the text flashed', async () => {
  const updater = new FakeUpdater();
  updater.script.push({ rid: 1, version: '1.0.0', notes: '' }, { rid: 2, version: '1.0.0', notes: '' });
  const download = deferred<null>();
  updater.install = () => download.promise;
  const updates = new UpdateStore(updater.backend);
  await updates.checkForUpdates(false);
  const { target, flashes } = show(updates);
  const ready = target.textContent;
  target.querySelector('button')!.click();
  await settle();
  updater.emit({ rid: 1, event: 'Started', content_length: 200, chunk_length: null });
  updater.emit({ rid: 1, event: 'Progress', content_length: null, chunk_length: 90 });
  flushSync();
  const installing = target.textContent;
  download.reject(new Error('signature does not match the update key'));
  await settle();
  expect({ ready, installing, after: target.textContent, flashes }).toEqual({
    ready: '1.0.0 is ready. Restart to update',
    installing: 'Updating to 1.0.0… 45%',
    after: '1.0.0 is ready. Restart to update',
    flashes: ['Update failed: signature does not match the update key'],
  });
});

test('a successful install flashes nothing and restarts', async () => {
  const updater = new FakeUpdater();
  updater.script.push({ rid: 1, version: '1.0.0', notes: '' }, { rid: 2, version: '1.0.0', notes: '' });
  const updates = new UpdateStore(updater.backend);
  await updates.checkForUpdates(false);
  const { target, flashes } = show(updates);
  target.querySelector('button')!.click();
  await settle();
  expect({ flashes, restarted: updater.calls.includes('restart') }).toEqual({ flashes: [], restarted: true });
});
