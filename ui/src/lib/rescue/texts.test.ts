import { expect, test } from 'vitest';
import { formatSize } from '../format';
import type { RescueSummary } from '../types';
import { meterFigures } from './meter';
import { STEPS, approveAllLabel, approvedText, autostartText, gapBefore, listeningText } from './texts';

const joined = (step: number) => STEPS[step].map((piece, index) => gapBefore(STEPS[step], index) + piece.text).join('');

test('the steps read as sentences: one space between pieces, none before a comma or a full stop', () => {
  expect(joined(1)).toBe(
    "Open https://photos.google.com, click the extension's icon, paste the token above, and press Pair, then Scan library. " +
      "You only do this once: the pairing survives restarts for 90 days, and the extension finds the app's port by itself.",
  );
  expect(joined(0)).toMatch(/^Load the extension once: download \S+ and unzip it, then open \S+ \(or \S+\), turn on Developer mode, choose Load unpacked, and pick the unzipped folder\.$/);
  expect(joined(2)).toBe(
    'Point a panel at photos:// (button below, or type it in a path bar) and the other panel at your disk or USB key.',
  );
  expect(joined(3)).toBe(
    'Select what you want and press F5 to copy, or F6 to copy and then remove it from Google. ' +
      'Nothing is fetched until you ask, so your library never has to fit on the disk.',
  );
  expect(STEPS.map((step) => step.filter((piece) => piece.style).map((piece) => piece.text)).slice(1, 4)).toEqual([
    ['https://photos.google.com', 'Pair', 'Scan library'],
    ['photos://'],
    ['F5', 'F6'],
  ]);
});

test.each([
  { count: 1, text: 'Approved 1 verified item for deletion.' },
  { count: 3, text: 'Approved 3 verified items for deletion.' },
  { count: 0, text: 'Approved 0 verified items for deletion.' },
])('approving $count', ({ count, text }) => expect(approvedText(count)).toBe(text));

test('the action texts', () => {
  expect({
    listening: listeningText(8788),
    on: autostartText(true),
    off: autostartText(false),
    button: approveAllLabel(0),
  }).toEqual({
    listening: 'Listening on 127.0.0.1:8788. Paste the token into the extension.',
    on: 'The bridge will start with the app.',
    off: 'The bridge will not start automatically; you will start it here.',
    button: 'Approve 0 verified for deletion',
  });
});

const summary = (fields: Partial<RescueSummary>): RescueSummary => ({
  revision: 4,
  total: 12,
  pending: 0,
  queued: 0,
  verified: 7,
  failed: 0,
  deleted: 0,
  bytes_verified: 3_500_000,
  bytes_deleted: 0,
  ...fields,
});

test.each([
  {
    name: 'nothing failed: the failed figure is left out',
    summary: summary({}),
    figures: [
      ['12', 'items seen', 'plain'],
      ['7', 'archived & verified', 'plain'],
      ['3.5 MB', 'safe on disk', 'plain'],
      ['0 B', 'freed upstream', 'success'],
    ],
  },
  {
    name: 'failures show in the danger colour',
    summary: summary({ failed: 2, bytes_deleted: 1_200 }),
    figures: [
      ['12', 'items seen', 'plain'],
      ['7', 'archived & verified', 'plain'],
      ['2', 'failed checks', 'danger'],
      ['3.5 MB', 'safe on disk', 'plain'],
      [formatSize(1_200), 'freed upstream', 'success'],
    ],
  },
])('the meter: $name', ({ summary, figures }) =>
  expect(meterFigures(summary).map(({ value, label, tone }) => [value, label, tone])).toEqual(figures),
);
