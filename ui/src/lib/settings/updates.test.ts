import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { UpdateAvailable, UpdaterProgress } from '../types';
import { FakeUpdater, deferred, type CheckAnswer } from '../../test/updater';
import { CHECK_EVERY_MS, FIRST_CHECK_MS, UpdateStore, type ScheduleTarget } from './updates.svelte';

const update = (rid: number, version: string, notes = ''): UpdateAvailable => ({ rid, version, notes });
const settle = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

function setup(...script: CheckAnswer[]) {
  const fake = new FakeUpdater();
  fake.script.push(...script);
  const store = new UpdateStore(fake.backend);
  return { fake, store };
}

function snapshot(store: UpdateStore) {
  return {
    ready: store.ready,
    busy: store.busy,
    pendingRid: store.pendingRid,
    lastCheck: store.lastCheck?.result ?? null,
  };
}

beforeEach(() => localStorage.clear());

describe('checkForUpdates', () => {
  const cases: {
    name: string;
    before: CheckAnswer[];
    answer: CheckAnswer;
    manual: boolean;
    text: string;
    ready: { version: string; notes: string } | null;
    pendingRid: number | null;
    lastCheck: string;
    released: string[];
  }[] = [
    {
      name: 'a manual check that finds an update answers nothing: the notice speaks instead',
      before: [],
      answer: update(1, '1.0.0', 'Faster lists'),
      manual: true,
      text: '',
      ready: { version: '1.0.0', notes: 'Faster lists' },
      pendingRid: 1,
      lastCheck: '1.0.0 is ready',
      released: [],
    },
    {
      name: 'a manual check with nothing newer says so',
      before: [],
      answer: null,
      manual: true,
      text: 'Quorvel is up to date.',
      ready: null,
      pendingRid: null,
      lastCheck: 'up to date',
      released: [],
    },
    {
      name: 'a scheduled check with nothing newer stays quiet',
      before: [],
      answer: null,
      manual: false,
      text: '',
      ready: null,
      pendingRid: null,
      lastCheck: 'up to date',
      released: [],
    },
    {
      name: 'a manual failure is flashed with the native text',
      before: [],
      answer: new Error('no update feed is configured in this build'),
      manual: true,
      text: 'Could not check for updates: no update feed is configured in this build',
      ready: null,
      pendingRid: null,
      lastCheck: 'could not check: no update feed is configured in this build',
      released: [],
    },
    {
      name: 'a scheduled failure is not shown and keeps the ready update',
      before: [update(3, '1.0.0')],
      answer: new Error('feed unreachable'),
      manual: false,
      text: '',
      ready: { version: '1.0.0', notes: '' },
      pendingRid: 3,
      lastCheck: 'could not check: feed unreachable',
      released: [],
    },
    {
      name: 'a newer find replaces the pending update and releases the old handle',
      before: [update(3, '1.0.0')],
      answer: update(4, '1.1.0'),
      manual: false,
      text: '',
      ready: { version: '1.1.0', notes: '' },
      pendingRid: 4,
      lastCheck: '1.1.0 is ready',
      released: ['release 3'],
    },
    {
      name: 'nothing newer forgets the pending update and releases its handle',
      before: [update(3, '1.0.0')],
      answer: null,
      manual: true,
      text: 'Quorvel is up to date.',
      ready: null,
      pendingRid: null,
      lastCheck: 'up to date',
      released: ['release 3'],
    },
  ];

  for (const c of cases) {
    test(c.name, async () => {
      const { fake, store } = setup(...c.before, c.answer);
      for (let i = 0; i < c.before.length; i++) await store.checkForUpdates(false);
      const text = await store.checkForUpdates(c.manual);
      await settle();
      expect({ text, ...snapshot(store), released: fake.calls.filter((call) => call.startsWith('release')) }).toEqual({
        text: c.text,
        ready: c.ready,
        busy: false,
        pendingRid: c.pendingRid,
        lastCheck: c.lastCheck,
        released: c.released,
      });
    });
  }

  test('a slow "nothing newer" from an older check does not forget the update a later check found', async () => {
    const { fake, store } = setup();
    const older = store.checkForUpdates(false);
    const newer = store.checkForUpdates(true);
    fake.waitingChecks[1].resolve(update(8, '2.0.0'));
    expect(await newer).toBe('');
    fake.waitingChecks[0].resolve(null);
    expect(await older).toBe('');
    expect({ ...snapshot(store), calls: fake.calls }).toEqual({
      ready: { version: '2.0.0', notes: '' },
      busy: false,
      pendingRid: 8,
      lastCheck: '2.0.0 is ready',
      calls: ['check', 'check'],
    });
  });

  test('a slow find from an older check is released, not kept over the newer answer', async () => {
    const { fake, store } = setup();
    const older = store.checkForUpdates(true);
    const newer = store.checkForUpdates(false);
    fake.waitingChecks[1].resolve(update(8, '2.0.0'));
    await newer;
    fake.waitingChecks[0].resolve(update(7, '1.9.0'));
    expect(await older).toBe('');
    await settle();
    expect({ ...snapshot(store), calls: fake.calls }).toEqual({
      ready: { version: '2.0.0', notes: '' },
      busy: false,
      pendingRid: 8,
      lastCheck: '2.0.0 is ready',
      calls: ['check', 'check', 'release 7'],
    });
  });

  test('a slow failure from an older check leaves the newer result in place', async () => {
    const { fake, store } = setup();
    const older = store.checkForUpdates(true);
    const newer = store.checkForUpdates(false);
    fake.waitingChecks[1].resolve(null);
    await newer;
    fake.waitingChecks[0].reject(new Error('timed out'));
    expect(await older).toBe('Could not check for updates: timed out');
    expect(store.lastCheck?.result).toBe('up to date');
  });

  test('answers that arrive in start order each take effect', async () => {
    const { fake, store } = setup();
    const first = store.checkForUpdates(false);
    const second = store.checkForUpdates(false);
    fake.waitingChecks[0].resolve(update(5, '1.0.0'));
    await first;
    fake.waitingChecks[1].resolve(null);
    await second;
    await settle();
    expect({ ...snapshot(store), calls: fake.calls }).toEqual({
      ready: null,
      busy: false,
      pendingRid: null,
      lastCheck: 'up to date',
      calls: ['check', 'check', 'release 5'],
    });
  });
});

