// Around the views: the colour mode at every start, notifications when many arrive at once
// or carry markup (a configuration file that someone rewrote as XML), and the header
// links that lead to the maker's web site in the desktop's browser.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { App, launch, sleep } from './lib/harness.mjs';
import { startDownloadSite } from './lib/download-site.mjs';
import { FORM, dismissToasts, press, restart, toasts, until, waitForForm } from './lib/page.mjs';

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

test('five notifications at once: three are shown, the others wait their turn, all go after their time', async () => {
  await dismissToasts(app);
  // A slow site: the five failures arrive together.
  site.answer({ status: 500, delayMs: 3000 });
  const asked = site.catalogueRequests().length;
  for (let i = 0; i < 5; i++) await press(app, FORM.updateRemoteConfig);
  await until(() => site.catalogueRequests().length >= asked + 5, 'five downloads');
  const shown = await until(async () => {
    const list = await toasts(app);
    return list.length === 3 ? list : null;
  }, 'three notifications');
  for (const t of shown) assert.deepEqual(t, { message: 'Error: HTTP Response Code: 500', error: true, markup: false });
  await sleep(1000);
  assert.equal((await toasts(app)).length, 3, 'the other two wait');
  // Dismissing the oldest brings the next waiting one up.
  for (let closed = 1; closed <= 2; closed++) {
    await press(app, '.toast .dismiss');
    await sleep(500); // the leaving one slides out
    assert.equal((await toasts(app)).length, 3, `after dismissing ${closed}`);
  }
  // They were queued together, so the waiting two time out with the visible three.
  await until(async () => (await toasts(app)).length === 0, 'all five to time out', 8000);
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
