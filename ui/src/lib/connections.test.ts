import { describe, expect, test } from 'vitest';
import { blankConnection, s3Presets } from './connections';
import type { ConnectionKind } from './types';

describe('blankConnection', () => {
  const empty = {
    id: '', name: '', endpoint: '', bucket: '', region: '', host: '',
    user: '', key_path: '', trust_new_host: false, root: '',
  };
  const cases: { kind: ConnectionKind; port: number; mount_kind: string }[] = [
    { kind: 'sftp', port: 22, mount_kind: '' },
    { kind: 'ftp', port: 21, mount_kind: '' },
    { kind: 's3', port: 0, mount_kind: '' },
    { kind: 'webdav', port: 0, mount_kind: '' },
    { kind: 'mount', port: 0, mount_kind: 'smb' },
  ];
  for (const { kind, port, mount_kind } of cases) {
    test(kind, () => {
      const connection = blankConnection(kind);
      expect(connection).toEqual({ ...empty, kind, port, mount_kind });
      // The native side refuses a record that lacks any of its fields.
      expect(Object.keys(connection)).toEqual([
        'id', 'name', 'kind', 'endpoint', 'bucket', 'region', 'host', 'port',
        'user', 'key_path', 'trust_new_host', 'root', 'mount_kind',
      ]);
    });
  }
});

test('the S3 presets in their order, with the hints the editor shows', () => {
  expect(s3Presets.map(({ name, region, hint }) => ({ name, region, hint }))).toEqual([
    { name: 'AWS S3', region: 'us-east-1', hint: 'Leave endpoint blank for AWS.' },
    { name: 'Cloudflare R2', region: 'auto', hint: 'Replace <account-id> with yours.' },
    { name: 'Backblaze B2', region: 'us-west-004', hint: 'Match the region shown in your B2 bucket.' },
    { name: 'DigitalOcean Spaces', region: 'nyc3', hint: 'Swap nyc3 for your datacenter.' },
    { name: 'Wasabi', region: 'us-east-1', hint: 'Region-specific endpoints also work.' },
    { name: 'MinIO', region: 'us-east-1', hint: 'Point at your MinIO host and port.' },
  ]);
  expect(s3Presets[0].endpoint).toBe('');
  expect(s3Presets[1].endpoint.startsWith('https://<account-id>.')).toBe(true);
  expect(s3Presets[5].endpoint.startsWith('http://')).toBe(true);
});
