import { expect, test } from 'vitest';
import type { FindDone } from '../types';
import { doneText, searchingText, whereText } from './texts';

const done = (fields: Partial<FindDone>): FindDone => ({
  id: 1,
  scanned: 0,
  found: 0,
  capped: false,
  cancelled: false,
  error: null,
  ...fields,
});

test.each([
  ['/home/me', 12_345, 2, 'en-US', 'Searching /home/me\u2026 12,345 items checked, 2 found'],
  ['/home/me', 1, 1, 'en-US', 'Searching /home/me\u2026 1 item checked, 1 found'],
  ['/x', 1_234_567, 5_000, 'de-DE', 'Searching /x\u2026 1.234.567 items checked, 5.000 found'],
])('searching %j, %d checked, %d found (%s)', (folder, scanned, found, locale, text) => {
  expect(searchingText(folder, scanned, found, locale)).toBe(text);
});

test.each([
  {
    name: 'an error wins over every flag',
    done: done({ error: "/nope isn't a folder here", cancelled: true, capped: true }),
    listed: 0,
    text: "/nope isn't a folder here",
  },
  // A cancelled search reports 0 found; the dialog counts what it listed.
  { name: 'stopped', done: done({ cancelled: true }), listed: 37, text: 'Stopped. 37 found.' },
  {
    name: 'capped',
    done: done({ capped: true, found: 5000, scanned: 90_000 }),
    listed: 5000,
    text: 'Showing the first 5,000. Narrow the search to see the rest.',
  },
  { name: 'finished', done: done({ found: 3, scanned: 1200 }), listed: 3, text: '3 found in 1,200 items.' },
  { name: 'finished after one item', done: done({ scanned: 1 }), listed: 0, text: '0 found in 1 item.' },
])('closing line: $name', ({ done: payload, listed, text }) => {
  expect(doneText(payload, listed, 'en-US')).toBe(text);
});

test.each([
  { root: '/Users/me', dir: '/Users/me/docs', where: 'me/docs' },
  { root: '/Users/me', dir: '/Users/me', where: 'me' },
  // The root itself can be a hit; its folder lies above the root.
  { root: '/Users/me', dir: '/Users', where: '/Users' },
  { root: '/', dir: '/etc/ssl', where: '/etc/ssl' },
  { root: '/', dir: '/', where: '/' },
  { root: 'docs', dir: 'docs/a', where: 'docs/a' },
  // Without a "/" the root's last part is the whole root, so the whole folder shows.
  { root: 'C:\\Users\\me\\', dir: 'C:\\Users\\me\\docs', where: 'C:\\Users\\me\\docs' },
  { root: 'C:\\Users\\me', dir: 'D:\\elsewhere', where: 'D:\\elsewhere' },
])('under $root the folder $dir shows as $where', ({ root, dir, where }) => {
  expect(whereText(root, dir)).toBe(where);
});
