import { describe, expect, test } from 'vitest';
import type { DeleteReport } from '../types';
import {
  copiedFilesText,
  copiedPathsText,
  copyFilesRefusal,
  deleteConfirmBody,
  deleteRefusal,
  deleteRequest,
  deleteTitle,
  findRoot,
  openRefusal,
  patternToRegExp,
  propertiesRefusal,
  renameSelection,
  reportView,
  stripOsError,
} from './texts';

describe('pattern matching', () => {
  const cases: [string, string, boolean][] = [
    ['?.txt', 'a.txt', true],
    ['?.txt', '7.TXT', true],
    ['?.txt', '_.txt', false],
    ['?.txt', 'ab.txt', false],
    ['?.txt', 'é.txt', false],
    ['*.txt', 'notes.TXT', true],
    ['*.txt', 'notes.txt.bak', false],
    ['*.txt', 'notesatxt', false],
    ['*', '', true],
    ['*', 'anything at all', true],
    ['a*b', 'ab', true],
    ['a.b', 'aXb', false],
    ['a+b', 'a+b', true],
    ['a+b', 'aab', false],
    ['^x$', '^x$', true],
    ['(a|b)', '(a|b)', true],
    ['(a|b)', 'a', false],
    ['[ab]', '[ab]', true],
    ['[ab]', 'a', false],
    ['{1}\\', '{1}\\', true],
    ['x/y-z', 'x/y-z', true],
    ['line*', 'line1\nline2', true],
  ];
  for (const [pattern, name, expected] of cases) {
    test(`${JSON.stringify(pattern)} on ${JSON.stringify(name)}`, () =>
      expect(patternToRegExp(pattern).test(name)).toBe(expected));
  }
  test('every pattern builds', () => {
    for (const pattern of ['[', '(', '\\', '*?[({', '(?<x>', '\u{1F600}?']) expect(() => patternToRegExp(pattern)).not.toThrow();
  });
});

describe('rename selection range', () => {
  const cases: [string, [number, number]][] = [
    ['report.final.pdf', [0, 12]],
    ['.env', [0, 4]],
    ['README', [0, 6]],
    ['a.', [0, 1]],
    ['archive.tar.gz', [0, 11]],
  ];
  for (const [name, range] of cases) test(name, () => expect(renameSelection(name)).toEqual(range));
});

describe('delete texts', () => {
  const report = (failed: number, carried: number, placeholders = 0): DeleteReport => ({
    removed: 10 - failed,
    failed,
    placeholders,
    failures: Array.from({ length: carried }, (_, i) => ({
      path: `/d/Photos/f${i}.jpg`,
      reason: `Permission denied (os error 13)`,
      placeholder: i < placeholders,
    })),
  });

  test('8 failures of 10 list 6 and "and 2 more"', () => {
    const view = reportView(report(8, 8), ['/d/Photos']);
    expect(view.summary).toBe("8 items couldn't be deleted. Everything else was deleted.");
    expect(view.rows).toHaveLength(6);
    expect(view.rows[0]).toEqual({ path: 'Photos/f0.jpg', reason: 'Permission denied' });
    expect(view.more).toBe('and 2 more');
  });

  test('a report carrying fewer failures than it counts', () => {
    expect(reportView(report(9, 3), ['/d/Photos']).more).toBe('and 6 more');
    expect(reportView(report(1, 1), ['/d/Photos']).summary).toBe("1 item couldn't be deleted. Everything else was deleted.");
    expect(reportView(report(1, 1), ['/d/Photos']).more).toBeNull();
  });

  test('display paths start at the deleted item, or are whole', () => {
    const one = (path: string, deleted: string[]) =>
      reportView({ removed: 0, failed: 1, placeholders: 0, failures: [{ path, reason: 'x', placeholder: false }] }, deleted).rows[0].path;
    expect(one('C:\\u\\Photos\\a.jpg', ['C:\\u\\Photos'])).toBe('Photos\\a.jpg');
    expect(one('/d/a.jpg', ['/d/a.jpg'])).toBe('a.jpg');
    expect(one('/d/Photosx/a.jpg', ['/d/Photos'])).toBe('/d/Photosx/a.jpg');
  });

  test('placeholder notes', () => {
    const tail = ": their contents aren't on this PC, and Windows won't let an app open them.";
    expect(reportView(report(1, 1, 1), ['/d/Photos']).placeholderNote).toBe(`It is a cloud placeholder${tail}`);
    expect(reportView(report(3, 3, 3), ['/d/Photos']).placeholderNote).toBe(`They are cloud placeholders${tail}`);
    expect(reportView(report(3, 3, 2), ['/d/Photos']).placeholderNote).toBe(`2 of them are cloud placeholders${tail}`);
    expect(reportView(report(3, 3, 2), ['/d/Photos']).rows[0].reason).toBe('cloud placeholder');
    expect(reportView(report(3, 3), ['/d/Photos']).placeholderNote).toBeNull();
  });

  test('os error stripping', () => {
    expect(stripOsError('/x: Permission denied (os error 13)')).toBe('/x: Permission denied');
    expect(stripOsError('kept (os error 13) in the middle')).toBe('kept (os error 13) in the middle');
    expect(stripOsError('no (os error x)')).toBe('no (os error x)');
  });

  test('requests, titles and bodies', () => {
    const trash = deleteRequest(['/a'], undefined, true);
    expect([trash.permanent, deleteTitle(trash), deleteConfirmBody(trash)]).toEqual([
      false,
      'Move to Recycle Bin?',
      '1 item will move to the Recycle Bin (recoverable there).',
    ]);
    const off = deleteRequest(['/a', '/b'], undefined, false);
    expect([off.permanent, deleteTitle(off), deleteConfirmBody(off)]).toEqual([
      true,
      'Delete permanently?',
      '2 items will be deleted permanently. This cannot be undone. (Settings has the Recycle Bin option.)',
    ]);
    expect(deleteRequest(['/a'], 'trash', false).permanent).toBe(false);
    expect(deleteRequest(['/a'], 'permanent', true).permanent).toBe(true);
    const remote = deleteRequest(['qv://s/a'], 'trash', true);
    expect([remote.permanent, deleteConfirmBody(remote)]).toEqual([
      true,
      '1 item will be deleted from the server. Remote services have no Recycle Bin, so this cannot be undone.',
    ]);
    expect(deleteTitle({ ...trash, busy: true })).toBe('Moving to Recycle Bin…');
    expect(deleteTitle({ ...off, busy: true })).toBe('Deleting…');
    expect(deleteTitle({ ...trash, error: 'x' })).toBe("Couldn't move to Recycle Bin");
    expect(deleteTitle({ ...off, error: 'x' })).toBe("Couldn't delete");
  });
});

