// Records exchanged with the native side, with the field names it writes.

export interface ListEntry {
  name: string;
  ext: string;
  is_dir: boolean;
  size: number;
  mtime_ms: number;
  hidden: boolean;
}

export interface Listing {
  path: string;
  parent: string | null;
  entries: ListEntry[];
  walk_ms: number;
  free_bytes: number | null;
  total_bytes: number | null;
}

export interface DirSize {
  files: number;
  bytes: number;
}

export interface DeleteFailure {
  path: string;
  reason: string;
  placeholder: boolean;
}

export interface DeleteReport {
  removed: number;
  failed: number;
  placeholders: number;
  failures: DeleteFailure[];
}

export interface AppChoice {
  name: string;
  path: string;
  is_default: boolean;
  version: string | null;
  icon: number[] | null;
}

export interface Query {
  root: string;
  name?: string;
  text?: string;
  regex?: boolean;
  case_sensitive?: boolean;
  hidden?: boolean;
  min_bytes?: number | null;
  max_bytes?: number | null;
  within_days?: number | null;
}

export interface FindHit {
  path: string;
  dir: string;
  name: string;
  is_dir: boolean;
  size: number;
  mtime_ms: number;
}

export interface FindHits {
  id: number;
  hits: FindHit[];
}

export interface FindProgress {
  id: number;
  scanned: number;
  current: string;
}

export interface FindDone {
  id: number;
  scanned: number;
  found: number;
  capped: boolean;
  cancelled: boolean;
  error: string | null;
}

export interface Conflict {
  dest: string;
  name: string;
  is_dir: boolean;
  src_size: number;
  src_mtime_ms: number;
  dest_size: number;
  dest_mtime_ms: number;
}

export interface TransferPlan {
  total_files: number;
  total_bytes: number;
  conflicts: Conflict[];
  remote: boolean;
}

export type TransferOp = 'copy' | 'move';

export type ConflictDecision = 'overwrite' | 'skip' | 'keep_both';

export interface TransferProgress {
  id: number;
  done_files: number;
  done_bytes: number;
  total_files: number;
  total_bytes: number;
  current: string;
}

export interface TransferDone {
  id: number;
  ok: boolean;
  cancelled: boolean;
  error: string | null;
  skipped: number;
}

export type ConnectionKind = 's3' | 'ftp' | 'webdav' | 'sftp' | 'mount';

export interface Connection {
  id: string;
  name: string;
  kind: ConnectionKind;
  endpoint: string;
  bucket: string;
  region: string;
  host: string;
  port: number;
  user: string;
  key_path: string;
  trust_new_host: boolean;
  root: string;
  mount_kind: string;
}

export interface BridgeInfo {
  running: boolean;
  port: number;
  token: string;
  auto_discoverable: boolean;
}

export type ItemState = 'pending' | 'queued' | 'verified' | 'failed' | 'deleted';

/** One rescue item as `rescue_items` answers it, fields in the native record's order. */
export interface Item {
  media_key: string;
  label: string;
  size_text: string;
  size_bytes: number;
  /** When it was taken, ms since 1970; 0 when the library did not say. */
  taken_ms: number;
  taken_has_time: boolean;
  /** null for an item the rescue file kept without a state. */
  state: ItemState | null;
  local_path: string;
  downloaded_bytes: number;
  /** "ok", "truncated", "unknown", "sizemismatch", "unreadable", "download_failed", or empty. */
  verdict: string;
  /** The media check's explanation or the last download error; empty when none. */
  detail: string;
  approved: boolean;
  dest_dir: string;
  delete_after: boolean;
  attempts: number;
  /** Why filing into dest_dir failed; empty when it did not. */
  file_error: string;
  /** The item's number among those taken on the same day. */
  seq: number;
}

export interface RescueSummary {
  revision: number;
  total: number;
  pending: number;
  queued: number;
  verified: number;
  failed: number;
  deleted: number;
  bytes_verified: number;
  bytes_deleted: number;
}

// Its fields are not read by the page.
export type MediaReport = Record<string, unknown>;

export type TerminalApp = 'powershell' | 'cmd' | 'wt' | (string & {});

/** One entry of a native context menu; a separator carries empty fields. */
export interface MenuItemSpec {
  kind: 'item' | 'separator';
  id: string;
  text: string;
  enabled: boolean;
  /** The key reminder shown beside the entry; empty for none. */
  accelerator: string;
}

/** A newer version that the updater found, held by the native side under `rid` until released. */
export interface UpdateAvailable {
  rid: number;
  version: string;
  notes: string;
}

/** One step of an update's download: Started carries the size (0 or null when unknown), Progress a chunk. */
export interface UpdaterProgress {
  rid: number;
  event: 'Started' | 'Progress' | 'Finished';
  content_length: number | null;
  chunk_length: number | null;
}
