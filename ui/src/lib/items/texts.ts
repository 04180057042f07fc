// The item operations' pure parts: pattern matches, the rename field's selection, the delete
// dialog's texts and the checks made before a command is called.
import type { DeleteFailure, DeleteReport } from '../types';
import { displayName } from '../paths';
import { allows, refusalText } from '../placeOps';

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

export const countText = (n: number) => plural(n, 'item');

/**
 * A whole-name, case-insensitive match: `*` any run, `?` one ASCII letter or digit, every
 * other character itself. Everything else is escaped, so any pattern builds.
 */
export function patternToRegExp(pattern: string): RegExp {
  const body = [...pattern]
    .map((ch) => (ch === '*' ? '.*' : ch === '?' ? '[A-Za-z0-9]' : ch.replace(/[\\^$.*+?()[\]{}|/-]/g, '\\$&')))
    .join('');
  return new RegExp(`^${body}$`, 'is');
}

/** The part of a name the rename field selects: before the last ".", unless that is the first. */
export function renameSelection(name: string): [number, number] {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? [0, dot] : [0, name.length];
}

export const stripOsError = (text: string) => text.replace(/ \(os error \d+\)$/, '');

export interface DeleteRequest {
  paths: string[];
  remote: boolean;
  permanent: boolean;
  busy: boolean;
  report: DeleteReport | null;
  error: string | null;
}

export type DeleteModeAsked = 'trash' | 'permanent' | undefined;

export function deleteRequest(paths: string[], mode: DeleteModeAsked, deleteToTrash: boolean): DeleteRequest {
  // A place without a Recycle Bin is a remote one.
  const remote = !allows('trash', ...paths);
  const permanent = remote || (mode !== undefined ? mode === 'permanent' : !deleteToTrash);
  return { paths, remote, permanent, busy: false, report: null, error: null };
}

export function deleteTitle(request: DeleteRequest): string {
  if (request.report) return "Couldn't delete everything";
  if (request.error !== null) return request.permanent ? "Couldn't delete" : "Couldn't move to Recycle Bin";
  if (request.busy) return request.permanent ? 'Deleting…' : 'Moving to Recycle Bin…';
  return request.permanent ? 'Delete permanently?' : 'Move to Recycle Bin?';
}

export function deleteConfirmBody(request: DeleteRequest): string {
  const count = countText(request.paths.length);
  if (request.remote) {
    return `${count} will be deleted from the server. Remote services have no Recycle Bin, so this cannot be undone.`;
  }
  if (request.permanent) {
    return `${count} will be deleted permanently. This cannot be undone. (Settings has the Recycle Bin option.)`;
  }
  return `${count} will move to the Recycle Bin (recoverable there).`;
}

export const deleteDoneFlash = (request: DeleteRequest) =>
  request.permanent
    ? `Deleted ${countText(request.paths.length)} permanently`
    : `Moved ${countText(request.paths.length)} to Recycle Bin`;

export const REPORT_SHOWN = 6;

export interface ReportView {
  summary: string;
  placeholderNote: string | null;
  rows: { path: string; reason: string }[];
  more: string | null;
}

function displayPath(failure: string, deleted: readonly string[]): string {
  for (const root of deleted) {
    if (failure !== root && !failure.startsWith(`${root}/`) && !failure.startsWith(`${root}\\`)) continue;
    const trimmed = root.replace(/[\\/]+$/, '');
    const cut = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
    return failure.slice(cut + 1);
  }
  return failure;
}

function placeholderNote(report: DeleteReport): string | null {
  if (report.placeholders <= 0) return null;
  const lead =
    report.placeholders === report.failed
      ? report.failed === 1
        ? 'It is a cloud placeholder'
        : 'They are cloud placeholders'
      : `${report.placeholders} of them are cloud placeholders`;
  return `${lead}: their contents aren't on this PC, and Windows won't let an app open them.`;
}

export function reportView(report: DeleteReport, deleted: readonly string[]): ReportView {
  const shown = report.failures.slice(0, REPORT_SHOWN);
  const more = report.failed - Math.min(REPORT_SHOWN, report.failures.length);
  return {
    summary: `${plural(report.failed, 'item')} couldn't be deleted. Everything else was deleted.`,
    placeholderNote: placeholderNote(report),
    rows: shown.map((failure: DeleteFailure) => ({
      path: displayName(displayPath(failure.path, deleted)),
      reason: failure.placeholder ? 'cloud placeholder' : stripOsError(failure.reason),
    })),
    more: more > 0 ? `and ${more} more` : null,
  };
}

/** Why a delete cannot start, or null. `fromKey`: the paths are the panel's selection. */
export function deleteRefusal(paths: readonly string[], fromKey: boolean, panelPath: string): string | null {
  if (paths.length === 0) return 'Nothing selected';
  return refusalText('delete', paths) ?? (fromKey ? refusalText('deleteIn', [panelPath]) : null);
}

export function copyFilesRefusal(paths: readonly string[], panelPath: string): string | null {
  if (paths.length === 0) return 'Nothing selected';
  return refusalText('copyFiles', paths) ?? refusalText('copyFilesIn', [panelPath]);
}

export const copiedFilesText = (paths: readonly string[], base: (path: string) => string) =>
  paths.length === 1 ? `Copied ${base(paths[0])}` : `Copied ${paths.length} items`;

export const copiedPathsText = (paths: readonly string[]) =>
  paths.length === 1 ? `Copied ${paths[0]}` : `Copied ${paths.length} paths`;

export function duplicateRefusal(paths: readonly string[], panelPath: string): string | null {
  if (paths.length === 0) return 'Nothing selected';
  return refusalText('duplicate', paths) ?? refusalText('duplicateIn', [panelPath]);
}

/** Editing and opening with another program need a file on this computer. */
export function openRefusal(path: string, editing = false): string | null {
  return refusalText(editing ? 'edit' : 'openWith', [path]);
}

export function propertiesRefusal(path: string): string | null {
  return refusalText('properties', [path]);
}

/** The folder the find dialog searches: the panel's own when it is a local one, else home. */
export function findRoot(panelPath: string, home: string): string {
  return panelPath !== '' && allows('find', panelPath) ? panelPath : home;
}
