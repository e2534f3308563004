// A laptop that an older version of the program, and the depot's own tooling, already
// used: its data/config.json holds the password in the clear and a member of its own. The
// technician connects, changes the start-up preference and starts the program again.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';

import { launch, startDevice } from './lib/harness.mjs';
import { FORM, connectTo, disconnect, press, restart, until, waitForForm } from './lib/page.mjs';

let app;
let device;
let configFile;
const stored = () => JSON.parse(readFileSync(configFile, 'utf8'));
// The device's own entry: `device:` and the JSON text of [address, port, user].
const keyring = () => execFileSync('secret-tool', ['lookup', 'key', `device:${JSON.stringify(['127.0.0.1', device.port, 'orvo'])}`],
  { env: app.env, encoding: 'utf8' });

before(async () => {
  device = await startDevice();
  app = await launch({
    prepare: (dirs) => {
      configFile = join(dirs.appData, 'data', 'config.json');
      mkdirSync(join(dirs.appData, 'data'), { recursive: true });
      writeFileSync(configFile, JSON.stringify({
        depot: { name: 'Depot 7', van: 12 },
        connectionState: { host: '127.0.0.1', port: String(device.port), user: 'orvo', pass: device.password },
        updateConfigOnStart: true,
      }));
    },
  });
});
after(async () => {
  await app?.stop();
  await device?.stop();
});

test('connecting moves the clear password to protected storage and keeps the extra member in its place', async () => {
  const form = await waitForForm(app);
  assert.deepEqual([form.host, form.port, form.pass, form.update], ['127.0.0.1', String(device.port), 'kelp', true]);
  await connectTo(app, device);
  await until(() => stored().connectionState.pass === '', 'the password to leave the file');
  assert.equal(JSON.stringify(stored()), JSON.stringify({
    depot: { name: 'Depot 7', van: 12 },
    connectionState: { host: '127.0.0.1', port: String(device.port), user: 'orvo', pass: '' },
    updateConfigOnStart: true,
  }));
  assert.ok(!readFileSync(configFile, 'utf8').includes(device.password));
  assert.equal(keyring(), device.password);
  await disconnect(app);
});

test('a checkbox change keeps the extra member; after a restart the password and the preference come back', async () => {
  await press(app, FORM.update);
  await until(() => stored().updateConfigOnStart === false, 'the preference stored');
  assert.deepEqual(Object.keys(stored()), ['depot', 'connectionState', 'updateConfigOnStart']);
  assert.deepEqual(stored().depot, { name: 'Depot 7', van: 12 });
  assert.ok(!readFileSync(configFile, 'utf8').includes(device.password));

  await restart(app);
  const form = await waitForForm(app);
  assert.deepEqual([form.host, form.port, form.user, form.pass, form.update],
    ['127.0.0.1', String(device.port), 'orvo', device.password, false]);
});
