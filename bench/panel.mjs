// Times a file panel in the real window on a folder of 100,000 entries: from pressing Enter on it to
// its first rows laid out, and one cursor step in it, against the native listing time alone.
// Run on demand (after `cmake --build build/test`):
//   xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node bench/panel.mjs
import { closeSync, mkdirSync, mkdtempSync, openSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Session, sleep, windowId, xdotool } from '../tests/e2e/driver.mjs';
import { ARM_KEY_TIMING } from './page_timing.mjs';

const ENTRIES = 100_000;
const RUNS = 5;
const STEPS = 40;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const worst = (values) => Math.max(...values);
const ms = (value) => `${value.toFixed(1)} ms`;

function key(name) {
  const id = windowId();
  xdotool('windowfocus', '--sync', id);
  xdotool('key', '--window', id, name);
}


async function timed(kind, arg, press) {
  await s.execute(ARM_KEY_TIMING, [kind, arg, 'left']);
  press();
  return s.waitFor('return window.__bench', [], 60_000);
}

const root = mkdtempSync(join(tmpdir(), 'qv-bench-panel-'));
const big = join(root, 'big');
mkdirSync(big);
for (let i = 0; i < ENTRIES; i++) closeSync(openSync(join(big, `f${String(i).padStart(6, '0')}`), 'w'));

const s = await Session.start();
try {
  await s.waitFor(`return document.querySelector('.panel[data-side="left"]').dataset.path !== ''`);
  await s.execute(`const f = document.querySelector('.panel[data-side="left"] .pathbar'); f.focus(); f.select();`);
  xdotool('type', '--window', windowId(), root);
  key('Return');
  await s.waitFor(`return document.querySelector('.panel[data-side="left"]').dataset.path === arguments[0]`, [root]);
  key('Down'); // the cursor onto "big"

  const native = [];
  for (let i = 0; i < RUNS; i++) {
    native.push(
      await s.executeAsync(
        `const start = performance.now();
         let answer = await window.webkit.messageHandlers.invoke.postMessage({ cmd: 'list_dir', args: { path: args[0] } });
         const arrived = performance.now();
         if (typeof answer.$qvJson === 'string') answer = JSON.parse(answer.$qvJson);
         return { walk: answer.walk_ms, call: arrived - start, parsed: performance.now() - start };`,
        [big],
      ),
    );
  }

  const opens = [];
  const steps = [];
  for (let run = 0; run < RUNS; run++) {
    opens.push(await timed('open', big, () => key('Return')));
    await sleep(300);
    for (let step = 1; step <= STEPS / RUNS; step++) {
      steps.push(await timed('cursor', step, () => key('Down')));
      await sleep(50);
    }
    key('BackSpace');
    await s.waitFor(`return document.querySelector('.panel[data-side="left"] .row.cursor')?.title === 'big'`);
  }

  const walk = median(native.map((n) => n.walk));
  const call = median(native.map((n) => n.call));
  const parsed = median(native.map((n) => n.parsed));
  const open = median(opens);
  console.log(`panel benchmark: ${ENTRIES} entries, ${RUNS} runs, medians`);
  console.log(`  native listing alone (walk_ms)          ${ms(walk)}`);
  console.log(`  list_dir through the bridge             ${ms(call)} (parsed: ${ms(parsed)})`);
  console.log(`  Enter to first rows laid out            ${ms(open)} (worst ${ms(worst(opens))})`);
  console.log(`    ratio to the native listing alone     ${(open / walk).toFixed(2)}x (target 1.5x)`);
  console.log(`    ratio to the bridge round trip        ${(open / parsed).toFixed(2)}x`);
  console.log(`  one cursor step, key to layout          ${ms(median(steps))} (worst ${ms(worst(steps))}; target 16 ms)`);
} finally {
  await s.stop();
  rmSync(root, { recursive: true, force: true });
}
