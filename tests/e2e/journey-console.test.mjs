// A working session: the technician connects, runs a diagnostic from the catalogue, copies
// its output for the ticket, edits and sends commands of their own (one of which fails),
// relies on placeholders, and disconnects.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { launch, sleep, startDevice } from './lib/harness.mjs';
import {
  CONSOLE, connectTo, consoleState, disconnect, dismissToasts, pick, send, toasts, until, waitForToast,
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

const clipboard = () => { try { return app.x('xclip', ['-o', '-selection', 'clipboard']); } catch { return null; } };
// Only a digest of a large clipboard crosses back to the test.
const clipboardDigest = () => { try { return app.x('sh', ['-c', 'xclip -o -selection clipboard | sha256sum']).split(' ')[0]; } catch { return null; } };
// WebDriver key codes: Control, Enter.
const CTRL = '\uE009';
const ENTER = '\uE007';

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

  // A network diagnostic that gives real output on any Linux box. Send command is clicked
  // while "SSH Session Created" is still shown: the notification is not in the way.
  await pick(app, '#003:002');
  let state = await consoleState(app);
  assert.equal(state.selected, '#003:002 : Find Network Card Name on Linux');
  assert.equal(state.command, 'ls /sys/class/net/');
  assert.equal((await toasts(app)).length, 1, 'the connect notification is still shown');
  state = await send(app, { strict: true });
  assert.match(state.result, /^lo$/m);
  await waitForToast(app, 'Command executed successfully');

  // Likewise Copy result, right after the send, under its notification.
  await app.click(await app.find(CONSOLE.copy));
  assert.ok((await toasts(app)).some((t) => t.message === 'Command executed successfully'));
  await until(() => clipboard() === state.result, 'the result on the clipboard');
  await dismissToasts(app);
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
  // What it printed stays, with the error on a line of its own after it.
  assert.equal(state.result, `partial output\n${failure}`);
  assert.equal(state.sendDisabled, false, 'the same command can be sent again');
});

test('a 16 MiB result is on screen at once; select-all copies all of it; find counts through it', async () => {
  await dismissToasts(app);
  const size = 16 * 1024 * 1024;
  await typeCommand(`yes 0123456789abcdef | head -c ${size}`);
  const state = await send(app, { timeoutMs: 60000 });
  // Only the lines on screen are laid out.
  const shown = await app.execute(`
    const lines = [...document.querySelectorAll(arguments[0] + ' .cm-line')];
    const box = document.querySelector('.console .result').getBoundingClientRect();
    const first = lines[0].getBoundingClientRect();
    return { count: lines.length, first: lines[0].textContent, inside: first.top >= box.top && first.bottom <= box.bottom };`,
  CONSOLE.result);
  assert.equal(shown.first, '0123456789abcdef');
  assert.ok(shown.inside, 'the first line is on screen');
  assert.ok(shown.count > 3 && shown.count < 500, `${shown.count} lines laid out`);
  assert.equal(state.sendDisabled, false);

  // Ctrl+A then Ctrl+C in the result view: the whole text, not the lines on screen.
  const expected = createHash('sha256').update('0123456789abcdef\n'.repeat(Math.ceil(size / 17)).slice(0, size)).digest('hex');
  await app.click(await app.find(`${CONSOLE.result} .cm-line`));
  await app.chord(CTRL, 'a');
  await app.chord(CTRL, 'c');
  await until(() => clipboardDigest() === expected, 'the whole 16 MiB result on the clipboard', 20000);

  // Ctrl+F from the command box: every line holds one match.
  await app.click(await app.find(CONSOLE.command));
  await app.chord(CTRL, 'f');
  const field = await app.find(CONSOLE.find);
  assert.ok(await app.execute('return document.activeElement === document.querySelector(arguments[0]);', CONSOLE.find));
  await app.type(field, '4567');
  const count = () => app.execute('return document.querySelector(arguments[0]).textContent;', CONSOLE.findCount);
  const lines = Math.floor(size / 17);
  await until(async () => (await count()) === `${lines} matches`, 'the count of matches', 20000);
  await app.type(field, ENTER);
  await until(async () => (await count()) === `1 of ${lines}`, 'the first match selected');

  // Picking an entry empties the view.
  await pick(app, '#003:002');
  assert.equal((await consoleState(app)).result, '');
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
