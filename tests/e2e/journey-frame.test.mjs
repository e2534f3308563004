// Around the views: the colour mode at every start, notifications when many arrive at once
// or carry markup (a configuration file that someone rewrote as XML), and the header
// links that lead to the maker's web site in the desktop's browser.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { App, freePort, launch, sleep } from './lib/harness.mjs';
import { startDownloadSite } from './lib/download-site.mjs';
import {
  FORM, coveredControls, dismissToasts, fillForm, press, restart, settle, toasts, until, waitForForm,
} from './lib/page.mjs';

const SITE = 'https://www.velmora.com/';

let app;
let site;
let linkLog;
before(async () => {
  site = await startDownloadSite({ status: 500 });
  app = await launch({
    env: { ORVO_DOWNLOAD_BASE_URL: site.url, ORVO_SITE_URL: SITE },
    prepare: (dirs) => { linkLog = App.recordLinks(dirs); },
  });
});
after(async () => {
  await app?.stop();
  await site?.stop();
});

const mode = () => app.execute(`return {
  dark: document.documentElement.classList.contains('dark'),
  switchChecked: document.querySelector('[role="switch"]').getAttribute('aria-checked'),
  stored: [localStorage.getItem('modeCurrent'), localStorage.getItem('modeUserPrefers')],
}`);

test('every start is dark, whatever was chosen before', async () => {
  await waitForForm(app);
  assert.deepEqual(await mode(), { dark: true, switchChecked: 'false', stored: ['false', 'false'] });
  await press(app, '[role="switch"]');
  assert.deepEqual(await mode(), { dark: false, switchChecked: 'true', stored: ['true', 'true'] });
  await restart(app);
  await waitForForm(app);
  assert.deepEqual(await mode(), { dark: true, switchChecked: 'false', stored: ['false', 'false'] });
});

// Notifications queued: the one on screen and the count of those stacked behind it.
async function queued() {
  const more = await app.execute("return document.querySelector('.toast-area .more')?.textContent ?? ''");
  return (await toasts(app)).length + Number(/\+(\d+)/.exec(more)?.[1] ?? 0);
}

test('five notifications at once: stacked, the newest on top with the count of the others, all go after their time', async () => {
  await dismissToasts(app);
  // A slow site: the five failures arrive together.
  site.answer({ status: 500, delayMs: 3000 });
  const asked = site.catalogueRequests().length;
  for (let i = 0; i < 5; i++) await press(app, FORM.updateRemoteConfig);
  await until(() => site.catalogueRequests().length >= asked + 5, 'five downloads');
  await until(async () => (await queued()) === 5, 'five notifications');
  assert.deepEqual(await toasts(app), [{ message: 'Error: HTTP Response Code: 500', error: true, markup: false }]);
  // Dismissing the newest brings the next one up.
  for (let closed = 1; closed <= 2; closed++) {
    await press(app, '.toast .dismiss');
    await sleep(500); // the leaving one slides out
    assert.equal(await queued(), 5 - closed, `after dismissing ${closed}`);
    assert.equal((await toasts(app)).length, 1);
  }
  // They were queued together, so the others time out together.
  await until(async () => (await toasts(app)).length === 0, 'all five to time out', 8000);
});

// Where the notifications stand: the stack's box, the window's size and the right end of the
// form's checkbox and buttons.
const placement = () => app.execute(`
  const boxes = [...document.querySelectorAll('.toast-area .toast')].map((t) => t.getBoundingClientRect());
  const rowEnd = Math.max(...[...document.querySelectorAll('.connection-form .checkbox, .connection-form button')]
    .map((e) => e.getBoundingClientRect().right));
  return {
    count: boxes.length, left: Math.min(...boxes.map((b) => b.left)), right: Math.max(...boxes.map((b) => b.right)),
    bottom: Math.max(...boxes.map((b) => b.bottom)), width: innerWidth, height: innerHeight, rowEnd,
  };`);

test('notifications on the form cover none of its controls, at the smallest window and larger ones', async () => {
  await dismissToasts(app);
  await fillForm(app, { host: '127.0.0.1', port: String(await freePort()), pass: 'kelp' });
  const showFailures = async (count) => {
    site.answer({ status: 500, delayMs: 300 });
    // Each click must reach the button: no notification is in the way.
    for (let i = 0; i < count; i++) await app.click(await app.find(FORM.updateRemoteConfig));
    await until(async () => (await queued()) === count, `${count} notifications`);
    await settle(app);
  };

  // One notification stays at the bottom of the smallest window, under the buttons or, where
  // the form reaches down to them, beside its last rows.
  await showFailures(1);
  let at = await placement();
  assert.deepEqual([at.width, at.height], [900, 654]);
  assert.equal(at.bottom, at.height - 16, JSON.stringify(at));
  assert.deepEqual(await coveredControls(app), []);
  await dismissToasts(app);

  // Three stack in one box, placed as one is.
  await showFailures(3);
  at = await placement();
  assert.equal(at.count, 1);
  assert.ok(at.bottom === at.height - 16, JSON.stringify(at));
  assert.deepEqual(await coveredControls(app), []);
  await app.click(await app.find(FORM.connect));
  await app.click(await app.find(FORM.updateRemoteConfig));
  // The attempt's failure waits behind the three; cleared away with them once it has come.
  let refused = false;
  await until(async () => {
    refused ||= (await toasts(app)).some((t) => t.message === '111 : ConnectionRefused : Connection refused');
    await app.execute("document.querySelectorAll('.toast .dismiss').forEach((b) => b.click()); return null;");
    return refused && (await toasts(app)).length === 0;
  }, 'the refused connection reported', 20000);

  for (const [width, height] of [[1200, 654], [900, 780], [1200, 780]]) {
    await app.session.setRect({ width, height });
    await until(async () => (await app.execute('return [innerWidth, innerHeight]')).join() === `${width},${height}`,
      `the window at ${width} x ${height}`);
    await showFailures(3);
    assert.equal((await placement()).count, 1);
    assert.deepEqual(await coveredControls(app), [], `at ${width} x ${height}`);
    await app.click(await app.find(FORM.updateRemoteConfig));
    await dismissToasts(app);
  }
  await app.session.setRect({ width: 900, height: 654 });
});

test('a message with markup is shown as text: a configuration file written as XML', async () => {
  await restart(app, () => {
    mkdirSync(join(app.dirs.appData, 'data'), { recursive: true });
    writeFileSync(join(app.dirs.appData, 'data', 'config.json'), '<config><b>host</b></config>');
  });
  // The form's read and the start-up sequence each report it.
  const shown = await until(async () => {
    const list = await toasts(app);
    return list.length === 2 ? list : null;
  }, 'two failure notifications');
  for (const t of shown) {
    assert.match(t.message, /^SyntaxError: .*'<'/);
    assert.deepEqual([t.error, t.markup], [true, false]);
  }
  const form = await waitForForm(app, { filled: false });
  assert.deepEqual([form.host, form.port, form.user, form.pass, form.update, form.connectDisabled], ['', '', '', '', false, true]);
});

test('the logo and the application name open the maker\'s site in the default browser; the window stays', async () => {
  await press(app, '.header a.logo');
  await press(app, '.header a.name');
  const opened = () => (existsSync(linkLog) ? readFileSync(linkLog, 'utf8').trim().split('\n') : []);
  await until(() => opened().length >= 2, 'two opened links');
  assert.deepEqual(opened(), [SITE, SITE]);
  assert.equal(await app.session.url(), 'app://localhost/');
  assert.ok(await app.execute("return document.querySelector('.connection-form') !== null"));
});
