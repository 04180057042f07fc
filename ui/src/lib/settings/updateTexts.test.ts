import { expect, test } from 'vitest';
import { downloadPercent, lastCheckLine, updateNotice, type UpdateNotice } from './updateTexts';

const notices: { ready: { version: string } | null; busy: boolean; percent: number; notice: UpdateNotice }[] = [
  { ready: null, busy: false, percent: 0, notice: { kind: 'none' } },
  { ready: null, busy: true, percent: 40, notice: { kind: 'none' } },
  {
    ready: { version: '1.2.0' },
    busy: false,
    percent: 0,
    notice: { kind: 'ready', text: '1.2.0 is ready. ', button: 'Restart to update' },
  },
  { ready: { version: '1.2.0' }, busy: true, percent: 0, notice: { kind: 'installing', text: 'Updating to 1.2.0… 0%' } },
  { ready: { version: '1.2.0' }, busy: true, percent: 57, notice: { kind: 'installing', text: 'Updating to 1.2.0… 57%' } },
];

for (const { ready, busy, percent, notice } of notices) {
  test(`the update notice with ${JSON.stringify({ ready, busy, percent })}`, () => {
    expect(updateNotice(ready, busy, percent)).toEqual(notice);
  });
}

const percents: { received: number; expected: number; percent: number }[] = [
  { received: 0, expected: 0, percent: 0 },
  { received: 5000, expected: 0, percent: 0 },
  { received: 1, expected: 3, percent: 33 },
  { received: 2, expected: 3, percent: 67 },
  { received: 1, expected: 200, percent: 1 },
  { received: 3000, expected: 3000, percent: 100 },
  // A feed that announced too little never shows more than all.
  { received: 4000, expected: 3000, percent: 100 },
];

for (const { received, expected, percent } of percents) {
  test(`${received} of ${expected} bytes is ${percent} %`, () => {
    expect(downloadPercent(received, expected)).toBe(percent);
  });
}

test('the About line gives the local time of day with two-digit hours and minutes', () => {
  const at = new Date(2024, 0, 5, 7, 3, 59).getTime();
  expect(lastCheckLine({ at, result: 'up to date' })).toBe('Last checked for updates at 07:03: up to date.');
});