describe('installUpdate', () => {
  const failure = (text: string) => () => Promise.reject(new Error(text));

  const cases: {
    name: string;
    found: CheckAnswer[];
    recheck?: CheckAnswer;
    install?: () => Promise<unknown>;
    restart?: () => Promise<unknown>;
    text: string;
    calls: string[];
    state: ReturnType<typeof snapshot>;
    flag: string | null;
  }[] = [
    {
      name: 'with no pending update nothing happens',
      found: [],
      text: '',
      calls: [],
      state: { ready: null, busy: false, pendingRid: null, lastCheck: null },
      flag: null,
    },
    {
      name: 'an update that is gone by now is forgotten and released',
      found: [update(1, '1.0.0')],
      recheck: null,
      text: 'Quorvel is up to date.',
      calls: ['check', 'check', 'release 1'],
      state: { ready: null, busy: false, pendingRid: null, lastCheck: 'up to date' },
      flag: null,
    },
    {
      name: 'a newer version found on the way replaces the pending one and is installed',
      found: [update(1, '1.0.0')],
      recheck: update(2, '1.0.1', 'fix'),
      text: '',
      calls: ['check', 'check', 'release 1', 'install 2', 'restart'],
      state: { ready: { version: '1.0.1', notes: 'fix' }, busy: true, pendingRid: 2, lastCheck: '1.0.1 is ready' },
      flag: '1',
    },
    {
      name: 'the same version found again keeps the first handle and releases the new one',
      found: [update(1, '1.0.0')],
      recheck: update(2, '1.0.0'),
      text: '',
      calls: ['check', 'check', 'release 2', 'install 1', 'restart'],
      state: { ready: { version: '1.0.0', notes: '' }, busy: true, pendingRid: 1, lastCheck: '1.0.0 is ready' },
      flag: '1',
    },
    {
      name: 'a failed check on the way fails the update and keeps it ready',
      found: [update(1, '1.0.0')],
      recheck: new Error('connection reset'),
      text: 'Update failed: connection reset',
      calls: ['check', 'check'],
      state: { ready: { version: '1.0.0', notes: '' }, busy: false, pendingRid: 1, lastCheck: '1.0.0 is ready' },
      flag: null,
    },
    {
      name: 'a refused download fails the update, restarts nothing and keeps it ready',
      found: [update(1, '1.0.0')],
      recheck: update(2, '1.0.0'),
      install: failure('signature does not match the update key'),
      text: 'Update failed: signature does not match the update key',
      calls: ['check', 'check', 'release 2', 'install 1'],
      state: { ready: { version: '1.0.0', notes: '' }, busy: false, pendingRid: 1, lastCheck: '1.0.0 is ready' },
      flag: null,
    },
    {
      name: 'a failed restart fails the update and takes the relaunch flag back',
      found: [update(1, '1.0.0')],
      recheck: update(2, '1.0.0'),
      restart: failure('cannot start /usr/bin/quorvel'),
      text: 'Update failed: cannot start /usr/bin/quorvel',
      calls: ['check', 'check', 'release 2', 'install 1', 'restart'],
      state: { ready: { version: '1.0.0', notes: '' }, busy: false, pendingRid: 1, lastCheck: '1.0.0 is ready' },
      flag: null,
    },
  ];

  for (const c of cases) {
    test(c.name, async () => {
      const script = c.recheck === undefined ? c.found : [...c.found, c.recheck];
      const { fake, store } = setup(...script);
      if (c.install) fake.install = c.install;
      if (c.restart) fake.restartAnswer = c.restart;
      for (let i = 0; i < c.found.length; i++) await store.checkForUpdates(false);
      const text = await store.installUpdate();
      await settle();
      expect({
        text,
        calls: fake.calls,
        state: snapshot(store),
        flag: localStorage.getItem('qv-relaunched-for-update'),
      }).toEqual({ text: c.text, calls: c.calls, state: c.state, flag: c.flag });
    });
  }

  test('the relaunch flag is set before the restart is asked for', async () => {
    const { fake, store } = setup(update(1, '1.0.0'), update(2, '1.0.0'));
    let flagAtRestart: string | null = 'not asked';
    fake.restartAnswer = async () => {
      flagAtRestart = localStorage.getItem('qv-relaunched-for-update');
      return null;
    };
    await store.checkForUpdates(false);
    await store.installUpdate();
    expect(flagAtRestart).toBe('1');
  });

  test('after a failed install the notice offers the restart again, and it works', async () => {
    const { fake, store } = setup(update(1, '1.0.0'), update(2, '1.0.0'), update(3, '1.0.0'));
    fake.install = () => Promise.reject(new Error('disk full'));
    await store.checkForUpdates(false);
    expect(await store.installUpdate()).toBe('Update failed: disk full');
    fake.install = async () => null;
    expect(await store.installUpdate()).toBe('');
    expect(fake.calls.filter((call) => call.startsWith('install') || call === 'restart')).toEqual([
      'install 1',
      'install 1',
      'restart',
    ]);
  });

  test('download progress counts only its own update, in whole percent', async () => {
    const { fake, store } = setup(update(1, '1.0.0'), update(2, '1.0.0'));
    const download = deferred<null>();
    fake.install = () => download.promise;
    await store.checkForUpdates(false);
    const installing = store.installUpdate();
    await settle();
    const seen: number[] = [store.percent];
    const steps: UpdaterProgress[] = [
      { rid: 1, event: 'Started', content_length: 3000, chunk_length: null },
      { rid: 1, event: 'Progress', content_length: null, chunk_length: 1000 },
      { rid: 9, event: 'Progress', content_length: null, chunk_length: 1000 },
      { rid: 1, event: 'Progress', content_length: null, chunk_length: 1000 },
      { rid: 1, event: 'Progress', content_length: null, chunk_length: 1000 },
      { rid: 1, event: 'Finished', content_length: null, chunk_length: null },
    ];
    for (const step of steps) {
      fake.emit(step);
      seen.push(store.percent);
    }
    download.resolve(null);
    await installing;
    expect({ seen, listeners: fake.listeners.size }).toEqual({ seen: [0, 0, 33, 33, 67, 100, 100], listeners: 0 });
  });

  test('with no size from the feed the progress stays at 0 %', async () => {
    const { fake, store } = setup(update(1, '1.0.0'), update(2, '1.0.0'));
    const download = deferred<null>();
    fake.install = () => download.promise;
    await store.checkForUpdates(false);
    const installing = store.installUpdate();
    await settle();
    fake.emit({ rid: 1, event: 'Started', content_length: null, chunk_length: null });
    fake.emit({ rid: 1, event: 'Progress', content_length: null, chunk_length: 5000 });
    expect(store.percent).toBe(0);
    download.resolve(null);
    await installing;
  });

  test('a second install while one runs does nothing', async () => {
    const { fake, store } = setup(update(1, '1.0.0'), update(2, '1.0.0'));
    const download = deferred<null>();
    fake.install = () => download.promise;
    await store.checkForUpdates(false);
    const first = store.installUpdate();
    await settle();
    expect(await store.installUpdate()).toBe('');
    download.resolve(null);
    expect(await first).toBe('');
    expect(fake.calls.filter((call) => call.startsWith('install'))).toEqual(['install 1']);
  });

  test('a check that answers "nothing newer" during an install does not forget the update', async () => {
    const { fake, store } = setup(update(1, '1.0.0'));
    await store.checkForUpdates(false);
    const scheduled = store.checkForUpdates(false); // started before the install, answers during it
    const installing = store.installUpdate();
    await settle();
    fake.waitingChecks[0].resolve(null);
    await scheduled;
    const duringInstall = snapshot(store);
    fake.waitingChecks[1].resolve(update(2, '1.0.0'));
    expect(await installing).toBe('');
    expect({ duringInstall, calls: fake.calls }).toEqual({
      duringInstall: { ready: { version: '1.0.0', notes: '' }, busy: true, pendingRid: 1, lastCheck: '1.0.0 is ready' },
      calls: ['check', 'check', 'check', 'release 2', 'install 1', 'restart'],
    });
  });
});

