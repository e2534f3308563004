// Two windows at once on one application-data folder, each with its own device: both
// devices end up in the book and in known_hosts, and the second window's webview keeps its
// local storage in the shared webview/ folder.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { launch, startDevice } from './lib/harness.mjs';
import { connectTo, disconnect } from './lib/page.mjs';

let first;
let second;
let north;
let south;

before(async () => {
  north = await startDevice({ password: 'kelp-north' });
  south = await startDevice({ password: 'kelp-south' });
  first = await launch();
  // The second window's program runs on the first one's application-data folder.
  second = await launch({ env: { XDG_DATA_HOME: first.dirs.dataHome } });
});
after(async () => {
  await second?.stop();
  await first?.stop();
  await north?.stop();
  await south?.stop();
});

test('two windows connecting at once keep both devices in the book and in known_hosts', async () => {
  await Promise.all([connectTo(first, north), connectTo(second, south)]);
  await Promise.all([disconnect(first), disconnect(second)]);
  await Promise.all([connectTo(first, north), connectTo(second, south)]);

  const appData = first.dirs.appData;
  const book = JSON.parse(readFileSync(join(appData, 'data', 'devices.json'), 'utf8'));
  assert.deepEqual(book.devices.map((d) => d.port).sort(), [north.port, south.port].sort());
  const pins = readFileSync(join(appData, 'known_hosts'), 'utf8');
  for (const device of [north, south]) assert.ok(pins.includes(`[127.0.0.1]:${device.port} `), `${device.port} pinned`);
});

test("the second window's webview keeps its local storage in the shared webview/ folder", async () => {
  await second.execute("localStorage.setItem('e2e-second', 'kept'); return null;");
  await second.closeSession();
  await second.newSession();
  assert.equal(await second.execute("return localStorage.getItem('e2e-second')"), 'kept');
  // The first window, running all along, still answers through its bridge.
  assert.equal((await first.service('Fs', { cmd: 'exists', path: 'data/devices.json', options: { dir: 22 } })).ok, true);
});
