import { describe, expect, test } from 'vitest';
import { blankConnection } from '../connections';
import type { Connection } from '../types';
import {
  applyPreset,
  digitRow,
  mountHint,
  portFromField,
  samePointerSpot,
  secretLabel,
  secretPlaceholder,
  secretToSend,
} from './form';

const record = (patch: Partial<Connection>): Connection => ({ ...blankConnection(patch.kind ?? 'webdav'), ...patch });

describe('secretLabel', () => {
  test.each([
    { name: 'S3 asks for the secret access key', record: record({ kind: 's3' }), expected: 'Secret access key' },
    { name: 'SFTP without a key asks for a password', record: record({ kind: 'sftp' }), expected: 'Password' },
    { name: 'SFTP with a key asks for its passphrase', record: record({ kind: 'sftp', key_path: '~/.ssh/id' }), expected: 'Key passphrase (optional)' },
    { name: 'a key path on FTP changes nothing', record: record({ kind: 'ftp', key_path: 'x' }), expected: 'Password' },
    { name: 'a volume asks for a password', record: record({ kind: 'mount' }), expected: 'Password' },
    { name: 'WebDAV asks for a password', record: record({ kind: 'webdav' }), expected: 'Password' },
  ])('$name', ({ record, expected }) => expect(secretLabel(record)).toBe(expected));
});

test('the secret placeholder tells a stored secret only', () => {
  expect(secretPlaceholder(true)).toBe('saved in the system keyring');
  expect(secretPlaceholder(false)).toBe('');
});

test('an empty secret field sends no secret, so the stored one stays', () => {
  expect(secretToSend('')).toBeNull();
  expect(secretToSend(' pw ')).toBe(' pw ');
});

test.each([
  { name: 'a typed port', value: 2222, expected: 2222 },
  { name: 'an emptied field', value: null, expected: 0 },
  { name: 'an emptied field read as text', value: '', expected: 0 },
  { name: 'nothing at all', value: undefined, expected: 0 },
])('port from $name', ({ value, expected }) => expect(portFromField(value)).toBe(expected));

describe('applyPreset', () => {
  test('AWS empties the endpoint, sets the region, names an unnamed record and gives the hint', () => {
    const result = applyPreset(record({ kind: 's3', endpoint: 'http://old', region: 'x' }), 'AWS S3');
    expect(result?.record).toMatchObject({ endpoint: '', region: 'us-east-1', name: 'AWS S3' });
    expect(result?.hint).toBe('Leave endpoint blank for AWS.');
  });

  test('a typed name is kept', () => {
    const result = applyPreset(record({ kind: 's3', name: 'Backups' }), 'Wasabi');
    expect(result?.record).toMatchObject({ name: 'Backups', endpoint: 'https://s3.wasabisys.com', region: 'us-east-1' });
  });

  test('the name follows the presets while a preset gave it, and stops once one is typed', () => {
    const cases = [
      { name: '', given: '', expected: 'MinIO' },
      { name: 'AWS S3', given: 'AWS S3', expected: 'MinIO' },
      { name: 'AWS S3', given: '', expected: 'AWS S3' },
      { name: 'My bucket', given: 'AWS S3', expected: 'My bucket' },
    ];
    const names = cases.map(({ name, given }) => applyPreset(record({ kind: 's3', name }), 'MinIO', given)?.record.name);
    expect(names).toEqual(cases.map(({ expected }) => expected));
  });

  test.each(['Choose...', '', 'Nope'])('"%s" names no preset and changes nothing', (choice) => {
    expect(applyPreset(record({ kind: 's3' }), choice)).toBeNull();
  });
});

test('the protocol hints', () => {
  expect(mountHint('smb')).toBe('Windows and NAS shares. The usual choice.');
  expect(mountHint('nfs')).toBe('Needs Client for NFS, from Windows Features. No password to store.');
});

describe('digitRow', () => {
  const key = (k: string, patch: Partial<Parameters<typeof digitRow>[0]> = {}) => ({
    key: k,
    ctrlKey: false,
    altKey: false,
    metaKey: false,
    target: document.body,
    ...patch,
  });
  test.each([
    { name: '3 of three picks the third', event: key('3'), count: 3, expected: 2 },
    { name: '4 of three does nothing', event: key('4'), count: 3, expected: null },
    { name: '0 is no row', event: key('0'), count: 12, expected: null },
    { name: 'Ctrl+1 is not for the list', event: key('1', { ctrlKey: true }), count: 3, expected: null },
    { name: 'Alt+1 is not for the list', event: key('1', { altKey: true }), count: 3, expected: null },
    { name: 'the system key with 1 is not', event: key('1', { metaKey: true }), count: 3, expected: null },
    { name: 'typing into a field is not', event: key('1', { target: document.createElement('input') }), count: 3, expected: null },
    { name: 'a choice is not', event: key('1', { target: document.createElement('select') }), count: 3, expected: null },
    { name: 'a letter is not', event: key('a'), count: 3, expected: null },
  ])('$name', ({ event, count, expected }) => expect(digitRow(event, count)).toBe(expected));
});

test('a delete click counts as the same press only where the last delete was', () => {
  const at = { x: 100, y: 40 };
  expect([samePointerSpot(null, 100, 40), samePointerSpot(at, 100, 40), samePointerSpot(at, 102, 43), samePointerSpot(at, 100, 60)]).toEqual([
    false,
    true,
    true,
    false,
  ]);
});
