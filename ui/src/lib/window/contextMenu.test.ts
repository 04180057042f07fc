import { describe, expect, test } from 'vitest';
import { file, folder } from '../../test/listings';
import type { PanelMenuRequest } from '../panel/panelModel.svelte';
import type { ListEntry } from '../types';
import { buildContextMenu, chosenAction, popupItems, type MenuContext, type MenuEntry } from './contextMenu';

// One line per entry: "-" for a separator, "~" before a disabled entry, its key reminder in brackets.
const show = (entries: MenuEntry[]) =>
  entries.map((entry) =>
    entry.kind === 'separator'
      ? '-'
      : `${entry.enabled ? '' : '~'}${entry.text}${entry.accelerator ? ` [${entry.accelerator}]` : ''}`,
  );

const onRow = (dir: string, row: ListEntry, paths: string[]): PanelMenuRequest => ({ dir, row, paths });
const onSpace = (dir: string): PanelMenuRequest => ({ dir, row: null, paths: [] });
const trashOn: MenuContext = { deleteToTrash: true };

const folderWide = [
  'Show in Explorer',
  'Open Terminal Here',
  '-',
  'Copy Path [Ctrl+Shift+C]',
  '-',
  'Properties [Alt+Enter]',
  'Calculate Folder Sizes [Alt+Shift+Enter]',
  '-',
  'New Folder [F7]',
];

const cases: { name: string; request: PanelMenuRequest; context?: MenuContext; expected: string[] }[] = [
  {
    name: 'a local file',
    request: onRow('/home/me', file('a.txt'), ['/home/me/a.txt']),
    expected: [
      'Open',
      'Open With…',
      'Show in Explorer',
      'Open Terminal Here',
      '-',
      'Copy “a.txt” [Ctrl+C]',
      'Copy Path [Ctrl+Shift+C]',
      '-',
      'Properties [Alt+Enter]',
      'View [Shift+F3]',
      'Edit [F4]',
      'Calculate Folder Sizes [Alt+Shift+Enter]',
      '-',
      'Rename [Shift+F6]',
      'Duplicate [Shift+F5]',
      'New Folder [F7]',
      '-',
      'Move to Recycle Bin [Delete]',
      'Delete Permanently… [Shift+Delete]',
    ],
  },
  {
    name: 'three marked items, the Delete reminder gone while the Recycle Bin is off',
    request: onRow('/home/me', folder('d'), ['/home/me/d', '/home/me/a.txt', '/home/me/b']),
    context: { deleteToTrash: false },
    expected: [
      'Open',
      'Show in Explorer',
      'Open Terminal Here',
      '-',
      'Copy 3 Items [Ctrl+C]',
      'Copy 3 Paths [Ctrl+Shift+C]',
      '-',
      'Properties [Alt+Enter]',
      'Calculate Folder Sizes [Alt+Shift+Enter]',
      '-',
      '~Rename [Shift+F6]',
      'Duplicate [Shift+F5]',
      'New Folder [F7]',
      '-',
      'Move to Recycle Bin',
      'Delete Permanently… [Shift+Delete]',
    ],
  },
  { name: 'the up row or empty space: only the folder-wide entries', request: onSpace('/home/me'), expected: folderWide },
  {
    name: 'a drive row',
    request: onRow('drives://', folder('/media/usb', { ext: 'USB' }), ['/media/usb']),
    expected: [
      'Open',
      '~Show in Explorer',
      'Open Terminal Here',
      '-',
      '~Copy “usb” [Ctrl+C]',
      'Copy Path [Ctrl+Shift+C]',
      '-',
      'Properties [Alt+Enter]',
      '~Calculate Folder Sizes [Alt+Shift+Enter]',
      '-',
      '~Rename [Shift+F6]',
      '~Duplicate [Shift+F5]',
      '~New Folder [F7]',
    ],
  },
  {
    name: 'empty space in the drive list',
    request: onSpace('drives://'),
    expected: [
      '~Show in Explorer',
      '~Open Terminal Here',
      '-',
      'Copy Path [Ctrl+Shift+C]',
      '-',
      '~Properties [Alt+Enter]',
      '~Calculate Folder Sizes [Alt+Shift+Enter]',
      '-',
      '~New Folder [F7]',
    ],
  },
  {
    name: 'a remote file',
    request: onRow('qv://c1/docs', file('a.txt'), ['qv://c1/docs/a.txt']),
    expected: [
      'Open',
      '~Show in Explorer',
      '~Open Terminal Here',
      '-',
      '~Copy “a.txt” [Ctrl+C]',
      'Copy Path [Ctrl+Shift+C]',
      '-',
      '~Properties [Alt+Enter]',
      'View [Shift+F3]',
      'Edit [F4]',
      '~Calculate Folder Sizes [Alt+Shift+Enter]',
      '-',
      '~Rename [Shift+F6]',
      '~Duplicate [Shift+F5]',
      'New Folder [F7]',
      '-',
      '~Move to Recycle Bin [Delete]',
      'Delete Permanently… [Shift+Delete]',
    ],
  },
  {
    name: 'a folder inside an archive: a terminal cannot open there, sizes can be counted',
    request: onRow('/x/b.zip!', folder('docs'), ['/x/b.zip!/docs']),
    expected: [
      'Open',
      '~Show in Explorer',
      '~Open Terminal Here',
      '-',
      '~Copy “docs” [Ctrl+C]',
      'Copy Path [Ctrl+Shift+C]',
      '-',
      '~Properties [Alt+Enter]',
      'Calculate Folder Sizes [Alt+Shift+Enter]',
      '-',
      '~Rename [Shift+F6]',
      '~Duplicate [Shift+F5]',
      'New Folder [F7]',
      '-',
      'Move to Recycle Bin [Delete]',
      'Delete Permanently… [Shift+Delete]',
    ],
  },
  {
    name: 'a photos item',
    request: onRow('photos://', file('IMG_1.jpg'), ['photos://IMG_1.jpg']),
    expected: [
      'Open',
      '~Show in Explorer',
      '~Open Terminal Here',
      '-',
      '~Copy “IMG_1.jpg” [Ctrl+C]',
      'Copy Path [Ctrl+Shift+C]',
      '-',
      '~Properties [Alt+Enter]',
      'View [Shift+F3]',
      'Edit [F4]',
      '~Calculate Folder Sizes [Alt+Shift+Enter]',
      '-',
      '~Rename [Shift+F6]',
      '~Duplicate [Shift+F5]',
      'New Folder [F7]',
      '-',
      'Move to Recycle Bin [Delete]',
      'Delete Permanently… [Shift+Delete]',
    ],
  },
];

