import { describe, expect, test } from 'vitest';
import { endText, jobLabel, photosNote, progressLine, targetTitle, PHOTOS_LIBRARY_ADDRESS } from './texts';

describe('the target dialog title', () => {
  const cases = [
    { op: 'copy', sources: ['/home/me/report.pdf'], expected: 'Copy "report.pdf" to:' },
    { op: 'move', sources: ['/home/me/photos/'], expected: 'Move "photos" to:' },
    { op: 'copy', sources: ['/home/me/a.zip!/inner/b.txt'], expected: 'Copy "b.txt" to:' },
    { op: 'copy', sources: ['/a', '/b'], expected: 'Copy 2 items to:' },
    { op: 'move', sources: ['/a', '/b', '/c'], expected: 'Move 3 items to:' },
    // A name is shown as it is, quotes and all.
    { op: 'copy', sources: ['/x/say "hi"'], expected: 'Copy "say "hi"" to:' },
  ] as const;
  for (const { op, sources, expected } of cases) {
    test(expected, () => expect(targetTitle(op, sources)).toBe(expected));
  }
});

test('the photos note names the library and, for a move, the Trash', () => {
  const copy = photosNote('copy');
  const move = photosNote('move');
  expect({
    copy,
    moveAdds: move.slice(copy.length),
  }).toEqual({
    copy:
      'Google does not offer a direct API to download or delete photos, so this runs through a browser extension. ' +
      `Be sure you have the extension installed and paired, and ${PHOTOS_LIBRARY_ADDRESS} open in a tab. ` +
      'You do not need to have the tab focused, but avoid touching it while the queue is processing.',
    moveAdds:
      ' Note that your photos and videos are moved to the Trash, not deleted. Your account free space will update ' +
      'immediately, but you have 30 days to change your mind if you make a mistake.',
  });
});

describe('job labels', () => {
  const cases = [
    { op: 'copy', files: 1, expected: 'Copy 1 file' },
    { op: 'copy', files: 0, expected: 'Copy 0 files' },
    { op: 'move', files: 5, expected: 'Move 5 files' },
  ] as const;
  for (const { op, files, expected } of cases) {
    test(expected, () => expect(jobLabel(op, files)).toBe(expected));
  }
});

describe('the flash at a job end', () => {
  const done = (fields: Partial<{ ok: boolean; cancelled: boolean; error: string | null; skipped: number }>) => ({
    ok: false,
    cancelled: false,
    error: null,
    skipped: 0,
    ...fields,
  });
  const cases = [
    { name: 'done', end: done({ ok: true }), expected: 'Copy 1 file done' },
    { name: 'done with skips', end: done({ ok: true, skipped: 2 }), expected: 'Copy 1 file done (2 skipped)' },
    { name: 'cancelled, skips not told', end: done({ cancelled: true, skipped: 1 }), expected: 'Copy 1 file cancelled' },
    {
      name: 'failed, with the native text unchanged',
      end: done({ error: '/dst/a: No space left on device (os error 28)', skipped: 2 }),
      expected: 'Copy 1 file failed: /dst/a: No space left on device (os error 28)',
    },
  ];
  for (const { name, end, expected } of cases) {
    test(name, () => expect(endText('Copy 1 file', end)).toBe(expected));
  }
});

describe('the job dialog progress line', () => {
  const cases = [
    {
      counts: { done_files: 2, done_bytes: 1_500_000, total_files: 4, total_bytes: 3_000_000 },
      expected: '1.5 MB of 3.0 MB · 2/4 files',
    },
    { counts: { done_files: 0, done_bytes: 0, total_files: 1, total_bytes: 999 }, expected: '0 B of 999 B · 0/1 file' },
  ];
  for (const { counts, expected } of cases) {
    test(expected, () => expect(progressLine(counts)).toBe(expected));
  }
});
