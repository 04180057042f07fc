import { expect, test } from 'vitest';
import { RESCUE_UNSEEN, rescuePollStep, type RescueSeen, type RescueStep } from './rescuePoll';

const seen = (revision: number, deleted: number): RescueSeen => ({ revision, deleted });

const cases: { name: string; before: RescueSeen; summary: { revision: number; deleted: number; total: number }; expected: RescueStep }[] = [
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
];

for (const { name, before, summary, expected } of cases) {
  test(name, () => expect(rescuePollStep(before, summary)).toEqual(expected));
}
