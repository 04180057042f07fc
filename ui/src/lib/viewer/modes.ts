// The viewer's six modes and how the first one is chosen: by extension, else by the first bytes.
import { kindOf } from '../paths';

export type ViewerMode = 1 | 2 | 3 | 4 | 5 | 6;

export const MODE_TEXT: ViewerMode = 1;
export const MODE_HEX: ViewerMode = 2;
export const MODE_IMAGE: ViewerMode = 3;
export const MODE_MEDIA: ViewerMode = 4;
export const MODE_HTML: ViewerMode = 5;
export const MODE_PDF: ViewerMode = 6;

export const MODES: readonly { mode: ViewerMode; name: string }[] = [
  { mode: 1, name: 'Text' },
  { mode: 2, name: 'Hex' },
  { mode: 3, name: 'Image' },
  { mode: 4, name: 'Media' },
  { mode: 5, name: 'HTML' },
  { mode: 6, name: 'PDF' },
];

/** Bytes read for text and hex, always from the start of the file. */
export const READ_LENGTH = 1_048_576;
/** Bytes looked at for a 0 when the extension decides nothing. */
export const CONTENT_TEST_LENGTH = 8_192;

const IMAGE = new Set(['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'svg', 'heic', 'heif', 'ico', 'tif', 'tiff', 'avif']);
const VIDEO = new Set(['mp4', 'mov', 'm4v', 'webm']);
const AUDIO = new Set(['mp3', 'm4a', 'aac', 'wav', 'flac', 'ogg', 'aiff']);
const HTML = new Set(['html', 'htm']);
const PDF = new Set(['pdf']);
// "svg" is here too, but the image set is asked first.
const TEXT = new Set([
  'txt', 'md', 'markdown', 'json', 'js', 'ts', 'jsx', 'tsx', 'rs', 'toml', 'yaml', 'yml', 'xml', 'css', 'scss',
  'svelte', 'vue', 'csv', 'tsv', 'log', 'sh', 'zsh', 'bash', 'py', 'rb', 'go', 'java', 'kt', 'swift', 'c', 'h',
  'cpp', 'hpp', 'cs', 'php', 'sql', 'ini', 'conf', 'env', 'plist', 'gitignore', 'lock', 'svg',
]);

// Order of precedence: the first set that holds the extension decides.
const BY_EXTENSION: readonly [ReadonlySet<string>, ViewerMode][] = [
  [IMAGE, MODE_IMAGE],
  [VIDEO, MODE_MEDIA],
  [AUDIO, MODE_MEDIA],
  [HTML, MODE_HTML],
  [PDF, MODE_PDF],
  [TEXT, MODE_TEXT],
];

export const isAudioExtension = (ext: string) => AUDIO.has(ext);

/** The mode the extension gives, or null when the first bytes must decide. A remote file's name decides nothing. */
export function modeFromExtension(path: string, ext: string): ViewerMode | null {
  if (kindOf(path) === 'remote') return null;
  for (const [set, mode] of BY_EXTENSION) {
    if (set.has(ext)) return mode;
  }
  return null;
}

/** Hex when the first 8,192 bytes hold a 0, else Text (an empty or failed read gives Text). */
export function modeFromContent(bytes: Uint8Array): ViewerMode {
  return bytes.subarray(0, CONTENT_TEST_LENGTH).includes(0) ? MODE_HEX : MODE_TEXT;
}

/** Image, media, HTML and PDF load the file from a local copy, which a remote file does not have. */
export const needsLocalCopy = (mode: ViewerMode) => mode >= MODE_IMAGE;

/** A key's text as a mode: "1" to "6", else null. */
export function modeOfKey(key: string): ViewerMode | null {
  return /^[1-6]$/.test(key) ? (Number(key) as ViewerMode) : null;
}
