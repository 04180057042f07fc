// The item operations the window starts by key or menu: each checks what the panels show,
// calls its command and tells the outcome in the flash or in its dialog.
import {
  copyFiles,
  copyText,
  deletePermanent,
  deleteRemotePermanent,
  deleteToTrash,
  duplicatePaths,
  makeDir,
  makeDirRemote,
  nativeInfo,
  openInEditor,
  openTerminal,
  openWithDefaultApp,
  openWithDialog,
  renamePath,
} from '../client';
import { baseName, joinPath, kindOf } from '../paths';
import { refusalText, verdictFor } from '../placeOps';
import type { ListEntry, TerminalApp } from '../types';
import {
  copiedFilesText,
  copiedPathsText,
  copyFilesRefusal,
  deleteDoneFlash,
  deleteRefusal,
  deleteRequest,
  duplicateRefusal,
  openRefusal,
  patternToRegExp,
  propertiesRefusal,
  type DeleteModeAsked,
  type DeleteRequest,
} from './texts';

export interface ItemPanel {
  getPath(): string;
  isLoading(): boolean;
  getSelectedPaths(): string[];
  getCursorEntry(): (ListEntry & { path: string }) | null;
  getCursorPath(): string | null;
  refresh(quiet?: boolean): Promise<boolean>;
  focusName(name: string): void;
  selectByPattern(pattern: { test(name: string): boolean }, add: boolean): void;
}

export type ItemDialog = 'delete' | 'rename' | 'newFolder' | 'pattern';

export interface ItemHost {
  active(): ItemPanel | undefined;
  refreshBoth(): void;
  flash(text: string): void;
  showDialog(dialog: ItemDialog, open: boolean): void;
  preferences(): { deleteToTrash: boolean; confirmDelete: boolean; terminalApp: string };
}

const message = (error: unknown) => (error instanceof Error ? error.message : String(error));

export class ItemOps {
  deleting = $state.raw<DeleteRequest | null>(null);
  renaming = $state.raw<{ dir: string; oldName: string } | null>(null);
  patternMode = $state<'+' | '-'>('+');
  newFolderError = $state('');

  constructor(private readonly host: ItemHost) {}

  get deleteBusy(): boolean {
    return this.deleting?.busy ?? false;
  }

  beginDelete(paths?: string[], mode?: DeleteModeAsked): void {
    const panel = this.host.active();
    if (panel?.isLoading()) return this.host.flash('Still reading a directory; try again in a moment');
    const chosen = paths ?? panel?.getSelectedPaths() ?? [];
    const refusal = deleteRefusal(chosen, paths === undefined, panel?.getPath() ?? '');
    if (refusal) return this.host.flash(refusal);
    const prefs = this.host.preferences();
    this.deleting = deleteRequest(chosen, mode, prefs.deleteToTrash);
    this.host.showDialog('delete', true);
    if (!prefs.confirmDelete && !this.deleting.permanent) void this.runDelete();
  }

  async runDelete(): Promise<void> {
    const request = this.deleting;
    if (!request || request.busy || request.report || request.error !== null) return;
    this.deleting = { ...request, busy: true };
    try {
      if (request.remote) await deleteRemotePermanent(request.paths);
      else if (!request.permanent) await deleteToTrash(request.paths);
      else {
        const report = await deletePermanent(request.paths);
        if (report.failed > 0) {
          this.deleting = { ...request, report };
          return;
        }
      }
      this.deleting = null;
      this.host.showDialog('delete', false);
      this.host.flash(deleteDoneFlash(request));
    } catch (error) {
      this.deleting = { ...request, error: message(error) };
    } finally {
      this.host.refreshBoth();
    }
  }

  closeDelete(): void {
    if (this.deleting?.busy) return;
    this.deleting = null;
    this.host.showDialog('delete', false);
  }

  beginRename(): void {
    const panel = this.host.active();
    const entry = panel?.getCursorEntry();
    if (!panel || !entry || entry.name === '') return this.host.flash('Nothing to rename');
    const dir = panel.getPath();
    const refusal = refusalText('rename', [dir]);
    if (refusal) return this.host.flash(refusal);
    this.renaming = { dir, oldName: entry.name };
    this.host.showDialog('rename', true);
  }

