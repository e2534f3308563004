// Starts the real program for a test: a private Xvfb display, D-Bus session and keyring,
// HOME and XDG folders, and WebKitWebDriver launching the program in automation mode.
// Everything started here is stopped by PID in stop().
//
//   const app = await launch();
//   await app.ready();
//   const answer = await app.call('greet', { name: 'Ana' });   // {id, ok} or {id, err}
//   await app.stop();

import { createServer } from 'node:net';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { spawn, execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

import { start, stop, waitFor, sleep, descendants, alive } from './processes.mjs';
import { Session, request } from './webdriver.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, '../../..');
export const outputDir = resolve(here, '../output');
export const appBinary = resolve(process.env.ORVO_APP ?? join(repoRoot, 'build/src/shell/orvo-support-app'));
export const appIdentifier = 'com.velmora.orvo-support-app';

/**
 * A port on 127.0.0.1 held bound without listening until close(): a connection to it is
 * refused, and no other process can take it meanwhile (a helper process holds the socket,
 * since Node binds TCP sockets only to listen). Stopped by PID.
 */
export async function refusingPort() {
  const holder = spawn('/usr/bin/python3', ['-c', [
    'import socket, sys',
    's = socket.socket()',
    's.bind(("127.0.0.1", 0))',
    'print(s.getsockname()[1], flush=True)',
    'sys.stdin.read()',
  ].join('\n')], { stdio: ['pipe', 'pipe', 'inherit'] });
  const port = await new Promise((res, rej) => {
    let text = '';
    holder.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) res(Number(text.trim()));
    });
    holder.on('error', rej);
    holder.on('exit', (code) => rej(new Error(`the port holder ended (${code})`)));
  });
  return {
    port,
    close: () => {
      holder.stdin.end();
      if (alive(holder.pid)) process.kill(holder.pid);
    },
  };
}

export function freePort() {
  return new Promise((res, rej) => {
    const server = createServer();
    server.on('error', rej);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => res(port));
    });
  });
}

async function startXvfb(env) {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-nolisten', 'tcp', '-screen', '0', '1280x800x24'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    env,
  });
  const proc = { child: xvfb, pid: xvfb.pid, stdout: '', stderr: '', exited: false, name: 'Xvfb' };
  proc.exit = new Promise((r) => xvfb.on('exit', () => { proc.exited = true; r(); }));
  let displayText = '';
  xvfb.stdio[3].setEncoding('utf8').on('data', (d) => (displayText += d));
  xvfb.stderr.setEncoding('utf8').on('data', (d) => (proc.stderr += d));
  const [, display] = await waitFor(() => displayText, /^(\d+)\n/, 'Xvfb display number');
  return { proc, display: `:${display}` };
}

// A headless Wayland compositor (weston, memory output, no screen blanking); --debug lets
// weston-screenshooter take pictures of the screen.
async function startWeston(env, runtimeDir) {
  const socket = 'orvo-e2e-wayland';
  const proc = start('weston', ['--backend=headless-backend.so', '--use-pixman', '--debug', `--socket=${socket}`,
    '--idle-time=0', '--width=1280', '--height=800'], { env });
  proc.name = 'weston';
  await waitFor(() => (existsSync(join(runtimeDir, socket)) ? 'up' : proc.exited ? `ended: ${proc.stderr}` : ''),
    /^(up|ended)/, 'weston');
  if (proc.exited) throw new Error(`weston ended: ${proc.stderr}`);
  return { proc, socket };
}

async function startDbus(env, runDir) {
  const proc = start('dbus-daemon', ['--session', '--nofork', '--nopidfile', '--print-address=1',
    `--address=unix:tmpdir=${runDir}`], { env });
  const [, address] = await waitFor(() => proc.stdout, /^(unix:\S+)\n/, 'D-Bus address');
  return { proc, address };
}

async function startKeyring(env) {
  const proc = start('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
    env,
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  proc.child.stdin.end('e2e-keyring');
  // Ready once it owns the Secret Service name on the private bus.
  const owned = () => {
    try {
      return execFileSync('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus',
        '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'],
      { env, encoding: 'utf8', timeout: 5000 });
    } catch {
      return '';
    }
  };
  await waitFor(owned, /boolean true/, `gnome-keyring (${proc.stderr})`);
  return proc;
}

