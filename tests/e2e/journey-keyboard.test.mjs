// A technician without a mouse: Tab and Shift+Tab walk the controls in reading order, the
// access keys (Alt + the underlined letter) press their buttons, Enter and Space press the
// focused button. Connects, sends, copies, reads and searches the result, aborts a running
// command, disconnects, answers the host-key dialog of a reinstalled device and walks the
// export dialog by keyboard alone. Controls are known by their role and accessible name, as
// assistive technology knows them.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { launch, reinstallableDevice } from './lib/harness.mjs';
import {
  CONSOLE, KEY, consoleState, focused, hostKeyDialog, until, waitForConsole, waitForForm, waitForToast,
} from './lib/page.mjs';

let app, devices, device;
before(async () => {
  devices = await reinstallableDevice();
  device = devices.device;
  app = await launch();
});
after(async () => {
  await app?.stop();
  await devices?.stop();
});

const keys = (...k) => app.session.chord(...k);
const ARROW_UP = '\uE013';
const typeText = (text) => app.session.typeKeys(text);

// A field's accessible name is its caption followed by what it holds; the longest caption
// that the name begins with tells which control it is.
function controlOf(seen, expected) {
  const name = seen?.name.toLowerCase() ?? '';
  const matches = expected
    .filter(([, caption]) => name === caption.toLowerCase() || name.startsWith(`${caption.toLowerCase()} `))
    .sort((a, b) => b[1].length - a[1].length);
  return matches.length > 0 && seen.role === matches[0][0] ? matches[0] : [seen?.role, seen?.name];
}

// Presses `key` once per expected control and reports the controls that took the focus.
async function walk(key, expected, all = expected) {
  const visited = [];
  for (let i = 0; i < expected.length; i++) {
    await keys(...key);
    visited.push(controlOf(await focused(app), all));
  }
  return visited;
}

const HEADER = [
  ['link', 'Orvo by Velmora'],
  ['link', 'Orvo Support App'],
  ['switch', 'Light Switch'],
];
const FORM_CONTROLS = [
  // Rename, Forget and Export wait for a device in the book: not in the Tab order yet.
  ['combobox', 'Device book'],
  ['textbox', 'Device Address'],
  ['textbox', 'Device SSH Port'],
  ['textbox', 'Username'],
  // WebKitGTK gives a drop-down list the role of the button that opens it.
  ['button', 'Login'],
  ['textbox', 'Password'],
  ['checkbox', 'Remember password or passphrase'],
  ['checkbox', 'Update remote config on start app'],
  ['checkbox', 'Keep a history of commands'],
  ['button', 'Connect'],
  ['button', 'Update remote config'],
];
const CONSOLE_CONTROLS = [
  // WebKitGTK gives a drop-down list the role of the button that opens it.
  ['button', 'Select Command'],
  ['textbox', 'Command'],
  ['textbox', 'Command Result'],
  ['button', 'Disconnect'],
  ['button', 'Send command'],
  ['button', 'Copy result'],
  ['button', 'Abort'],
  // The result's find bar.
  ['textbox', 'Find'],
  ['button', 'Previous'],
  ['button', 'Next'],
  ['button', 'Close find'],
];

// Empties the focused field and types `text`, as a person would.
async function replaceText(text) {
  await keys(KEY.control, 'a');
  await keys(KEY.backspace);
  await typeText(text);
}

test('the form in reading order, both ways; filled and connected with the keyboard (Alt+C)', async () => {
  await waitForForm(app);
  const order = [...HEADER, ...FORM_CONTROLS];
  assert.deepEqual(await walk([KEY.tab], order), order);
  // Back from Update remote config to Device Address.
  const back = [...FORM_CONTROLS].reverse().slice(1, -1);
  assert.deepEqual(await walk([KEY.shift, KEY.tab], back, order), back);

  await replaceText('127.0.0.1');
  await keys(KEY.tab);
  await replaceText(String(device.port));
  await keys(KEY.tab);
  await replaceText(device.user);
  // Past the Login menu, which stays on Password.
  await keys(KEY.tab);
  await keys(KEY.tab);
  await replaceText(device.password);
  await keys(KEY.alt, 'c');
  await waitForConsole(app);
  await waitForToast(app, 'SSH Session Created');
});

