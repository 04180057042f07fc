import { describe, expect, test } from 'vitest';
import type { Conflict, ConflictDecision } from '../types';
import { conflictFacts, decide, remainingLine, startWalk, type ConflictStep } from './conflicts';

const conflict = (name: string, fields: Partial<Conflict> = {}): Conflict => ({
  dest: `/dst/${name}`,
  name,
  is_dir: false,
  src_size: 0,
  src_mtime_ms: 0,
  dest_size: 0,
  dest_mtime_ms: 0,
  ...fields,
});

const three = [conflict('a'), conflict('b'), conflict('c')];

type Click = ConflictDecision | 'toggle';

// Plays clicks on a fresh dialog; the toggle flips "Apply to all remaining".
function play(conflicts: readonly Conflict[], clicks: readonly Click[]) {
  let walk = startWalk(conflicts.length);
  const shown: string[] = [];
  for (const click of clicks) {
    if (click === 'toggle') {
      walk = { ...walk, applyToAll: !walk.applyToAll };
      continue;
    }
    shown.push(conflicts[walk.index].name);
    const step: ConflictStep = decide(walk, conflicts, click);
    if (step.kind === 'answer') return { shown, answer: step.decisions };
    walk = step.walk;
  }
  return { shown, open: walk };
}

describe('deciding the conflicts', () => {
  const cases = [
    {
      name: 'apply to all is on by default for several: one Skip answers for all three',
      conflicts: three,
      clicks: ['skip'],
      expected: { shown: ['a'], answer: { '/dst/a': 'skip', '/dst/b': 'skip', '/dst/c': 'skip' } },
    },
    {
      name: 'switched off: three clicks, each for its own conflict',
      conflicts: three,
      clicks: ['toggle', 'skip', 'overwrite', 'keep_both'],
      expected: { shown: ['a', 'b', 'c'], answer: { '/dst/a': 'skip', '/dst/b': 'overwrite', '/dst/c': 'keep_both' } },
    },
    {
      name: 'switched on midway: the rest follow the second decision',
      conflicts: three,
      clicks: ['toggle', 'overwrite', 'toggle', 'keep_both'],
      expected: { shown: ['a', 'b'], answer: { '/dst/a': 'overwrite', '/dst/b': 'keep_both', '/dst/c': 'keep_both' } },
    },
    {
      name: 'one conflict starts with the switch off and answers at once',
      conflicts: [conflict('only')],
      clicks: ['overwrite'],
      expected: { shown: ['only'], answer: { '/dst/only': 'overwrite' } },
    },
    {
      name: 'one conflict with the switch turned on answers the same',
      conflicts: [conflict('only')],
      clicks: ['toggle', 'skip'],
      expected: { shown: ['only'], answer: { '/dst/only': 'skip' } },
    },
    {
      name: 'unanswered after the first of three, the second is on screen',
      conflicts: three,
      clicks: ['toggle', 'skip'],
      expected: { shown: ['a'], open: { index: 1, applyToAll: false, decisions: { '/dst/a': 'skip' } } },
    },
  ] as const;
  for (const { name, conflicts, clicks, expected } of cases) {
    test(name, () => expect(play(conflicts, clicks)).toEqual(expected));
  }
});

describe('what the dialog shows about a conflict', () => {
  const day = Date.UTC(2024, 4, 1, 12, 0);
  const cases = [
    {
      name: 'same size and date: a table and the "same file" verdict',
      c: conflict('a', { src_size: 1000, dest_size: 1000, src_mtime_ms: day, dest_mtime_ms: day }),
      expected: { sizes: ['1.0 KB', '1.0 KB'], differs: false, age: '', verdict: 'same' },
    },
    {
      name: 'same size, newer: no verdict',
      c: conflict('a', { src_size: 1000, dest_size: 1000, src_mtime_ms: day + 60_000, dest_mtime_ms: day }),
      expected: { sizes: ['1.0 KB', '1.0 KB'], differs: false, age: '(newer)', verdict: null },
    },
    {
      name: 'different sizes, older',
      c: conflict('a', { src_size: 5, dest_size: 1000, src_mtime_ms: day - 1, dest_mtime_ms: day }),
      expected: { sizes: ['1.0 KB', '5 B'], differs: true, age: '(older)', verdict: 'different' },
    },
    {
      name: 'an empty existing file: a table, sizes differ, no verdict',
      c: conflict('a', { src_size: 7, dest_size: 0, src_mtime_ms: day, dest_mtime_ms: day }),
      expected: { sizes: ['0 B', '7 B'], differs: true, age: '', verdict: null },
    },
    {
      name: 'a source in an archive has no time: no age and no "same" verdict',
      c: conflict('a', { src_size: 1000, dest_size: 1000, src_mtime_ms: 0, dest_mtime_ms: 0 }),
      expected: { sizes: ['1.0 KB', '1.0 KB'], differs: false, age: '', verdict: null },
    },
    { name: 'a remote conflict: neither table nor verdict', c: conflict('a'), expected: null },
  ];
  for (const { name, c, expected } of cases) {
    test(name, () => {
      const { table, verdict } = conflictFacts(c);
      const seen = table && {
        sizes: [table.existing.size, table.incoming.size],
        differs: table.incoming.sizeDiffers,
        age: table.incoming.age,
        verdict: verdict?.kind ?? null,
      };
      expect(seen).toEqual(expected);
    });
  }

  test('the verdict texts', () => {
    const same = conflictFacts(conflict('a', { src_size: 9, dest_size: 9, src_mtime_ms: 5, dest_mtime_ms: 5 }));
    const different = conflictFacts(conflict('a', { src_size: 9, dest_size: 8 }));
    expect([same.verdict?.text, different.verdict?.text]).toEqual([
      'Same size and date. Almost certainly the same file, so Skip costs you nothing.',
      'Different sizes. These are not the same file.',
    ]);
  });

  test('the remaining line counts the conflict on screen', () => {
    expect([remainingLine(1), remainingLine(3)]).toEqual([
      '1 conflicting file · Overwrite replaces the existing file. Keep Both keeps it and numbers the new one.',
      '3 conflicting files remaining · Overwrite replaces the existing file. Keep Both keeps it and numbers the new one.',
    ]);
  });
});
