import { beforeEach, describe, expect, test, vi } from 'vitest';
import type { ListEntry } from '../types';

const calls: { cmd: string; args: unknown[] }[] = [];
const answers = new Map<string, (...args: unknown[]) => Promise<unknown>>();
const command =
  (cmd: string) =>
  (...args: unknown[]) => {
    calls.push({ cmd, args });
    return answers.get(cmd)?.(...args) ?? Promise.resolve(null);
  };

vi.mock('../client', () => ({
  copyFiles: command('copy_files'),
  copyText: command('copy_text'),
  deletePermanent: command('delete_permanent'),
  deleteRemotePermanent: command('delete_remote_permanent'),
  deleteToTrash: command('delete_to_trash'),
  duplicatePaths: command('duplicate_paths'),
  makeDir: command('make_dir'),
  makeDirRemote: command('make_dir_remote'),
  nativeInfo: command('native_info'),
  openInEditor: command('open_in_editor'),
  openTerminal: command('open_terminal'),
  openWithDefaultApp: command('open_default'),
  openWithDialog: command('open_with_dialog'),
  renamePath: command('rename_path'),
}));

const { ItemOps } = await import('./ops.svelte');
type Ops = InstanceType<typeof ItemOps>;

function fixture(dir = '/d', cursor: Partial<ListEntry> | null = { name: 'report.final.pdf' }, prefs = {}) {
  const flashes: string[] = [];
  const dialogs = new Map<string, boolean>();
  const focused: string[] = [];
  const panel = {
    getPath: () => dir,
    isLoading: () => false,
    getSelectedPaths: () => (cursor ? [`${dir}/${cursor.name}`] : []),
    getCursorEntry: () => (cursor ? ({ ext: '', is_dir: false, size: 1, mtime_ms: 0, hidden: false, ...cursor, path: `${dir}/${cursor.name}` } as ListEntry & { path: string }) : null),
    getCursorPath: () => (cursor ? `${dir}/${cursor.name}` : null),
    refresh: vi.fn(async () => true),
    focusName: (name: string) => focused.push(name),
    selectByPattern: vi.fn(),
  };
  const ops: Ops = new ItemOps({
    active: () => panel,
    refreshBoth: vi.fn(),
    flash: (text) => flashes.push(text),
    showDialog: (dialog, open) => dialogs.set(dialog, open),
    preferences: () => ({ deleteToTrash: true, confirmDelete: true, terminalApp: 'powershell', ...prefs }),
  });
  return { ops, flashes, dialogs, focused, panel };
}

beforeEach(() => {
  calls.length = 0;
  answers.clear();
});

describe('delete', () => {
  test('a confirmed trash delete closes the dialog and tells how many moved', async () => {
    const { ops, flashes, dialogs } = fixture();
    ops.beginDelete();
    expect(dialogs.get('delete')).toBe(true);
    expect(calls).toEqual([]);
    await ops.runDelete();
    expect(calls).toEqual([{ cmd: 'delete_to_trash', args: [['/d/report.final.pdf']] }]);
    expect([ops.deleting, dialogs.get('delete'), flashes]).toEqual([null, false, ['Moved 1 item to Recycle Bin']]);
  });

  test('without confirmation a trash delete runs at once, a permanent one still asks', async () => {
    const quiet = fixture('/d', { name: 'x' }, { confirmDelete: false });
    quiet.ops.beginDelete();
    await vi.waitFor(() => expect(quiet.flashes).toEqual(['Moved 1 item to Recycle Bin']));
    const asks = fixture('/d', { name: 'x' }, { confirmDelete: false });
    asks.ops.beginDelete(undefined, 'permanent');
    expect([calls.length, asks.ops.deleting?.permanent]).toEqual([1, true]);
  });

  test('a busy delete cannot be closed, and Enter on it does not run it twice', async () => {
    let finish: () => void = () => {};
    answers.set('delete_to_trash', () => new Promise<void>((ok) => (finish = ok)));
    const { ops, dialogs } = fixture();
    ops.beginDelete();
    const running = ops.runDelete();
    expect(ops.deleteBusy).toBe(true);
    ops.closeDelete();
    await ops.runDelete();
    expect([dialogs.get('delete'), calls.length]).toEqual([true, 1]);
    finish();
    await running;
    expect([ops.deleteBusy, dialogs.get('delete')]).toEqual([false, false]);
  });

  test('a partial permanent delete shows its report; a failure shows its error', async () => {
    const report = { removed: 0, failed: 1, placeholders: 0, failures: [{ path: '/d/x', reason: 'r', placeholder: false }] };
    answers.set('delete_permanent', async () => report);
    const partial = fixture();
    partial.ops.beginDelete(undefined, 'permanent');
    await partial.ops.runDelete();
    expect([partial.ops.deleting?.report, partial.ops.deleting?.busy, partial.flashes]).toEqual([report, false, []]);
    answers.set('delete_to_trash', async () => Promise.reject(new Error('/d/x: No such file (os error 2)')));
    const failed = fixture();
    failed.ops.beginDelete();
    await failed.ops.runDelete();
    expect([failed.ops.deleting?.error, failed.dialogs.get('delete')]).toEqual(['/d/x: No such file (os error 2)', true]);
  });

  test('refusals come before any dialog', () => {
    const drives = fixture('drives://', { name: 'C:\\' });
    drives.ops.beginDelete();
    expect([drives.flashes, drives.dialogs.size]).toEqual([["Drives can't be deleted"], 0]);
  });
});

