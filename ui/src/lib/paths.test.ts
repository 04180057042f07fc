import { describe, expect, test } from 'vitest';
import { baseName, isArchivePath, isDrivesPath, isPhotosPath, isRemotePath, joinPath } from './paths';

describe('path kinds', () => {
  const kinds = (path: string) => ({
    drives: isDrivesPath(path),
    photos: isPhotosPath(path),
    remote: isRemotePath(path),
    archive: isArchivePath(path),
  });
  const none = { drives: false, photos: false, remote: false, archive: false };
  const cases = [
    { path: 'drives://', expected: { ...none, drives: true } },
    { path: 'drives://x', expected: none },
    { path: 'photos://', expected: { ...none, photos: true } },
    { path: 'photos://a.jpg', expected: { ...none, photos: true } },
    { path: 'qv://c1/dir', expected: { ...none, remote: true } },
    { path: 'QV://c1/dir', expected: none },
    { path: 'qv://c1/b.zip!/a', expected: { ...none, remote: true, archive: true } },
    { path: 'D:\\A.ZIP!', expected: { ...none, archive: true } },
    { path: 'D:\\a.zip', expected: none },
    { path: '/home/me/b.Zip!/d', expected: { ...none, archive: true } },
    { path: '/home/me/what!', expected: none },
  ];
  for (const { path, expected } of cases) {
    test(path, () => expect(kinds(path)).toEqual(expected));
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
