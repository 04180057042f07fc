// What a person waits for in the real window: a 100,000-entry and a 1,000,000-entry folder opened
// and walked, the main process's and all processes' memory read from /proc, and start-up, each row
// against its goal and, where there is one, against a peer measured in the same run.
// Run on demand (after `cmake --build --preset test`):
//   xvfb-run -n 15 -s "-screen 0 1920x1080x24" dbus-run-session -- node bench/window.mjs
// QUORVEL_BENCH_BINS=/a/quorvel:/b/quorvel compares programs side by side (default: the build's);
// QUORVEL_BENCH_RUNS sets the runs per program (default 3); medians are printed.
// QUORVEL_BENCH_ONLY=startup measures the start-up row alone (no big folders made, no other row);
// QUORVEL_BENCH_ONLY=bridge the bridge row alone (only the 100,000-entry folder made, more calls).
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { descendants, Session, windowId, xdotool } from '../tests/e2e/driver.mjs';
import { ARM_KEY_TIMING } from './page_timing.mjs';

const STARTUP_ONLY = process.env.QUORVEL_BENCH_ONLY === 'startup';
const BRIDGE_ONLY = process.env.QUORVEL_BENCH_ONLY === 'bridge';
const SMALL = 100_000;
const LARGE = 1_000_000;
const STEPS = 50;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const statusField = (pid, field) =>
  Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`^${field}:\\s+(\\d+)`, 'm'))?.[1] ?? 0) * 1024;
const pss = (pid) => {
  try {
    return Number(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+)/m)[1]) * 1024;
  } catch {
    return 0;
  }
};

// When a process started, in ms since 1970, to the 10 ms the kernel keeps.
function startedAt(pid) {
  const now = Date.now();
  const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]) * 1000;
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const ticks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
  return now - uptime + ticks * 10;
}

function makeFolder(path, count) {
  mkdirSync(path);
  execFileSync('sh', ['-c', `cd "$0" && seq -f 'f%07g' 1 ${count} | xargs touch`, path]);
}

// The peer: the same facts of every entry written by find.
function findPrintf(path) {
  const start = process.hrtime.bigint();
  const out = spawnSync('find', [path, '-mindepth', '1', '-maxdepth', '1', '-printf', '%f\t%y\t%s\t%T@\n'], {
    maxBuffer: 1 << 30,
  });
  if (out.status !== 0) throw new Error('find failed');
  return Number(process.hrtime.bigint() - start) / 1e6;
}

