// The technician mistypes: first the wrong port (nothing listens there), then the wrong
// password. Each time the notification says what went wrong and the form stays filled in
// and usable, so only the mistake has to be corrected.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';

import { launch, refusingPort, startDevice } from './lib/harness.mjs';
import {
  FORM, dismissToasts, fillForm, formState, press, toasts, until, waitForConsole, waitForForm, waitForToast,
} from './lib/page.mjs';

let app;
let device;
let refusing;
before(async () => {
  device = await startDevice();
  refusing = await refusingPort();
  app = await launch();
});
after(async () => {
  await app?.stop();
  await device?.stop();
  refusing?.close();
});

// The form after a failed attempt: usable again, with what was typed.
async function formAfterFailure(typed) {
  const form = await until(async () => {
    const state = await formState(app);
    return state && state.disabled === 0 ? state : null;
  }, 'the form to be usable again');
  assert.deepEqual({ host: form.host, port: form.port, user: form.user, pass: form.pass }, typed);
  assert.equal(form.connectDisabled, false);
}

test('a refused connection names the system error and keeps the typed values', async () => {
  await waitForForm(app);
  const typed = { host: '127.0.0.1', port: String(refusing.port), user: 'orvo', pass: 'kelp' };
  await fillForm(app, typed);
  // Enter in a field neither connects nor reloads the page. Every call the page makes is noted
  // with its time; the press of Connect comes after the Enter, and its answer proves the Enter
  // has had its chance: then the only connect is the press's own (a reload would have lost
  // the note and the typed values).
  await app.execute(`
    window.__connects = [];
    document.addEventListener('orvo-call', (e) => {
      if (JSON.parse(e.detail).cmd === 'connect') window.__connects.push(performance.now());
    });
    return null;`);
  await app.type(await app.find(FORM.pass), '\uE007');
  const pressedAt = await app.execute('return performance.now();');
  await press(app, FORM.connect);
  await waitForToast(app, '111 : ConnectionRefused : Connection refused', { error: true });
  await formAfterFailure(typed);
  const connects = await app.execute('return window.__connects ?? null;');
  assert.equal(connects?.length, 1, JSON.stringify(connects));
  assert.ok(connects[0] > pressedAt, 'the connect came from the press, not the Enter');
  assert.equal((await toasts(app)).length, 1);
});

test('a wrong password shows the SSH library\'s text unchanged; correcting it connects', async () => {
  await dismissToasts(app);
  const typed = { host: '127.0.0.1', port: String(device.port), user: 'orvo', pass: 'kelp-typo' };
  await fillForm(app, typed);
  await press(app, FORM.connect);
  await waitForToast(app, 'Authentication failed (username/password)', { error: true });
  await formAfterFailure(typed);
  // Failed attempts store nothing.
  assert.equal(existsSync(join(app.dirs.appData, 'data', 'config.json')), false);

  await fillForm(app, { pass: device.password });
  await press(app, FORM.connect);
  await waitForToast(app, 'SSH Session Created');
  await waitForConsole(app);
});
