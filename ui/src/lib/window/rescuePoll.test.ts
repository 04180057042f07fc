import { expect, test } from 'vitest';
import { RESCUE_UNSEEN, rescuePollStep, type RescueSeen, type RescueStep } from './rescuePoll';

const seen = (revision: number, deleted: number, failed = 0): RescueSeen => ({ revision, deleted, failed });

const FAILED_ONE =
  '1 download did not verify, so its original stays at Google. Select it in photos:// and press F5 or F6 to fetch it again; Ctrl+Shift+P shows why.';
const FAILED_TWO =
  '2 downloads did not verify, so their originals stay at Google. Select them in photos:// and press F5 or F6 to fetch them again; Ctrl+Shift+P shows why.';

const cases: {
  name: string;
  before: RescueSeen;
  summary: { revision: number; deleted: number; total: number; failed?: number };
  expected: RescueStep;
}[] = [
  {
    name: 'the first answer only sets what was seen',
    before: RESCUE_UNSEEN,
    summary: { revision: 5, deleted: 2, total: 10 },
    expected: { seen: seen(5, 2), flash: null, refresh: false },
  },
  {
    name: 'one more deleted item',
    before: seen(5, 2),
    summary: { revision: 5, deleted: 3, total: 10 },
    expected: { seen: seen(5, 3), flash: '1 item trashed at Google and removed from the list', refresh: false },
  },
  {
    name: 'several deleted and a new revision',
    before: seen(5, 2),
    summary: { revision: 6, deleted: 5, total: 7 },
    expected: { seen: seen(6, 5), flash: '3 items trashed at Google and removed from the list', refresh: true },
  },
  {
    name: 'a new revision with nothing in the rescue refreshes nothing',
    before: seen(5, 0),
    summary: { revision: 9, deleted: 0, total: 0 },
    expected: { seen: seen(9, 0), flash: null, refresh: false },
  },
  {
    name: 'an older revision (the rescue restarted) changes only what was seen',
    before: seen(5, 4),
    summary: { revision: 1, deleted: 0, total: 3 },
    expected: { seen: seen(1, 0), flash: null, refresh: false },
  },
  {
    name: 'the first answer with failures already there announces none',
    before: RESCUE_UNSEEN,
    summary: { revision: 5, deleted: 0, total: 3, failed: 2 },
    expected: { seen: seen(5, 0, 2), flash: null, refresh: false },
  },
  {
    name: 'a download that failed its check is announced with what to do next',
    before: seen(5, 0, 0),
    summary: { revision: 6, deleted: 0, total: 3, failed: 1 },
    expected: { seen: seen(6, 0, 1), flash: FAILED_ONE, refresh: true },
  },
  {
    name: 'two more failures at once, while one more item was trashed',
    before: seen(5, 1, 1),
    summary: { revision: 7, deleted: 2, total: 3, failed: 3 },
    expected: { seen: seen(7, 2, 3), flash: FAILED_TWO, refresh: true },
  },
  {
    name: 'fewer failures (one fetched again) announce nothing',
    before: seen(5, 0, 2),
    summary: { revision: 6, deleted: 0, total: 3, failed: 1 },
    expected: { seen: seen(6, 0, 1), flash: null, refresh: true },
  },
];

for (const { name, before, summary, expected } of cases) {
  test(name, () => expect(rescuePollStep(before, { failed: 0, ...summary })).toEqual(expected));
}
