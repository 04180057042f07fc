// A new connection's starting values, and the S3 providers the editor offers to fill in.
import type { Connection, ConnectionKind } from './types';

export function blankConnection(kind: ConnectionKind): Connection {
  return {
    id: '',
    name: '',
    kind,
    endpoint: '',
    bucket: '',
    region: '',
    host: '',
    port: kind === 'sftp' ? 22 : kind === 'ftp' ? 21 : 0,
    user: '',
    key_path: '',
    trust_new_host: false,
    root: '',
    mount_kind: kind === 'mount' ? 'smb' : '',
  };
}

export interface S3Preset {
  name: string;
  endpoint: string;
  region: string;
  hint: string;
}

export const s3Presets: readonly S3Preset[] = [
  { name: 'AWS S3', endpoint: '', region: 'us-east-1', hint: 'Leave endpoint blank for AWS.' },
  {
    name: 'Cloudflare R2',
    endpoint: 'https://<account-id>.r2.cloudflarestorage.com',
    region: 'auto',
    hint: 'Replace <account-id> with yours.',
  },
  {
    name: 'Backblaze B2',
    endpoint: 'https://s3.us-west-004.backblazeb2.com',
    region: 'us-west-004',
    hint: 'Match the region shown in your B2 bucket.',
  },
  {
    name: 'DigitalOcean Spaces',
    endpoint: 'https://nyc3.digitaloceanspaces.com',
    region: 'nyc3',
    hint: 'Swap nyc3 for your datacenter.',
  },
  {
    name: 'Wasabi',
    endpoint: 'https://s3.wasabisys.com',
    region: 'us-east-1',
    hint: 'Region-specific endpoints also work.',
  },
  {
    name: 'MinIO',
    endpoint: 'http://localhost:9000',
    region: 'us-east-1',
    hint: 'Point at your MinIO host and port.',
  },
];