describe('startUpdateSchedule', () => {
  const HOUR = 3_600_000;
  let fake: FakeUpdater;
  let store: UpdateStore;
  let stop = () => {};
  let target: ScheduleTarget;
  let win: EventTarget;
  let doc: EventTarget;
  let visibility: DocumentVisibilityState;

  beforeEach(() => {
    vi.useFakeTimers();
    fake = new FakeUpdater();
    fake.backend.now = () => Date.now();
    store = new UpdateStore(fake.backend);
    visibility = 'visible';
    win = new EventTarget();
    doc = new EventTarget();
    Object.defineProperty(doc, 'visibilityState', { get: () => visibility });
    target = { window: win as unknown as Window, document: doc as unknown as Document };
  });

  afterEach(() => {
    stop();
    vi.useRealTimers();
  });

  const checks = () => fake.calls.filter((call) => call === 'check').length;
  // Scheduled checks find nothing, so each answers at once.
  const answerAll = () => fake.waitingChecks.splice(0).forEach((wait) => wait.resolve(null));
  const focus = () => win.dispatchEvent(new Event('focus'));
  const becomeVisible = (state: DocumentVisibilityState) => {
    visibility = state;
    doc.dispatchEvent(new Event('visibilitychange'));
  };

  test('the first check runs 2 seconds after start, then every 6 hours', async () => {
    stop = store.startUpdateSchedule(target);
    const seen: number[] = [];
    let elapsed = 0;
    for (const at of [FIRST_CHECK_MS - 1, FIRST_CHECK_MS, CHECK_EVERY_MS - 1, CHECK_EVERY_MS, 2 * CHECK_EVERY_MS]) {
      await vi.advanceTimersByTimeAsync(at - elapsed);
      elapsed = at;
      answerAll();
      seen.push(checks());
    }
    expect(seen).toEqual([0, 1, 1, 2, 3]);
  });

  test('a second start does nothing', async () => {
    stop = store.startUpdateSchedule(target);
    store.startUpdateSchedule(target);
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_MS);
    expect(checks()).toBe(1);
  });

  test('focus before the first check checks at once, and the 2-second check still runs', async () => {
    stop = store.startUpdateSchedule(target);
    focus();
    expect(checks()).toBe(1);
    answerAll();
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_MS);
    expect(checks()).toBe(2);
  });

  test('focus an hour after a check does not check again; focus after 6 quiet hours does', async () => {
    stop = store.startUpdateSchedule(target);
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_MS);
    answerAll();
    await vi.advanceTimersByTimeAsync(HOUR);
    focus();
    const afterAnHour = checks();
    // The 6-hour timer runs at 6 h after start; the last scheduled check then starts there.
    await vi.advanceTimersByTimeAsync(CHECK_EVERY_MS - HOUR);
    answerAll();
    const afterTimer = checks();
    vi.setSystemTime(Date.now() + CHECK_EVERY_MS + 1);
    focus();
    expect({ afterAnHour, afterTimer, afterLongQuiet: checks() }).toEqual({
      afterAnHour: 1,
      afterTimer: 2,
      afterLongQuiet: 3,
    });
  });

  test('becoming visible checks when due; a change while hidden does not', async () => {
    stop = store.startUpdateSchedule(target);
    becomeVisible('hidden');
    const whileHidden = checks();
    becomeVisible('visible');
    expect({ whileHidden, onVisible: checks() }).toEqual({ whileHidden: 0, onVisible: 1 });
  });

  test('scheduled checks are skipped while an install runs', async () => {
    fake.script.push(update(1, '1.0.0'), update(2, '1.0.0'));
    await store.checkForUpdates(false);
    const download = deferred<null>();
    fake.install = () => download.promise;
    const installing = store.installUpdate();
    await vi.advanceTimersByTimeAsync(0);
    const beforeSchedule = checks();
    stop = store.startUpdateSchedule(target);
    focus();
    await vi.advanceTimersByTimeAsync(CHECK_EVERY_MS);
    expect(checks()).toBe(beforeSchedule);
    download.resolve(null);
    await installing;
  });

  test('stopping clears the timers and the listeners', async () => {
    store.startUpdateSchedule(target)();
    focus();
    await vi.advanceTimersByTimeAsync(2 * CHECK_EVERY_MS);
    expect(checks()).toBe(0);
  });
});

