import { expect, test } from 'vitest';
import type { TransferOp } from '../types';
import { photosRoad, type QueuePhotos } from './photosRoad';

const LOCAL_ONLY = 'Photos items can only be filed to a local folder for now; point the other panel at a disk';

interface Case {
  name: string;
  op: TransferOp;
  sources: string[];
  destination: string;
  answer: () => Promise<number>;
  expected: { queued: [string[], string, boolean][]; flashes: string[]; refreshes: number };
}

const cases: Case[] = [
  {
    name: 'a copy queues the names without the prefix and says where they go',
    op: 'copy',
    sources: ['photos://IMG_1.jpg', 'photos://2024-05-01 (2)'],
    destination: '/home/me/Pictures',
    answer: async () => 2,
    expected: {
      queued: [[['IMG_1.jpg', '2024-05-01 (2)'], '/home/me/Pictures', false]],
      flashes: ['Queued 2 to copy into /home/me/Pictures.'],
      refreshes: 1,
    },
  },
  {
    name: 'a move asks for the originals to go once their copies verify',
    op: 'move',
    sources: ['photos://a.jpg'],
    destination: '/media/usb',
    answer: async () => 1,
    expected: {
      queued: [[['a.jpg'], '/media/usb', true]],
      flashes: ['Queued 1 to move. Each original goes only after its copy verifies here.'],
      refreshes: 1,
    },
  },
  {
    name: 'a refusal is flashed as written and nothing is re-read',
    op: 'copy',
    sources: ['photos://a.jpg'],
    destination: 'qv://nas/photos',
    answer: async () => Promise.reject(new Error(LOCAL_ONLY)),
    expected: { queued: [[['a.jpg'], 'qv://nas/photos', false]], flashes: [LOCAL_ONLY], refreshes: 0 },
  },
  {
    name: 'stale names queue nothing',
    op: 'move',
    sources: ['photos://gone.jpg'],
    destination: '/home/me',
    answer: async () => Promise.reject(new Error('Nothing selected')),
    expected: { queued: [[['gone.jpg'], '/home/me', true]], flashes: ['Nothing selected'], refreshes: 0 },
  },
];

for (const { name, op, sources, destination, answer, expected } of cases) {
  test(name, async () => {
    const queued: [string[], string, boolean][] = [];
    const flashes: string[] = [];
    let refreshes = 0;
    const queue: QueuePhotos = (names, destDir, deleteAfter) => {
      queued.push([names, destDir, deleteAfter]);
      return answer();
    };
    const road = photosRoad({ flash: (text) => flashes.push(text), refreshActive: () => refreshes++ }, queue);
    await road({ op, sources, destDir: '/ignored' }, destination);
    expect({ queued, flashes, refreshes }).toEqual(expected);
  });
}
