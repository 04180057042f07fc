// The editor's form rules, kept apart from the dialog so each can be checked on its own.
import { s3Presets } from '../connections';
import type { Connection, ConnectionKind } from '../types';

export interface KindButton {
  kind: ConnectionKind;
  label: string;
}

export const kindButtons: readonly KindButton[] = [
  { kind: 's3', label: 'S3 / compatible' },
  { kind: 'sftp', label: 'SFTP' },
  { kind: 'ftp', label: 'FTP' },
  { kind: 'webdav', label: 'WebDAV' },
  { kind: 'mount', label: 'Volume (SMB/NFS)' },
];

export interface MountProtocol {
  id: string;
  label: string;
  hint: string;
}

export const mountProtocols: readonly MountProtocol[] = [
  { id: 'smb', label: 'SMB', hint: 'Windows and NAS shares. The usual choice.' },
  { id: 'nfs', label: 'NFS', hint: 'Needs Client for NFS, from Windows Features. No password to store.' },
];

export const mountHint = (mountKind: string): string =>
  mountProtocols.find((protocol) => protocol.id === mountKind)?.hint ?? '';

export function secretLabel(record: Connection): string {
  if (record.kind === 's3') return 'Secret access key';
  if (record.kind === 'sftp' && record.key_path !== '') return 'Key passphrase (optional)';
  return 'Password';
}

// NOTE: this build keeps secrets in the desktop's keyring (Secret Service), so that is what the
// texts name, wherever they tell a person where their data goes.
export const secretPlaceholder = (hasSecret: boolean): string => (hasSecret ? 'saved in the system keyring' : '');

export const SECRETS_NOTE = 'Secrets go to the system keyring, never the config file.';

/** An empty secret field keeps the stored secret, so it is never sent as an empty text. */
export const secretToSend = (typed: string): string | null => (typed === '' ? null : typed);

/** The port a number field holds; an emptied field means the protocol's default, sent as 0. */
export function portFromField(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

export interface PresetResult {
  record: Connection;
  hint: string;
}

/**
 * The record with a provider's endpoint and region, or null when the choice names no preset. The
 * name follows the preset while it is empty or still the one an earlier preset gave (`presetName`),
 * so arrowing through the presets never leaves the first one's name on another provider.
 */
export function applyPreset(record: Connection, choice: string, presetName = ''): PresetResult | null {
  const preset = s3Presets.find((entry) => entry.name === choice);
  if (!preset) return null;
  const follows = record.name === '' || (presetName !== '' && record.name === presetName);
  return {
    record: {
      ...record,
      endpoint: preset.endpoint,
      region: preset.region,
      name: follows ? preset.name : record.name,
    },
    hint: preset.hint,
  };
}

/** Whether a later delete click at (x, y) is the same press as a delete at `from`: the pointer has
 *  not moved, so the row under it is a different one than the person aimed at. */
export function samePointerSpot(from: { x: number; y: number } | null, x: number, y: number): boolean {
  return from !== null && Math.abs(from.x - x) <= 3 && Math.abs(from.y - y) <= 3;
}

export const remoteAddress = (id: string): string => `qv://${id}/`;

export interface DigitKey {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  target: EventTarget | null;
}

const isTextTarget = (target: EventTarget | null) =>
  target instanceof HTMLElement &&
  (target.tagName === 'INPUT' || target.tagName === 'SELECT' || target.tagName === 'TEXTAREA' || target.isContentEditable);

/** The row a digit key picks (0 is the first), or null when the key is not for the list. */
export function digitRow(event: DigitKey, count: number): number | null {
  if (event.ctrlKey || event.altKey || event.metaKey || isTextTarget(event.target)) return null;
  if (!/^[1-9]$/.test(event.key)) return null;
  const row = Number(event.key) - 1;
  return row < count ? row : null;
}

/** The commands the editor calls; the page client serves them. */
export interface ConnectionsApi {
  listConnections: () => Promise<Connection[]>;
  connectionHasSecret: (id: string) => Promise<boolean>;
  saveConnection: (connection: Connection, secret: string | null) => Promise<string>;
  testConnection: (id: string) => Promise<string>;
  deleteConnection: (id: string) => Promise<unknown>;
  reorderConnections: (ids: string[]) => Promise<unknown>;
  openMount: (id: string) => Promise<string>;
}
