// Searches through the real window's channel: the answer of find_start comes before any event of
// its search, and the events carry what the find dialog reads.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { Session } from './driver.mjs';

let s;
let dir;
before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'qv-e2e-find-'));
  mkdirSync(join(dir, 'docs'));
  writeFileSync(join(dir, 'docs', 'Report 2024.txt'), 'first line\nthe needle is here\n');
  writeFileSync(join(dir, 'docs', 'notes.md'), 'nothing to see\n');
  writeFileSync(join(dir, 'report.pdf'), 'no text match\n');
  s = await Session.start();
  // The page's script sets its event hook as it loads, over any hook a search put there before it: on
  // a loaded machine that is well after the session starts.
  await s.waitFor(`return typeof window.__qvEvent === 'function';`, [], 30000);
});
after(async () => {
  await s?.stop();
  rmSync(dir, { recursive: true, force: true });
});

// Starts one search per query and records, in the order the page saw them, the answer of each
// find_start and every find event, until each search has sent its "find-done". One script per search:
// a loaded machine may take a second or more over each, and many searches in one script would meet
// the driver's limit for a script however sound each of them was.
async function runSearches(queries) {
  const runs = [];
  for (const query of queries) runs.push(await runSearch(query));
  return runs;
}

function runSearch(query) {
  return s.executeAsync(
    `const query = args[0];
     const previous = window.__qvEvent;
     const seen = [];
     window.__qvEvent = (name, payload) => {
       if (name.startsWith('find-')) seen.push({ name, payload: JSON.parse(payload) });
       previous?.(name, payload);
     };
     try {
       let answer;
       try {
         answer = await window.webkit.messageHandlers.invoke.postMessage({ cmd: 'find_start', args: { query } });
         seen.push({ name: 'answer', id: answer });
       } catch (e) {
         return { rejected: e instanceof Error ? e.message : String(e) };
       }
       const end = Date.now() + 20000;
       while (!seen.some((e) => e.name === 'find-done' && e.payload.id === answer) && Date.now() < end) {
         await new Promise((r) => setTimeout(r, 5));
       }
       return { id: answer, seen: seen.filter((e) => e.name === 'answer' || e.payload.id === answer) };
     } finally {
       window.__qvEvent = previous;
     }`,
    [query],
  );
}

const hitsOf = (run) => run.seen.filter((e) => e.name === 'find-hits').flatMap((e) => e.payload.hits);

test('for every tiny search the page sees the answer before the search\'s first event', async () => {
  const runs = await runSearches(Array.from({ length: 40 }, () => ({ root: dir, name: 'report' })));
  const orders = runs.map((run) => run.seen.map((e) => e.name));
  const expected = ['answer', 'find-hits', 'find-done'];
  assert.deepEqual(orders, runs.map(() => expected));
  const ids = runs.map((run) => run.id);
  assert.deepEqual(ids.slice(1).map((id, i) => id - ids[i]), ids.slice(1).map(() => 1));
});

test('a search by name and one by content bring the hit records the dialog shows', async () => {
  const [byName, byText] = await runSearches([
    { root: `${dir}/`, name: '*.PDF; report 2024' },
    { root: dir, text: 'NEEDLE' },
  ]);
  const sorted = (hits) => hits.map(({ mtime_ms, ...rest }) => ({ ...rest, dated: mtime_ms > 0 })).sort((a, b) => a.path.localeCompare(b.path));
  assert.deepEqual(sorted(hitsOf(byName)), [
    { path: `${dir}/docs/Report 2024.txt`, dir: `${dir}/docs`, name: 'Report 2024.txt', is_dir: false, size: 30, dated: true },
    { path: `${dir}/report.pdf`, dir, name: 'report.pdf', is_dir: false, size: 14, dated: true },
  ]);
  assert.deepEqual(hitsOf(byText).map((h) => h.name), ['Report 2024.txt']);
  assert.deepEqual(byText.seen.at(-1).payload, { id: byText.id, scanned: 5, found: 1, capped: false, cancelled: false, error: null });
});

test('a root that is not a folder answers an id, then only its find-done with the error', async () => {
  const [run] = await runSearches([{ root: join(dir, 'missing') }]);
  assert.deepEqual(run.seen, [
    { name: 'answer', id: run.id },
    {
      name: 'find-done',
      payload: { id: run.id, scanned: 0, found: 0, capped: false, cancelled: false, error: `${join(dir, 'missing')} isn't a folder here` },
    },
  ]);
});

test('a pattern that does not compile is refused with its curly-quoted text and takes no id', async () => {
  const [before, refused, afterwards] = await runSearches([
    { root: dir, name: 'zzz' },
    { root: dir, name: ' ( ', regex: true },
    { root: dir, name: 'zzz' },
  ]);
  assert.deepEqual(refused, { rejected: "\u201c(\u201d isn't a valid regular expression" });
  assert.equal(afterwards.id, before.id + 1);
});
