import { afterEach, describe, expect, test } from 'vitest';
import * as client from './client';
import { blankConnection } from './connections';
import { installBridge, removeBridge, type SentMessage } from '../test/bridge';

afterEach(removeBridge);

const connection = { ...blankConnection('sftp'), id: 'c1', name: 'Box', host: 'box.lan' };
const query = { root: '/home/me', name: '*.txt', min_bytes: null };

const cases: { call: () => Promise<unknown>; sent: SentMessage }[] = [
  { call: () => client.listDir('/a'), sent: { cmd: 'list_dir', args: { path: '/a' } } },
  { call: () => client.dirSize('/a'), sent: { cmd: 'dir_size', args: { path: '/a' } } },
  { call: () => client.readSlice('/a', 0, 1048576), sent: { cmd: 'read_slice', args: { path: '/a', offset: 0, len: 1048576 } } },
  { call: () => client.startPath(), sent: { cmd: 'start_path', args: {} } },
  { call: () => client.makeDir('/a', 'b'), sent: { cmd: 'make_dir', args: { parent: '/a', name: 'b' } } },
  { call: () => client.makeDirRemote('qv://c1/', 'b'), sent: { cmd: 'make_dir_remote', args: { parent: 'qv://c1/', name: 'b' } } },
  { call: () => client.renamePath('/a/b', 'c'), sent: { cmd: 'rename_path', args: { path: '/a/b', newName: 'c' } } },
  { call: () => client.duplicatePaths(['/a']), sent: { cmd: 'duplicate_paths', args: { paths: ['/a'] } } },
  { call: () => client.deleteToTrash(['/a']), sent: { cmd: 'delete_to_trash', args: { paths: ['/a'] } } },
  { call: () => client.deletePermanent(['/a']), sent: { cmd: 'delete_permanent', args: { paths: ['/a'] } } },
  { call: () => client.deleteRemotePermanent(['qv://c1/a']), sent: { cmd: 'delete_remote_permanent', args: { paths: ['qv://c1/a'] } } },
  { call: () => client.copyText('hi'), sent: { cmd: 'copy_text', args: { text: 'hi' } } },
  { call: () => client.copyFiles(['/a']), sent: { cmd: 'copy_files', args: { paths: ['/a'] } } },
  { call: () => client.nativeInfo('/a'), sent: { cmd: 'native_info', args: { path: '/a' } } },
  { call: () => client.quickLook('/a'), sent: { cmd: 'quick_look', args: { path: '/a' } } },
  { call: () => client.openInEditor('/a'), sent: { cmd: 'open_in_editor', args: { path: '/a' } } },
  { call: () => client.openWithDialog('/a'), sent: { cmd: 'open_with_dialog', args: { path: '/a' } } },
  { call: () => client.openWithApps('/a'), sent: { cmd: 'open_with_apps', args: { path: '/a' } } },
  { call: () => client.openWith('/usr/bin/gimp', ['/a']), sent: { cmd: 'open_with', args: { app: '/usr/bin/gimp', paths: ['/a'] } } },
  { call: () => client.openTerminal('wt', '/a'), sent: { cmd: 'open_terminal', args: { app: 'wt', dir: '/a' } } },
  { call: () => client.windowsTerminalInstalled(), sent: { cmd: 'windows_terminal_installed', args: {} } },
  { call: () => client.chooseApp(), sent: { cmd: 'choose_app', args: {} } },
  { call: () => client.bringToFront(), sent: { cmd: 'bring_to_front', args: {} } },
  { call: () => client.tempExtract('/a.zip!b'), sent: { cmd: 'temp_extract', args: { path: '/a.zip!b' } } },
  { call: () => client.planTransfer(['/a'], '/b'), sent: { cmd: 'plan_transfer', args: { sources: ['/a'], destDir: '/b' } } },
  {
    call: () => client.startTransfer('move', ['/a'], '/b', { '/b/a': 'keep_both' }, 3, 4096),
    sent: {
      cmd: 'start_transfer',
      args: { op: 'move', sources: ['/a'], destDir: '/b', decisions: { '/b/a': 'keep_both' }, totalFiles: 3, totalBytes: 4096 },
    },
  },
  { call: () => client.cancelTransfer(7), sent: { cmd: 'cancel_transfer', args: { id: 7 } } },
  { call: () => client.findStart(query), sent: { cmd: 'find_start', args: { query } } },
  { call: () => client.findCancel(2), sent: { cmd: 'find_cancel', args: { id: 2 } } },
  { call: () => client.listConnections(), sent: { cmd: 'list_connections', args: {} } },
  { call: () => client.connectionHasSecret('c1'), sent: { cmd: 'connection_has_secret', args: { id: 'c1' } } },
  { call: () => client.saveConnection(connection, null), sent: { cmd: 'save_connection', args: { connection, secret: null } } },
  { call: () => client.saveConnection(connection, ''), sent: { cmd: 'save_connection', args: { connection, secret: '' } } },
  { call: () => client.deleteConnection('c1'), sent: { cmd: 'delete_connection', args: { id: 'c1' } } },
  { call: () => client.reorderConnections(['b', 'a']), sent: { cmd: 'reorder_connections', args: { ids: ['b', 'a'] } } },
  { call: () => client.testConnection('c1'), sent: { cmd: 'test_connection', args: { id: 'c1' } } },
  { call: () => client.openMount('c1'), sent: { cmd: 'open_mount', args: { id: 'c1' } } },
  { call: () => client.mountStatus('c1'), sent: { cmd: 'mount_status', args: { id: 'c1' } } },
  { call: () => client.rescueBridgeStart(), sent: { cmd: 'rescue_bridge_start', args: {} } },
  { call: () => client.rescueBridgeStart(8788), sent: { cmd: 'rescue_bridge_start', args: { port: 8788 } } },
  { call: () => client.rescueBridgeInfo(), sent: { cmd: 'rescue_bridge_info', args: {} } },
  { call: () => client.rescueItems(), sent: { cmd: 'rescue_items', args: {} } },
  { call: () => client.rescueSummary(), sent: { cmd: 'rescue_summary', args: {} } },
  { call: () => client.rescueAutostart(), sent: { cmd: 'rescue_autostart', args: {} } },
  { call: () => client.rescueSetAutostart(false), sent: { cmd: 'rescue_set_autostart', args: { autostart: false } } },
  { call: () => client.rescueApprove(['k1'], true), sent: { cmd: 'rescue_approve', args: { mediaKeys: ['k1'], approved: true } } },
  {
    call: () => client.photosRequestTransfer(['x.jpg'], '/b', true),
    sent: { cmd: 'photos_request_transfer', args: { names: ['x.jpg'], destDir: '/b', deleteAfter: true } },
  },
  { call: () => client.verifyMedia('/a.jpg'), sent: { cmd: 'verify_media', args: { path: '/a.jpg' } } },
  { call: () => client.appVersion(), sent: { cmd: 'plugin:app|version', args: {} } },
  { call: () => client.appName(), sent: { cmd: 'plugin:app|name', args: {} } },
  { call: () => client.openUrl('https://example.org/'), sent: { cmd: 'plugin:opener|open_url', args: { url: 'https://example.org/' } } },
  { call: () => client.openPath('/a'), sent: { cmd: 'plugin:opener|open_path', args: { path: '/a' } } },
  { call: () => client.revealItemInDir('/a'), sent: { cmd: 'plugin:opener|reveal_item_in_dir', args: { path: '/a' } } },
  { call: () => client.restart(), sent: { cmd: 'plugin:process|restart', args: {} } },
  { call: () => client.checkUpdate(), sent: { cmd: 'plugin:updater|check', args: {} } },
  { call: () => client.downloadAndInstallUpdate(4), sent: { cmd: 'plugin:updater|download_and_install', args: { rid: 4 } } },
  { call: () => client.closeResource(4), sent: { cmd: 'plugin:resources|close', args: { rid: 4 } } },
  { call: () => client.assetAddress('/a b.png'), sent: { cmd: 'plugin:asset|register', args: { path: '/a b.png' } } },
  { call: () => client.mediaAddress('/a b.wav'), sent: { cmd: 'plugin:asset|media', args: { path: '/a b.wav' } } },
  { call: () => client.claimKeys(['Escape', 'q']), sent: { cmd: 'plugin:window|claim_keys', args: { keys: ['Escape', 'q'] } } },
  {
    call: () => client.popupMenu([{ kind: 'item', id: 'open', text: 'Open', enabled: true, accelerator: '' }], 12.6, -3),
    sent: {
      cmd: 'plugin:menu|popup',
      args: { items: [{ kind: 'item', id: 'open', text: 'Open', enabled: true, accelerator: '' }], x: 13, y: 0 },
    },
  },
];

