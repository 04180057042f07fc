import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { removeBridge } from '../../test/bridge';
import { file, folder, listing } from '../../test/listings';
import { FakeNative } from '../../test/native';
import { PanelModel } from './panelModel.svelte';

let native: FakeNative;
let flashes: string[];
let dirsFirst: boolean;
let models: PanelModel[];

beforeEach(() => {
  vi.useFakeTimers();
  native = new FakeNative();
  flashes = [];
  dirsFirst = true;
  models = [];
});
afterEach(() => {
  models.forEach((model) => model.dispose());
  vi.useRealTimers();
  removeBridge();
});

function panel(showHidden = false): PanelModel {
  const model = new PanelModel({ side: 'left', showHidden, dirsFirst: () => dirsFirst, flash: (text) => flashes.push(text) });
  models.push(model);
  return model;
}

/** Lets answers and timers run for the given time. */
const wait = (ms = 0) => vi.advanceTimersByTimeAsync(ms);

function press(model: PanelModel, key: string, mods: KeyboardEventInit = {}): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key, cancelable: true, ...mods });
  model.handleKey(event);
  return event;
}

const typeKeys = (model: PanelModel, text: string) => [...text].forEach((char) => press(model, char));

const cursorName = (model: PanelModel) => model.rows[model.cursor]?.name;

function addFolder(path: string, entries = [folder('b'), folder('c'), file('a.txt', 10)], extra = {}) {
  native.folders.set(path, listing(path, entries, extra));
}

describe('loading', () => {
  test('a folder is shown with its path, the cursor on the first row', async () => {
    addFolder('/a');
    const model = panel();
    expect(await model.navigate('/a')).toBe(true);
    expect({ path: model.getPath(), bar: model.pathText, rows: model.rows.map((r) => r.name), cursor: model.cursor }).toEqual({
      path: '/a',
      bar: '/a',
      rows: ['..', 'b', 'c', 'a.txt'],
      cursor: 0,
    });
  });

  test('Enter into a folder and Backspace out leave the cursor on that folder', async () => {
    addFolder('/a');
    addFolder('/a/c', [file('x')]);
    const model = panel();
    await model.navigate('/a');
    model.focusName('c');
    press(model, 'Enter');
    await wait();
    const inside = model.getPath();
    press(model, 'Backspace');
    await wait();
    expect({ inside, back: model.getPath(), cursor: cursorName(model) }).toEqual({ inside: '/a/c', back: '/a', cursor: 'c' });
  });

  test('an answer overtaken by a later load is dropped, also when it succeeds', async () => {
    addFolder('/slow', [file('s')]);
    addFolder('/fast', [file('f')]);
    native.hold('/slow');
    const model = panel();
    const slow = model.navigate('/slow');
    const fast = model.navigate('/fast');
    await wait();
    native.release('/slow');
    await wait();
    expect({ slow: await slow, fast: await fast, path: model.getPath(), bar: model.pathText }).toEqual({
      slow: false,
      fast: true,
      path: '/fast',
      bar: '/fast',
    });
  });

  test('the veil shows after 200 ms of waiting and goes with the answer', async () => {
    addFolder('/a');
    native.hold('/a');
    const model = panel();
    void model.navigate('/a');
    await wait(199);
    const before = model.veilPath;
    await wait(1);
    const during = [model.veilPath, model.isLoading()];
    native.release('/a');
    await wait();
    expect({ before, during, after: model.veilPath }).toEqual({ before: null, during: ['/a', true], after: null });
  });

  test('keys typed during a load land the cursor once the folder arrives', async () => {
    addFolder('/a', [file('alpha'), file('repo'), file('report'), file('zed')]);
    native.hold('/a');
    const model = panel();
    void model.navigate('/a');
    typeKeys(model, 'rep');
    await wait(300);
    typeKeys(model, 'o');
    native.release('/a');
    await wait();
    expect(cursorName(model)).toBe('repo');
  });

  test('a 33rd character typed during one load is dropped', async () => {
    const long = 'a'.repeat(32);
    addFolder('/a', [file(`${long}b`), file(long)]);
    native.hold('/a');
    const model = panel();
    void model.navigate('/a');
    typeKeys(model, `${long}b`);
    native.release('/a');
    await wait();
    expect(cursorName(model)).toBe(long);
  });

  test('a failed load keeps the old folder, shows its text and drops the typed keys', async () => {
    addFolder('/a', [file('apple'), file('zoo')]);
    native.folders.set('/gone', '/gone: No such file or directory (os error 2)');
    native.hold('/gone');
    const model = panel();
    await model.navigate('/a');
    model.focusName('zoo');
    const failed = model.navigate('/gone');
    typeKeys(model, 'ap');
    native.release('/gone');
    await wait();
    press(model, 'ArrowDown');
    expect({
      answer: await failed,
      path: model.getPath(),
      bar: model.pathText,
      error: model.error,
      flashes,
      cursor: cursorName(model),
    }).toEqual({
      answer: false,
      path: '/a',
      bar: '/a',
      error: '/gone: No such file or directory (os error 2)',
      flashes: ['/gone: No such file or directory (os error 2)'],
      cursor: 'zoo',
    });
  });

  test('the error line stays until a load succeeds, a quiet one included', async () => {
    addFolder('/a');
    const model = panel();
    await model.navigate('/a');
    await model.navigate('/missing');
    const shown = model.error;
    await model.refresh(true);
    expect({ shown, after: model.error }).toEqual({ shown: '/missing: No such file or directory (os error 2)', after: '' });
  });

  test('Escape in the first 200 ms does nothing; under the veil it gives up the wait', async () => {
    addFolder('/a');
    addFolder('/slow', [file('s')]);
    const model = panel();
    await model.navigate('/a');
    native.hold('/slow');
    const load = model.navigate('/slow');
    await wait(100);
    const early = model.abandonNavigation();
    await wait(100);
    const late = model.abandonNavigation();
    native.release('/slow');
    await wait();
    expect({ early, late, answer: await load, path: model.getPath(), bar: model.pathText, veil: model.veilPath, flashes }).toEqual({
      early: false,
      late: true,
      answer: false,
      path: '/a',
      bar: '/a',
      veil: null,
      flashes: ['Stopped waiting; still in /a'],
    });
  });

  test('giving up the very first load names no folder', async () => {
    native.hold('/a');
    const model = panel();
    void model.navigate('/a');
    await wait(200);
    model.abandonNavigation();
    expect(flashes).toEqual(['Stopped waiting; still in the same place']);
  });
});

