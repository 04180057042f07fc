// A tiny builder of rescue items for the page's tests.
import type { Item } from '../lib/types';

export const rescueItem = (media_key: string, fields: Partial<Item> = {}): Item => ({
  media_key,
  label: '',
  size_text: '',
  size_bytes: 0,
  taken_ms: 0,
  taken_has_time: false,
  state: 'pending',
  local_path: '',
  downloaded_bytes: 0,
  verdict: '',
  detail: '',
  approved: false,
  dest_dir: '',
  delete_after: false,
  attempts: 0,
  file_error: '',
  seq: 0,
  ...fields,
});