// One program, one run: every figure of the table.
async function measureOnce(root) {
  const key = (name) => {
    const id = windowId();
    xdotool('windowfocus', '--sync', id);
    xdotool('key', '--window', id, name);
  };

  // A home folder as a person has it: made well before the program starts, its caches already there.
  const s = await Session.start({ home: join(root, 'home') });
  const timed = async (kind, arg, press, side = 'left') => {
    await s.execute(ARM_KEY_TIMING, [kind, arg, side]);
    press();
    return s.waitFor('return window.__bench', [], 180_000);
  };
  const pathOf = (side) => `document.querySelector('.panel[data-side="${side}"]').dataset.path`;
  const goTo = async (side, path) => {
    await s.execute(`const f = document.querySelector('.panel[data-side="${side}"] .pathbar'); f.focus(); f.select();`);
    xdotool('type', '--window', windowId(), path);
    key('Return');
    await s.waitFor(`return ${pathOf(side)} === arguments[0]`, [path], 180_000);
  };
  const cursorOn = (name, side = 'left') =>
    s.waitFor(`return document.querySelector('.panel[data-side="${side}"] .row.cursor')?.title === arguments[0]`, [name], 60_000);
  const steps = async (side) => {
    const times = [];
    for (let step = 1; step <= STEPS; step++) {
      times.push(await timed('cursor', step, () => key('Down'), side));
      await sleep(30);
    }
    return Math.max(...times);
  };

  const figures = new Proxy({}, {
    set(target, name, value) {
      console.error(`  ${String(name)} = ${Math.round(value)}`);
      target[name] = value;
      return true;
    },
  });
  try {
    const program = descendants(s.driver.pid).find((pid) => {
      try {
        return readlinkSync(`/proc/${pid}/exe`) === process.env.QUORVEL_BIN;
      } catch {
        return false;
      }
    });
    const all = () => [program, ...descendants(program)].reduce((sum, pid) => sum + pss(pid), 0);
    // Start-up: from the process's start to the home folder's rows in the page, seen by polling
    // (every program), or by the page's own mark where it sets one.
    const seen = await s.waitFor(`return ${pathOf('left')} !== '' && Date.now()`, [], 30_000);
    const mark = await s.execute(
      `const m = performance.getEntriesByName('rows-shown')[0]; return m ? performance.timeOrigin + m.startTime : null`,
    );
    figures.startup = (mark ?? seen) - startedAt(program);
    if (STARTUP_ONLY) return { ...figures };
    await sleep(3000);
    if (!BRIDGE_ONLY) {
      figures.idleMain = statusField(program, 'VmRSS');
      figures.idleAll = all();
    }

    const small = join(root, 'small');
    const large = join(root, 'large');
    const bridge = [];
    // NOTE: the first call finds the folder's inodes in the cache only as well as the one before did;
    // more calls give a steadier median where this row is all that is measured.
    for (let i = 0; i < (BRIDGE_ONLY ? 7 : 3); i++) {
      bridge.push(
        await s.executeAsync(
          `const start = performance.now();
           let answer = await window.webkit.messageHandlers.invoke.postMessage({ cmd: 'list_dir', args: { path: args[0] } });
           if (typeof answer.$qvJson === 'string') answer = JSON.parse(answer.$qvJson);
           return { walk: answer.walk_ms, parsed: performance.now() - start };`,
          [small],
        ),
      );
    }
    figures.bridge = median(bridge.map((b) => b.parsed));
    figures.walkSmall = median(bridge.map((b) => b.walk));
    figures.findSmall = median([findPrintf(small), findPrintf(small), findPrintf(small)]);
    if (BRIDGE_ONLY) return { ...figures };

    await goTo('left', root);
    key('Down');
    await cursorOn('large');
    key('Down');
    await cursorOn('small');
    figures.openSmall = await timed('open', small, () => key('Return'));
    await sleep(500);
    figures.stepSmall = await steps('left');

    // Two panels on the 100,000 entries, all processes.
    await goTo('right', small);
    await sleep(1000);
    figures.twoPanels = all() - figures.idleAll;
    await sleep(15_000);
    figures.twoPanelsLater = all() - figures.idleAll;
    await goTo('right', root);
    key('BackSpace');
    await cursorOn('small');
    key('Up');
    await cursorOn('large');

    figures.findLarge = findPrintf(large);
    figures.openLarge = await timed('open', large, () => key('Return'));
    figures.largeMain = statusField(program, 'VmRSS');
    await sleep(500);
    figures.stepLarge = await steps('left');
    await sleep(10_000);
    figures.largeMainLater = statusField(program, 'VmRSS');
    key('BackSpace');
    await cursorOn('large');
    await sleep(5000);
    figures.leftMain = statusField(program, 'VmRSS');
  } finally {
    // A cache the engine still writes into can keep the home folder from going; the figures stand.
    await s.stop().catch((error) => console.error(`stopping: ${error.message}`));
  }
  return { ...figures };
}

const mb = (bytes) => `${(bytes / 1e6).toFixed(0)} MB`;
const ms = (value) => `${value.toFixed(0)} ms`;

