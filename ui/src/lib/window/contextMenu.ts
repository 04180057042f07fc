// The panels' context menu: which entries a right-click offers, in order, with their
// enabled state, key reminders and the action each one runs.
import { platformWords, shortcutLabel } from '../format';
import { baseName, displayName, joinPath, kindOf } from '../paths';
import { allows } from '../placeOps';
import type { PanelMenuRequest } from '../panel/panelModel.svelte';
import type { MenuItemSpec } from '../types';
import type { Action } from './actions';

export interface MenuItem {
  kind: 'item';
  id: string;
  text: string;
  enabled: boolean;
  accelerator: string;
  action: Action;
}

export interface MenuSeparator {
  kind: 'separator';
}

export type MenuEntry = MenuItem | MenuSeparator;

export interface MenuContext {
  deleteToTrash: boolean;
}

const SEPARATOR: MenuSeparator = { kind: 'separator' };

const keys = {
  copy: shortcutLabel('Mod+C'),
  copyPath: shortcutLabel('Mod+Shift+C'),
  properties: 'Alt+Enter',
  view: 'Shift+F3',
  edit: 'F4',
  sizeFolders: 'Alt+Shift+Enter',
  rename: 'Shift+F6',
  duplicate: 'Shift+F5',
  newFolder: 'F7',
  trash: 'Delete',
  deletePermanently: 'Shift+Delete',
};

export function buildContextMenu({ dir, paths, row }: PanelMenuRequest, { deleteToTrash }: MenuContext): MenuEntry[] {
  const targets = row ? paths : [dir];
  if (targets.length === 0) return [];
  const onDrives = kindOf(dir) === 'drives';
  const local = allows('localFiles', dir, ...targets);
  const single = targets.length === 1;
  const fileRow = row !== null && !row.is_dir;
  const terminalDir = row?.is_dir && single ? targets[0] : dir;
  const terminalOk = allows('terminal', terminalDir);
  const folderSizable = allows('sizeFolders', dir);

  const entries: (MenuEntry | false)[] = [
    !!row && item('open', 'Open', true, '', { type: 'activateCursor' }),
    !!row && single && local && fileRow &&
      item('open-with', 'Open With…', true, '', { type: 'openWithDialog', path: targets[0] }),
    item('reveal', `Show in ${platformWords.fileManager}`, local, '', { type: 'reveal', path: targets[0] }),
    item('terminal', 'Open Terminal Here', terminalOk, '', { type: 'openTerminalAt', dir: terminalDir }),
    SEPARATOR,
    !!row &&
      item('copy-files', single ? `Copy “${displayName(baseName(targets[0]))}”` : `Copy ${targets.length} Items`, local, keys.copy, {
        type: 'copyFilesToClipboard',
        paths: targets,
      }),
    item('copy-paths', single ? 'Copy Path' : `Copy ${targets.length} Paths`, true, keys.copyPath, {
      type: 'copyPathsToClipboard',
      paths: targets,
    }),
    SEPARATOR,
    item('properties', platformWords.info, local || (onDrives && !!row), keys.properties, {
      type: 'openProperties',
      path: row ? joinPath(dir, row.name) : dir,
    }),
    fileRow && item('view', 'View', true, keys.view, { type: 'openViewer' }),
    fileRow && item('edit', 'Edit', true, keys.edit, { type: 'editCursorFile' }),
    item('size-folders', 'Calculate Folder Sizes', folderSizable, keys.sizeFolders, { type: 'sizeAllFolders' }),
    SEPARATOR,
    !!row && item('rename', 'Rename', single && local, keys.rename, { type: 'beginRename' }),
    !!row && item('duplicate', 'Duplicate', local, keys.duplicate, { type: 'duplicateItems', paths: targets }),
    item('new-folder', 'New Folder', !onDrives, keys.newFolder, { type: 'beginNewFolder' }),
  ];
  if (row && !onDrives) {
    entries.push(
      SEPARATOR,
      item('trash', `Move to ${platformWords.trash}`, allows('trash', ...targets), deleteToTrash ? keys.trash : '', {
        type: 'beginDelete',
        paths: targets,
        mode: 'trash',
      }),
      item('delete-permanent', 'Delete Permanently…', true, keys.deletePermanently, {
        type: 'beginDelete',
        paths: targets,
        mode: 'permanent',
      }),
    );
  }
  return entries.filter((entry) => entry !== false);
}

function item(id: string, text: string, enabled: boolean, accelerator: string, action: Action): MenuItem {
  return { kind: 'item', id, text, enabled, accelerator, action };
}

/** What the native menu receives: the entries without their actions. */
export function popupItems(entries: readonly MenuEntry[]): MenuItemSpec[] {
  return entries.map((entry) =>
    entry.kind === 'separator'
      ? { kind: 'separator', id: '', text: '', enabled: false, accelerator: '' }
      : { kind: 'item', id: entry.id, text: entry.text, enabled: entry.enabled, accelerator: entry.accelerator },
  );
}

/** The action of the chosen entry; null when the menu was dismissed or the entry is unknown. */
export function chosenAction(entries: readonly MenuEntry[], id: string | null): Action | null {
  if (id === null) return null;
  const chosen = entries.find((entry): entry is MenuItem => entry.kind === 'item' && entry.id === id);
  return chosen && chosen.enabled ? chosen.action : null;
}
