// Everything the main window can be asked to do, by a key or a menu entry, and the one
// place that performs it. Operations register their handlers as they are built.
import type { TransferDone, TransferProgress } from '../types';

export type DeleteMode = 'trash' | 'permanent';
/** How a delete key asks to delete: permanently, or as the preference says. */
export type DeleteKeyMode = 'permanent' | 'preference';
export type TransferKind = 'copy' | 'move';
export type SideName = 'left' | 'right';

export type Action =
  | { type: 'switchSide' }
  | { type: 'abandonNavigation' }
  | { type: 'closeOverlays' }
  | { type: 'activateCursor' }
  | { type: 'openWithDialog'; path: string }
  | { type: 'reveal'; path: string }
  | { type: 'openTerminalAt'; dir: string }
  | { type: 'copyFilesToClipboard'; paths: string[] }
  | { type: 'copyPathsToClipboard'; paths: string[] }
  | { type: 'openProperties'; path: string }
  | { type: 'openViewer' }
  | { type: 'editCursorFile' }
  | { type: 'sizeAllFolders' }
  | { type: 'beginRename' }
  | { type: 'duplicateItems'; paths: string[] }
  | { type: 'beginNewFolder' }
  | { type: 'beginDelete'; paths: string[]; mode: DeleteMode }
  | { type: 'openSettings' }
  | { type: 'openFind' }
  | { type: 'mirror'; to: SideName }
  | { type: 'toggleHidden' }
  | { type: 'goHome' }
  | { type: 'toggleNumberedBookmark' }
  | { type: 'toggleFavorite' }
  | { type: 'openBookmarks' }
  | { type: 'jumpToBookmark'; n: number }
  | { type: 'duplicateSelection' }
  | { type: 'showDrives'; side: SideName }
  | { type: 'refresh' }
  | { type: 'flash'; text: string }
  | { type: 'openConnections' }
  | { type: 'openRescue' }
  | { type: 'back' }
  | { type: 'forward' }
  | { type: 'openPropertiesAtCursor' }
  | { type: 'copySelectionFiles' }
  | { type: 'copySelectionPaths' }
  | { type: 'deleteSelection'; mode: DeleteKeyMode }
  | { type: 'invertSelection' }
  | { type: 'openPattern'; select: boolean }
  | { type: 'beginTransfer'; kind: TransferKind }
  | { type: 'transferProgress'; payload: TransferProgress }
  | { type: 'transferDone'; payload: TransferDone };

export type ActionType = Action['type'];

export type ActionHandlers = {
  [T in ActionType]?: (action: Extract<Action, { type: T }>) => unknown;
};

export class Dispatcher {
  private readonly handlers: ActionHandlers = {};

  register(handlers: ActionHandlers): void {
    Object.assign(this.handlers, handlers);
  }

  handles(type: ActionType): boolean {
    return this.handlers[type] !== undefined;
  }

  /** Runs the action's handler; false when no handler is registered for it. */
  perform(action: Action): boolean {
    const handler = this.handlers[action.type] as ((action: Action) => unknown) | undefined;
    if (!handler) return false;
    handler(action);
    return true;
  }
}