describe('rename and new folder', () => {
  test('rename trims, skips an unchanged name and refreshes', async () => {
    const { ops, flashes, panel } = fixture();
    ops.beginRename();
    expect(ops.renaming).toEqual({ dir: '/d', oldName: 'report.final.pdf' });
    await ops.rename('  report.pdf ');
    expect(calls).toEqual([{ cmd: 'rename_path', args: ['/d/report.final.pdf', 'report.pdf'] }]);
    expect(flashes).toEqual(['Renamed to report.pdf']);
    ops.beginRename();
    await ops.rename('report.final.pdf');
    expect([calls.length, panel.refresh.mock.calls.length]).toEqual([1, 1]);
  });

  test('nothing to rename on ".."', () => {
    const { ops, flashes } = fixture('/d', null);
    ops.beginRename();
    expect(flashes).toEqual(['Nothing to rename']);
  });

  test('a refused folder name stays in the dialog; a good one lands the cursor on it', async () => {
    const { ops, dialogs, focused, flashes } = fixture();
    ops.beginNewFolder();
    await ops.createFolder('   ');
    expect(ops.newFolderError).toBe('Enter a name');
    answers.set('make_dir', async () => Promise.reject(new Error('Invalid folder name')));
    await ops.createFolder('a/b');
    expect([ops.newFolderError, dialogs.get('newFolder')]).toEqual(['Invalid folder name', true]);
    answers.delete('make_dir');
    await ops.createFolder(' new ');
    expect([ops.newFolderError, dialogs.get('newFolder'), flashes, focused]).toEqual(['', false, ['Created new'], ['new']]);
  });

  test('a remote folder is made with the remote command', async () => {
    const { ops } = fixture('qv://s/x');
    await ops.createFolder('n');
    expect(calls).toEqual([{ cmd: 'make_dir_remote', args: ['qv://s/x', 'n'] }]);
  });
});

describe('opening', () => {
  test('F4 and open-with refuse remote and photos paths before anything opens', async () => {
    for (const dir of ['qv://s/x', 'photos://']) {
      const { ops, flashes } = fixture(dir, { name: 'a.jpg' });
      await ops.editCursorFile();
      await ops.openWith(`${dir}/a.jpg`);
      expect(flashes).toHaveLength(2);
    }
    expect(calls).toEqual([]);
  });

  test('F4 falls back to the default application', async () => {
    answers.set('open_in_editor', async () => Promise.reject(new Error('no-editor')));
    const { ops, flashes } = fixture();
    await ops.editCursorFile();
    expect(calls.map((c) => c.cmd)).toEqual(['open_in_editor', 'open_default']);
    expect(flashes).toEqual(['Opened with default app (editor preference comes with Settings)']);
  });

  test('properties of a file inside an archive are refused', async () => {
    const { ops, flashes } = fixture();
    await ops.openProperties('/d/a.zip!/x');
    await ops.openProperties('drives://');
    expect([flashes, calls]).toEqual([['Properties works on real files; copy it out first'], []]);
  });
});

describe('pattern and clipboard', () => {
  test('the pattern marks or unmarks; an empty one does nothing', () => {
    const { ops, panel } = fixture();
    ops.openPattern(false);
    ops.applyPattern(' ?.txt ');
    ops.applyPattern('  ');
    expect(panel.selectByPattern).toHaveBeenCalledTimes(1);
    const [match, add] = panel.selectByPattern.mock.calls[0] as [RegExp, boolean];
    expect([match.test('a.TXT'), match.test('ab.txt'), add]).toEqual([true, false, false]);
  });

  test('copying files answers the message it flashed', async () => {
    const { ops, flashes } = fixture();
    expect(await ops.copyFilesToClipboard(['/d/a.txt'])).toBe('Copied a.txt');
    expect(await ops.copyFilesToClipboard([])).toBe('Nothing selected');
    expect(flashes).toEqual(['Copied a.txt', 'Nothing selected']);
  });

  test('paths go to the clipboard one a line', async () => {
    const { ops, flashes } = fixture();
    await ops.copyPathsToClipboard(['/a', '/b']);
    expect([calls, flashes]).toEqual([[{ cmd: 'copy_text', args: ['/a\n/b'] }], ['Copied 2 paths']]);
  });
});
