// What a path text names, read once and the same way the native side reads it, with the join,
// parent and name rules of each kind of place; and how file names are shown.

export const DRIVES_PATH = 'drives://';
export const PHOTOS_PATH = 'photos://';
export const REMOTE_PREFIX = 'qv://';

export type Place =
  | { kind: 'local'; path: string }
  | { kind: 'archive'; zip: string; inner: string }
  | { kind: 'drives' }
  | { kind: 'photos' }
  | { kind: 'remote'; connection: string; inner: string }
  | { kind: 'refused'; text: string };

export type PlaceKind = Place['kind'];

const notFound = (path: string) => `${path}: No such file or directory (os error 2)`;

// What every path on this computer must be before it reaches the system.
function localRefusal(path: string, file: string): Place | null {
  if (path.includes('\0')) return { kind: 'refused', text: `${path}: Invalid argument (os error 22)` };
  // Relative and empty texts would resolve against the program's working folder.
  if (!file.startsWith('/')) return { kind: 'refused', text: notFound(path) };
  return null;
}

// The archive is named by the text before the FIRST "!", and only when that text ends in ".zip";
// inside it "\" separates names like "/", and separators at either end mean nothing.
function archivePlace(path: string): Place | null {
  const bang = path.indexOf('!');
  if (bang < 0) return null;
  const zip = path.slice(0, bang);
  if (!zip.toLowerCase().endsWith('.zip')) return null;
  const refusal = localRefusal(path, zip);
  if (refusal) return refusal;
  const inner = path
    .slice(bang + 1)
    .replaceAll('\\', '/')
    .replace(/^\/+|\/+$/g, '');
  return { kind: 'archive', zip, inner };
}

function remotePlace(path: string): Place {
  const rest = path.slice(REMOTE_PREFIX.length);
  const slash = rest.indexOf('/');
  if (slash < 0) return { kind: 'remote', connection: rest, inner: '' };
  const inner = rest.slice(slash + 1);
  // A ".." piece could climb above the connection's top on a server that resolves it.
  if (inner.split('/').includes('..')) return { kind: 'refused', text: 'Malformed remote path' };
  return { kind: 'remote', connection: rest.slice(0, slash), inner };
}

/** Whether an inner path names the connection's top: every piece empty or ".". */
const namesConnectionTop = (inner: string) => inner.split('/').every((piece) => piece === '' || piece === '.');

export function placeOf(path: string): Place {
  if (path.startsWith(PHOTOS_PATH)) return { kind: 'photos' };
  if (path.startsWith(REMOTE_PREFIX)) return remotePlace(path);
  if (path === DRIVES_PATH) return { kind: 'drives' };
  const archive = archivePlace(path);
  if (archive) return archive;
  return localRefusal(path, path) ?? { kind: 'local', path };
}

export const kindOf = (path: string): PlaceKind => placeOf(path).kind;

/** The folder a zip file shows when it is opened as one. */
export const zipRoot = (zip: string) => `${zip}!`;

const trimEnd = (text: string) => text.replace(/\/+$/, '');
const lastName = (text: string) => text.slice(text.lastIndexOf('/') + 1);

// A local path's folder and last name; a trailing "/" or "/." names the same folder, and the
// root (or "..", whose name is not its own) has no name.
function splitLocal(path: string): { folder: string; name: string } {
  let rest = path;
  while (rest.length > 1 && (rest.endsWith('/') || rest.endsWith('/.'))) rest = rest.slice(0, rest.endsWith('/') ? -1 : -2);
  if (rest === '/' || rest === '') return { folder: '', name: '' };
  const cut = rest.lastIndexOf('/');
  const folder = cut === 0 ? '/' : rest.slice(0, cut);
  const name = rest.slice(cut + 1);
  return { folder, name: name === '..' ? '' : name };
}

function localParent(path: string): string {
  const { folder, name } = splitLocal(path);
  return name === '' ? DRIVES_PATH : folder;
}

