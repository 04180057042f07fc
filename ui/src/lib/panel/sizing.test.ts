import { expect, test } from 'vitest';
import { sizingRefusal, sizingStarted, sizingSummary } from './sizing';

const cases = [
  { name: 'refused on the drive list', text: sizingRefusal('drives://'), expected: 'Open a drive to size its folders' },
  {
    name: 'refused on a remote folder',
    text: sizingRefusal('qv://c1/x'),
    expected: "Sizing every folder works on this PC's folders; Space sizes one remote folder",
  },
  { name: 'allowed inside an archive', text: sizingRefusal('/a/b.zip!/c'), expected: null },
  { name: 'one folder', text: sizingStarted(1), expected: 'Sizing 1 folder…' },
  { name: 'several folders', text: sizingStarted(12), expected: 'Sizing 12 folders…' },
  {
    name: 'the three largest, a hidden one marked',
    text: sizingSummary([
      { name: 'small', hidden: false, bytes: 10 },
      { name: 'big', hidden: false, bytes: 5_000_000 },
      { name: '.cache', hidden: true, bytes: 2_000_000 },
      { name: 'mid', hidden: false, bytes: 1_000 },
    ]),
    expected: '4 folders, 7.0 MB on disk. Largest: big 5.0 MB, .cache (hidden) 2.0 MB, mid 1.0 KB',
  },
  { name: 'one folder measured', text: sizingSummary([{ name: 'a', hidden: false, bytes: 0 }]), expected: '1 folder, 0 B on disk. Largest: a 0 B' },
  { name: 'every measurement failed', text: sizingSummary([]), expected: '0 folders, 0 B on disk. Largest: ' },
];

for (const { name, text, expected } of cases) {
  test(name, () => expect(text).toEqual(expected));
}
