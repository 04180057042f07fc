// A page reload while a call is pending: its answer is dropped, and the bridge keeps working.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { Session, sleep } from './driver.mjs';

let s;
before(async () => {
  s = await Session.start();
  await s.waitFor(`return document.readyState === 'complete'`);
});
after(async () => {
  await s?.stop();
});

test('an answer for a page that has reloaded is dropped safely', async () => {
  await s.execute(`
    sessionStorage.setItem('qv-reload-test', 'before');
    window.webkit.messageHandlers.invoke.postMessage({cmd: 'qv_test_sleep', args: {ms: 700}});
    location.reload();`);
  await s.waitFor(`return document.readyState === 'complete' && sessionStorage.getItem('qv-reload-test') === 'before'`);
  await sleep(1200); // the old call answers into the void meanwhile
  assert.deepEqual(await s.invoke('qv_test_echo', { text: 'after reload' }), { ok: 'after reload' });
  assert.deepEqual(await s.invoke('qv_test_sleep', { ms: 10 }), { ok: 10 });
});
