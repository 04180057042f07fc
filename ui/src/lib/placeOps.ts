// Which operations each kind of place allows, and what the user is told when one does not:
// one table, read by every component before it calls the native side.
import { platformWords } from './format';
import { kindOf, type PlaceKind } from './paths';

/** Allowed; refused without a word (the action is simply not offered); or refused with a text. */
export type Verdict = 'allowed' | 'quiet' | { refused: string };

export type PlaceOp =
  | 'delete'
  | 'deleteIn'
  | 'trash'
  | 'copyFiles'
  | 'copyFilesIn'
  | 'duplicate'
  | 'duplicateIn'
  | 'rename'
  | 'newFolder'
  | 'edit'
  | 'openWith'
  | 'properties'
  | 'localFiles'
  | 'terminal'
  | 'find'
  | 'sizeFolders'
  | 'autoRefresh'
  | 'openFile'
  | 'browseZip'
  | 'moveFrom'
  | 'transferFrom'
  | 'transferInto';

type Kind = Exclude<PlaceKind, 'refused'>;
type Row = Record<Kind, Verdict>;

const refuse = (text: string): Verdict => ({ refused: text });

const ALL_ALLOWED: Row = { local: 'allowed', archive: 'allowed', drives: 'allowed', photos: 'allowed', remote: 'allowed' };
const ON_THIS_COMPUTER: Row = { local: 'allowed', archive: 'quiet', drives: 'quiet', photos: 'quiet', remote: 'quiet' };
const OPENED_ELSEWHERE = refuse('Opening in another program works on files on this PC');
const DRIVES_BOTH_PANELS = refuse('Open a drive in both panels to copy or move');

const TABLE: Record<PlaceOp, Row> = {
  // Rows named "...In" judge the folder the items are shown in; the others the items themselves.
  delete: { ...ALL_ALLOWED, archive: refuse('Deleting inside archives lands with archive write support') },
  deleteIn: { ...ALL_ALLOWED, drives: refuse("Drives can't be deleted") },
  // Remote services have no Recycle Bin: their deletes are permanent.
  trash: { ...ALL_ALLOWED, remote: 'quiet' },
  copyFiles: (() => {
    const notHere = refuse('Copying to the clipboard works on files on this PC; F5 copies to the other panel');
    return { ...ALL_ALLOWED, archive: notHere, photos: notHere, remote: notHere };
  })(),
  copyFilesIn: { ...ALL_ALLOWED, drives: refuse("Open a drive to copy what's on it") },
  duplicate: { ...ALL_ALLOWED, archive: refuse('Duplicating inside archives lands with archive write support') },
  duplicateIn: { ...ALL_ALLOWED, drives: refuse("Open a drive to work with what's on it") },
  rename: {
    ...ALL_ALLOWED,
    archive: refuse('Renaming inside archives lands with archive write support'),
    drives: refuse('Drives are renamed in their Properties'),
  },
  newFolder: {
    ...ALL_ALLOWED,
    archive: refuse('Creating folders inside archives lands with archive write support'),
    drives: refuse('Open a drive to make a folder on it'),
  },
  edit: {
    ...ALL_ALLOWED,
    archive: refuse('Editing inside archives lands with archive write support'),
    photos: OPENED_ELSEWHERE,
    remote: OPENED_ELSEWHERE,
  },
  // An archive member is copied out first.
  openWith: { ...ALL_ALLOWED, photos: OPENED_ELSEWHERE, remote: OPENED_ELSEWHERE },
  properties: (() => {
    const notReal = refuse('Properties works on real files; copy it out first');
    return { local: 'allowed', archive: notReal, photos: notReal, remote: notReal, drives: 'quiet' };
  })(),
  // The context menu's file commands: real files on this computer only.
  localFiles: ON_THIS_COMPUTER,
  terminal: ON_THIS_COMPUTER,
  find: ON_THIS_COMPUTER,
  sizeFolders: (() => {
    const notHere = refuse(
      `Sizing every folder works on this ${platformWords.computer}'s folders; Space sizes one remote folder`,
    );
    return { ...ALL_ALLOWED, drives: refuse('Open a drive to size its folders'), photos: notHere, remote: notHere };
  })(),
  // Only folders whose changes are cheap to see are read again by themselves.
  autoRefresh: { ...ALL_ALLOWED, archive: 'quiet', photos: 'quiet', remote: 'quiet' },
  // Enter on a file, by the kind of folder that shows it.
  openFile: {
    ...ALL_ALLOWED,
    photos: refuse('F5 copies this to the other panel; F6 copies then deletes it from Google.'),
    remote: refuse('Shift+F3 previews this. F5 copies it to the other panel.'),
  },
  // Enter on a zip file opens it as a folder, except inside another archive.
  browseZip: { ...ALL_ALLOWED, archive: 'quiet' },
  moveFrom: { ...ALL_ALLOWED, archive: refuse('Move out of archives lands with archive write support; F5 copies out') },
  transferFrom: { ...ALL_ALLOWED, drives: DRIVES_BOTH_PANELS },
  transferInto: {
    ...ALL_ALLOWED,
    archive: refuse('Copying into archives lands with archive write support'),
    drives: DRIVES_BOTH_PANELS,
  },
};

// A text no place is read from goes to the native side like a local path, which answers it
// with its own refusal text.
const rowKind = (path: string): Kind => {
  const kind = kindOf(path);
  return kind === 'refused' ? 'local' : kind;
};

/** The first verdict, in the order of the paths, that is not "allowed". */
export function verdictFor(op: PlaceOp, paths: readonly string[]): Verdict {
  for (const path of paths) {
    const verdict = TABLE[op][rowKind(path)];
    if (verdict !== 'allowed') return verdict;
  }
  return 'allowed';
}

export const allows = (op: PlaceOp, ...paths: string[]) => verdictFor(op, paths) === 'allowed';

/** The text that refuses the operation on any of the paths, or null (allowed or refused quietly). */
export function refusalText(op: PlaceOp, paths: readonly string[]): string | null {
  const verdict = verdictFor(op, paths);
  return typeof verdict === 'object' ? verdict.refused : null;
}