describe('bringToFrontAfterRelaunch', () => {
  const cases: { name: string; flag: string | null; calls: string[] }[] = [
    { name: 'after an update restart the window comes forward and the flag goes', flag: '1', calls: ['bring to front'] },
    { name: 'an ordinary start leaves the window alone', flag: null, calls: [] },
    { name: 'any other flag text is not an update restart', flag: 'true', calls: [] },
  ];

  for (const c of cases) {
    test(c.name, () => {
      const { fake, store } = setup();
      if (c.flag !== null) localStorage.setItem('qv-relaunched-for-update', c.flag);
      store.bringToFrontAfterRelaunch();
      expect({ calls: fake.calls, flag: localStorage.getItem('qv-relaunched-for-update') }).toEqual({
        calls: c.calls,
        flag: c.flag === '1' ? null : c.flag,
      });
    });
  }

  test('a failed bring-to-front is ignored, and the next start does not ask again', async () => {
    const { fake, store } = setup();
    fake.bringAnswer = () => Promise.reject(new Error('no window'));
    localStorage.setItem('qv-relaunched-for-update', '1');
    store.bringToFrontAfterRelaunch();
    await settle();
    store.bringToFrontAfterRelaunch();
    expect(fake.calls).toEqual(['bring to front']);
  });
});
