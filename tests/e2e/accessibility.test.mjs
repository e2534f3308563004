// Accessibility audit (axe-core inside the real window) of both screens, the host-key dialog
// and the export dialog in both colour modes, with notifications of both styles on screen and
// the console's result view holding a result with its find bar open. The only violations
// allowed are the contrast of the colour pairs that the palette fixes; where the desktop asks
// for more contrast (a HighContrast GTK theme), there are none at all.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { launch, reinstallableDevice } from './lib/harness.mjs';
import { audit } from './lib/axe.mjs';
import {
  CONSOLE, FORM, HOST_KEY_DIALOG, KEY, connectTo, disconnect, fillForm, hostKeyDialog, press, send, settle, until,
  waitForConsole, waitForForm, waitForToast,
} from './lib/page.mjs';

// Palette pairs below 4.5:1 in the default look (listed in the README).
const PALETTE_PAIRS = {
  'white on primary 500 (buttons)': { fg: '#ffffff', bg: '#51ac3a' },
  'white on error 400 (error notifications, dark mode)': { fg: '#ffffff', bg: '#bf6d55' },
};

const paletteName = (colours) =>
  Object.keys(PALETTE_PAIRS).find((name) => PALETTE_PAIRS[name].fg === colours?.fg && PALETTE_PAIRS[name].bg === colours?.bg);

// axe does not know the top layer: the notification area (fixed, over the whole window) looks
// to it as if it lay over a modal dialog, and it measures no colour inside. The area is hidden
// while a dialog is audited.
const hideNotifications = (app, hidden) =>
  app.execute(`document.querySelector('.toast-area').style.display = ${hidden ? "'none'" : "''"}; return null;`);

// One audit, split into the palette pairs it met and everything else.
async function auditNow(app, screen, { modal = false } = {}) {
  await settle(app);
  if (modal) await hideNotifications(app, true);
  const violations = await audit(app).finally(() => modal && hideNotifications(app, false));
  const unexpected = [];
  const palette = new Set();
  for (const v of violations) {
    for (const node of v.nodes) {
      const pair = v.id === 'color-contrast' ? paletteName(node.colours) : undefined;
      if (pair) palette.add(pair);
      else unexpected.push(`${screen}: ${v.id} (${v.help}) at ${node.target} ${JSON.stringify(node.colours ?? node.html)}`);
    }
  }
  return { unexpected, palette };
}

const setMode = async (app, light) => {
  const isLight = await app.execute("return !document.documentElement.classList.contains('dark')");
  if (isLight !== light) await press(app, '[role="switch"]');
};

// A device connected to some other day, so that the book (and the export dialog) lists two.
function seedBook(dirs) {
  mkdirSync(join(dirs.appData, 'data'), { recursive: true });
  writeFileSync(join(dirs.appData, 'data', 'devices.json'), JSON.stringify({
    devices: [{ address: '192.0.2.7', port: 2222, user: 'orvo', name: 'Workshop bench', lastConnected: '2026-12-01T09:00:00.000Z' }],
  }));
}

const EXPORT_DIALOG = 'dialog.export-dialog';

const prefersMoreContrast = (app) => app.execute("return matchMedia('(prefers-contrast: more)').matches");

