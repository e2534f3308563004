// The window program keeps secrets out of the clear: after a session that uses the password,
// both keys and the login token, neither its diagnostics nor any file it or its webview wrote
// (configuration, known hosts, website data, caches) holds one of them.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';

import { launch, startDevice } from './lib/harness.mjs';
import { CONSOLE, connectTo, disconnect, send, until } from './lib/page.mjs';

const PASS = 'Pw-e2e-5c1d7b-never-shown';
const CORE_KEY = 'CoreKey-e2e-8a2f04c9d1-never-shown';
const SOCKET_KEY = 'SocketKey-e2e-3b7e91d0f5-never-shown';
const TOKEN = 'Tok-e2e-9d3a';

let app;
let device;
before(async () => {
  device = await startDevice({ password: PASS });
  app = await launch({ env: { ORVO_CORE_API_KEY: CORE_KEY, ORVO_SOCKET_SERVER_KEY: SOCKET_KEY, ORVO_LOGIN_TOKEN: TOKEN } });
});
after(async () => {
  await app?.stop();
  await device?.stop();
});

// A file the webview's storage removes while we look (an SQLite -shm or -journal) is simply
// no longer there to hold anything.
function contents(file) {
  try {
    return statSync(file).size > 64 << 20 ? null : readFileSync(file);
  } catch (error) {
    if (error.code === 'ENOENT') return null;
    throw error;
  }
}

function files(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return files(path);
    return entry.isFile() ? [path] : [];
  });
}

test('no password, key or token in the diagnostics or in any file written', async () => {
  await connectTo(app, device);
  const box = await app.find(CONSOLE.command);
  await app.clear(box);
  await app.type(box, 'echo ${API_ORVO_SYSTEM_CORE_KEY} ${API_SOCKET_SERVER_KEY}; echo ${CONNECTION_PASS} | cat > seen');
  const shown = await send(app);
  assert.equal(shown.result, '${API_ORVO_SYSTEM_CORE_KEY} ${API_SOCKET_SERVER_KEY}\n');
  assert.equal(readFileSync(join(device.sandbox, 'seen'), 'utf8'), `${PASS}\n`, 'the device did get the password');
  await app.clear(box);
  await app.type(box, 'test ${CONNECTION_PASS} = x');
  await send(app);
  assert.equal((await app.call('login')).ok, TOKEN);
  await disconnect(app);
  // Closing the program flushes what the webview keeps.
  await app.closeSession();
  await until(() => app.stderr.length > 0, 'the diagnostics');

  const written = files(app.dirs.root);
  assert.ok(written.some((f) => f.endsWith(join('data', 'config.json'))), 'the page wrote its configuration');
  assert.ok(written.some((f) => f.endsWith('known_hosts')), 'the host key was recorded');
  const leaks = [];
  for (const [name, secret] of [['password', PASS], ['core key', CORE_KEY], ['socket key', SOCKET_KEY], ['token', TOKEN]]) {
    if (app.stdout.includes(secret) || app.stderr.includes(secret)) leaks.push(`${name} in the diagnostics`);
    for (const file of written) {
      if (contents(file)?.includes(secret)) leaks.push(`${name} in ${file}`);
    }
  }
  assert.deepEqual(leaks, []);
  assert.match(app.stdout + app.stderr, /send command: 'test \$\{CONNECTION_PASS\} = x'/);
});
