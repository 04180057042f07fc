import { describe, expect, test } from 'vitest';
import { refusalText, verdictFor, type PlaceOp, type Verdict } from './placeOps';

// One path of each kind, picked where the old page and the native side read paths differently:
// a remote path and a local folder that both hold ".zip!" are not archives.
const at = {
  local: '/home/a!/b.zip!/c',
  archive: '/home/B.ZIP!/d/e.txt',
  drives: 'drives://',
  photos: 'photos://p.jpg',
  remote: 'qv://c1/a.zip!/x',
  unread: 'C:\\Users',
} as const;

type Expected = Record<keyof typeof at, Verdict>;
const ok = 'allowed';
const quiet = 'quiet';
const no = (text: string): { refused: string } => ({ refused: text });
const allOk: Expected = { local: ok, archive: ok, drives: ok, photos: ok, remote: ok, unread: ok };
const localOnly: Expected = { local: ok, archive: quiet, drives: quiet, photos: quiet, remote: quiet, unread: ok };

const notOnThisPc = no('Opening in another program works on files on this PC');
const clipboard = no('Copying to the clipboard works on files on this PC; F5 copies to the other panel');
const notReal = no('Properties works on real files; copy it out first');
const sizeHere = no("Sizing every folder works on this PC's folders; Space sizes one remote folder");
const bothPanels = no('Open a drive in both panels to copy or move');

const table: { op: PlaceOp; expected: Expected }[] = [
  { op: 'delete', expected: { ...allOk, archive: no('Deleting inside archives lands with archive write support') } },
  { op: 'deleteIn', expected: { ...allOk, drives: no("Drives can't be deleted") } },
  { op: 'trash', expected: { ...allOk, remote: quiet } },
  { op: 'copyFiles', expected: { ...allOk, archive: clipboard, photos: clipboard, remote: clipboard } },
  { op: 'copyFilesIn', expected: { ...allOk, drives: no("Open a drive to copy what's on it") } },
  { op: 'duplicate', expected: { ...allOk, archive: no('Duplicating inside archives lands with archive write support') } },
  { op: 'duplicateIn', expected: { ...allOk, drives: no("Open a drive to work with what's on it") } },
  {
    op: 'rename',
    expected: {
      ...allOk,
      archive: no('Renaming inside archives lands with archive write support'),
      drives: no('Drives are renamed in their Properties'),
    },
  },
  {
    op: 'newFolder',
    expected: {
      ...allOk,
      archive: no('Creating folders inside archives lands with archive write support'),
      drives: no('Open a drive to make a folder on it'),
    },
  },
  {
    op: 'edit',
    expected: {
      ...allOk,
      archive: no('Editing inside archives lands with archive write support'),
      photos: notOnThisPc,
      remote: notOnThisPc,
    },
  },
  { op: 'openWith', expected: { ...allOk, photos: notOnThisPc, remote: notOnThisPc } },
  { op: 'properties', expected: { ...allOk, archive: notReal, drives: quiet, photos: notReal, remote: notReal } },
  { op: 'localFiles', expected: localOnly },
  { op: 'terminal', expected: localOnly },
  { op: 'find', expected: localOnly },
  {
    op: 'sizeFolders',
    expected: { ...allOk, drives: no('Open a drive to size its folders'), photos: sizeHere, remote: sizeHere },
  },
  { op: 'autoRefresh', expected: { ...allOk, archive: quiet, photos: quiet, remote: quiet } },
  {
    op: 'openFile',
    expected: {
      ...allOk,
      photos: no('F5 copies this to the other panel; F6 copies then deletes it from Google.'),
      remote: no('Shift+F3 previews this. F5 copies it to the other panel.'),
    },
  },
  { op: 'browseZip', expected: { ...allOk, archive: quiet } },
  { op: 'moveFrom', expected: { ...allOk, archive: no('Move out of archives lands with archive write support; F5 copies out') } },
  { op: 'transferFrom', expected: { ...allOk, drives: bothPanels } },
  {
    op: 'transferInto',
    expected: { ...allOk, archive: no('Copying into archives lands with archive write support'), drives: bothPanels },
  },
];

describe('what each kind of place allows', () => {
  for (const { op, expected } of table) {
    test(op, () => {
      const verdicts = Object.fromEntries(Object.entries(at).map(([kind, path]) => [kind, verdictFor(op, [path])]));
      expect(verdicts).toEqual(expected);
    });
  }
});

describe('several paths', () => {
  const cases: { op: PlaceOp; paths: string[]; expected: string | null }[] = [
    { op: 'copyFiles', paths: [], expected: null },
    { op: 'copyFiles', paths: [at.local, at.local], expected: null },
    // The first path that is refused names the text.
    { op: 'copyFiles', paths: [at.local, at.remote, at.archive], expected: clipboard.refused },
    { op: 'edit', paths: [at.remote, at.archive], expected: notOnThisPc.refused },
    { op: 'edit', paths: [at.archive, at.remote], expected: 'Editing inside archives lands with archive write support' },
    // A quiet refusal has no text, and stops at once.
    { op: 'properties', paths: [at.drives, at.archive], expected: null },
  ];
  for (const { op, paths, expected } of cases) {
    test(`${op} ${paths.join(' ')}`, () => expect(refusalText(op, paths)).toBe(expected));
  }
});
