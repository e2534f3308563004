// Asynchronous commands answer through the bridge from the task pool: a session to the
// simulated device, one command, disconnect.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { launch, startDevice } from './lib/harness.mjs';

let app;
let device;
before(async () => {
  device = await startDevice();
  app = await launch({ keyring: false });
});
after(async () => {
  await app?.stop();
  await device?.stop();
});

test('connect, send a command and disconnect through the bridge', async () => {
  const login = { host: '127.0.0.1', port: String(device.port), user: device.user, pass: device.password };
  assert.equal((await app.call('connect', login)).ok, 'SSH Session Created');
  const result = await app.call('send_ssh_command', { command: 'printf "hello\\n"; echo err >&2' });
  assert.deepEqual(result.ok, { stdout: 'hello\n', exitStatus: 0 });
  assert.match((await app.call('send_ssh_command', { command: 'exit 3' })).err, /^Command error, exited with status 3/);
  assert.equal((await app.call('disconnect', { extra: 1 })).ok, 'SSH Session Disconnected');
});

test('protected storage without a Secret Service fails with a clear text', async () => {
  const answer = await app.service('Secret', { cmd: 'get', key: 'connection-password' });
  assert.match(answer.err, /^protected storage unavailable: /);
});