describe('re-reading', () => {
  test('an unchanged folder keeps the shown rows, cursor, marks and sizes; only the free space is taken', async () => {
    addFolder('/a', [folder('b'), folder('c'), file('a.txt', 10)]);
    native.sizes.set('/a/b', 5000);
    const model = panel();
    await model.navigate('/a');
    model.focusName('c');
    press(model, ' ');
    model.focusName('b');
    press(model, ' ');
    await wait(20);
    const rows = model.rows;
    addFolder('/a', [file('a.txt', 10), folder('c'), folder('b')], { free_bytes: 300 });
    expect(await model.refresh()).toBe(true);
    expect({
      sameRows: model.rows === rows,
      cursor: cursorName(model),
      marks: [...model.marks],
      sizes: [...model.sizes],
      free: model.space.free,
    }).toEqual({ sameRows: true, cursor: 'b', marks: ['c', 'b'], sizes: [['b', 5000]], free: 300 });
  });

  test('a changed folder keeps the cursor on its entry and the marks and sizes of entries still there', async () => {
    addFolder('/a', [folder('b'), folder('c'), file('d.txt', 10)]);
    native.sizes.set('/a/b', 5000);
    native.sizes.set('/a/c', 7000);
    const model = panel();
    await model.navigate('/a');
    for (const name of ['b', 'c', 'd.txt']) {
      model.focusName(name);
      press(model, ' ');
    }
    await wait(20);
    addFolder('/a', [folder('b'), file('new.txt'), file('d.txt', 11)]);
    await model.refresh(true);
    expect({ cursor: cursorName(model), marks: [...model.marks], sizes: [...model.sizes] }).toEqual({
      cursor: 'd.txt',
      marks: ['b', 'd.txt'],
      sizes: [['b', 5000]],
    });
  });

  test('when the cursor entry is gone the cursor keeps its index, within the rows', async () => {
    addFolder('/a', [file('a'), file('b'), file('c')]);
    const model = panel();
    await model.navigate('/a');
    model.focusName('c');
    addFolder('/a', [file('a'), file('b')]);
    await model.refresh(true);
    expect(cursorName(model)).toBe('b');
  });

  test('refresh answers false while a load runs or nothing is shown', async () => {
    addFolder('/a');
    const model = panel();
    const empty = await model.refresh();
    native.hold('/a');
    void model.navigate('/a');
    const busy = await model.refresh();
    expect({ empty, busy, lists: native.sent('list_dir').length }).toEqual({ empty: false, busy: false, lists: 1 });
  });

  test('automatic re-reads come at a pace set by the last load and stop when asked', async () => {
    addFolder('/a', [file('x')], { walk_ms: 1500 });
    const model = panel();
    const stop = model.startAutoRefresh();
    await wait(4000);
    const beforeAnyLoad = native.sent('list_dir').length;
    await model.navigate('/a');
    await wait(4000);
    const afterFour = native.sent('list_dir').length;
    await wait(11000);
    const afterFifteen = native.sent('list_dir').length;
    stop();
    await wait(60000);
    expect({ beforeAnyLoad, afterFour, afterFifteen, stopped: native.sent('list_dir').length }).toEqual({
      beforeAnyLoad: 0,
      afterFour: 1,
      afterFifteen: 2,
      stopped: 2,
    });
  });

  describe('a tick timed for the previous folder waits out the pace of the folder shown now', () => {
    // Milliseconds after the start of the automatic re-reads at which each folder was read.
    async function readTimes(steps: { at: number; open: string }[], until: number): Promise<Record<string, number[]>> {
      const model = panel();
      const times: Record<string, number[]> = {};
      let seen = 0;
      const stop = model.startAutoRefresh();
      for (let now = 0; now <= until; now += 100) {
        for (const step of steps.filter((s) => s.at === now)) void model.navigate(step.open);
        await wait(0);
        const sent = native.sent('list_dir');
        for (const call of sent.slice(seen)) (times[String(call.path)] ??= []).push(now);
        seen = sent.length;
        await wait(100);
      }
      stop();
      return times;
    }

    const cases = [
      {
        name: 'a slow folder opened just before the quick one\'s tick is not read again at once',
        folders: { '/quick': 1, '/slow': 1500 },
        steps: [{ at: 0, open: '/quick' }, { at: 3900, open: '/slow' }],
        until: 35_000,
        expected: { '/quick': [0], '/slow': [3900, 18900, 33900] },
      },
      {
        name: 'a quick folder opened after a slow one is read when the old tick comes, then at its own pace',
        folders: { '/quick': 1, '/slow': 1500 },
        steps: [{ at: 0, open: '/slow' }, { at: 16_000, open: '/quick' }],
        until: 35_000,
        expected: { '/slow': [0, 15000], '/quick': [16000, 30000, 34000] },
      },
      {
        name: 'a folder shown all along keeps its pace',
        folders: { '/a': 1000 },
        steps: [{ at: 0, open: '/a' }],
        until: 25_000,
        expected: { '/a': [0, 10000, 20000] },
      },
    ];
    for (const { name, folders, steps, until, expected } of cases) {
      test(name, async () => {
        for (const [path, walk] of Object.entries(folders)) addFolder(path, [file('x')], { walk_ms: walk });
        expect(await readTimes(steps, until)).toEqual(expected);
      });
    }
  });

  test('folders of remote connections, archives and photos are not re-read automatically', async () => {
    for (const path of ['qv://c1/x', '/z/b.zip!', 'photos://']) addFolder(path, [file('a')]);
    const models = ['qv://c1/x', '/z/b.zip!', 'photos://'].map(() => panel());
    await Promise.all(models.map((model, i) => model.navigate(['qv://c1/x', '/z/b.zip!', 'photos://'][i])));
    const stops = models.map((model) => model.startAutoRefresh());
    await wait(10_000);
    stops.forEach((stop) => stop());
    expect(native.sent('list_dir').length).toBe(3);
  });
});