describe('each client function sends its command with the argument keys the native side binds', () => {
  for (const { call, sent } of cases) {
    test(`${sent.cmd} ${JSON.stringify(sent.args)}`, async () => {
      const messages = installBridge(() => 'answer');
      expect(await call()).toBe('answer');
      expect(messages).toEqual([sent]);
    });
  }
});

test('a rejection reaches the caller with the native text unchanged', async () => {
  installBridge(({ cmd }) => Promise.reject(`Command ${cmd} not found`));
  await expect(client.listConnections()).rejects.toThrow(new Error('Command list_connections not found'));
});

describe('openWithDefaultApp', () => {
  const cases = [
    {
      name: 'opens a local file directly',
      path: '/home/me/a.txt',
      answer: (m: SentMessage) => (m.cmd === 'temp_extract' ? '/tmp/x' : null),
      sent: [{ cmd: 'plugin:opener|open_path', args: { path: '/home/me/a.txt' } }],
      error: null,
    },
    {
      name: 'copies an archive member out, then opens the copy',
      path: '/home/me/b.ZIP!/d/a.txt',
      answer: (m: SentMessage) => (m.cmd === 'temp_extract' ? '/tmp/quorvel-view/0123/a.txt' : null),
      sent: [
        { cmd: 'temp_extract', args: { path: '/home/me/b.ZIP!/d/a.txt' } },
        { cmd: 'plugin:opener|open_path', args: { path: '/tmp/quorvel-view/0123/a.txt' } },
      ],
      error: null,
    },
    {
      name: 'stops with the text of a failed extraction',
      path: '/home/me/b.zip!',
      answer: (m: SentMessage) => (m.cmd === 'temp_extract' ? Promise.reject('Not a file inside an archive') : null),
      sent: [{ cmd: 'temp_extract', args: { path: '/home/me/b.zip!' } }],
      error: 'Not a file inside an archive',
    },
  ];
  for (const { name, path, answer, sent, error } of cases) {
    test(name, async () => {
      const messages = installBridge(answer);
      const failure = await client.openWithDefaultApp(path).then(
        () => null,
        (e: Error) => e.message,
      );
      expect({ messages, failure }).toEqual({ messages: sent, failure: error });
    });
  }
});

test('typed event helpers listen to the native event names', () => {
  const seen: string[] = [];
  const stops = [
    client.onFindHits(() => seen.push('hits')),
    client.onFindProgress(() => seen.push('progress')),
    client.onFindDone(() => seen.push('done')),
    client.onTransferProgress(() => seen.push('transfer progress')),
    client.onTransferDone(() => seen.push('transfer done')),
    client.onUpdaterProgress(() => seen.push('updater progress')),
  ];
  for (const name of ['find-hits', 'find-progress', 'find-done', 'transfer-progress', 'transfer-done', 'updater-progress']) {
    window.__qvEvent!(name, '{}');
  }
  stops.forEach((stop) => stop());
  expect(seen).toEqual(['hits', 'progress', 'done', 'transfer progress', 'transfer done', 'updater progress']);
});
