// Hostile input in the real window: markup chosen by a device stays text, documents of any
// other origin never reach the bridge, and the page cannot leave the program's origin or
// hand the desktop an address outside the link rule.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { App, launch, repoRoot } from './lib/harness.mjs';
import { start, stop, waitFor } from './lib/processes.mjs';
import { CONSOLE, connectTo, dismissToasts, send, toasts, until } from './lib/page.mjs';

// A page on another origin that tries the bridge from inside a frame of the program.
const FRAME = `<!doctype html><script>
  const tries = [
    { id: 71, cmd: 'greet', args: { name: 'frame' } },
    { id: 72, cmd: '__orvo_module', args: { module: 'Fs', message: { cmd: 'writeFile', path: 'data/from-frame.txt', contents: [120], options: { dir: 22 } } } },
  ];
  let answered = false;
  document.addEventListener('orvo-answer', () => { answered = true; });
  for (const t of tries) document.dispatchEvent(new CustomEvent('orvo-call', { detail: JSON.stringify(t) }));
  setTimeout(() => parent.postMessage({ frame: 'done', answered }, '*'), 1500);
</script>`;

let app;
let device;
let site;
let linkLog;
const requests = [];

async function startFaultyDevice() {
  const dir = mkdtempSync(join(tmpdir(), 'orvo-e2e-hostile-'));
  const faults = join(dir, 'faults');
  writeFileSync(faults, '');
  const proc = start('/usr/bin/python3', [join(repoRoot, 'tests/device/orvo_device.py'), '--port', '0',
    '--user', 'orvo', '--password', 'kelp', '--sandbox', join(dir, 'sandbox'), '--host-key', join(dir, 'host_key'),
    '--fault-file', faults]);
  const [, port] = await waitFor(() => proc.stdout, /PORT (\d+)/, 'the simulated device');
  return {
    port: Number(port), user: 'orvo', password: 'kelp',
    fault: (mode) => writeFileSync(faults, `${mode}\n`),
    async stop() {
      await stop(proc);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

before(async () => {
  site = createServer((req, res) => {
    requests.push(req.url);
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end(req.url.startsWith('/frame') ? FRAME : '<p>foreign</p>');
  });
  await new Promise((r) => site.listen(0, '127.0.0.1', r));
  device = await startFaultyDevice();
  app = await launch({ prepare: (dirs) => { linkLog = App.recordLinks(dirs); } });
});
after(async () => {
  await app?.stop();
  await device?.stop();
  await new Promise((r) => site?.close(r));
});

const foreign = (path) => `http://127.0.0.1:${site.address().port}${path}`;
const opened = () => (existsSync(linkLog) ? readFileSync(linkLog, 'utf8').trim().split('\n').filter(Boolean) : []);
const injected = () => app.execute(`return { img: document.querySelectorAll('img[src="x"], i').length, ran: window.__pwned ?? null }`);

test('markup from the device stays text in the result box and in the notification', async () => {
  await connectTo(app, device);
  await dismissToasts(app);
  const markup = '<img src=x onerror="window.__pwned=1"><b>bold</b>';
  const box = await app.find(CONSOLE.command);
  await app.clear(box);
  await app.type(box, `printf '%s\\n' '${markup}'`);
  const shown = await send(app);
  assert.equal(shown.result, `${markup}\n`);

  // A device can name the signal that ended a command with any text.
  device.fault('exit-signal <img src=x onerror="window.__pwned=2"><i>TERM</i>');
  const failed = await send(app);
  device.fault('');
  const text = 'Command error, terminated by signal <img src=x onerror="window.__pwned=2"><i>TERM</i>';
  // What the command printed stays shown, with the error on its own line after it.
  assert.equal(failed.result, `${markup}\n${text}`);
  const toast = await until(async () => (await toasts(app)).find((t) => t.message === text), 'the error notification');
  assert.deepEqual([toast.error, toast.markup], [true, false]);
  // An image of our own that fails to load as an injected one would: once its error event has
  // come, an injected image's handler would have run too.
  await app.execute(`
    return new Promise((resolve) => {
      const img = new Image();
      img.onerror = img.onload = () => resolve(null);
      img.src = 'x?control';
    });`);
  assert.deepEqual(await injected(), { img: 0, ran: null });
});

test('a document of another origin cannot reach the bridge, not even inside the program\'s window', async (t) => {
  // The same call from the program's own page works, so the frame's refusal is not a typo.
  const own = await app.service('Fs', { cmd: 'writeFile', path: 'data/from-page.txt', contents: [121], options: { dir: 22 } });
  assert.equal(own.ok, null);
  const result = await app.execute(`
    return new Promise((resolve) => {
      const timer = setTimeout(() => resolve({ frame: 'not loaded' }), 5000);
      addEventListener('message', (e) => { if (e.data?.frame) { clearTimeout(timer); resolve(e.data); } });
      const frame = document.createElement('iframe');
      frame.src = arguments[0];
      document.body.appendChild(frame);
    });`, foreign('/frame.html'));
  // Either the page's policy keeps the frame out, or it loads and gets no answer.
  t.diagnostic(`foreign frame: ${JSON.stringify(result)}, requests: ${JSON.stringify(requests)}`);
  assert.ok(result.frame === 'not loaded' || result.answered === false, JSON.stringify(result));
  assert.equal(existsSync(join(app.dirs.appData, 'data', 'from-page.txt')), true);
  assert.equal(existsSync(join(app.dirs.appData, 'data', 'from-frame.txt')), false);
});

test('window.open hands only mail, phone and web addresses to the default program', async () => {
  const before = opened().length;
  // The last one, a mail address, is handed over: the requests are handled in order, so once
  // it reached the default program, the ones before it have been decided.
  const last = 'mailto:security-e2e-last@example.invalid';
  // Opened from a click, a user gesture, so the webview's popup blocker does not stop it first.
  for (const url of [foreign('/popup'), 'javascript:window.__pwned=3', 'file:///etc/passwd', 'data:text/html,<p>x</p>', last]) {
    await app.execute(`
      document.getElementById('e2e-open')?.remove();
      const b = document.createElement('button');
      b.id = 'e2e-open'; b.textContent = 'open';
      b.onclick = () => window.open(arguments[0]);
      document.body.prepend(b);
      return null;`, url);
    await app.click(await app.find('#e2e-open'));
  }
  await until(() => opened().includes(last), 'the default program to be asked for the last address');
  assert.deepEqual(opened().slice(before), [foreign('/popup'), last]);
  assert.equal(await app.session.url(), 'app://localhost/');
  assert.deepEqual(requests.filter((r) => r.startsWith('/popup')), [], 'the webview itself never loaded it');
  assert.equal((await injected()).ran, null, 'the javascript: address never ran');
  assert.match(app.stderr, /link refused: file:\/\/\/etc\/passwd/);
});

// Last: WebKit's automation keeps a refused navigation pending (see window.test.mjs).
test('links, forms and refreshes that would leave the program origin are refused before loading', async () => {
  await app.execute(`
    const [link, form, refresh] = arguments;
    const a = document.createElement('a');
    a.href = link; a.textContent = 'away';
    document.body.appendChild(a);
    a.click();
    const f = document.createElement('form');
    f.method = 'post'; f.action = form;
    document.body.appendChild(f);
    f.submit();
    const meta = document.createElement('meta');
    meta.httpEquiv = 'refresh'; meta.content = '0;url=' + refresh;
    document.head.appendChild(meta);
    return null;`, foreign('/link'), foreign('/form'), foreign('/refresh'));
  // A refusal is logged once its decision is taken. The refresh comes last: once it is refused,
  // the navigations before it were decided or given up (the form never reaches a decision).
  const away = ['/link', '/refresh'].map((path) => `navigation refused: ${foreign(path)}`);
  await until(() => away.every((line) => app.stderr.includes(line)), 'the link and the refresh refused');
  assert.equal(await app.session.url(), 'app://localhost/');
  assert.deepEqual(requests.filter((r) => !r.startsWith('/frame')), []);
});
