// Tiny builders of listings for the page's tests.
import type { ListEntry, Listing } from '../lib/types';

export const file = (name: string, size = 0, extra: Partial<ListEntry> = {}): ListEntry => ({
  name,
  ext: name.includes('.', 1) ? name.slice(name.lastIndexOf('.') + 1).toLowerCase() : '',
  is_dir: false,
  size,
  mtime_ms: 0,
  hidden: name.startsWith('.'),
  ...extra,
});

export const folder = (name: string, extra: Partial<ListEntry> = {}): ListEntry => ({
  name,
  ext: '',
  is_dir: true,
  size: 0,
  mtime_ms: 0,
  hidden: name.startsWith('.'),
  ...extra,
});

export const listing = (path: string, entries: ListEntry[], extra: Partial<Listing> = {}): Listing => ({
  path,
  parent: path === '/' ? null : path.slice(0, path.lastIndexOf('/')) || '/',
  entries,
  walk_ms: 1,
  free_bytes: 400,
  total_bytes: 1000,
  ...extra,
});