test('the console: typed command sent with Enter, result copied with Space, disconnected with Alt+D', async () => {
  // The form that held the focus is gone: Tab finds the command list again.
  await until(async () => {
    await keys(KEY.tab);
    return controlOf(await focused(app), CONSOLE_CONTROLS)[1] === 'Select Command';
  }, 'the command list to take the focus');
  // Send command and Copy result are skipped while there is nothing to send or copy.
  await keys(KEY.tab);
  assert.deepEqual(controlOf(await focused(app), CONSOLE_CONTROLS), ['textbox', 'Command']);
  await typeText('echo keyboard-$((6 * 7))');
  const order = [['textbox', 'Command Result'], ['button', 'Disconnect'], ['button', 'Send command']];
  assert.deepEqual(await walk([KEY.tab], order, CONSOLE_CONTROLS), order);

  await keys(KEY.enter);
  const result = await until(() => app.execute(`
    const box = [...document.querySelectorAll('[aria-label], label')].find((e) => /^Command Result/.test(e.getAttribute('aria-label') ?? e.textContent));
    const text = box?.querySelector('textarea, [contenteditable]') ?? box;
    const value = text?.value ?? text?.textContent ?? '';
    return value.includes('keyboard-42') ? value : null;`), 'the command\'s output');
  assert.match(result, /^keyboard-42\n?$/);
  // Live output is on screen before the send ends; the focus comes back when it has ended.
  await until(async () => !(await consoleState(app)).busy, 'the end of the send');
  // The focus stays on Send command through the send; Copy result is next.
  assert.deepEqual(controlOf(await focused(app), CONSOLE_CONTROLS), ['button', 'Send command']);
  await keys(KEY.tab);
  assert.deepEqual(controlOf(await focused(app), CONSOLE_CONTROLS), ['button', 'Copy result']);
  await keys(KEY.space);
  await until(() => app.x('xclip', ['-o', '-selection', 'clipboard']) === 'keyboard-42\n', 'the clipboard');
  await keys(KEY.shift, KEY.tab);
  assert.deepEqual(controlOf(await focused(app), CONSOLE_CONTROLS), ['button', 'Send command']);
});

const clipboard = () => { try { return app.x('xclip', ['-o', '-selection', 'clipboard']); } catch { return null; } };
const findCount = () => app.execute('return document.querySelector(arguments[0])?.textContent ?? null;', CONSOLE.findCount);

test('the result view: Ctrl+A and Ctrl+C copy all of it, Ctrl+F finds, the find bar in the Tab order', async () => {
  // Back from Send command to the command box, and a longer output sent with Alt+S.
  const back = [['button', 'Disconnect'], ['textbox', 'Command Result'], ['textbox', 'Command']];
  assert.deepEqual(await walk([KEY.shift, KEY.tab], back, CONSOLE_CONTROLS), back);
  await replaceText('seq 1 80');
  await keys(KEY.alt, 's');
  const output = Array.from({ length: 80 }, (_, i) => `${i + 1}\n`).join('');
  await until(async () => {
    const state = await consoleState(app);
    return !state.busy && state.result.startsWith('1\n2\n');
  }, 'the output');
  // The access key moved the focus to its button; the view is two steps back.
  assert.deepEqual(controlOf(await focused(app), CONSOLE_CONTROLS), ['button', 'Send command']);
  const toView = [['button', 'Disconnect'], ['textbox', 'Command Result']];
  assert.deepEqual(await walk([KEY.shift, KEY.tab], toView, CONSOLE_CONTROLS), toView);

  // In the view, select all and copy: every line, also those not laid out.
  await keys(KEY.control, 'a');
  await keys(KEY.control, 'c');
  await until(() => clipboard() === output, 'the whole output on the clipboard');

  // Ctrl+F: the find field takes the focus; Enter selects the match, Escape closes the bar.
  await keys(KEY.control, 'f');
  assert.deepEqual(controlOf(await focused(app), CONSOLE_CONTROLS), ['textbox', 'Find']);
  await typeText('77');
  await until(async () => (await findCount()) === '1 match', 'one match');
  await keys(KEY.enter);
  // "n of N" shows only while the selection is that match.
  await until(async () => (await findCount()) === '1 of 1', 'the match selected');
  // The bar sits above the text: its controls come before it in the Tab order.
  const bar = [['button', 'Previous'], ['button', 'Next'], ['button', 'Close find'], ['textbox', 'Command Result']];
  assert.deepEqual(await walk([KEY.tab], bar, CONSOLE_CONTROLS), bar);
  await keys(KEY.escape);
  await until(async () => (await findCount()) === null, 'the find bar to close');
  assert.deepEqual(controlOf(await focused(app), CONSOLE_CONTROLS), ['textbox', 'Command Result']);
});

