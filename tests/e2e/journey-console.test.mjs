// A working session: the technician connects, runs a diagnostic from the catalogue, copies
// its output for the ticket, edits and sends commands of their own (one of which fails),
// relies on placeholders, and disconnects.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { launch, sleep, startDevice } from './lib/harness.mjs';
import {
  CONSOLE, connectTo, consoleState, disconnect, dismissToasts, pick, press, send, toasts, until, waitForToast,
} from './lib/page.mjs';

const CORE_KEY = 'e2eCoreKey0123456789abcdefABCDEF';
const SOCKET_KEY = 'e2eSocketKey9876543210zyxwvZYXWV';

let app;
let device;
before(async () => {
  device = await startDevice();
  app = await launch({ env: { ORVO_CORE_API_KEY: CORE_KEY, ORVO_SOCKET_SERVER_KEY: SOCKET_KEY } });
});
after(async () => {
  await app?.stop();
  await device?.stop();
});

// Replaces the command box's text by typing.
async function typeCommand(text) {
  const box = await app.find(CONSOLE.command);
  await app.clear(box);
  await app.type(box, text);
}

test('connect, run a catalogue entry, copy its output, edit, send a failing command', async () => {
  const opened = await connectTo(app, device);
  await waitForToast(app, 'SSH Session Created');
  assert.deepEqual([opened.command, opened.result, opened.sendDisabled, opened.copyDisabled], ['', '', true, true]);
  // The toolkit's own drop-down ignores the page's colours (white on light grey in dark mode).
  assert.deepEqual(await app.execute(`
    const style = getComputedStyle(document.querySelector(arguments[0]));
    return [style.webkitAppearance ?? style.appearance, style.backgroundColor];`, CONSOLE.list), ['none', 'rgb(15, 18, 15)']);

  // A network diagnostic that gives real output on any Linux box.
  await pick(app, '#003:002');
  let state = await consoleState(app);
  assert.equal(state.selected, '#003:002 : Find Network Card Name on Linux');
  assert.equal(state.command, 'ls /sys/class/net/');
  state = await send(app);
  assert.match(state.result, /^lo$/m);
  await waitForToast(app, 'Command executed successfully');

  await dismissToasts(app);
  await press(app, CONSOLE.copy);
  const clipboard = () => { try { return app.x('xclip', ['-o', '-selection', 'clipboard']); } catch { return null; } };
  await until(() => clipboard() === state.result, 'the result on the clipboard');
  await sleep(300);
  assert.deepEqual(await toasts(app), [], 'copying shows no notification');

  // Editing the picked command leaves the list and keeps the result.
  await app.type(await app.find(CONSOLE.command), ' -1');
  state = await consoleState(app);
  assert.deepEqual([state.selected, state.command], ['-- None --', 'ls /sys/class/net/ -1']);
  assert.match(state.result, /^lo$/m);

  // A script of several lines, with tab indentation, runs on the device as written.
  await pick(app, '#004:001');
  state = await consoleState(app);
  assert.equal(state.result, '', 'picking an entry empties the result');
  assert.match(state.command, /\n\tprintf /);
  state = await send(app);
  assert.match(state.result,
    /^skip delete moodle cache directory \/data\/docker\/thirdparty\/moodle41\/.*, directory doesn't exists in filesystem\n.+\n$/);

  await typeCommand('echo partial output; exit 3');
  state = await send(app);
  const failure = 'Command error, exited with status 3';
  await waitForToast(app, failure, { error: true });
  assert.equal(state.result, failure);
  assert.equal(state.sendDisabled, false, 'the same command can be sent again');
});

test('placeholders reach the device expanded and the keys come back masked', async () => {
  await typeCommand('echo ${CONNECTION_USER}@${CONNECTION_HOST}:${CONNECTION_PORT} ${CONNECTION_PASS} '
    + "${API_ORVO_SYSTEM_CORE_KEY} ${API_SOCKET_SERVER_KEY} '${connection_host}' | tee seen.txt");
  const state = await send(app);
  const seen = readFileSync(join(device.sandbox, 'seen.txt'), 'utf8');
  const host = `orvo@127.0.0.1:${device.port}`;
  assert.equal(seen, `${host} kelp ${CORE_KEY} ${SOCKET_KEY} \${connection_host}\n`);
  // The password is the technician's own; only the service keys are hidden.
  assert.equal(state.result, `${host} kelp \${API_ORVO_SYSTEM_CORE_KEY} \${API_SOCKET_SERVER_KEY} \${connection_host}\n`);
  // The program's diagnostic line hides all three secrets.
  assert.ok(app.stdout.includes(`send command: 'echo ${host} \${CONNECTION_PASS} \${API_ORVO_SYSTEM_CORE_KEY} `
    + "${API_SOCKET_SERVER_KEY} '${connection_host}' | tee seen.txt'\n"), app.stdout);
  for (const secret of [CORE_KEY, SOCKET_KEY, ' kelp ']) assert.ok(!app.stdout.includes(secret), `stdout shows ${secret}`);
});

test('disconnect returns to a new form with the values of the last connect', async () => {
  await dismissToasts(app);
  const form = await disconnect(app);
  await waitForToast(app, 'SSH Session Disconnected');
  assert.deepEqual({ host: form.host, port: form.port, user: form.user, pass: form.pass },
    { host: '127.0.0.1', port: String(device.port), user: 'orvo', pass: 'kelp' });
});