describe('history', () => {
  test('back and forward walk the answered folders; a new folder drops the forward part', async () => {
    ['/a', '/b', '/c', '/d'].forEach((path) => addFolder(path, [file('x')]));
    const model = panel();
    await model.navigate('/a');
    await model.navigate('/b');
    await model.navigate('/c');
    model.back();
    await wait();
    model.back();
    await wait();
    const atFirst = model.getPath();
    model.back();
    await wait();
    model.forward();
    await wait();
    const forwardOnce = model.getPath();
    await model.navigate('/d');
    model.forward();
    await wait();
    const noForward = model.getPath();
    model.back();
    await wait();
    expect({ atFirst, forwardOnce, noForward, backFromD: model.getPath() }).toEqual({
      atFirst: '/a',
      forwardOnce: '/b',
      noForward: '/d',
      backFromD: '/b',
    });
  });
});

describe('marks and sizes', () => {
  test('Space marks a folder and measures it; again unmarks it and keeps its size', async () => {
    addFolder('/a');
    native.sizes.set('/a/b', 2_500_000);
    const model = panel();
    await model.navigate('/a');
    model.focusName('b');
    press(model, ' ');
    const pending = model.sizeOf('b');
    await wait(20);
    const measured = { marks: [...model.marks], size: model.sizes.get('b'), status: { ...model.status } };
    press(model, ' ');
    await wait(20);
    expect({ pending, measured, marks: [...model.marks], size: model.sizes.get('b'), sizeCalls: native.sent('dir_size') }).toEqual({
      pending: 'pending',
      measured: {
        marks: ['b'],
        size: 2_500_000,
        status: { side: 'left', path: '/a', count: 3, bytes: 2_500_010, selCount: 1, selBytes: 2_500_000 },
      },
      marks: [],
      size: 2_500_000,
      sizeCalls: [{ path: '/a/b' }],
    });
  });

  test('a failed measurement shows DIR again and Space measures again', async () => {
    addFolder('/a');
    native.sizes.set('/a/b', 'Permission denied');
    const model = panel();
    await model.navigate('/a');
    model.focusName('b');
    press(model, ' ');
    await wait(20);
    const failed = model.sizes.has('b');
    press(model, ' ');
    press(model, ' ');
    await wait(20);
    expect({ failed, calls: native.sent('dir_size').length, flashes }).toEqual({ failed: false, calls: 2, flashes: [] });
  });

  test('a size arriving after the panel moved on is not recorded', async () => {
    addFolder('/a');
    addFolder('/other', [folder('b')]);
    native.sizes.set('/a/b', 100);
    native.hold('/a/b');
    const model = panel();
    await model.navigate('/a');
    model.focusName('b');
    press(model, ' ');
    await model.navigate('/other');
    native.release('/a/b');
    await wait(20);
    expect([...model.sizes]).toEqual([]);
  });

  test('sorting by size keeps the cursor on its entry when a size moves it', async () => {
    dirsFirst = false;
    addFolder('/a', [folder('b'), file('big', 900), file('small', 10)]);
    native.sizes.set('/a/b', 5000);
    const model = panel();
    await model.navigate('/a');
    model.setSort('size');
    const before = model.rows.map((row) => row.name);
    model.focusName('b');
    press(model, ' ');
    await wait(20);
    expect({ before, after: model.rows.map((row) => row.name), cursor: cursorName(model) }).toEqual({
      before: ['..', 'b', 'small', 'big'],
      after: ['..', 'small', 'big', 'b'],
      cursor: 'b',
    });
  });

  test('the totals count hidden entries that are not shown', async () => {
    addFolder('/a', [file('.big', 1_000_000_000), file('a', 5)]);
    const model = panel();
    await model.navigate('/a');
    expect(model.status).toEqual({ side: 'left', path: '/a', count: 1, bytes: 1_000_000_005, selCount: 0, selBytes: 0 });
  });

  test('hiding marked entries keeps their marks until the selection is inverted', async () => {
    addFolder('/a', [file('.env', 3), file('a', 5), file('b', 7)]);
    const model = panel(true);
    await model.navigate('/a');
    model.invertSelection();
    model.toggleHidden();
    const hidden = { selected: model.getSelectedPaths(), status: model.status.selCount, cursor: model.cursor };
    model.invertSelection();
    expect({ hidden, inverted: [...model.marks] }).toEqual({
      hidden: { selected: ['/a/.env', '/a/a', '/a/b'], status: 3, cursor: 0 },
      inverted: [],
    });
  });

  test('sizing every folder reports progress and the largest three', async () => {
    addFolder('/a', [folder('small'), folder('.cache', { hidden: true }), folder('big'), folder('broken'), folder('mid'), file('f', 1)]);
    native.sizes.set('/a/small', 10);
    native.sizes.set('/a/.cache', 2_000_000);
    native.sizes.set('/a/big', 5_000_000);
    native.sizes.set('/a/mid', 1000);
    const model = panel();
    await model.navigate('/a');
    await model.sizeAllFolders();
    await wait(20);
    expect({ flashes, sizes: Object.fromEntries(model.sizes) }).toEqual({
      flashes: [
        'Sizing 5 folders…',
        'Sizing folders: 1 of 5',
        'Sizing folders: 2 of 5',
        'Sizing folders: 3 of 5',
        'Sizing folders: 4 of 5',
        'Sizing folders: 5 of 5',
        '4 folders, 7.0 MB on disk. Largest: big 5.0 MB, .cache (hidden) 2.0 MB, mid 1.0 KB',
      ],
      sizes: { small: 10, '.cache': 2_000_000, big: 5_000_000, mid: 1000 },
    });
  });

  test('sizing runs four measurements at a time', async () => {
    const names = ['f1', 'f2', 'f3', 'f4', 'f5', 'f6'];
    addFolder('/a', names.map((name) => folder(name)));
    names.forEach((name) => {
      native.sizes.set(`/a/${name}`, 1);
      native.hold(`/a/${name}`);
    });
    const model = panel();
    await model.navigate('/a');
    const run = model.sizeAllFolders();
    await wait();
    const first = native.sent('dir_size').length;
    native.release('/a/f2');
    await wait();
    const afterOne = native.sent('dir_size').map((args) => args.path);
    names.forEach((name) => native.release(`/a/${name}`));
    await run;
    expect({ first, afterOne }).toEqual({ first: 4, afterOne: ['/a/f1', '/a/f2', '/a/f3', '/a/f4', '/a/f5'] });
  });

  const refusals = [
    { path: 'drives://', entries: [folder('/')], expected: 'Open a drive to size its folders' },
    { path: 'qv://c1/x', entries: [folder('d')], expected: "Sizing every folder works on this PC's folders; Space sizes one remote folder" },
    { path: '/files', entries: [file('a')], expected: 'No folders here' },
  ];
  for (const { path, entries, expected } of refusals) {
    test(`sizing every folder of ${path}`, async () => {
      native.folders.set(path, listing(path, entries, { parent: null }));
      const model = panel();
      await model.navigate(path);
      await model.sizeAllFolders();
      expect({ flashes, calls: native.sent('dir_size').length }).toEqual({ flashes: [expected], calls: 0 });
    });
  }
});