describe('checks before a command', () => {
  test('delete', () => {
    expect(deleteRefusal([], true, '/d')).toBe('Nothing selected');
    expect(deleteRefusal(['/d/a.ZIP!/x'], true, '/d')).toBe('Deleting inside archives lands with archive write support');
    expect(deleteRefusal(['C:\\'], true, 'drives://')).toBe("Drives can't be deleted");
    expect(deleteRefusal(['/d/x'], false, 'drives://')).toBeNull();
  });
  test('copy files and paths', () => {
    const remote = 'Copying to the clipboard works on files on this PC; F5 copies to the other panel';
    expect(copyFilesRefusal(['qv://s/a'], 'qv://s')).toBe(remote);
    expect(copyFilesRefusal(['photos://a'], 'photos://')).toBe(remote);
    expect(copyFilesRefusal(['/a'], 'drives://')).toBe("Open a drive to copy what's on it");
    expect(copyFilesRefusal(['/a'], '/')).toBeNull();
    expect(copiedFilesText(['/d/a.txt'], (p) => p.split('/').pop() ?? '')).toBe('Copied a.txt');
    expect(copiedFilesText(['/a', '/b'], () => '')).toBe('Copied 2 items');
    expect(copiedPathsText(['/d/a'])).toBe('Copied /d/a');
    expect(copiedPathsText(['/a', '/b', '/c'])).toBe('Copied 3 paths');
  });
  test('editing and open-with refuse remote and photos paths', () => {
    expect(openRefusal('qv://s/a.txt')).not.toBeNull();
    expect(openRefusal('photos://a.jpg')).not.toBeNull();
    expect(openRefusal('/d/a.zip!/x', true)).toBe('Editing inside archives lands with archive write support');
    expect(openRefusal('/d/a.zip!/x')).toBeNull();
    expect(openRefusal('/d/a.txt')).toBeNull();
  });
  test('properties', () => {
    expect(propertiesRefusal('/d/a.zip!/x')).toBe('Properties works on real files; copy it out first');
    expect(propertiesRefusal('/d/a')).toBeNull();
  });
  test('find root', () => {
    expect(findRoot('/d', '/h')).toBe('/d');
    for (const path of ['', 'qv://s/a', '/d/a.zip!/', 'photos://', 'drives://']) expect(findRoot(path, '/h')).toBe('/h');
  });
});
