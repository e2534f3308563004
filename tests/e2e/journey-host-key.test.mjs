// A device is reinstalled between two visits: the same address now presents another SSH host
// key. The window asks before anything is sent, showing both keys; the technician first
// cancels (with Escape), checks the device, then trusts the new key and is connected.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { launch, repoRoot } from './lib/harness.mjs';
import { start, stop, waitFor } from './lib/processes.mjs';
import { FORM, connectTo, disconnect, formState, press, toasts, until, waitForConsole, waitForToast } from './lib/page.mjs';

const DIALOG = 'dialog.host-key-dialog';
const folder = mkdtempSync(join(tmpdir(), 'orvo-e2e-host-key-'));
const authLog = join(folder, 'auth.log');
let app;
let device;

// The simulated device with the host key in `keyFile`, on `port` (0: any).
async function startDevice(keyFile, keyType, port = 0) {
  const proc = start('/usr/bin/python3', [join(repoRoot, 'tests/device/orvo_device.py'), '--port', String(port),
    '--sandbox', join(folder, 'sandbox'), '--host-key', join(folder, keyFile), '--key-type', keyType,
    '--auth-log', authLog]);
  const [, actual] = await waitFor(() => proc.stdout, /PORT (\d+)/, 'the simulated device');
  return { proc, port: Number(actual), user: 'orvo', password: 'kelp' };
}

before(async () => {
  device = await startDevice('key_a', 'ecdsa-sha2-nistp256');
  app = await launch();
});
after(async () => {
  await app?.stop();
  if (device) await stop(device.proc);
  rmSync(folder, { recursive: true, force: true });
});

// The dialog as shown, with whether each button is the element at its own centre (nothing
// drawn over it) and which element has the focus.
function dialogState() {
  return app.execute(`
    const dialog = document.querySelector(arguments[0]);
    if (!dialog || !dialog.open) return null;
    const reachable = (b) => {
      const r = b.getBoundingClientRect();
      return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2) === b;
    };
    const buttons = [...dialog.querySelectorAll('button')];
    const label = document.getElementById(dialog.getAttribute('aria-labelledby'));
    return {
      modal: dialog.matches(':modal'),
      label: label?.textContent,
      device: dialog.querySelector('.device').textContent,
      oldKey: dialog.querySelector('.old-key')?.textContent,
      newKey: dialog.querySelector('.new-key').textContent,
      check: dialog.querySelector('.check-command').textContent,
      buttons: buttons.map((b) => ({ text: b.textContent, reachable: reachable(b) })),
      focused: document.activeElement?.textContent,
    };`, DIALOG);
}

const knownHosts = () => readFileSync(join(app.dirs.appData, 'known_hosts'), 'utf8');

test('a new host key is asked about, cancelled with Escape, then trusted', async () => {
  await connectTo(app, device);
  await disconnect(app);
  const before = knownHosts();
  const name = `[127.0.0.1]:${device.port}`;
  assert.match(before, new RegExp(`^\\[127\\.0\\.0\\.1\\]:${device.port} ecdsa-sha2-nistp256 `));

  // Reinstalled: same address and port, a new key of another type.
  await stop(device.proc);
  device = await startDevice('key_b', 'ssh-ed25519', device.port);
  rmSync(authLog, { force: true });
  await press(app, FORM.connect);
  let shown = await until(dialogState, 'the host-key dialog');
  assert.equal(shown.modal, true);
  assert.equal(shown.label, 'The device’s host key has changed');
  assert.equal(shown.device, `127.0.0.1 port ${device.port}`);
  assert.match(shown.oldKey, /^ecdsa-sha2-nistp256 SHA256:[A-Za-z0-9+/]{43}$/);
  assert.match(shown.newKey, /^ssh-ed25519 SHA256:[A-Za-z0-9+/]{43}$/);
  assert.equal(shown.check, 'ssh-keygen -lf /etc/ssh/ssh_host_ed25519_key.pub');
  // The disconnect's notification may still be up: the dialog lies above it.
  assert.deepEqual(shown.buttons, [{ text: 'Cancel', reachable: true }, { text: 'Trust new key', reachable: true }]);
  assert.equal(shown.focused, 'Cancel');
  await app.screenshot('host-key-dialog');
  assert.equal((await toasts(app)).filter((t) => t.error).length, 0);
  assert.equal(existsSync(authLog), false, 'nothing may be sent to an unconfirmed key');

  // Escape: nothing changes, the form is usable with what was typed.
  await app.type(await app.find(`${DIALOG} button`), '\uE00C');
  await until(async () => !(await dialogState()), 'the dialog to close');
  const form = await until(async () => {
    const state = await formState(app);
    return state?.disabled === 0 ? state : null;
  }, 'the form to be usable again');
  assert.equal(form.port, String(device.port));
  assert.equal(knownHosts(), before);
  assert.equal(existsSync(authLog), false);

  // Checked on the device: connect again, and trust.
  await press(app, FORM.connect);
  shown = await until(dialogState, 'the host-key dialog again');
  await press(app, `${DIALOG} button.trust`);
  await waitForToast(app, 'SSH Session Created');
  await waitForConsole(app);
  const after = knownHosts();
  const entries = after.split('\n').filter((line) => line.startsWith(`${name} `));
  assert.equal(entries.length, 1);
  assert.match(entries[0], new RegExp(`^\\[127\\.0\\.0\\.1\\]:${device.port} ssh-ed25519 `));
  assert.equal(readFileSync(authLog, 'utf8'), 'orvo\n');
});
