// Path kinds as the page tells them apart, and building child paths.
// Local paths here use "/" only, and a backslash is an ordinary name character;
// a text that is written as a Windows path keeps the Windows separator rules, so
// the page reads either kind of native side correctly.

export const DRIVES_PATH = 'drives://';
export const PHOTOS_PATH = 'photos://';
export const REMOTE_PREFIX = 'qv://';

export const isDrivesPath = (path: string) => path === DRIVES_PATH;
export const isPhotosPath = (path: string) => path.startsWith(PHOTOS_PATH);
export const isRemotePath = (path: string) => path.startsWith(REMOTE_PREFIX);
export const isArchivePath = (path: string) => path.toLowerCase().includes('.zip!');

const WINDOWS_DRIVE = /^[A-Za-z]:/;

/** A drive-letter path ("C:\...", "C:") or a share ("\\host\share"). */
export function isWindowsPath(path: string): boolean {
  return WINDOWS_DRIVE.test(path) || path.startsWith('\\\\');
}

function separatorFor(dir: string): string {
  if (dir.includes('!')) return '/';
  if (isWindowsPath(dir) && dir.includes('\\')) return '\\';
  return '/';
}

export function joinPath(dir: string, name: string): string {
  // Rows of the drive list name their own root: a drive ("C:") or a mount point.
  if (isDrivesPath(dir)) return WINDOWS_DRIVE.test(name) ? `${name.slice(0, 2)}\\` : name;
  const separator = separatorFor(dir);
  return dir.endsWith(separator) ? dir + name : dir + separator + name;
}

export function baseName(path: string): string {
  const separators = isWindowsPath(path) ? /[\\/]+$/ : /\/+$/;
  const trimmed = path.replace(separators, '');
  const last = isWindowsPath(path)
    ? Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'))
    : trimmed.lastIndexOf('/');
  const name = trimmed.slice(last + 1);
  return name === '' ? path : name;
}
