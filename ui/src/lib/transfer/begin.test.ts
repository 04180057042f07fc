import { describe, expect, test } from 'vitest';
import { resolveBegin, type PanelView } from './begin';

const panel = (path: string, selected: string[] = [], loading = false): PanelView => ({
  isLoading: () => loading,
  getPath: () => path,
  getSelectedPaths: () => selected,
});

describe('F5 and F6 from the panels as they are', () => {
  const cases = [
    { name: 'a panel is missing', op: 'copy', active: panel('/a', ['/a/x']), other: undefined, expected: { kind: 'none' } },
    {
      name: 'the other panel is loading, even with nothing selected',
      op: 'copy',
      active: panel('/a'),
      other: panel('/b', [], true),
      expected: { kind: 'flash', text: 'Still reading a directory; try again in a moment' },
    },
    {
      name: 'nothing selected (the cursor on "..")',
      op: 'copy',
      active: panel('drives://'),
      other: panel('x.zip!'),
      expected: { kind: 'flash', text: 'Nothing selected' },
    },
    {
      name: 'a move out of an archive comes before the archive destination',
      op: 'move',
      active: panel('/a/Pack.ZIP!', ['/a/Pack.ZIP!/b.txt']),
      other: panel('/c/other.zip!'),
      expected: { kind: 'flash', text: 'Move out of archives lands with archive write support; F5 copies out' },
    },
    {
      name: 'a copy out of an archive opens the target dialog',
      op: 'copy',
      active: panel('/a/Pack.ZIP!', ['/a/Pack.ZIP!/b.txt']),
      other: panel('/c'),
      expected: { kind: 'target', request: { op: 'copy', sources: ['/a/Pack.ZIP!/b.txt'], destDir: '/c' } },
    },
    {
      name: 'into an archive',
      op: 'copy',
      active: panel('/a', ['/a/x']),
      other: panel('/c/pack.zip!/in'),
      expected: { kind: 'flash', text: 'Copying into archives lands with archive write support' },
    },
    {
      name: 'the other panel on the drive list',
      op: 'copy',
      active: panel('/a', ['/a/x']),
      other: panel('drives://'),
      expected: { kind: 'flash', text: 'Open a drive in both panels to copy or move' },
    },
    {
      name: 'the active panel on the drive list',
      op: 'move',
      active: panel('drives://', ['/']),
      other: panel('/b'),
      expected: { kind: 'flash', text: 'Open a drive in both panels to copy or move' },
    },
    {
      name: 'a move of marked items to the other folder',
      op: 'move',
      active: panel('/a', ['/a/x', '/a/y']),
      other: panel('/b'),
      expected: { kind: 'target', request: { op: 'move', sources: ['/a/x', '/a/y'], destDir: '/b' } },
    },
    {
      name: 'a copy from a local folder to a connection',
      op: 'copy',
      active: panel('/a', ['/a/x']),
      other: panel('qv://box/'),
      expected: { kind: 'target', request: { op: 'copy', sources: ['/a/x'], destDir: 'qv://box/' } },
    },
    {
      name: 'a move from a connection to a local folder',
      op: 'move',
      active: panel('qv://bucket/in/', ['qv://bucket/in/a.jpg', 'qv://bucket/in/sub']),
      other: panel('/b'),
      expected: {
        kind: 'target',
        request: { op: 'move', sources: ['qv://bucket/in/a.jpg', 'qv://bucket/in/sub'], destDir: '/b' },
      },
    },
    {
      name: 'a move between two connections',
      op: 'move',
      active: panel('qv://box/docs', ['qv://box/docs/a.txt']),
      other: panel('qv://bucket/'),
      expected: { kind: 'target', request: { op: 'move', sources: ['qv://box/docs/a.txt'], destDir: 'qv://bucket/' } },
    },
    {
      name: 'a copy out of an archive to a connection',
      op: 'copy',
      active: panel('/a/p.zip!', ['/a/p.zip!/b.txt']),
      other: panel('qv://box/'),
      expected: { kind: 'target', request: { op: 'copy', sources: ['/a/p.zip!/b.txt'], destDir: 'qv://box/' } },
    },
    {
      name: 'a move out of an archive to a connection',
      op: 'move',
      active: panel('/a/p.zip!', ['/a/p.zip!/b.txt']),
      other: panel('qv://box/'),
      expected: { kind: 'flash', text: 'Move out of archives lands with archive write support; F5 copies out' },
    },
    {
      name: 'from a connection into an archive',
      op: 'copy',
      active: panel('qv://box/', ['qv://box/a.txt']),
      other: panel('/c/pack.zip!'),
      expected: { kind: 'flash', text: 'Copying into archives lands with archive write support' },
    },
    {
      name: 'from a connection to the drive list',
      op: 'copy',
      active: panel('qv://box/', ['qv://box/a.txt']),
      other: panel('drives://'),
      expected: { kind: 'flash', text: 'Open a drive in both panels to copy or move' },
    },
    {
      // The photos road answers this one with its own text.
      name: 'photos to a connection opens the target dialog',
      op: 'copy',
      active: panel('photos://', ['photos://IMG_1.jpg']),
      other: panel('qv://box/'),
      expected: { kind: 'target', request: { op: 'copy', sources: ['photos://IMG_1.jpg'], destDir: 'qv://box/' } },
    },
  ] as const;
  for (const { name, op, active, other, expected } of cases) {
    test(name, () => expect(resolveBegin(op, active, other)).toEqual(expected));
  }
});
