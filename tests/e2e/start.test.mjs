// Start-up: the page loads while the window and the setup step are still being made; the calls it
// makes meanwhile wait for them and are answered in the order they were made.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { Session } from './driver.mjs';

let s;
before(async () => {
  s = await Session.start({ env: { QUORVEL_TEST_SETUP_DELAY_MS: '3000' } });
});
after(async () => {
  await s?.stop();
});

// The version is granted to the window only, so its answer shows the call waited for the window.
test('calls made before the window exists are answered after it, in order', async () => {
  const outcome = await s.executeAsync(`
    const call = (cmd, args) => window.webkit.messageHandlers.invoke.postMessage({cmd, args});
    const before = document.visibilityState;
    const answers = [];
    const calls = [];
    for (const [cmd, callArgs] of [
      ['qv_test_echo', {text: 'first'}],
      ['plugin:app|version', {}],
      ['qv_test_sleep', {ms: 1}],
      ['qv_test_fail', {text: 'refused in turn'}],
      ['qv_test_echo', {text: 'last'}],
    ]) {
      calls.push(call(cmd, callArgs).then((value) => answers.push([cmd, 'ok', value]),
                                          (error) => answers.push([cmd, 'failed', error.message])));
    }
    await Promise.all(calls);
    return {before, answers};`);
  const version = (await s.invoke('plugin:app|version')).ok;
  assert.equal(typeof version, 'string');
  assert.deepEqual(outcome, {
    before: 'hidden',
    answers: [
      ['qv_test_echo', 'ok', 'first'],
      ['plugin:app|version', 'ok', version],
      // The asynchronous one answers after the synchronous ones made behind it.
      ['qv_test_fail', 'failed', 'refused in turn'],
      ['qv_test_echo', 'ok', 'last'],
      ['qv_test_sleep', 'ok', 1],
    ],
  });
});

test('the page made its own start in the meantime: the home folder shows', async () => {
  await s.waitFor(`return document.querySelector('.panel[data-side="left"]').dataset.path === arguments[0]`, [s.home]);
  await s.waitFor(`return document.querySelector('.panel[data-side="left"] .row') !== null`);
});