// keyring: a private D-Bus session with an unlocked gnome-keyring (Secret Service);
// false: no session bus. wayland: the program runs under a headless weston instead of Xvfb.
export async function launch({ keyring = true, wayland = false, env: extraEnv = {}, prepare } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'orvo-e2e-'));
  const dirs = {
    root,
    home: join(root, 'home'),
    dataHome: join(root, 'data'),
    configHome: join(root, 'config'),
    cacheHome: join(root, 'cache'),
    runtime: join(root, 'run'),
  };
  dirs.appData = join(dirs.dataHome, appIdentifier);
  for (const d of [dirs.home, dirs.dataHome, dirs.configHome, dirs.cacheHome]) mkdirSync(d, { recursive: true });
  mkdirSync(dirs.runtime, { mode: 0o700 });

  const env = {
    PATH: process.env.PATH,
    LANG: 'C.UTF-8',
    HOME: dirs.home,
    XDG_DATA_HOME: dirs.dataHome,
    XDG_CONFIG_HOME: dirs.configHome,
    XDG_CACHE_HOME: dirs.cacheHome,
    XDG_RUNTIME_DIR: dirs.runtime,
    WEBKIT_DISABLE_DMABUF_RENDERER: '1',
    // Screenshots through automation stall now and then in compositing mode under Xvfb.
    WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    NO_AT_BRIDGE: '1',
    // Tests never reach outside this machine: the catalogue download goes to a closed port
    // unless a test serves one.
    ORVO_DOWNLOAD_BASE_URL: 'http://127.0.0.1:9',
    ...extraEnv,
  };
  const app = new App(dirs, env);
  try {
    prepare?.(dirs);
    if (wayland) {
      const compositor = await startWeston(env, dirs.runtime);
      app.procs.push(compositor.proc);
      env.WAYLAND_DISPLAY = compositor.socket;
      env.GDK_BACKEND = 'wayland';
    } else {
      const x = await startXvfb(env);
      app.procs.push(x.proc);
      env.DISPLAY = x.display;
    }
    if (keyring) {
      const bus = await startDbus(env, dirs.runtime);
      app.procs.push(bus.proc);
      env.DBUS_SESSION_BUS_ADDRESS = bus.address;
      app.procs.push(await startKeyring(env));
    } else {
      // No session bus at all, so that nothing can start a Secret Service on demand.
      env.DBUS_SESSION_BUS_ADDRESS = `unix:path=${join(root, 'no-session-bus')}`;
    }
    app.port = await freePort();
    app.driver = start('WebKitWebDriver', [`--port=${app.port}`, '--host=127.0.0.1'], { env });
    app.procs.push(app.driver);
    app.base = `http://127.0.0.1:${app.port}`;
    await waitForDriver(app);
    await app.newSession();
    return app;
  } catch (error) {
    await app.stop();
    throw error;
  }
}

async function waitForDriver(app) {
  const deadline = Date.now() + 15000;
  for (;;) {
    try {
      const status = await request(app.base, 'GET', '/status');
      if (status.ready) return;
    } catch {
      // Not listening yet.
    }
    if (app.driver.exited) throw new Error(`WebKitWebDriver ended: ${app.driver.stderr}`);
    if (Date.now() > deadline) throw new Error('WebKitWebDriver did not start');
    await sleep(100);
  }
}

export class App {
  constructor(dirs, env) {
    this.dirs = dirs;
    this.env = env;
    this.procs = [];
    this.session = null;
  }

  // The program's own output (it is the driver's child and shares its streams).
  get stdout() { return this.driver?.stdout ?? ''; }
  get stderr() { return this.driver?.stderr ?? ''; }

  async newSession() {
    this.session = await Session.create(this.base, appBinary, ['--automation']);
    await this.ready();
  }

  // Closes the window through the session; the program ends.
  async closeSession() {
    const pid = this.programPid();
    await this.session.delete();
    this.session = null;
    return pid;
  }

  // The session is handed over before the page has loaded.
  async ready() {
    const deadline = Date.now() + 20000;
    for (;;) {
      const state = await this.session.execute('return document.readyState').catch(() => 'loading');
      if (state === 'complete') return;
      if (Date.now() > deadline) throw new Error('page did not finish loading');
      await sleep(100);
    }
  }

  programPid() {
    return descendants(this.driver.pid).find((pid) => {
      try {
        return execFileSync('readlink', [`/proc/${pid}/exe`], { encoding: 'utf8' }).trim() === appBinary;
      } catch {
        return false;
      }
    });
  }

  execute(script, ...args) { return this.session.execute(script, ...args); }
  find(css) { return this.session.find(css); }
  click(element) { return this.session.click(element); }
  type(element, text) { return this.session.type(element, text); }
  clear(element) { return this.session.clear(element); }
  chord(...keys) { return this.session.chord(...keys); }
  findXPath(xpath) { return this.session.findXPath(xpath); }
  text(element) { return this.session.text(element); }

  // One bridge call the way the page makes it; resolves with {id, ok} or {id, err}, or
  // {timeout: true} when no answer came within `timeoutMs`.
  call(cmd, args = {}, timeoutMs = 15000) {
    return this.execute(`
      const [cmd, args, timeoutMs] = arguments;
      const id = Math.floor(Math.random() * 2 ** 31);
      return new Promise((resolve) => {
        const timer = setTimeout(() => resolve({ timeout: true }), timeoutMs);
        const onAnswer = (event) => {
          const answer = JSON.parse(event.detail);
          if (answer.id !== id) return;
          clearTimeout(timer);
          document.removeEventListener('orvo-answer', onAnswer);
          resolve(answer);
        };
        document.addEventListener('orvo-answer', onAnswer);
        document.dispatchEvent(new CustomEvent('orvo-call', { detail: JSON.stringify({ id, cmd, args }) }));
      });`, cmd, args, timeoutMs);
  }