test('a running command: Abort is the next stop after Copy result and Space presses it', async () => {
  await until(async () => {
    await keys(KEY.tab);
    return controlOf(await focused(app), CONSOLE_CONTROLS)[1] === 'Command';
  }, 'the command box to take the focus');
  // Bounded: the simulated device lets a command run on unheard once its channel is closed.
  await replaceText('i=0; while [ $i -lt 600 ]; do echo tick $i; i=$((i+1)); sleep 0.1; done');
  await keys(KEY.alt, 's');
  await until(async () => /tick 2\n/.test((await consoleState(app)).result), 'a few lines');
  // Abort is usable only while the command runs: the Tab order reaches it after Copy result.
  await until(async () => {
    await keys(KEY.tab);
    return controlOf(await focused(app), CONSOLE_CONTROLS)[1] === 'Copy result';
  }, 'Copy result to take the focus');
  await keys(KEY.tab);
  assert.deepEqual(controlOf(await focused(app), CONSOLE_CONTROLS), ['button', 'Abort']);
  await keys(KEY.space);
  const state = await until(async () => {
    const s = await consoleState(app);
    return s.busy ? null : s;
  }, 'the command to end');
  assert.match(state.result.split('\n').at(-1), /^Command cancelled/);
});

test('the History view by Alt+H: the list takes the focus, Down picks the newest, Escape closes; Alt+R and Alt+P save', async () => {
  await keys(KEY.alt, 'h');
  await until(async () => {
    const f = await focused(app);
    return f && f.role !== 'button' && f.name.startsWith('History') ? f : null;
  }, 'the History list to take the focus');
  await keys(KEY.down);
  await until(async () => (await consoleState(app)).command.startsWith('i=0; while'), 'the newest command in the box');
  assert.match((await consoleState(app)).result, /^tick 0\n/);
  await keys(KEY.escape);
  await until(async () => (await focused(app))?.name === 'History', 'the focus back on History');

  const resultFile = join(app.dirs.home, 'keyboard-result.txt');
  await app.service('Dialog', { cmd: 'preset', answers: [resultFile] });
  await keys(KEY.alt, 'r');
  await waitForToast(app, `Saved to ${resultFile}`);
  assert.match(readFileSync(resultFile, 'utf8'), /^tick 0\n/);

  await app.service('Dialog', { cmd: 'preset', answers: [app.dirs.home] });
  await keys(KEY.alt, 'p');
  await until(async () => (await focused(app))?.name === 'This visit', 'the report\'s first choice to take the focus');
  // The days are disabled until chosen: Save is the next stop.
  await keys(KEY.tab);
  assert.deepEqual(await focused(app), { role: 'button', name: 'Save' });
  await keys(KEY.enter);
  await waitForToast(app, `Saved to ${app.dirs.home}`);
});

test('the Files view by Alt+F: the folder typed, the list walked with the arrows, Enter opens, Backspace and Up go back, Alt+L and Alt+U move files', async () => {
  const folder = join(device.sandbox, 'kbd');
  mkdirSync(join(folder, 'sub'), { recursive: true });
  writeFileSync(join(folder, 'a.txt'), 'from the device\n');
  writeFileSync(join(folder, 'sub', 'inner.txt'), 'inner\n');
  const shown = () => app.execute(`const l = document.querySelector('.console [role="listbox"]');
    return l ? { folder: l.dataset.folder, picked: l.querySelector('[aria-selected="true"] .name')?.textContent ?? null } : null;`);
  const inFolder = (path) => until(async () => ((await shown())?.folder === path ? shown() : null), `the listing of ${path}`, 20000);

  await keys(KEY.alt, 'f');
  await until(async () => (await focused(app))?.name.startsWith('Remote folder'), 'the folder box to take the focus');
  await replaceText(folder);
  await keys(KEY.enter);
  await inFolder(folder);
  // The folder's controls in reading order, then the list.
  const FILES_CONTROLS = [['button', 'Up'], ['button', 'Method'], ['checkbox', 'As root'], ['listbox', 'Files']];
  assert.deepEqual(await walk([KEY.tab], FILES_CONTROLS), FILES_CONTROLS);
  await keys(KEY.down);
  await keys(KEY.down);
  assert.equal((await shown()).picked, 'a.txt');
  await keys(ARROW_UP);
  assert.equal((await shown()).picked, 'sub/');
  await keys(KEY.enter);
  await inFolder(`${folder}/sub`);
  assert.deepEqual(controlOf(await focused(app), FILES_CONTROLS), ['listbox', 'Files']);
  await keys(KEY.backspace);
  await inFolder(folder);
  await keys(KEY.down);
  await keys(KEY.enter);
  await inFolder(`${folder}/sub`);
  // Up by its button: three steps back from the list.
  const back = [['checkbox', 'As root'], ['button', 'Method'], ['button', 'Up']];
  assert.deepEqual(await walk([KEY.shift, KEY.tab], back, FILES_CONTROLS), back);
  await keys(KEY.enter);
  await inFolder(folder);
  // The list takes the focus back.
  await until(async () => controlOf(await focused(app), FILES_CONTROLS)[0] === 'listbox', 'the list to take the focus');

  // Alt+L pulls the entry picked into the file chosen; Alt+U pushes one chosen into the folder.
  const pulled = join(app.dirs.home, 'kbd-pulled.txt');
  await keys(KEY.down);
  await keys(KEY.down);
  assert.equal((await shown()).picked, 'a.txt');
  await app.service('Dialog', { cmd: 'preset', answers: [pulled] });
  await keys(KEY.alt, 'l');
  await waitForToast(app, `Pulled ${folder}/a.txt to ${pulled}`);
  assert.equal(readFileSync(pulled, 'utf8'), 'from the device\n');
  // The button was disabled while the pull ran; the focus comes back to it.
  await until(async () => (await focused(app))?.name === 'Pull…', 'the focus back on Pull…');
  const source = join(app.dirs.home, 'kbd-pushed.txt');
  writeFileSync(source, 'from the desk\n');
  await until(async () => app.execute("return !document.querySelector('.console button[accesskey=\"u\"]').disabled"), 'Push… to be usable');
  await app.service('Dialog', { cmd: 'preset', answers: [source] });
  await keys(KEY.alt, 'u');
  await waitForToast(app, `Pushed kbd-pushed.txt to ${folder}/kbd-pushed.txt`);
  assert.equal(readFileSync(join(folder, 'kbd-pushed.txt'), 'utf8'), 'from the desk\n');
  await until(async () => (await focused(app))?.name === 'Push…', 'the focus back on Push…');

  // Escape closes the view and gives the focus back to its button.
  await keys(KEY.escape);
  await until(async () => (await focused(app))?.name === 'Files', 'the focus back on Files');
  assert.equal(await shown(), null);
});