/** The folder that holds a place, or null at the top of a place that has none above it. */
export function parentOf(path: string): string | null {
  const place = placeOf(path);
  switch (place.kind) {
    case 'local':
      return localParent(place.path);
    case 'archive': {
      if (place.inner === '') return splitLocal(place.zip).folder;
      const cut = place.inner.lastIndexOf('/');
      return cut < 0 ? `${place.zip}!` : `${place.zip}!/${place.inner.slice(0, cut)}`;
    }
    case 'remote': {
      if (namesConnectionTop(place.inner)) return null;
      const trimmed = trimEnd(place.inner);
      const cut = trimmed.lastIndexOf('/');
      const above = cut <= 0 ? '' : `${trimmed.slice(0, cut)}/`;
      return `${REMOTE_PREFIX}${place.connection}/${above}`;
    }
    case 'drives':
    case 'photos':
    case 'refused':
      return null;
  }
}

/** The last name of a place; empty for the top of a place. */
export function nameOf(path: string): string {
  const place = placeOf(path);
  switch (place.kind) {
    case 'local':
      return splitLocal(place.path).name;
    case 'archive':
      return place.inner === '' ? splitLocal(place.zip).name : lastName(place.inner);
    case 'remote':
      return lastName(trimEnd(place.inner));
    case 'drives':
    case 'photos':
    case 'refused':
      return '';
  }
}

// Texts no place is read from (a Windows path from a native side built there) keep the
// separator rules of the text itself, so the page still shows them sensibly.
const WINDOWS_DRIVE = /^[A-Za-z]:/;

/** A drive-letter path ("C:\...", "C:") or a share ("\\host\share"). */
export function isWindowsPath(path: string): boolean {
  return WINDOWS_DRIVE.test(path) || path.startsWith('\\\\');
}

function joinText(dir: string, name: string): string {
  const separator = !dir.includes('!') && isWindowsPath(dir) && dir.includes('\\') ? '\\' : '/';
  return dir.endsWith(separator) ? dir + name : dir + separator + name;
}

function baseText(path: string): string {
  const windows = isWindowsPath(path);
  const trimmed = path.replace(windows ? /[\\/]+$/ : /\/+$/, '');
  const cut = windows ? Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\')) : trimmed.lastIndexOf('/');
  const name = trimmed.slice(cut + 1);
  return name === '' ? path : name;
}

const slashJoin = (dir: string, name: string) => (dir.endsWith('/') ? dir + name : `${dir}/${name}`);

/** The path of `name` inside the folder `dir`; the name's text is kept exactly as given. */
export function joinPath(dir: string, name: string): string {
  const place = placeOf(dir);
  switch (place.kind) {
    // Rows of the drive list name their own root: a drive ("C:") or a mount point.
    case 'drives':
      return WINDOWS_DRIVE.test(name) ? `${name.slice(0, 2)}\\` : name;
    case 'archive':
      return `${place.zip}!/${place.inner === '' ? '' : `${place.inner}/`}${name}`;
    case 'local':
    case 'remote':
    case 'photos':
      return slashJoin(dir, name);
    case 'refused':
      return joinText(dir, name);
  }
}

/** The name to show for a path in a sentence: its last name, or the whole text at a top. */
export function baseName(path: string): string {
  const place = placeOf(path);
  switch (place.kind) {
    case 'photos':
      return path.length > PHOTOS_PATH.length ? path.slice(PHOTOS_PATH.length) : path;
    case 'refused':
      return baseText(path);
    case 'local':
    case 'archive':
    case 'remote':
    case 'drives':
      return nameOf(path) || path;
  }
}

// A name whose bytes are not UTF-8 arrives with each such byte as one character of this
// range, so that the path sent back names exactly the same file. It is kept as it came and
// only drawn as the replacement character.
const ESCAPED_BYTE = /[\uF780-\uF7FF]/g;

/** A name or path as it is shown: every byte that was not UTF-8 as U+FFFD. */
export const displayName = (text: string) => text.replace(ESCAPED_BYTE, '\uFFFD');

/**
 * A typed path with a leading "~" read as the home folder, as a shell reads it: "~" alone or
 * followed by "/". Other texts ("~user", remote and photos paths) are left as typed.
 */
export function expandHome(text: string, home: string): string {
  if (home === '' || !(text === '~' || text.startsWith('~/'))) return text;
  const top = home.replace(/\/+$/, '');
  return text === '~' ? home : `${top}${text.slice(1)}`;
}
