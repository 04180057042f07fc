// The page's row building for big folders, in Node: ranking names and building the rows of a
// 100,000- and a 1,000,000-entry listing for each sort column, medians of a few runs.
// Run on demand (after `cd ui && npm ci`):
//   node bench/rows.mjs
// QUORVEL_BENCH_TREES=/a:/b compares the page code of two worktrees side by side (default: this one);
// QUORVEL_BENCH_RUNS sets the runs per figure (default 3); QUORVEL_BENCH_SIZES the entry counts.
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const here = new URL('.', import.meta.url).pathname;
const trees = (process.env.QUORVEL_BENCH_TREES ?? join(here, '..')).split(':');
const runs = Number(process.env.QUORVEL_BENCH_RUNS ?? 3);
const sizes = (process.env.QUORVEL_BENCH_SIZES ?? '100000,1000000').split(',').map(Number);
const esbuild = createRequire(join(here, '../ui/package.json'))('esbuild');

// Each tree's rows module, bundled on its own so that no cache (rank, probe) is shared.
async function load(tree) {
  const out = mkdtempSync(join(tmpdir(), 'qv-rows-bench-'));
  const file = join(out, 'rows.mjs');
  const entry = `export * from ${JSON.stringify(join(tree, 'ui/src/lib/panel/rows.ts'))};
    export { rankNames } from ${JSON.stringify(join(tree, 'ui/src/lib/panel/collation.ts'))};`;
  const result = await esbuild.build({ stdin: { contents: entry, resolveDir: tree }, bundle: true, format: 'esm', write: false });
  writeFileSync(file, result.outputFiles[0].text);
  const module = await import(pathToFileURL(file).href);
  rmSync(out, { recursive: true });
  return module;
}

// A small fixed pseudo-random sequence, so that every run and tree sees the same names.
function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

const WORDS = ['report', 'Photo', 'IMG', 'notes', 'Budget', 'draft', 'scan', 'invoice', 'Track', 'backup', 'data', 'README'];
const EXTS = ['jpg', 'txt', 'pdf', 'docx', 'mp3', 'png', 'tar.gz', ''];
const ACCENTED = ['Ärger', 'café', 'naïve', 'Øre', 'résumé', 'Straße'];

const names = {
  // As bench/window.mjs makes its folders.
  window: (count) => Array.from({ length: count }, (_, i) => `f${String(i + 1).padStart(7, '0')}`),
  // Words, numbers with and without leading zeros, cases, punctuation, a few names beyond ASCII.
  mixed: (count) => {
    const next = random(count);
    const pick = (list) => list[Math.floor(next() * list.length)];
    return Array.from({ length: count }, (_, i) => {
      const word = next() < 0.01 ? pick(ACCENTED) : pick(WORDS);
      const number = next() < 0.5 ? String(i).padStart(6, '0') : String(Math.floor(next() * 5000));
      const ext = pick(EXTS);
      const mark = pick(['_', ' ', '-', ' (', '.']);
      return `${next() < 0.02 ? '.' : ''}${word}${mark}${number}${mark === ' (' ? ')' : ''}${ext ? `.${ext}` : ''}`;
    });
  },
};

function entriesOf(list) {
  const next = random(list.length + 7);
  return list.map((name) => ({
    name,
    ext: name.includes('.', 1) ? name.slice(name.lastIndexOf('.') + 1).toLowerCase() : '',
    is_dir: next() < 0.05,
    size: Math.floor(next() * 1e7),
    mtime_ms: 1.7e12 + Math.floor(next() * 1e9),
    hidden: name.startsWith('.'),
  }));
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Each figure on fresh arrays, so that the listing's rank cache starts empty every run.
function time(prepare, work) {
  const times = [];
  for (let run = 0; run < runs; run++) {
    const input = prepare();
    const start = performance.now();
    work(input);
    times.push(performance.now() - start);
  }
  return median(times);
}

const collators = {
  default: new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' }),
  posix: new Intl.Collator('en-US-u-va-posix', { numeric: true, sensitivity: 'base' }),
  sv: new Intl.Collator('sv', { numeric: true, sensitivity: 'base' }),
};

const modules = [];
for (const tree of trees) modules.push({ tree, module: await load(tree) });

console.log(`runs ${runs}; default locale ${collators.default.resolvedOptions().locale}`);
for (const count of sizes) {
  for (const [kind, make] of Object.entries(names)) {
    const list = make(count);
    const entries = entriesOf(list);
    const figures = [];
    for (const { module } of modules) {
      const row = {};
      for (const [name, collator] of Object.entries(collators)) {
        row[`rank ${name}`] = time(() => [...list], (copy) => module.rankNames(copy, collator));
      }
      for (const key of ['ext', 'name', 'size', 'mtime_ms']) {
        for (const ascending of key === 'name' || key === 'ext' ? [true] : [true, false]) {
          const order = { key, ascending, dirsFirst: true };
          row[`rows ${key}${ascending ? '' : ' desc'}`] = time(
            () => ({ path: '/b', parent: '/', entries: [...entries], walk_ms: 0, free_bytes: null, total_bytes: null }),
            (listing) => module.buildRows(listing, false, order),
          );
        }
      }
      figures.push(row);
    }
    console.log(`\n${count} entries, ${kind} names (e.g. ${list.slice(0, 3).join(' | ')})`);
    for (const label of Object.keys(figures[0])) {
      console.log(`  ${label.padEnd(16)} ${figures.map((row) => `${row[label].toFixed(0).padStart(7)} ms`).join('  ')}`);
    }
  }
}
if (modules.length > 1) console.log(`\ncolumns: ${trees.join('  ')}`);