test('disconnected with Alt+D; a reinstalled device\'s new key: Escape cancels, Tab then Enter trusts', async () => {
  await keys(KEY.alt, 'd');
  await waitForForm(app);
  await waitForToast(app, 'SSH Session Disconnected');

  await devices.reinstall();
  await keys(KEY.alt, 'c');
  let dialog = await until(() => hostKeyDialog(app), 'the host-key dialog');
  assert.deepEqual(dialog, { label: 'The device’s host key has changed', focused: 'Cancel' });
  assert.deepEqual(await focused(app), { role: 'button', name: 'Cancel' });
  await keys(KEY.escape);
  await until(async () => !(await hostKeyDialog(app)), 'the dialog to close');
  await until(async () => (await app.execute("return document.querySelectorAll('.connection-form :disabled').length")) === 0,
    'the form to be usable again');

  await keys(KEY.alt, 'c');
  dialog = await until(() => hostKeyDialog(app), 'the host-key dialog again');
  assert.equal(dialog.focused, 'Cancel');
  await keys(KEY.tab);
  assert.deepEqual(await focused(app), { role: 'button', name: 'Trust new key' });
  await keys(KEY.enter);
  await waitForToast(app, 'SSH Session Created');
  await waitForConsole(app);
});

test('the export dialog: opened with Enter, walked with Tab, closed with Escape, the focus back on its button', async () => {
  await keys(KEY.alt, 'd');
  await waitForForm(app);
  await keys(KEY.alt, 'b');
  const opener = ['button', 'Export for Ansible…'];
  await until(async () => {
    await keys(KEY.tab);
    return controlOf(await focused(app), [opener])[1] === opener[1];
  }, 'the export button to take the focus');
  await keys(KEY.enter);
  const dialog = [
    ['checkbox', `orvo@127.0.0.1:${device.port}`],
    ['button', 'Catalogue command'],
    ['textbox', 'Command'],
    ['button', 'Cancel'],
    ['button', 'Export…'],
  ];
  await until(async () => controlOf(await focused(app), dialog)[1] === dialog[0][1], 'the first device to take the focus');
  assert.deepEqual(await walk([KEY.tab], dialog.slice(1, 3), dialog), dialog.slice(1, 3));
  // Export… waits for a command.
  await typeText('uptime');
  assert.deepEqual(await walk([KEY.tab], dialog.slice(3), dialog), dialog.slice(3));
  await keys(KEY.escape);
  await until(async () => !(await app.execute("return document.querySelector('dialog.export-dialog') !== null")), 'the dialog to close');
  assert.deepEqual(controlOf(await focused(app), [opener]), opener);
});
