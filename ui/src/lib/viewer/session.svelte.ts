// One opening of the viewer: the read, the local copy and its address, the mode, zoom and copy message.
// Every answer that arrives after the viewer closed is dropped.
import { kindOf } from '../paths';
import { HEX_LIMIT, hexDump } from './hexdump';
import {
  MODE_HEX,
  MODE_HTML,
  MODE_IMAGE,
  MODE_MEDIA,
  MODE_PDF,
  MODE_TEXT,
  READ_LENGTH,
  isAudioExtension,
  modeFromContent,
  modeFromExtension,
  needsLocalCopy,
  type ViewerMode,
} from './modes';
import { decodeText, truncationNotice } from './text';
import { zoomIn, zoomOut } from './zoom';

/** The file to show, as the main window hands it over from the active panel's cursor entry. */
export interface ViewerFile {
  path: string;
  name: string;
  size: number;
  /** Lower case, without the dot. */
  ext: string;
}

/** The native calls the viewer makes; each rejects with the native message text. */
export interface ViewerBackend {
  readSlice(path: string, offset: number, len: number): Promise<Uint8Array>;
  tempExtract(path: string): Promise<string>;
  /** Stops the copy of `path` that `tempExtract` is making. */
  cancelTempExtract?(path: string): Promise<unknown>;
  /** The address the web view loads a local file from; also allows the program to serve that file. */
  assetAddress(path: string): Promise<string>;
  /** The same for audio and video, whose player reads only the program's loopback address. */
  mediaAddress(path: string): Promise<string>;
}

/** What the body shows. */
export type ViewerBody = 'needsLocalCopy' | 'text' | 'hex' | 'image' | 'audio' | 'video' | 'html' | 'pdf';

export const COPY_MESSAGE_MS = 2_000;

export const NEEDS_LOCAL_COPY =
  'Image, media, HTML, and PDF previews need a local copy. Press 1 for text or 2 for hex, which read the remote file directly.';

const EMPTY = new Uint8Array(0);

const messageOf = (reason: unknown) => (reason instanceof Error ? reason.message : String(reason));

export class ViewerSession {
  readonly file: ViewerFile;
  readonly remote: boolean;

  mode = $state<ViewerMode>(MODE_TEXT);
  /** Null while the read is under way; empty after a failed read. */
  buffer = $state.raw<Uint8Array | null>(null);
  error = $state('');
  /** The local file the address is made from; empty for a remote file and until a member is copied out. */
  localSource = $state('');
  address = $state('');
  /** Where audio and video play from; asked for once the media mode shows a local file. */
  mediaAddress = $state('');
  zoom = $state(1);
  copyMessage = $state('');

  readonly readEnded = $derived(this.buffer !== null);
  readonly text = $derived(this.buffer ? decodeText(this.buffer) : '');
  readonly hex = $derived(this.buffer ? hexDump(this.buffer, HEX_LIMIT) : '');

  private closed = false;
  private extracting = false;
  private modeChosenByUser = false;
  private mediaAsked = false;
  private copyTimer: ReturnType<typeof setTimeout> | undefined;
  private copySequence = 0;

  private readonly backend: ViewerBackend;

  constructor(file: ViewerFile, backend: ViewerBackend) {
    this.file = { ...file };
    this.backend = backend;
    this.remote = kindOf(file.path) === 'remote';
  }

  /** Starts the read and, at the same time, the local copy; neither waits for the other. */
  start(): void {
    const fromExtension = modeFromExtension(this.file.path, this.file.ext);
    if (fromExtension !== null) this.mode = fromExtension;
    void this.read(fromExtension === null);
    void this.findLocalSource();
  }

  /** Afterwards nothing that arrives changes what is shown. */
  close(): void {
    this.closed = true;
    clearTimeout(this.copyTimer);
    if (this.extracting) void this.backend.cancelTempExtract?.(this.file.path).catch(() => {});
  }

  /** The truncation notice, or null. */
  get notice(): string | null {
    return truncationNotice(this.mode, this.file.size, this.readEnded);
  }

  /** The error notice shows in Text and Hex only. */
  get showError(): boolean {
    return this.error !== '' && (this.mode === MODE_TEXT || this.mode === MODE_HEX);
  }

  get body(): ViewerBody {
    const mode = this.mode;
    if (this.remote && needsLocalCopy(mode)) return 'needsLocalCopy';
    switch (mode) {
      case MODE_TEXT:
        return 'text';
      case MODE_HEX:
        return 'hex';
      case MODE_IMAGE:
        return 'image';
      case MODE_MEDIA:
        return isAudioExtension(this.file.ext) ? 'audio' : 'video';
      case MODE_HTML:
        return 'html';
      case MODE_PDF:
      default:
        return 'pdf';
    }
  }

  get isClosed(): boolean {
    return this.closed;
  }

  setMode(mode: ViewerMode): void {
    this.modeChosenByUser = true;
    this.mode = mode;
    this.askMediaAddress();
  }

  zoomIn(): void {
    this.zoom = zoomIn(this.zoom);
  }

  zoomOut(): void {
    this.zoom = zoomOut(this.zoom);
  }

  resetZoom(): void {
    this.zoom = 1;
  }

  /** Asks the main window to put the file on the clipboard and shows its answer for two seconds. */
  async copy(oncopy: () => Promise<string> | string): Promise<void> {
    const sequence = ++this.copySequence;
    let answer: string;
    try {
      answer = await oncopy();
    } catch (reason) {
      answer = messageOf(reason);
    }
    // A later copy's answer is the one to show.
    if (this.closed || sequence !== this.copySequence) return;
    this.copyMessage = answer;
    clearTimeout(this.copyTimer);
    this.copyTimer = setTimeout(() => {
      this.copyMessage = '';
    }, COPY_MESSAGE_MS);
  }

  private async read(modeFromBytes: boolean): Promise<void> {
    let bytes: Uint8Array;
    try {
      const answer = await this.backend.readSlice(this.file.path, 0, READ_LENGTH);
      bytes = answer instanceof Uint8Array ? answer : EMPTY;
    } catch (reason) {
      if (this.closed) return;
      this.error = messageOf(reason);
      bytes = EMPTY;
    }
    if (this.closed) return;
    this.buffer = bytes;
    // A mode the user picked while the read ran is kept.
    if (modeFromBytes && !this.modeChosenByUser) this.mode = modeFromContent(bytes);
  }

  private askMediaAddress(): void {
    if (this.mode !== MODE_MEDIA || this.localSource === '' || this.mediaAsked || this.closed) return;
    this.mediaAsked = true;
    this.backend.mediaAddress(this.localSource).then(
      (address) => {
        if (!this.closed) this.mediaAddress = address;
      },
      (reason) => {
        if (!this.closed) this.error = messageOf(reason);
      },
    );
  }

  private async findLocalSource(): Promise<void> {
    if (this.remote) return;
    try {
      let local = this.file.path;
      if (kindOf(local) === 'archive') {
        this.extracting = true;
        try {
          local = await this.backend.tempExtract(local);
        } finally {
          this.extracting = false;
        }
        if (this.closed) return;
      }
      this.localSource = local;
      this.askMediaAddress();
      const address = await this.backend.assetAddress(local);
      if (this.closed) return;
      this.address = address;
    } catch (reason) {
      if (this.closed) return;
      this.error = messageOf(reason);
    }
  }
}
