// Drives the real program through WebKitWebDriver under the X server the test runs in.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

export const root = resolve(import.meta.dirname, '../..');
export const binary = process.env.QUORVEL_BIN ?? join(root, 'build/test/src/quorvel');
export const outputDir = process.env.QUORVEL_TEST_OUTPUT ?? join(root, 'test-output');

function freePort() {
  return new Promise((ok, fail) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => ok(port));
    });
    server.on('error', fail);
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export class Session {
  static async start({ env = {} } = {}) {
    const home = mkdtempSync(join(tmpdir(), 'qv-e2e-home-'));
    mkdirSync(join(home, '.config'), { recursive: true });
    const port = await freePort();
    const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
      env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, '.config'), XDG_CACHE_HOME: join(home, '.cache'), ...env },
      stdio: ['ignore', 'inherit', 'inherit'],
    });
    const base = `http://127.0.0.1:${port}`;
    for (let i = 0; i < 200; i++) {
      try {
        const r = await fetch(`${base}/status`);
        if (r.ok) break;
      } catch {}
      await sleep(50);
    }
    const s = new Session(base, driver, home);
    const created = await s.request('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: [] } } },
    });
    s.id = created.sessionId;
    return s;
  }

  constructor(base, driver, home) {
    this.base = base;
    this.driver = driver;
    this.home = home;
  }

  async request(method, path, body) {
    const r = await fetch(this.base + path, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await r.json();
    if (json.value && json.value.error) throw new Error(`${json.value.error}: ${json.value.message}`);
    return json.value;
  }

  // Runs a script in the page; `args` arrive as `arguments`.
  execute(script, args = []) {
    return this.request('POST', `/session/${this.id}/execute/sync`, { script, args });
  }

  // Runs an async script; it calls `done(value)` (the last argument) when finished.
  executeAsync(body, args = []) {
    const script = `const done = arguments[arguments.length - 1]; const args = Array.from(arguments).slice(0, -1);
      (async () => { ${body} })().then(done, (e) => done({ thrown: String(e && e.message || e) }));`;
    return this.request('POST', `/session/${this.id}/execute/async`, { script, args });
  }

  // Calls a command the way the page does and reports what came back.
  invoke(cmd, args = {}) {
    return this.executeAsync(
      `try {
         let value = await window.webkit.messageHandlers.invoke.postMessage({cmd: args[0], args: args[1]});
         if (value && typeof value === 'object' && typeof value.$qvJson === 'string') value = JSON.parse(value.$qvJson);
         if (value && typeof value === 'object' && typeof value.$qvBytes === 'string') {
           const binary = atob(value.$qvBytes);
           value = new Uint8Array(binary.length);
           for (let i = 0; i < binary.length; i++) value[i] = binary.charCodeAt(i);
         }
         if (value instanceof Uint8Array) return {bytes: Array.from(value.subarray(0, 16)), length: value.length,
           pattern: value.every((b, i) => b === (i & 255))};
         return {ok: value};
       } catch (e) {
         return {rejected: e instanceof Error ? e.message : String(e), isError: e instanceof Error};
       }`,
      [cmd, args],
    );
  }

  async waitFor(script, args = [], timeoutMs = 10000) {
    const end = Date.now() + timeoutMs;
    for (;;) {
      const value = await this.execute(script, args);
      if (value) return value;
      if (Date.now() > end) throw new Error(`timed out waiting for: ${script}`);
      await sleep(50);
    }
  }

  async stop() {
    try {
      await this.request('DELETE', `/session/${this.id}`);
    } catch {}
    this.driver.kill();
    await new Promise((r) => (this.driver.exitCode !== null ? r() : this.driver.once('exit', r)));
    // The program may still be writing its caches for a moment after the driver is gone.
    rmSync(this.home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  }
}

// Real X input to the window, as a person would type.
export function xdotool(...args) {
  return execFileSync('xdotool', args, { encoding: 'utf8' }).trim();
}

export function windowId() {
  return xdotool('search', '--onlyvisible', '--name', '^Quorvel$').split('\n')[0];
}

export function screenshot(name) {
  mkdirSync(outputDir, { recursive: true });
  execFileSync('import', ['-display', process.env.DISPLAY, '-window', 'root', join(outputDir, name)]);
}

export { sleep };