describe('entries a right-click offers', () => {
  for (const { name, request, context = trashOn, expected } of cases) {
    test(name, () => expect(show(buildContextMenu(request, context))).toEqual(expected));
  }

  test('nothing to act on offers no menu', () => {
    expect(buildContextMenu({ dir: '', row: file('a'), paths: [] }, trashOn)).toEqual([]);
  });
});

describe('what each entry runs', () => {
  const single = buildContextMenu(onRow('/home/me', folder('src'), ['/home/me/src']), trashOn);
  const marked = buildContextMenu(onRow('/home/me', file('a.txt'), ['/home/me/b', '/home/me/a.txt']), trashOn);
  const space = buildContextMenu(onSpace('/home/me'), trashOn);
  const cases = [
    { entries: single, id: 'open', expected: { type: 'activateCursor' } },
    { entries: single, id: 'reveal', expected: { type: 'reveal', path: '/home/me/src' } },
    { name: 'a terminal opens in the clicked folder', entries: single, id: 'terminal', expected: { type: 'openTerminalAt', dir: '/home/me/src' } },
    { name: 'a terminal opens in the shown folder for several items', entries: marked, id: 'terminal', expected: { type: 'openTerminalAt', dir: '/home/me' } },
    { entries: marked, id: 'copy-files', expected: { type: 'copyFilesToClipboard', paths: ['/home/me/b', '/home/me/a.txt'] } },
    { entries: space, id: 'copy-paths', expected: { type: 'copyPathsToClipboard', paths: ['/home/me'] } },
    { name: 'properties of the clicked row', entries: marked, id: 'properties', expected: { type: 'openProperties', path: '/home/me/a.txt' } },
    { name: 'properties of the folder', entries: space, id: 'properties', expected: { type: 'openProperties', path: '/home/me' } },
    { entries: space, id: 'size-folders', expected: { type: 'sizeAllFolders' } },
    { entries: single, id: 'duplicate', expected: { type: 'duplicateItems', paths: ['/home/me/src'] } },
    { entries: marked, id: 'trash', expected: { type: 'beginDelete', paths: ['/home/me/b', '/home/me/a.txt'], mode: 'trash' } },
    { entries: single, id: 'delete-permanent', expected: { type: 'beginDelete', paths: ['/home/me/src'], mode: 'permanent' } },
    { name: 'a dismissed menu runs nothing', entries: single, id: null, expected: null },
    { name: 'a disabled entry runs nothing', entries: marked, id: 'rename', expected: null },
    { name: 'an unknown id runs nothing', entries: single, id: 'format-disk', expected: null },
  ];
  for (const { name, entries, id, expected } of cases) {
    test(name ?? String(id), () => expect(chosenAction(entries, id)).toEqual(expected));
  }
});

test('the native menu gets plain entries, separators with empty fields', () => {
  expect(popupItems(buildContextMenu(onSpace('/home/me'), trashOn)).slice(0, 4)).toEqual([
    { kind: 'item', id: 'reveal', text: 'Show in Explorer', enabled: true, accelerator: '' },
    { kind: 'item', id: 'terminal', text: 'Open Terminal Here', enabled: true, accelerator: '' },
    { kind: 'separator', id: '', text: '', enabled: false, accelerator: '' },
    { kind: 'item', id: 'copy-paths', text: 'Copy Path', enabled: true, accelerator: 'Ctrl+Shift+C' },
  ]);
});