describe('activation', () => {
  const cases = [
    { name: 'a zip file opens as a folder', dir: '/x', row: file('b.zip'), lists: ['/x', '/x/b.zip!'], opened: [], flashes: [] },
    { name: 'a zip inside an archive opens with its program', dir: '/x/b.zip!', row: file('in.zip'), lists: ['/x/b.zip!'], opened: ['/x/b.zip!/in.zip'], flashes: [] },
    { name: 'a file opens with its program', dir: '/x', row: file('a.txt'), lists: ['/x'], opened: ['/x/a.txt'], flashes: [] },
    {
      name: 'a photos item explains F5 and F6',
      dir: 'photos://',
      row: file('IMG.jpg'),
      lists: ['photos://'],
      opened: [],
      flashes: ['F5 copies this to the other panel; F6 copies then deletes it from Google.'],
    },
    {
      name: 'a remote file explains Shift+F3 and F5',
      dir: 'qv://c1/x',
      row: file('a.txt'),
      lists: ['qv://c1/x'],
      opened: [],
      flashes: ['Shift+F3 previews this. F5 copies it to the other panel.'],
    },
  ];
  for (const { name, dir, row, lists, opened, flashes: expected } of cases) {
    test(name, async () => {
      native.folders.set('/x/b.zip!', listing('/x/b.zip!', [file('in.zip')], { parent: '/x' }));
      native.folders.set(dir, listing(dir, [row], { parent: null }));
      native.others.set('temp_extract', '/tmp/extracted');
      native.others.set('plugin:opener|open_path', null);
      const model = panel();
      await model.navigate(dir);
      model.activateCursor();
      await wait();
      expect({
        lists: native.sent('list_dir').map((args) => args.path),
        opened: native.sent('temp_extract').concat(native.sent('plugin:opener|open_path').filter((a) => a.path !== '/tmp/extracted')).map((args) => args.path),
        flashes,
      }).toEqual({ lists, opened, flashes: expected });
    });
  }

  test('a file that cannot be opened flashes the reason', async () => {
    native.folders.set('/x', listing('/x', [file('a.txt')], { parent: null }));
    const model = panel();
    await model.navigate('/x');
    model.activateCursor();
    await wait();
    expect(flashes).toEqual(['Command plugin:opener|open_path not found']);
  });
});

