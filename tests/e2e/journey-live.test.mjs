// Live output: a technician follows a command's output while it runs, copies what has come
// so far, and stops a command that would run on, with the mouse and with Alt+A.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { launch, startDevice } from './lib/harness.mjs';
import { CONSOLE, connectTo, consoleState, dismissToasts, press, until, waitForToast } from './lib/page.mjs';

let app;
let device;
before(async () => {
  device = await startDevice();
  app = await launch();
  await connectTo(app, device);
  await waitForToast(app, 'SSH Session Created');
});
after(async () => {
  await app?.stop();
  await device?.stop();
});

const clipboard = () => { try { return app.x('xclip', ['-o', '-selection', 'clipboard']); } catch { return null; } };
// WebDriver key code of Alt: the webview's access-key modifier.
const ALT = '\uE00A';
const CANCELLED = /^Command cancelled/;

async function typeCommand(text) {
  const box = await app.find(CONSOLE.command);
  await app.clear(box);
  await app.type(box, text);
}

const errorLines = () => app.execute(
  'return [...document.querySelectorAll(arguments[0] + " .cm-errorLine")].map((l) => l.textContent);', CONSOLE.result);

test('output is on screen while the command runs, and Copy result copies what has come', async () => {
  await dismissToasts(app);
  await typeCommand('echo first; sleep 2; echo second');
  await press(app, CONSOLE.send);
  const running = await until(async () => {
    const state = await consoleState(app);
    return state.busy && state.result === 'first\n' ? state : null;
  }, 'the first line on screen before the command ends');
  assert.equal(running.copyDisabled, false);
  assert.equal(await app.execute('return document.querySelector(arguments[0]).disabled;', CONSOLE.abort), false);
  await app.click(await app.find(CONSOLE.copy));
  await until(() => clipboard() === 'first\n', 'what has come so far on the clipboard');

  const done = await until(async () => {
    const state = await consoleState(app);
    return state.busy ? null : state;
  }, 'the end of the command');
  assert.equal(done.result, 'first\nsecond\n');
  assert.equal(await app.execute('return document.querySelector(arguments[0]).disabled;', CONSOLE.abort), true);
  await waitForToast(app, 'Command executed successfully');
});

for (const how of ['mouse', 'access key']) {
  test(`Abort by ${how} ends a command that runs on; its output stays with the error line after it`, async () => {
    await dismissToasts(app);
    // Bounded: the simulated device lets a command run on unheard once its channel is closed.
    await typeCommand('i=0; while [ $i -lt 600 ]; do echo tick $i; i=$((i+1)); sleep 0.1; done');
    await press(app, CONSOLE.send);
    await until(async () => /tick 3\n/.test((await consoleState(app)).result), 'a few lines');
    if (how === 'mouse') await press(app, CONSOLE.abort);
    else await app.chord(ALT, 'a');

    const state = await until(async () => {
      const s = await consoleState(app);
      return s.busy ? null : s;
    }, 'the command to end', 20000); // well before the command's own end (60 s)
    const lines = state.result.split('\n');
    const error = lines.at(-1);
    assert.match(error, CANCELLED);
    assert.match(lines.at(-2), /^tick \d+$/);
    assert.deepEqual(await errorLines(), [error]);
    await waitForToast(app, error, { error: true });
    await app.click(await app.find(CONSOLE.copy));
    await until(() => clipboard() === state.result, 'the output and the error line on the clipboard');
  });
}

test('live output keeps quotes, backslashes, line separators and NUL characters as printed', async () => {
  await dismissToasts(app);
  await typeCommand("printf '\\303\\251 \\\\ \"q\" \\342\\200\\250 </b>\\n'; sleep 0.3; printf 'a\\000b\\n'");
  await press(app, CONSOLE.send);
  const done = await until(async () => {
    const state = await consoleState(app);
    return state.busy ? null : state;
  }, 'the end of the command');
  const [first, second, rest] = done.result.split('\n');
  // The view shows a line separator and a NUL character as placeholders of their own.
  assert.match(first, /^é \\ "q" . <\/b>$/u);
  assert.match(second, /^a.b$/u);
  assert.equal(rest, '');
  assert.equal(await app.execute('return document.querySelectorAll(arguments[0] + " .cm-specialChar").length > 0;', CONSOLE.result), true);
});

test('the session is usable after an abort; a command that printed nothing shows its error alone', async () => {
  await dismissToasts(app);
  await typeCommand('echo again');
  await press(app, CONSOLE.send);
  let state = await until(async () => {
    const s = await consoleState(app);
    return !s.busy && s.result !== '' ? s : null;
  }, 'the answer');
  assert.equal(state.result, 'again\n');

  await typeCommand('exit 4');
  await press(app, CONSOLE.send);
  state = await until(async () => {
    const s = await consoleState(app);
    return !s.busy && s.result !== '' ? s : null;
  }, 'the answer');
  assert.equal(state.result, 'Command error, exited with status 4');
  assert.deepEqual(await errorLines(), []);
});
