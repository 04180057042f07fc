// What the settings dialog offers, group by group, with its texts.
import type { PreferenceKey } from '../preferences.svelte';

export type SwitchKey = Extract<
  PreferenceKey,
  'deleteToTrash' | 'confirmDelete' | 'showHidden' | 'dirsFirst' | 'restorePaths' | 'showHints' | 'autoRefresh'
>;

export interface SwitchSetting {
  key: SwitchKey;
  label: string;
  hint: string;
}

export interface SwitchGroup {
  heading: string;
  switches: SwitchSetting[];
}

export const switchGroups: readonly SwitchGroup[] = [
  {
    heading: 'Deleting',
    switches: [
      {
        key: 'deleteToTrash',
        label: 'F8 and Delete send files to the Recycle Bin',
        hint: 'Off deletes permanently, as Shift+Delete always does. Remote services have no Recycle Bin either way.',
      },
      {
        key: 'confirmDelete',
        label: 'Ask before deleting',
        hint: 'Off skips the confirmation, but only for Recycle Bin deletes. Permanent and remote deletes always ask.',
      },
    ],
  },
  {
    heading: 'Files and sorting',
    switches: [
      {
        key: 'showHidden',
        label: 'Show hidden files in new panels',
        hint: 'Ctrl+. still toggles it for the panel you are in.',
      },
      {
        key: 'dirsFirst',
        label: 'Sort folders above files',
        hint: 'On, folders keep name order. Off sorts everything by the active column, folders by size once measured.',
      },
    ],
  },
  {
    heading: 'Session',
    switches: [
      {
        key: 'restorePaths',
        label: 'Reopen both panels where I left them',
        hint: 'Off starts every launch in your home folder.',
      },
      {
        key: 'showHints',
        label: 'Show the shortcut strip along the bottom',
        hint: 'Off gives the row back once you know the keys.',
      },
      {
        key: 'autoRefresh',
        label: 'Watch the open folders for changes',
        hint:
          'Re-reads open folders so new files appear on their own. Your cursor and marks stay put. The pace follows ' +
          'how long the folder takes to read, from a few seconds for a local disk out to a minute or more for a slow ' +
          'share, so nothing gets hammered. F2 refreshes either way.',
      },
    ],
  },
];

export interface Choice {
  value: string;
  label: string;
}

export const DENSITY_HINT = 'Row height and type size in both panels. Compact fits about a fifth more rows on screen.';

/** "wt" is offered only where that terminal is installed. */
export function terminalChoices(windowsTerminal: boolean): Choice[] {
  const always: Choice[] = [
    { value: 'powershell', label: 'PowerShell' },
    { value: 'cmd', label: 'Command Prompt' },
  ];
  return windowsTerminal ? [{ value: 'wt', label: 'Windows Terminal' }, ...always] : always;
}

export const TERMINAL_HINT = 'What Open Terminal Here in the right-click menu opens, at that folder.';

export const REMAP_NOTE =
  'Remapping hotkeys is not built yet (R15). The current bindings are in the strip along the bottom of the window.';