describe('keys and the mouse', () => {
  test('type-ahead moves to the first match and forgets the prefix after 600 ms', async () => {
    addFolder('/a', [file('apple'), file('banana'), file('blueberry'), file('cherry')]);
    const model = panel();
    await model.navigate('/a');
    typeKeys(model, 'bl');
    const first = cursorName(model);
    const searching = model.searching(new KeyboardEvent('keydown', { key: '+' }));
    await wait(600);
    typeKeys(model, 'c');
    expect({ first, searching, later: cursorName(model), stillSearching: model.searching(new KeyboardEvent('keydown', { key: 'x', ctrlKey: true })) }).toEqual({
      first: 'blueberry',
      searching: true,
      later: 'cherry',
      stillSearching: false,
    });
  });

  test('Space continues a type-ahead when a name goes on with a space', async () => {
    addFolder('/a', [file('my file'), file('my'), file('myth')]);
    const model = panel();
    await model.navigate('/a');
    typeKeys(model, 'my f');
    expect({ cursor: cursorName(model), marks: [...model.marks] }).toEqual({ cursor: 'my file', marks: [] });
  });

  test('cursor keys stay within the rows and suppress the browser', async () => {
    addFolder('/a', Array.from({ length: 30 }, (_, i) => file(`f${String(i).padStart(2, '0')}`)));
    const model = panel();
    await model.navigate('/a');
    const seen: number[] = [];
    for (const key of ['ArrowUp', 'PageDown', 'PageDown', 'ArrowDown', 'Home', 'End', 'PageUp']) {
      const event = press(model, key);
      seen.push(event.defaultPrevented ? model.cursor : -1);
    }
    expect(seen).toEqual([0, 20, 30, 30, 0, 30, 10]);
  });

  test('sorting by a header keeps the cursor on its entry; the same header turns the order round', async () => {
    addFolder('/a', [file('a.zz'), file('b.aa'), file('c.mm')]);
    const model = panel();
    await model.navigate('/a');
    model.focusName('c.mm');
    model.setSort('name');
    const byName = model.rows.map((row) => row.name);
    model.setSort('name');
    expect({ byName, desc: model.rows.map((row) => row.name), cursor: cursorName(model) }).toEqual({
      byName: ['..', 'a.zz', 'b.aa', 'c.mm'],
      desc: ['..', 'c.mm', 'b.aa', 'a.zz'],
      cursor: 'c.mm',
    });
  });

  test('a right-click on a marked row concerns every mark; on another row only that row', async () => {
    addFolder('/a', [file('a'), file('b'), file('c'), file('d')]);
    const model = panel();
    await model.navigate('/a');
    for (const name of ['c', 'a', 'b']) {
      model.focusName(name);
      press(model, ' ');
    }
    const marked = model.contextRequest(2);
    const unmarked = model.contextRequest(4);
    const up = model.contextRequest(0);
    expect({ marked: marked?.paths, unmarked: unmarked?.paths, up, cursor: cursorName(model) }).toEqual({
      marked: ['/a/c', '/a/a', '/a/b'],
      unmarked: ['/a/d'],
      up: { dir: '/a', paths: [], row: null },
      cursor: '..',
    });
  });
});
