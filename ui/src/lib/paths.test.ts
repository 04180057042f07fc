import { describe, expect, test } from 'vitest';
import cases from '../../../tests/paths/cases.json';
import { baseName, displayName, expandHome, joinPath, nameOf, parentOf, placeOf, zipRoot, type Place } from './paths';

// The table the native side's tests read too, so that both read every path text alike.
describe('shared path cases', () => {
  const expectedPlace = (row: (typeof cases.parse)[number]): Place => {
    if (row.error !== undefined) return { kind: 'refused', text: row.error };
    switch (row.kind) {
      case 'local':
        return { kind: 'local', path: row.path };
      case 'archive':
        return { kind: 'archive', zip: row.zip ?? '', inner: row.inner ?? '' };
      case 'remote':
        return { kind: 'remote', connection: row.connection ?? '', inner: row.inner ?? '' };
      case 'drives':
        return { kind: 'drives' };
      case 'photos':
        return { kind: 'photos' };
    }
    throw new Error(`unknown kind in ${JSON.stringify(row)}`);
  };
  for (const row of cases.parse) {
    test(`parse ${JSON.stringify(row.path)}`, () => {
      const place = expectedPlace(row);
      expect(placeOf(row.path)).toEqual(place);
      const named = place.kind === 'refused' ? { parent: null, name: '' } : { parent: row.parent, name: row.name };
      expect({ parent: parentOf(row.path), name: nameOf(row.path) }).toEqual(named);
    });
  }
  for (const row of cases.join) {
    test(`join ${JSON.stringify(row.dir)} + ${JSON.stringify(row.name)}`, () => {
      expect(joinPath(row.dir, row.name)).toBe(row.path);
    });
  }
  for (const row of cases.names) {
    test(`name ${row.hex}`, () => {
      // The text is what addresses the file: it is shown in its display form, and travels in
      // a path and out of it again unchanged.
      const path = joinPath('/d', row.text);
      expect({
        display: displayName(row.text),
        path,
        name: nameOf(path),
        base: baseName(path),
        parent: parentOf(path),
      }).toEqual({
        display: row.display,
        path: `/d/${row.text}`,
        name: row.text,
        base: row.text,
        parent: '/d',
      });
    });
  }
});

// Rows the page read differently before it read paths as the native side does.
describe('placeOf', () => {
  const refused = (path: string): Place => ({ kind: 'refused', text: `${path}: No such file or directory (os error 2)` });
  const cases: { path: string; expected: Place }[] = [
    { path: 'drives://x', expected: refused('drives://x') },
    { path: 'photos://a.jpg', expected: { kind: 'photos' } },
    { path: 'qv://c1/dir', expected: { kind: 'remote', connection: 'c1', inner: 'dir' } },
    { path: 'QV://c1/dir', expected: refused('QV://c1/dir') },
    { path: 'qv://c1/b.zip!/a', expected: { kind: 'remote', connection: 'c1', inner: 'b.zip!/a' } },
    { path: 'D:\\A.ZIP!', expected: refused('D:\\A.ZIP!') },
    { path: 'D:\\a.zip', expected: refused('D:\\a.zip') },
    { path: '/home/me/b.Zip!/d', expected: { kind: 'archive', zip: '/home/me/b.Zip', inner: 'd' } },
    { path: '/home/me/what!', expected: { kind: 'local', path: '/home/me/what!' } },
    { path: '/home/a\0b', expected: { kind: 'refused', text: '/home/a\0b: Invalid argument (os error 22)' } },
    { path: '/x/a\0.zip!/d', expected: { kind: 'refused', text: '/x/a\0.zip!/d: Invalid argument (os error 22)' } },
    { path: zipRoot('/home/me/b.Zip'), expected: { kind: 'archive', zip: '/home/me/b.Zip', inner: '' } },
    { path: '/home/a!/b.zip!/d', expected: { kind: 'local', path: '/home/a!/b.zip!/d' } },
  ];
  for (const { path, expected } of cases) {
    test(path, () => expect(placeOf(path)).toEqual(expected));
  }
});