// The table: each row's figure per program, its goal and its peer.
const ROWS = [
  { name: `list_dir ${SMALL} entries through the bridge`, show: (f) => `${ms(f.bridge)} = ${(f.bridge / f.findSmall).toFixed(2)}x find -printf (${ms(f.findSmall)})`, goal: '<= 1.2x find -printf', bridge: true },
  { name: `Enter on ${SMALL} entries to first rows laid out`, show: (f) => `${ms(f.openSmall)} = ${(f.openSmall / f.walkSmall).toFixed(2)}x the native listing alone (${ms(f.walkSmall)})`, goal: '<= 1.5x' },
  { name: `Enter on ${LARGE} entries to rows on screen`, show: (f) => `${ms(f.openLarge)} (find -printf ${ms(f.findLarge)})`, goal: '<= 3000 ms' },
  { name: `cursor step, worst of ${STEPS}, ${SMALL} / ${LARGE}`, show: (f) => `${ms(f.stepSmall)} / ${ms(f.stepLarge)}`, goal: '< 50 ms' },
  { name: `main process memory, ${LARGE} shown / 10 s later / left`, show: (f) => `${mb(f.largeMain)} / ${mb(f.largeMainLater)} / ${mb(f.leftMain)} (idle ${mb(f.idleMain)})`, goal: '<= 600 MB, back near idle when left' },
  { name: `two panels on ${SMALL} each, all processes (PSS over idle) / 15 s later`, show: (f) => `${mb(f.twoPanels)} / ${mb(f.twoPanelsLater)}`, goal: '<= 150 MB' },
  { name: 'start to home rows on screen', show: (f) => ms(f.startup), goal: '<= 500 ms', startup: true },
];

// The rows a run of the chosen mode has figures for.
const shown = (row) => (STARTUP_ONLY ? row.startup : BRIDGE_ONLY ? row.bridge : true);

function medianFigures(runs) {
  const keys = Object.keys(runs[0]);
  return Object.fromEntries(keys.map((k) => [k, median(runs.map((r) => r[k]))]));
}

if (process.env.QUORVEL_BENCH_ROOT) {
  // A child: one program, one run; the figures go back as JSON on the last line.
  console.log(JSON.stringify(await measureOnce(process.env.QUORVEL_BENCH_ROOT)));
} else {
  const here = new URL('.', import.meta.url).pathname;
  const programs = (process.env.QUORVEL_BENCH_BINS ?? join(here, '../build/test/src/quorvel')).split(':');
  const runs = Number(process.env.QUORVEL_BENCH_RUNS ?? 3);
  const root = mkdtempSync(join(tmpdir(), 'qv-bench-window-'));
  try {
    mkdirSync(join(root, 'home', '.config'), { recursive: true });
    mkdirSync(join(root, 'home', '.cache'));
    if (!STARTUP_ONLY) makeFolder(join(root, 'small'), SMALL);
    if (!STARTUP_ONLY && !BRIDGE_ONLY) makeFolder(join(root, 'large'), LARGE);
    const results = programs.map(() => []);
    // Programs take turns, so a busy spell of the machine falls on each of them alike.
    for (let run = 0; run < runs; run++) {
      programs.forEach((program, i) => {
        const child = spawnSync(process.execPath, [new URL(import.meta.url).pathname], {
          env: { ...process.env, QUORVEL_BIN: program, QUORVEL_BENCH_ROOT: root },
          encoding: 'utf8',
          maxBuffer: 1 << 26,
        });
        const last = child.stdout.trim().split('\n').at(-1);
        if (child.status !== 0) {
          console.error(`${program}, run ${run + 1} failed:\n${child.stderr.slice(-2000)}`);
          return;
        }
        console.error(`${program}, run ${run + 1}: ${last}`);
        results[i].push(JSON.parse(last));
      });
    }
    console.log(`window benchmark: ${runs} runs per program, medians`);
    programs.forEach((program, i) => {
      if (results[i].length === 0) return console.log(`\n${program}: no run finished`);
      const figures = medianFigures(results[i]);
      console.log(`\n${program}`);
      for (const row of ROWS.filter(shown)) console.log(`  ${row.name.padEnd(72)} ${row.show(figures)}   goal ${row.goal}`);
    });
    if (process.env.QUORVEL_BENCH_JSON) writeFileSync(process.env.QUORVEL_BENCH_JSON, JSON.stringify(results, null, 1));
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
}