  service(module, message) {
    return this.call('__orvo_module', { module, message });
  }

  async screenshot(name) {
    mkdirSync(outputDir, { recursive: true });
    const file = join(outputDir, `${name}.png`);
    // WebKit's automation answers a screenshot after the next repaint, and a still page
    // under Xvfb may never repaint: keep an invisible element moving meanwhile.
    await this.execute(`
      if (!window.__e2eRepaint) {
        const dot = document.createElement('div');
        dot.style.cssText = 'position:fixed;top:0;left:0;width:1px;height:1px;background:transparent;pointer-events:none';
        document.documentElement.appendChild(dot);
        let step = 0;
        window.__e2eRepaint = { dot, timer: setInterval(() => { dot.style.left = \`\${++step % 2}px\`; }, 50) };
      }
      return null;`).catch(() => {});
    let lastError;
    try {
      for (let attempt = 0; attempt < 4; attempt++) {
        try {
          writeFileSync(file, await this.session.screenshot(10000));
          return file;
        } catch (error) {
          lastError = error;
          await sleep(500);
        }
      }
      throw lastError;
    } finally {
      await this.execute(`
        const r = window.__e2eRepaint;
        if (r) { clearInterval(r.timer); r.dot.remove(); delete window.__e2eRepaint; }
        return null;`).catch(() => {});
    }
  }

  // Records every address the program hands to the desktop's default program: a desktop
  // entry for http, https, mailto and tel in the private XDG folders. Call before launch
  // (in `prepare`) so GIO sees it.
  static recordLinks(dirs) {
    const log = join(dirs.root, 'opened-links.txt');
    const script = join(dirs.root, 'record-link.sh');
    writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
    mkdirSync(join(dirs.dataHome, 'applications'), { recursive: true });
    const kinds = ['http', 'https', 'mailto', 'tel'].map((k) => `x-scheme-handler/${k}`);
    writeFileSync(join(dirs.dataHome, 'applications', 'orvo-record-link.desktop'),
      `[Desktop Entry]\nType=Application\nName=Record link\nExec=${script} %u\nMimeType=${kinds.join(';')};\n`);
    writeFileSync(join(dirs.configHome, 'mimeapps.list'),
      `[Default Applications]\n${kinds.map((k) => `${k}=orvo-record-link.desktop`).join('\n')}\n`);
    return log;
  }

  // Runs an X client (xwininfo, xprop, xclip) on the test's display.
  x(command, args) {
    return execFileSync(command, args, { env: this.env, encoding: 'utf8', timeout: 10000 });
  }

  async stop() {
    if (this.session) await this.session.delete().catch(() => {});
    this.session = null;
    for (const proc of [...this.procs].reverse()) await stop(proc);
    rmSync(this.dirs.root, { recursive: true, force: true });
  }
}

// The simulated device: an SSH server on 127.0.0.1 running commands in a sandbox folder.
// `hostKey`: its private host key file (generated when missing), so that a test can reinstall
// the device with another key on the same `port`.
export async function startDevice({ user = 'orvo', password = 'kelp', port = 0, hostKey } = {}) {
  const sandbox = mkdtempSync(join(tmpdir(), 'orvo-e2e-device-'));
  const proc = start('/usr/bin/python3', [join(repoRoot, 'tests/device/orvo_device.py'), '--port', String(port),
    '--user', user, '--password', password, '--sandbox', sandbox, ...(hostKey ? ['--host-key', hostKey] : [])]);
  const [, listening] = await waitFor(() => proc.stdout, /PORT (\d+)/, 'the simulated device');
  return {
    port: Number(listening), user, password, sandbox,
    async stop() {
      await stop(proc);
      rmSync(sandbox, { recursive: true, force: true });
    },
  };
}

// The simulated device with its host key in a private folder; reinstall() brings it back on
// the same port with a new key.
export async function reinstallableDevice() {
  const keys = mkdtempSync(join(tmpdir(), 'orvo-e2e-keys-'));
  let installs = 0;
  const holder = { device: await startDevice({ hostKey: join(keys, 'key0') }) };
  return Object.assign(holder, {
    async reinstall() {
      const { port } = holder.device;
      await holder.device.stop();
      holder.device = await startDevice({ port, hostKey: join(keys, `key${++installs}`) });
    },
    async stop() {
      await holder.device.stop();
      rmSync(keys, { recursive: true, force: true });
    },
  });
}

export { alive, sleep };
