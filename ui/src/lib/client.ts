// One function per native command and shell operation, so that no other page code
// spells a command name or an argument key. Answers and rejections pass through
// untouched: callers show a failure's text exactly as the native side wrote it.
import { askEarly, dropEarly, takeEarly } from './earlyAnswers';
import { invoke, listen } from './transport';
import { kindOf } from './paths';
import type {
  AppChoice,
  BridgeInfo,
  Connection,
  ConflictDecision,
  DeleteReport,
  DirSize,
  FindDone,
  FindHits,
  FindProgress,
  Item,
  Listing,
  MediaReport,
  MenuItemSpec,
  Query,
  RescueSummary,
  TerminalApp,
  TransferDone,
  TransferOp,
  TransferPlan,
  TransferProgress,
  UpdateAvailable,
  UpdaterProgress,
} from './types';

// Folder listing, sizes and previews

const listingKey = (path: string) => `list_dir ${path}`;
export const listDir = (path: string) =>
  takeEarly<Listing>(listingKey(path)) ?? invoke<Listing>('list_dir', { path });
export const dirSize = (path: string) => invoke<DirSize>('dir_size', { path });
export const readSlice = (path: string, offset: number, len: number) =>
  invoke<Uint8Array>('read_slice', { path, offset, len });
export const startPath = () => takeEarly<string>('start_path') ?? invoke<string>('start_path');

// The start folder, and the listing the left panel opens with, are asked for the moment the page's
// script runs: the left panel's saved folder, else the start folder once it is known. The right
// panel still asks after the left one has opened.
export function askStartAnswers(savedLeft: string | null): void {
  const start = invoke<string>('start_path');
  askEarly('start_path', start);
  if (savedLeft !== null) {
    askEarly(listingKey(savedLeft), invoke<Listing>('list_dir', { path: savedLeft }));
    return;
  }
  start.then(
    (path) => askEarly(listingKey(path), invoke<Listing>('list_dir', { path })),
    () => {},
  );
}

// Start-up has opened its folders: later calls are made afresh.
export const endStartAnswers = dropEarly;

// Local item commands

export const makeDir = (parent: string, name: string) => invoke<null>('make_dir', { parent, name });
export const renamePath = (path: string, newName: string) =>
  invoke<null>('rename_path', { path, newName });
export const duplicatePaths = (paths: string[]) => invoke<null>('duplicate_paths', { paths });
export const deleteToTrash = (paths: string[]) => invoke<null>('delete_to_trash', { paths });
export const deletePermanent = (paths: string[]) =>
  invoke<DeleteReport>('delete_permanent', { paths });

// Clipboard

export const copyText = (text: string) => invoke<null>('copy_text', { text });
export const copyFiles = (paths: string[]) => invoke<null>('copy_files', { paths });

// Opening items and shell dialogs

export const openWithDialog = (path: string) => invoke<null>('open_with_dialog', { path });
export const nativeInfo = (path: string) => invoke<null>('native_info', { path });
export const openInEditor = (path: string) => invoke<string>('open_in_editor', { path });
export const openTerminal = (app: TerminalApp, dir: string) =>
  invoke<null>('open_terminal', { app, dir });
export const windowsTerminalInstalled = () => invoke<boolean>('windows_terminal_installed');
export const openWith = (app: string, paths: string[]) => invoke<null>('open_with', { app, paths });
export const openWithApps = (path: string) => invoke<AppChoice[]>('open_with_apps', { path });
export const chooseApp = () => invoke<never>('choose_app');
export const quickLook = (path: string) => invoke<never>('quick_look', { path });
export const bringToFront = () => invoke<null>('bring_to_front');

// Network mounts

export const openMount = (id: string) => invoke<string>('open_mount', { id });
export const mountStatus = (id: string) => invoke<string | null>('mount_status', { id });

// Find

export const findStart = (query: Query) => invoke<number>('find_start', { query });
export const findCancel = (id: number) => invoke<null>('find_cancel', { id });

// Transfers and archives

export const planTransfer = (sources: string[], destDir: string) =>
  invoke<TransferPlan>('plan_transfer', { sources, destDir });
export const startTransfer = (
  op: TransferOp,
  sources: string[],
  destDir: string,
  decisions: Record<string, ConflictDecision>,
  totalFiles: number,
  totalBytes: number,
) => invoke<number>('start_transfer', { op, sources, destDir, decisions, totalFiles, totalBytes });
export const cancelTransfer = (id: number) => invoke<null>('cancel_transfer', { id });
export const tempExtract = (path: string) => invoke<string>('temp_extract', { path });
/** Stops a copy `tempExtract` is making of `path`; it then rejects with "cancelled". */
export const cancelTempExtract = (path: string) => invoke<null>('temp_extract_cancel', { path });

