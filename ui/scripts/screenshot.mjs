// Screenshots of the built page (ui/dist) in headless Chromium, dark and then light, with a stand-in
// shell injected so that the page can connect and show its notifications.
// Usage: node --experimental-websocket scripts/screenshot.mjs [output folder]   (from ui/)
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { preview } from 'vite';

const outDir = resolve(process.argv[2] ?? '.');
const chromium = process.env.CHROMIUM ?? 'chromium';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Answers the page's calls like the window shell would, from memory.
const fakeShell = `
  window.__ORVO_SETTINGS__ = Object.freeze({ deviceHost: 'orvo.local' });
  document.addEventListener('orvo-call', (event) => {
    const { id, cmd, args } = JSON.parse(event.detail);
    const answers = {
      connect: { ok: 'SSH Session Created' },
      disconnect: { ok: 'SSH Session Disconnected' },
      send_ssh_command: { ok: { stdout: 'eth0\\nlo\\nwlan0\\n', exitStatus: 0 } },
    };
    let answer = answers[cmd];
    if (cmd === '__orvo_module') {
      const op = args.message.cmd;
      answer = op === 'exists' ? { ok: false } : op === 'get' ? { ok: null } : { ok: null };
    }
    answer ??= { err: 'command ' + cmd + ' not found' };
    setTimeout(() => document.dispatchEvent(new CustomEvent('orvo-answer', { detail: JSON.stringify({ id, ...answer }) })), 50);
  });
`;

const server = await preview({ preview: { host: '127.0.0.1', port: 0, strictPort: false }, logLevel: 'silent' });
const url = server.resolvedUrls.local[0];
const profile = mkdtempSync(join(tmpdir(), 'orvo-shot-'));
const browser = spawn(chromium, [
  '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--hide-scrollbars', `--user-data-dir=${profile}`,
  '--remote-debugging-address=127.0.0.1', '--remote-debugging-port=0', '--window-size=900,654', 'about:blank',
], { stdio: 'ignore' });

try {
  const portFile = join(profile, 'DevToolsActivePort');
  for (let i = 0; i < 100 && !existsSync(portFile); i++) await sleep(100);
  const port = readFileSync(portFile, 'utf8').split('\n')[0];
  const targets = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
  const ws = new WebSocket(targets.find((t) => t.type === 'page').webSocketDebuggerUrl);
  await new Promise((r) => ws.addEventListener('open', r, { once: true }));
  let nextId = 1;
  const pending = new Map();
  ws.addEventListener('message', (e) => {
    const msg = JSON.parse(e.data);
    if (msg.id && pending.has(msg.id)) pending.get(msg.id)(msg), pending.delete(msg.id);
  });
  const send = (method, params = {}) =>
    new Promise((r) => {
      const id = nextId++;
      pending.set(id, r);
      ws.send(JSON.stringify({ id, method, params }));
    });
  const evaluate = (expression) => send('Runtime.evaluate', { expression, awaitPromise: true });
  const shot = async (name) => {
    const { result } = await send('Page.captureScreenshot', { format: 'png' });
    writeFileSync(join(outDir, name), Buffer.from(result.data, 'base64'));
    console.log(join(outDir, name));
  };

  await send('Page.enable');
  await send('Emulation.setDeviceMetricsOverride', { width: 900, height: 654, deviceScaleFactor: 1, mobile: false });
  await send('Page.addScriptToEvaluateOnNewDocument', { source: fakeShell });
  await send('Page.navigate', { url });
  await sleep(1500);
  // A failing download shows an error notification on the form.
  await evaluate(`[...document.querySelectorAll('button')].find((b) => b.textContent === 'Update remote config').click()`);
  await sleep(1200);
  await shot('screenshot-form.png');
  await evaluate(`[...document.querySelectorAll('button')].find((b) => b.textContent === 'Connect').click()`);
  await sleep(600);
  await evaluate(`(() => { const s = document.querySelector('select'); s.selectedIndex = [...s.options].findIndex((o) => o.text.includes('Find Network Card Name')); s.dispatchEvent(new Event('change', { bubbles: true })); })()`);
  await evaluate(`[...document.querySelectorAll('button')].find((b) => b.textContent === 'Send command').click()`);
  await sleep(900);
  await shot('screenshot-console.png');
  await evaluate(`document.querySelector('[role=switch]').click()`);
  await sleep(400);
  await shot('screenshot-light.png');
  ws.close();
} finally {
  const exited = new Promise((r) => browser.once('exit', r));
  browser.kill();
  await exited;
  await server.close();
  rmSync(profile, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
}
