// Drives the real program through WebKitWebDriver under the X server the test runs in.
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { closeSync, mkdtempSync, mkdirSync, openSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

export const root = resolve(import.meta.dirname, '../..');
export const binary = process.env.QUORVEL_BIN ?? join(root, 'build/test/src/quorvel');
export const outputDir = process.env.QUORVEL_TEST_OUTPUT ?? join(root, 'test-output');

// A fresh folder for a test server's files (see tests/servers/state_dir.sh, which the server's script
// empties and opens to all). In /tmp itself: $TMPDIR may be a folder the server's own user (www-data,
// the SSH test user) cannot enter.
export function serverState(prefix) {
  return mkdtempSync(join('/tmp', prefix));
}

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

// Every process below `pid`, found through /proc.
export function descendants(pid) {
  let children = [];
  try {
    children = readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').split(' ').filter(Boolean).map(Number);
  } catch {}
  return children.flatMap((child) => [child, ...descendants(child)]);
}

// A process that ended but was not yet collected by its parent counts as gone.
function isRunning(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

export class Session {
  // A given `home` is used as it is and left in place at stop: its maker removes it.
  static async start({ env = {}, home: givenHome } = {}) {
    const home = givenHome ?? mkdtempSync(join(tmpdir(), 'qv-e2e-home-'));
    mkdirSync(join(home, '.config'), { recursive: true });
    const port = await freePort();
    mkdirSync(outputDir, { recursive: true });
    const log = openSync(join(outputDir, 'program.log'), 'a');
    const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
      env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, '.config'), XDG_CACHE_HOME: join(home, '.cache'), ...env },
      // NOTE: into a file, not the test's own output: the program inherits these, and a program left
      // running would hold the test runner's pipe open and keep the whole run waiting.
      stdio: ['ignore', log, log],
    });
    closeSync(log);
    const base = `http://127.0.0.1:${port}`;
    for (let i = 0; i < 200; i++) {
      try {
        const r = await fetch(`${base}/status`);
        if (r.ok) break;
      } catch {}
      await sleep(50);
    }
    const s = new Session(base, driver, home);
    s.ownsHome = givenHome === undefined;
    try {
      const created = await s.request('POST', '/session', {
        capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: [] } } },
      });
      s.id = created.sessionId;
    } catch (error) {
      // Without a session nobody would stop the driver, and it would keep the test run alive.
      driver.kill();
      throw error;
    }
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

  // Types a folder into a panel's path field and presses Enter, as a person would; the field then
  // lets go of the keys.
  async goTo(side, path) {
    await this.execute(`const f = document.querySelector('.panel[data-side="' + arguments[0] + '"] .pathbar'); f.focus(); f.select();`, [side]);
    type(path);
    keys('Return');
    await this.waitFor(
      `const p = document.querySelector('.panel[data-side="' + arguments[0] + '"]'); return p.dataset.path === arguments[1] && p.querySelector('.loadingveil') === null;`,
      [side, path],
    );
    await this.execute(`document.activeElement?.blur();`);
  }

  // A click on a panel makes it the one the keys act on.
  async focusPanel(side) {
    await this.execute(`document.querySelector('.panel[data-side="' + arguments[0] + '"]').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));`, [side]);
    await this.waitFor(`return document.querySelector('.panel[data-side="' + arguments[0] + '"]').classList.contains('focused');`, [side]);
  }

  async stop() {
    // The program and its engine processes keep writing caches under HOME for a moment after the
    // session ends; they are waited for before HOME goes.
    const started = descendants(this.driver.pid);
    try {
      await this.request('DELETE', `/session/${this.id}`);
    } catch {}
    this.driver.kill();
    await new Promise((r) => (this.driver.exitCode !== null ? r() : this.driver.once('exit', r)));
    for (let i = 0; i < 200 && started.some(isRunning); i++) await sleep(50);
    // Whatever still runs after ten seconds is ended, so no test leaves a program behind.
    for (const pid of started.filter(isRunning)) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {}
    }
    if (this.ownsHome) rmSync(this.home, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
  }
}

// Real X input to the window, as a person would type.
export function xdotool(...args) {
  return execFileSync('xdotool', args, { encoding: 'utf8' }).trim();
}

// Keys pressed in the window, as xdotool names them ("Return", "ctrl+f").
export function keys(...names) {
  const id = windowId();
  xdotool('windowfocus', '--sync', id);
  xdotool('key', '--window', id, ...names);
}

// Text typed into the window, one character at a time.
export function type(text) {
  const id = windowId();
  xdotool('windowfocus', '--sync', id);
  xdotool('type', '--window', id, '--delay', '20', text);
}

export function windowId() {
  return xdotool('search', '--onlyvisible', '--name', '^Quorvel$').split('\n')[0];
}

export function screenshot(name) {
  mkdirSync(outputDir, { recursive: true });
  execFileSync('import', ['-display', process.env.DISPLAY, '-window', 'root', join(outputDir, name)]);
}

// The whole screen at the window's usual size, then the window at its smallest (900 x 500) cut out
// of the screen, and the usual size again. The engine paints a while after a change; `atSmall` runs
// at the small size before its picture.
export async function shotBothSizes(session, name, atSmall = async () => {}) {
  await sleep(1500);
  screenshot(`${name}.png`);
  const id = windowId();
  const geometry = xdotool('getwindowgeometry', id);
  const [x, y] = geometry.match(/Position: (\d+),(\d+)/).slice(1).map(Number);
  const [width, height] = geometry.match(/Geometry: (\d+)x(\d+)/).slice(1).map(Number);
  // Whatever the window draws around the page stays the same at every size.
  const [pageWidth, pageHeight] = await session.execute(`return [innerWidth, innerHeight];`);
  const [small, low] = [900 + width - pageWidth, 500 + height - pageHeight];
  xdotool('windowsize', id, String(small), String(low));
  await session.waitFor(`return innerWidth === 900 && innerHeight === 500;`);
  await sleep(1500);
  await atSmall();
  const file = join(outputDir, `${name}-900x500.png`);
  screenshot(`${name}-900x500.png`);
  execFileSync('convert', [file, '-crop', `${small}x${low}+${x}+${y}`, '+repage', file]);
  xdotool('windowsize', id, String(width), String(height));
  await session.waitFor(`return innerWidth === arguments[0] && innerHeight === arguments[1];`, [pageWidth, pageHeight]);
}

export { sleep };

// Starts the secret store of this D-Bus session in a folder of its own; answers that folder.
export function startKeyring() {
  const home = mkdtempSync(join(tmpdir(), 'qv-e2e-keyring-'));
  const started = spawnSync('gnome-keyring-daemon', ['--unlock', '--components=secrets'], {
    input: 'pw',
    env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), DISPLAY: '' },
  });
  if (started.status !== 0) throw new Error(`gnome-keyring-daemon failed: ${started.stderr}`);
  return home;
}

// Stops the keyring daemon started for `home` and removes its folder. Every test file shares one
// bus, and a daemon left running there keeps the secret service's name while its folder is gone, so
// the next file's keyring would never get a secret stored.
export function stopKeyring(home) {
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    let environ;
    try {
      if (readFileSync(`/proc/${pid}/comm`, 'utf8').trim() !== 'gnome-keyring-d') continue;
      environ = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
    } catch {
      continue;
    }
    if (environ.includes(`HOME=${home}`)) process.kill(Number(pid));
  }
  rmSync(home, { recursive: true, force: true });
}
