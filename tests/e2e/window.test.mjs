// The window and the embedded page: loading, settings, geometry, the page scheme, the
// bridge and its refusal of foreign documents, closing.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import { alive, launch, sleep } from './lib/harness.mjs';
import { until } from './lib/page.mjs';

let app;
before(async () => {
  app = await launch({ env: { ORVO_DEVICE_HOST: '127.0.0.1' } });
});
after(async () => {
  await app?.stop();
});

test('the page loads from the embedded files at the program origin', async () => {
  assert.equal(await app.session.url(), 'app://localhost/');
  const title = await app.execute('return document.title');
  assert.equal(title, 'Orvo Support App');
  // The page's own stylesheet and script arrived (it rendered its frame).
  const rendered = await app.execute('return document.body.innerText.length');
  assert.ok(rendered > 0, 'the page shows text');
});

test('a screenshot of the window goes to the test output', async () => {
  const file = await app.screenshot('window');
  assert.ok(readFileSync(file).subarray(1, 4).toString() === 'PNG');
});

test('the page settings are a frozen object given before the page scripts ran', async () => {
  const settings = await app.execute(`
    const s = window.__ORVO_SETTINGS__;
    return { s, frozen: Object.isFrozen(s) && Object.isFrozen(s.placeholders) && Object.isFrozen(s.placeholders[0]),
      keys: Object.keys(s).sort() };`);
  assert.equal(settings.frozen, true);
  assert.equal(settings.s.deviceHost, '127.0.0.1');
  assert.deepEqual(settings.keys,
    ['defaultPass', 'deviceHost', 'downloadBaseUrl', 'pingHost', 'placeholders', 'siteUrl', 'tunnelHost', 'version']);
  assert.deepEqual(settings.s.placeholders[0], { placeholder: '${CONNECTION_HOST}', connection: 'host' });
});

test('the window is 900 x 654 at (10, 10) with that minimum size', () => {
  const tree = app.x('xwininfo', ['-root', '-tree']);
  const line = tree.split('\n').find((l) => l.includes('"Orvo Support App"') && l.includes('900x654'));
  assert.ok(line, `no 900x654 window titled "Orvo Support App" in:\n${tree}`);
  assert.match(line, /900x654\+10\+10/);
  const id = line.trim().split(/\s+/)[0];
  const hints = app.x('xprop', ['-id', id, 'WM_NORMAL_HINTS', 'WM_CLASS']);
  assert.match(hints, /program specified minimum size: 900 by 654/);
  assert.doesNotMatch(hints, /maximum size/);
  assert.match(hints, /WM_CLASS\(STRING\) = "orvo-support-app", "orvo-support-app"/);
});

test('a missing page path answers index.html after the diagnostic line', async () => {
  const result = await app.execute(`
    return Promise.all([fetch('/about'), fetch('/index.html'), fetch('/')]).then(async ([about, index, root]) => ({
      about: await about.text(), index: await index.text(), root: await root.text(), status: about.status,
      type: index.headers.get('content-type'), csp: index.headers.get('content-security-policy'),
    }));`);
  assert.equal(result.status, 200);
  assert.equal(result.about, result.index);
  assert.equal(result.root, result.index);
  assert.equal(result.type, 'text/html');
  assert.match(result.csp, /script-src 'self'/);
  assert.ok(app.stderr.includes('Asset `/about` not found; fallback to /about.html\n'), app.stderr);
});

test('greet answers through the bridge; unknown commands are refused', async () => {
  const greet = await app.call('greet', { name: 'Ana' });
  assert.equal(greet.ok, 'Hello, Ana!');
  const wrong = await app.call('Connect', {});
  assert.equal(wrong.err, 'command Connect not found');
  const badType = await app.call('connect', { host: 'h', port: 22, user: 'u', pass: 'p' });
  assert.equal(badType.err, 'invalid args `port` for command `connect`: invalid type: integer `22`, expected a string');
});

test('only the top frame of the own origin reaches the bridge', async () => {
  // The handler lives in an isolated world: the page's own scripts cannot post to it.
  assert.equal(await app.execute('return typeof window.webkit?.messageHandlers?.orvo'), 'undefined');
  const fromFrame = await app.execute(`
    return new Promise((resolve) => {
      const frame = document.createElement('iframe');
      frame.srcdoc = '<p>frame</p>';
      frame.onload = () => {
        const doc = frame.contentDocument;
        const timer = setTimeout(() => resolve('no answer'), 1500);
        doc.addEventListener('orvo-answer', () => { clearTimeout(timer); resolve('answered'); });
        doc.dispatchEvent(new CustomEvent('orvo-call', { detail: JSON.stringify({ id: 1, cmd: 'greet', args: { name: 'x' } }) }));
      };
      document.body.appendChild(frame);
    });`);
  assert.equal(fromFrame, 'no answer');
});

// Last but one: WebKit's automation treats the refused navigation as still pending, so
// commands that wait for navigations (the screenshot) would stall after it.
test('the main frame never leaves the program origin', async () => {
  await app.execute("window.location.href = 'https://example.invalid/elsewhere'; return null;");
  // The refusal is logged once the decision is taken: after it, the page has stayed or not.
  await until(() => app.stderr.includes('navigation refused: https://example.invalid/elsewhere'), 'the refusal');
  assert.equal(await app.session.url(), 'app://localhost/');
});

test('closing the window ends the program', async () => {
  const pid = app.programPid();
  assert.ok(pid, 'the program runs');
  await app.closeSession();
  const deadline = Date.now() + 5000;
  while (alive(pid) && Date.now() < deadline) await sleep(50);
  assert.equal(alive(pid), false);
});