// Both screens and the dialogs in both modes: the form with an error notification (a refused
// password); the console with an ordinary one, every button usable (after a send) and the
// find bar open on the result; the export dialog of a book of two devices; the host-key
// dialog of a reinstalled device. Ends connected.
async function auditScreens(app, devices) {
  const results = {};
  const device = devices.device;
  await waitForForm(app);
  await fillForm(app, { host: '127.0.0.1', port: String(device.port), user: device.user, pass: 'wrong' });
  for (const light of [false, true]) {
    await setMode(app, light);
    await press(app, FORM.connect);
    await waitForToast(app, 'Authentication failed (username/password)', { error: true });
    results[`form, ${light ? 'light' : 'dark'}`] = await auditNow(app, `form ${light ? 'light' : 'dark'}`);
  }
  await fillForm(app, { pass: device.password });
  await connectTo(app, device);
  await app.type(await app.find(CONSOLE.command), 'seq 1 60; echo audit');
  await send(app);
  await app.chord(KEY.control, 'f');
  await app.type(await app.find(CONSOLE.find), `4${KEY.enter}`);
  await until(async () => (await app.execute('return document.querySelector(arguments[0]).textContent', CONSOLE.findCount)) === '1 of 16',
    'the first of 16 matches');
  for (const light of [true, false]) {
    await setMode(app, light);
    results[`console, ${light ? 'light' : 'dark'}`] = await auditNow(app, `console ${light ? 'light' : 'dark'}`);
  }
  // The History view with an entry picked, and the report's choices.
  await press(app, '.console button[accesskey="h"]');
  await until(() => app.execute("return document.querySelector('#history-list')?.options.length === 1"), 'the History view');
  await app.execute(`
    const list = document.querySelector('#history-list');
    list.value = '0';
    list.dispatchEvent(new Event('change', { bubbles: true }));
    return null;`);
  for (const light of [true, false]) {
    await setMode(app, light);
    results[`history, ${light ? 'light' : 'dark'}`] = await auditNow(app, `history ${light ? 'light' : 'dark'}`);
  }
  await press(app, '.console button[accesskey="p"]');
  await until(() => app.execute("return document.querySelector('.report-choice') !== null"), 'the report choices');
  for (const light of [true, false]) {
    await setMode(app, light);
    results[`report choices, ${light ? 'light' : 'dark'}`] = await auditNow(app, `report choices ${light ? 'light' : 'dark'}`);
  }

  await disconnect(app);
  // The device is in the book now: the form with the picker's list open and an entry chosen.
  await press(app, FORM.picker);
  await app.type(await app.find(FORM.picker), KEY.down);
  await until(() => app.execute(`return document.querySelector('${FORM.picker}').getAttribute('aria-activedescendant')`), 'an entry chosen');
  for (const light of [true, false]) {
    await setMode(app, light);
    await app.click(await app.find(FORM.picker));
    results[`form with the device book open, ${light ? 'light' : 'dark'}`] = await auditNow(app, `device book ${light ? 'light' : 'dark'}`);
  }
  await app.type(await app.find(FORM.picker), KEY.escape);
  // The export dialog with both devices and a catalogue command picked.
  for (const light of [true, false]) {
    await setMode(app, light);
    await press(app, '.device-picker button.export');
    await until(() => app.execute(`return document.querySelectorAll('${EXPORT_DIALOG} input[type=checkbox]:checked').length === 2`),
      'the export dialog with both devices');
    await app.execute(`
      const list = document.querySelector('${EXPORT_DIALOG} select');
      list.value = list.options[1].value;
      list.dispatchEvent(new Event('change', { bubbles: true }));
      return null;`);
    await until(() => app.execute(`return document.querySelector('${EXPORT_DIALOG} textarea').value !== ''`), 'the picked command');
    results[`export dialog, ${light ? 'light' : 'dark'}`] = await auditNow(app, `export dialog ${light ? 'light' : 'dark'}`, { modal: true });
    await app.type(await app.find(`${EXPORT_DIALOG} textarea`), KEY.escape);
    await until(async () => !(await app.execute(`return document.querySelector('${EXPORT_DIALOG}') !== null`)), 'the export dialog to close');
  }
  await devices.reinstall();
  for (const light of [true, false]) {
    await setMode(app, light);
    await press(app, FORM.connect);
    await until(() => hostKeyDialog(app), 'the host-key dialog');
    results[`host-key dialog, ${light ? 'light' : 'dark'}`] = await auditNow(app, `host-key dialog ${light ? 'light' : 'dark'}`, { modal: true });
    await app.type(await app.find(`${HOST_KEY_DIALOG} button`), KEY.escape);
    await until(async () => !(await hostKeyDialog(app)), 'the dialog to close');
  }
  await press(app, FORM.connect);
  await until(() => hostKeyDialog(app), 'the host-key dialog');
  await press(app, `${HOST_KEY_DIALOG} button.trust`);
  await waitForConsole(app);
  return results;
}

const colours = (app) => app.execute(`
  const bg = (el) => el && getComputedStyle(el).backgroundColor;
  return { button: bg(document.querySelector('button[accesskey]')), error: bg(document.querySelector('.toast.bg-error-400')) };`);

describe('the default look', () => {
  let app, devices;
  before(async () => {
    devices = await reinstallableDevice();
    app = await launch({ prepare: seedBook });
  });
  after(async () => {
    await app?.stop();
    await devices?.stop();
  });

  test('both screens and the dialog in both modes: no violation but the palette\'s fixed contrast pairs', async () => {
    assert.equal(await prefersMoreContrast(app), false);
    const results = await auditScreens(app, devices);
    assert.deepEqual(Object.values(results).flatMap((r) => r.unexpected), []);
    // The pairs are still there (the default look is unchanged), each where it belongs.
    assert.ok(results['form, dark'].palette.has('white on error 400 (error notifications, dark mode)'));
    assert.ok(!results['form, light'].palette.has('white on error 400 (error notifications, dark mode)'));
    for (const [screen, result] of Object.entries(results)) {
      if (screen.startsWith('form with the device book')) continue; // no button colour is measured there
      assert.ok(result.palette.has('white on primary 500 (buttons)'), `${screen}: buttons on primary 500`);
    }
  });
});

describe('when the desktop asks for more contrast', () => {
  let app, devices;
  before(async () => {
    devices = await reinstallableDevice();
    // What GNOME's high-contrast switch does for GTK 3 programs: the HighContrast theme.
    app = await launch({ env: { GTK_THEME: 'HighContrast' }, prepare: seedBook });
  });
  after(async () => {
    await app?.stop();
    await devices?.stop();
  });

  test('WebKitGTK reports prefers-contrast: more, and buttons and error notifications reach 4.5:1', async () => {
    assert.equal(await prefersMoreContrast(app), true);
    const results = await auditScreens(app, devices);
    assert.deepEqual(Object.values(results).flatMap((r) => [...r.unexpected, ...r.palette]), []);
  });

  test('the darker shades: primary 800 for buttons, error 500 under white text', async () => {
    await app.execute("document.querySelectorAll('.toast .dismiss').forEach((b) => b.click()); return null;");
    await press(app, CONSOLE.disconnect);
    await waitForForm(app);
    await fillForm(app, { pass: 'wrong' });
    await press(app, FORM.connect);
    await waitForToast(app, 'Authentication failed (username/password)', { error: true });
    await settle(app);
    assert.deepEqual(await colours(app), { button: 'rgb(49, 103, 35)', error: 'rgb(163, 47, 12)' });
    await press(app, '[role="switch"]');
    await settle(app);
    // Light mode keeps black on error 400 (5.5:1).
    assert.equal((await colours(app)).error, 'rgb(191, 109, 85)');
  });
});