describe('joinPath', () => {
  const cases = [
    { dir: 'drives://', name: 'C:\\', expected: 'C:\\' },
    { dir: 'drives://', name: 'C:', expected: 'C:\\' },
    { dir: 'drives://', name: '/media/usb', expected: '/media/usb' },
    { dir: 'drives://', name: '/', expected: '/' },
    { dir: 'C:\\Users', name: 'a', expected: 'C:\\Users\\a' },
    { dir: 'C:\\', name: 'a', expected: 'C:\\a' },
    { dir: '\\\\host\\share', name: 'a', expected: '\\\\host\\share\\a' },
    { dir: 'D:\\x\\b.zip!', name: 'a', expected: 'D:\\x\\b.zip!/a' },
    { dir: 'D:\\x\\b.zip!/d', name: 'a', expected: 'D:\\x\\b.zip!/d/a' },
    { dir: 'qv://c1/', name: 'a', expected: 'qv://c1/a' },
    { dir: 'qv://c1/dir', name: 'a', expected: 'qv://c1/dir/a' },
    { dir: 'photos://', name: 'x.jpg', expected: 'photos://x.jpg' },
    { dir: '/home/me', name: 'a', expected: '/home/me/a' },
    { dir: '/', name: 'etc', expected: '/etc' },
    { dir: '/home/me/', name: 'Desktop', expected: '/home/me/Desktop' },
    { dir: '/data/a\\b', name: 'c', expected: '/data/a\\b/c' },
    { dir: '/home/me', name: 'a\\b', expected: '/home/me/a\\b' },
    { dir: '/home/me/b.zip!', name: 'a', expected: '/home/me/b.zip!/a' },
  ];
  for (const { dir, name, expected } of cases) {
    test(`${dir} + ${name}`, () => expect(joinPath(dir, name)).toBe(expected));
  }
});

describe('baseName', () => {
  const cases = [
    { path: 'C:\\Users\\me\\', expected: 'me' },
    { path: 'C:\\', expected: 'C:' },
    { path: 'C:\\Users\\me/x', expected: 'x' },
    { path: 'D:\\x\\b.zip!/d', expected: 'd' },
    { path: '/', expected: '/' },
    { path: '', expected: '' },
    { path: '/home/me/', expected: 'me' },
    { path: '/home/me/a.txt', expected: 'a.txt' },
    { path: '/data/a\\b', expected: 'a\\b' },
    { path: '/data/trailing\\', expected: 'trailing\\' },
    { path: 'qv://c1/dir/', expected: 'dir' },
    { path: 'photos://x.jpg', expected: 'x.jpg' },
  ];
  for (const { path, expected } of cases) {
    test(JSON.stringify(path), () => expect(baseName(path)).toBe(expected));
  }
});

describe('displayName', () => {
  const cases = [
    { text: '', shown: '' },
    // Only the range that stands for bytes is redrawn: its neighbours are ordinary characters.
    { text: 'a\uF77F\uF780\uF7FF\uF800', shown: 'a\uF77F\uFFFD\uFFFD\uF800' },
    { text: '/d/\uF7C3(/b\uF7FF.txt', shown: '/d/\uFFFD(/b\uFFFD.txt' },
    { text: 'Renamed to x\uF7E9.txt', shown: 'Renamed to x\uFFFD.txt' },
  ];
  for (const { text, shown } of cases) {
    test(JSON.stringify(text), () => expect(displayName(text)).toBe(shown));
  }
});

describe('expandHome', () => {
  const cases = [
    { text: '~', home: '/home/ann', expected: '/home/ann' },
    { text: '~/Projects', home: '/home/ann', expected: '/home/ann/Projects' },
    { text: '~/Projects/a.zip!/docs', home: '/home/ann/', expected: '/home/ann/Projects/a.zip!/docs' },
    { text: '~/', home: '/', expected: '/' },
    { text: '~/etc', home: '/', expected: '/etc' },
    // Another user's home, a name that merely starts with "~", and places that are not this disk's.
    { text: '~bob/x', home: '/home/ann', expected: '~bob/x' },
    { text: '~notes', home: '/home/ann', expected: '~notes' },
    { text: '/tmp/~/x', home: '/home/ann', expected: '/tmp/~/x' },
    { text: 'qv://dav/~/x', home: '/home/ann', expected: 'qv://dav/~/x' },
    // Before the home folder is known the text goes as typed.
    { text: '~/Projects', home: '', expected: '~/Projects' },
  ];
  for (const { text, home, expected } of cases) {
    test(`${text} with home ${home || '(unknown)'}`, () => expect(expandHome(text, home)).toBe(expected));
  }
});
