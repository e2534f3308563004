// A device that takes keys only (OpenSSH with password logins off), kept in the book with its
// key file: typed into the form, the device brings its key login back, and Connect logs in with
// no password. Then the device drops every session (a reboot, as far as the program can tell):
// the console says the session is lost and Reconnect (Alt+N) brings it back, the result as it was.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { launch, repoRoot } from './lib/harness.mjs';
import { CONSOLE, FORM, consoleState, fillForm, press, send, until, waitForConsole, waitForForm, waitForToast } from './lib/page.mjs';

const state = mkdtempSync(join(tmpdir(), 'orvo-e2e-logins-'));
const servers = join(repoRoot, 'tests/device/servers.sh');
let app;
let device;

before(async () => {
  const started = spawnSync('bash', [servers, 'start', 'openssh-keyonly', state], { encoding: 'utf8' });
  assert.equal(started.status, 0, started.stderr);
  const [port, user] = started.stdout.trim().split(/\s+/);
  device = { port: Number(port), user, keyFile: join(state, 'client_ed25519') };
  app = await launch({
    prepare: (dirs) => {
      mkdirSync(join(dirs.appData, 'data'), { recursive: true });
      const entry = { address: '127.0.0.1', port: device.port, user, lastConnected: '2026-12-18T06:00:00.000Z', login: 'key', keyFile: device.keyFile };
      writeFileSync(join(dirs.appData, 'data', 'devices.json'), JSON.stringify({ devices: [entry] }));
    },
  });
});
after(async () => {
  await app?.stop();
  spawnSync('bash', [servers, 'stop', state]);
  rmSync(state, { recursive: true, force: true });
});

const reconnectBar = () => app.execute(`
  const bar = document.querySelector('.console .reconnect');
  return bar ? { text: bar.querySelector('.lost').textContent, disabled: bar.querySelector('button').disabled } : null;`);

test('key login from the book: the device brings its method and key file, Connect needs no password', async () => {
  await waitForForm(app, { filled: false });
  await fillForm(app, { host: '127.0.0.1', port: String(device.port), user: device.user, pass: '' });
  const fields = await app.execute(`
    const select = [...document.querySelectorAll('.connection-form select')][0];
    const key = document.querySelector('.connection-form .key-file input');
    return { method: select.value, keyFile: key?.value ?? null };`);
  assert.deepEqual(fields, { method: 'key', keyFile: device.keyFile });
  await press(app, FORM.connect);
  await waitForConsole(app);
  await waitForToast(app, 'SSH Session Created');
});

test('a session the device dropped is said to be lost, and Reconnect brings it back with the result as it was', async () => {
  await app.type(await app.find(CONSOLE.command), 'echo before');
  await send(app);
  // Every process of the device's user ends: its sessions with them, as in a reboot.
  const pids = spawnSync('pgrep', ['-u', device.user], { encoding: 'utf8' }).stdout.trim().split('\n').filter(Boolean);
  assert.ok(pids.length > 0, 'the session runs as the device user');
  for (const pid of pids) spawnSync('kill', [pid]);
  const lost = await until(reconnectBar, 'the lost session to be noticed', 90000);
  assert.match(lost.text, /^SSH session lost: /);
  assert.equal(lost.disabled, false);

  await press(app, '.console .reconnect button[accesskey="n"]');
  await until(async () => (await reconnectBar()) === null, 'the session to come back', 60000);
  const shown = await consoleState(app);
  assert.equal(shown.result, 'before\n');
  // The session works again: the same command, sent by the technician.
  await send(app);
  assert.equal((await consoleState(app)).result, 'before\n');
});