// Remote connections

export const listConnections = () => invoke<Connection[]>('list_connections');
export const connectionHasSecret = (id: string) => invoke<boolean>('connection_has_secret', { id });
export const saveConnection = (connection: Connection, secret: string | null) =>
  invoke<string>('save_connection', { connection, secret });
export const deleteConnection = (id: string) => invoke<null>('delete_connection', { id });
export const reorderConnections = (ids: string[]) => invoke<null>('reorder_connections', { ids });
export const testConnection = (id: string) => invoke<string>('test_connection', { id });
export const makeDirRemote = (parent: string, name: string) =>
  invoke<null>('make_dir_remote', { parent, name });
export const deleteRemotePermanent = (paths: string[]) =>
  invoke<null>('delete_remote_permanent', { paths });

// Photos rescue and media verification

export const rescueBridgeStart = (port?: number) => invoke<BridgeInfo>('rescue_bridge_start', { port });
export const rescueBridgeInfo = () => invoke<BridgeInfo>('rescue_bridge_info');
export const rescueItems = () => invoke<Item[]>('rescue_items');
export const rescueSummary = () => invoke<RescueSummary>('rescue_summary');
export const rescueAutostart = () => invoke<boolean>('rescue_autostart');
export const rescueSetAutostart = (autostart: boolean, port?: number) =>
  invoke<null>('rescue_set_autostart', { autostart, port });
export const rescueApprove = (mediaKeys: string[], approved: boolean) =>
  invoke<number>('rescue_approve', { mediaKeys, approved });
export const photosRequestTransfer = (names: string[], destDir: string, deleteAfter: boolean) =>
  invoke<number>('photos_request_transfer', { names, destDir, deleteAfter });
export const verifyMedia = (path: string, expectedBytes?: number, rounded?: boolean) =>
  invoke<MediaReport>('verify_media', { path, expectedBytes, rounded });

// Shell operations of the window

export const appVersion = () => invoke<string>('plugin:app|version');
export const appName = () => invoke<string>('plugin:app|name');
export const openUrl = (url: string) => invoke<null>('plugin:opener|open_url', { url });
export const openPath = (path: string) => invoke<null>('plugin:opener|open_path', { path });
export const revealItemInDir = (path: string) =>
  invoke<null>('plugin:opener|reveal_item_in_dir', { path });
export const restart = () => invoke<null>('plugin:process|restart');

// The updater: a check answers null when the feed names nothing newer; an update found is held
// natively under its rid until it is installed or released.
export const checkUpdate = () => invoke<UpdateAvailable | null>('plugin:updater|check');
export const downloadAndInstallUpdate = (rid: number) =>
  invoke<null>('plugin:updater|download_and_install', { rid });
export const closeResource = (rid: number) => invoke<null>('plugin:resources|close', { rid });

/** The viewer's address for a local file, which the program then serves (and no other). */
export const assetAddress = (path: string) => invoke<string>('plugin:asset|register', { path });
/** The address audio and video play a local file from, which the program then serves (and no other). */
export const mediaAddress = (path: string) => invoke<string>('plugin:asset|media', { path });

/** Shows a native menu at a point of the page; answers the chosen entry's id, or null when dismissed. */
export const popupMenu = (items: MenuItemSpec[], x: number, y: number) =>
  invoke<string | null>('plugin:menu|popup', { items, x: Math.max(0, Math.round(x)), y: Math.max(0, Math.round(y)) });

/**
 * Keys (their page texts, "Escape", "q") that the window takes before any frame of the page can and
 * hands to the page; an empty list gives them back.
 */
export const claimKeys = (keys: readonly string[]) => invoke<null>('plugin:window|claim_keys', { keys });

/** Opens a file with its default program; an archive member is copied out first. */
export async function openWithDefaultApp(path: string): Promise<void> {
  const local = kindOf(path) === 'archive' ? await tempExtract(path) : path;
  await openPath(local);
}

// Events

export const onFindHits = (handler: (payload: FindHits) => void) => listen('find-hits', handler);
export const onFindProgress = (handler: (payload: FindProgress) => void) =>
  listen('find-progress', handler);
export const onFindDone = (handler: (payload: FindDone) => void) => listen('find-done', handler);
export const onTransferProgress = (handler: (payload: TransferProgress) => void) =>
  listen('transfer-progress', handler);
export const onTransferDone = (handler: (payload: TransferDone) => void) =>
  listen('transfer-done', handler);
export const onUpdaterProgress = (handler: (payload: UpdaterProgress) => void) =>
  listen('updater-progress', handler);