  async rename(text: string): Promise<void> {
    const renaming = this.renaming;
    this.renaming = null;
    this.host.showDialog('rename', false);
    const name = text.trim();
    if (!renaming || name === '' || name === renaming.oldName) return;
    try {
      await renamePath(joinPath(renaming.dir, renaming.oldName), name);
      this.host.flash(`Renamed to ${name}`);
    } catch (error) {
      this.host.flash(message(error));
    }
    await this.host.active()?.refresh();
  }

  beginNewFolder(): void {
    const dir = this.host.active()?.getPath() ?? '';
    const refusal = refusalText('newFolder', [dir]);
    if (refusal) return this.host.flash(refusal);
    this.newFolderError = '';
    this.host.showDialog('newFolder', true);
  }

  async createFolder(text: string): Promise<void> {
    this.newFolderError = '';
    const panel = this.host.active();
    const dir = panel?.getPath() ?? '';
    if (!panel || dir === '') return;
    const name = text.trim();
    if (name === '') {
      this.newFolderError = 'Enter a name';
      return;
    }
    try {
      await (kindOf(dir) === 'remote' ? makeDirRemote(dir, name) : makeDir(dir, name));
    } catch (error) {
      this.newFolderError = message(error);
      return;
    }
    this.host.showDialog('newFolder', false);
    this.host.flash(`Created ${name}`);
    await panel.refresh();
    panel.focusName(name);
  }

  async duplicateItems(paths?: string[]): Promise<void> {
    const panel = this.host.active();
    const chosen = paths ?? panel?.getSelectedPaths() ?? [];
    const refusal = duplicateRefusal(chosen, panel?.getPath() ?? '');
    if (refusal) return this.host.flash(refusal);
    try {
      await duplicatePaths(chosen);
      this.host.flash(`Duplicated ${chosen.length} item${chosen.length === 1 ? '' : 's'}`);
    } catch (error) {
      this.host.flash(message(error));
    }
    await panel?.refresh();
  }

  openPattern(select: boolean): void {
    this.patternMode = select ? '+' : '-';
    this.host.showDialog('pattern', true);
  }

  applyPattern(text: string): void {
    this.host.showDialog('pattern', false);
    const pattern = text.trim();
    if (pattern === '') return;
    try {
      this.host.active()?.selectByPattern(patternToRegExp(pattern), this.patternMode === '+');
    } catch (error) {
      this.host.flash(message(error));
    }
  }

  /** Answers the message it flashed, for callers that show it themselves. */
  async copyFilesToClipboard(paths: string[]): Promise<string> {
    const refusal = copyFilesRefusal(paths, this.host.active()?.getPath() ?? '');
    let text = refusal ?? '';
    if (!refusal) {
      try {
        await copyFiles(paths);
        text = copiedFilesText(paths, baseName);
      } catch (error) {
        text = message(error);
      }
    }
    this.host.flash(text);
    return text;
  }

  async copyPathsToClipboard(paths: string[]): Promise<void> {
    if (paths.length === 0) return;
    try {
      await copyText(paths.join('\n'));
      this.host.flash(copiedPathsText(paths));
    } catch (error) {
      this.host.flash(message(error));
    }
  }

  async editCursorFile(): Promise<void> {
    const path = this.host.active()?.getCursorPath();
    if (!path) return;
    const refusal = openRefusal(path, true);
    if (refusal) return this.host.flash(refusal);
    try {
      await openInEditor(path);
    } catch {
      try {
        await openWithDefaultApp(path);
        this.host.flash('Opened with default app (editor preference comes with Settings)');
      } catch (error) {
        this.host.flash(message(error));
      }
    }
  }

  async openWith(path: string): Promise<void> {
    const refusal = openRefusal(path);
    if (refusal) return this.host.flash(refusal);
    await openWithDialog(path).catch((error) => this.host.flash(message(error)));
  }

  async openProperties(path: string | null): Promise<void> {
    if (!path || verdictFor('properties', [path]) === 'quiet') return;
    const refusal = propertiesRefusal(path);
    if (refusal) return this.host.flash(refusal);
    await nativeInfo(path).catch((error) => this.host.flash(message(error)));
  }

  async openTerminalAt(dir: string): Promise<void> {
    await openTerminal(this.host.preferences().terminalApp as TerminalApp, dir).catch((error) =>
      this.host.flash(message(error)),
    );
  }
}
