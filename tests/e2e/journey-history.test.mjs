// A visit on record: the technician runs three commands, looks back at them in the History
// view, runs one again, saves the result and a report of the visit, and nothing on disk
// holds the password or an access key.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { launch, startDevice } from './lib/harness.mjs';
import {
  CONSOLE, connectTo, consoleState, coveredControls, disconnect, dismissToasts, press, send, settle, toasts, until, waitForToast,
} from './lib/page.mjs';

const PASSWORD = 'Hist0ry-pw-e2e';
const CORE_KEY = 'e2eHistoryCoreKey0123456789abcdef';
const SOCKET_KEY = 'e2eHistorySocketKey9876543210zyxw';
const SECRETS = [PASSWORD, CORE_KEY, SOCKET_KEY];

const HISTORY = {
  button: '.console button[accesskey="h"]',
  list: '#history-list',
  saveResult: '.console button[accesskey="r"]',
  saveReport: '.console button[accesskey="p"]',
};

let app;
let device;
let saveDir;
before(async () => {
  device = await startDevice({ password: PASSWORD });
  app = await launch({
    env: { ORVO_CORE_API_KEY: CORE_KEY, ORVO_SOCKET_SERVER_KEY: SOCKET_KEY },
  });
  saveDir = join(app.dirs.home, 'saved');
  mkdirSync(saveDir);
});
after(async () => {
  await app?.stop();
  await device?.stop();
});

async function typeCommand(text) {
  const box = await app.find(CONSOLE.command);
  await app.clear(box);
  await app.type(box, text);
}

// The History view's entries as listed.
const historyList = () =>
  app.execute(`
    const list = document.querySelector(arguments[0]);
    return list && !list.hidden ? [...list.options].map((o) => o.textContent) : null;`, HISTORY.list);

function filesUnder(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? filesUnder(join(dir, e.name)) : [join(dir, e.name)]);
}

function historyFile() {
  const key = JSON.stringify(['127.0.0.1', device.port, device.user]);
  return join(app.dirs.appData, 'data', 'history', `${createHash('sha256').update(key).digest('hex')}.jsonl`);
}

test('three commands are recorded, listed newest first, and one runs again from the History view', async () => {
  await connectTo(app, device);
  await typeCommand('echo first');
  await send(app);
  // The password reaches the device and comes back in the output; the key is typed as it is.
  await typeCommand(`echo "pw=\${CONNECTION_PASS} key=${CORE_KEY}"; echo \${API_SOCKET_SERVER_KEY}`);
  let state = await send(app);
  assert.equal(state.result, `pw=${PASSWORD} key=\${API_ORVO_SYSTEM_CORE_KEY}\n\${API_SOCKET_SERVER_KEY}\n`);
  await typeCommand(`echo ${PASSWORD} >/dev/null; echo out; exit 3`);
  state = await send(app);
  assert.equal(state.result, 'out\nCommand error, exited with status 3');

  // The first opening fetches the panel's chunk; a figure for the benchmarks' table.
  const firstOpen = await app.execute(`
    const [button, list] = arguments;
    const start = performance.now();
    document.querySelector(button).click();
    return new Promise((resolve) => {
      const look = () => (document.querySelector(list) ? requestAnimationFrame(() => resolve(performance.now() - start)) : setTimeout(look, 1));
      look();
    });`, HISTORY.button, HISTORY.list);
  console.log(`History view shown ${Math.round(firstOpen)} ms after its first opening`);
  const listed = await until(async () => {
    const items = await historyList();
    return items?.length === 3 ? items : null;
  }, 'three entries in the History view');
  assert.match(listed[0], /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d\d:\d\d · Exited with status 3 · echo \$\{CONNECTION_PASS\} >\/dev\/null; echo out; exit 3$/);
  assert.match(listed[1], / · Success · echo "pw=\$\{CONNECTION_PASS\} key=\$\{API_ORVO_SYSTEM_CORE_KEY\}"; echo \$\{API_SOCKET_SERVER_KEY\}$/);
  assert.match(listed[2], / · Success · echo first$/);

  // Picking shows the recorded output and fills the command box; nothing is sent.
  await app.execute(`
    const list = document.querySelector(arguments[0]);
    list.focus();
    list.value = '1';
    list.dispatchEvent(new Event('change', { bubbles: true }));
    return null;`, HISTORY.list);
  state = await until(async () => {
    const s = await consoleState(app);
    return s.command.startsWith('echo "pw=') ? s : null;
  }, 'the picked command in the box');
  assert.equal(state.command, 'echo "pw=${CONNECTION_PASS} key=${API_ORVO_SYSTEM_CORE_KEY}"; echo ${API_SOCKET_SERVER_KEY}');
  assert.equal(state.result, 'pw=${CONNECTION_PASS} key=${API_ORVO_SYSTEM_CORE_KEY}\n${API_SOCKET_SERVER_KEY}\n');

  // Send runs it again (the core key is now its placeholder, which the backend fills in).
  state = await send(app);
  assert.equal(state.result, `pw=${PASSWORD} key=\${API_ORVO_SYSTEM_CORE_KEY}\n\${API_SOCKET_SERVER_KEY}\n`);
  await until(async () => (await historyList())?.length === 4, 'the run again at the top of the list');

  const lines = readFileSync(historyFile(), 'utf8').trimEnd().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(lines.map((e) => e.outcome.kind), ['success', 'success', 'exit', 'success']);
  assert.deepEqual(lines[3].device, { address: '127.0.0.1', port: device.port, user: device.user });
  assert.equal(statSync(historyFile()).mode & 0o777, 0o600);
  await dismissToasts(app);
  await app.screenshot('history-view');
});

test('the result and a report of the visit are saved as shown', async () => {
  // The result view shows the run again; Save result writes its text, the password (which the
  // device printed) as its placeholder.
  const shown = (await consoleState(app)).result;
  assert.ok(shown.includes(PASSWORD));
  const resultPath = join(saveDir, 'result.txt');
  await app.service('Dialog', { cmd: 'preset', answers: [resultPath] });
  await press(app, HISTORY.saveResult);
  await waitForToast(app, `Saved to ${resultPath}`);
  assert.equal(readFileSync(resultPath, 'utf8'), shown.replaceAll(PASSWORD, '${CONNECTION_PASS}'));

  await app.service('Dialog', { cmd: 'preset', answers: [saveDir] });
  await press(app, HISTORY.saveReport);
  await press(app, '.console .report-choice button');
  await waitForToast(app, `Saved to ${saveDir}`);
  // Notifications stand above the button row; none lies over a control.
  await settle(app);
  assert.deepEqual(await coveredControls(app), []);
  const names = readdirSync(saveDir).filter((n) => n.startsWith('report-')).sort();
  assert.equal(names.length, 2);
  assert.match(names[0], /^report-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.html$/);
  assert.equal(names[1], names[0].replace(/html$/, 'txt'));
  const text = readFileSync(join(saveDir, names[1]), 'utf8');
  const html = readFileSync(join(saveDir, names[0]), 'utf8');
  assert.match(text, /^Record of work\n\nDevice: +orvo@127\.0\.0\.1:\d+\nAddress: +127\.0\.0\.1\n/);
  assert.match(text, /^Program: +Orvo Support App \d+\.\d+\.\d+$/m);
  assert.match(text, /^Commands: 4$/m);
  // Every command of the visit with its output as the History view shows it.
  const entries = readFileSync(historyFile(), 'utf8').trimEnd().split('\n').map((l) => JSON.parse(l));
  for (const entry of entries) {
    assert.ok(text.includes(`Command:\n${entry.command}\n\nOutput:\n${entry.output.replace(/\n$/, '')}\n`), entry.command);
  }
  assert.match(html, /^<!doctype html>/);
  assert.ok(html.includes('echo &#34;pw=${CONNECTION_PASS} key=${API_ORVO_SYSTEM_CORE_KEY}&#34;'));
});

test('a result of several pieces is saved whole, in order', async () => {
  // 3.5 MiB: the page hands it to the backend in pieces of 1 MiB, which appends them in order.
  const bytes = 3.5 * 1024 * 1024;
  await typeCommand(`yes 0123456789abcdef | head -c ${bytes}`);
  await send(app);
  // The view lays out only the lines on screen; its document holds the whole result.
  const length = await app.execute('return document.querySelector(arguments[0]).cmTile.root.view.state.doc.length;', CONSOLE.result);
  assert.equal(length, bytes);
  const path = join(saveDir, 'big-result.txt');
  await app.service('Dialog', { cmd: 'preset', answers: [path] });
  await press(app, HISTORY.saveResult);
  await waitForToast(app, `Saved to ${path}`);
  const saved = readFileSync(path, 'utf8');
  assert.equal(saved.length, bytes);
  assert.equal(saved, '0123456789abcdef\n'.repeat(bytes / 17 + 1).slice(0, bytes));
});

test('the application-data folder and the saved files never hold the password or an access key', async () => {
  for (const file of [...filesUnder(app.dirs.appData), ...filesUnder(saveDir)]) {
    const bytes = readFileSync(file);
    for (const secret of SECRETS) assert.equal(bytes.indexOf(secret), -1, `${secret} in ${file}`);
  }
});

test('a device with 2,000 entries lists them all, newest first, each as recorded', async () => {
  // The device's file grown to 2,000 entries of a few lines each, as a long-served device has.
  // (How long the list takes to show is a benchmark row, bench/console_bench.mjs row 16.)
  const entry = JSON.parse(readFileSync(historyFile(), 'utf8').split('\n')[0]);
  const many = [];
  for (let i = 0; i < 2000; i++) many.push(JSON.stringify({ ...entry, command: `echo ${i}`, output: `${i}\n`.repeat(20) }));
  writeFileSync(historyFile(), many.join('\n') + '\n', { mode: 0o600 });
  // The next visit: the history is read at the connect.
  await disconnect(app);
  await connectTo(app, device);
  if ((await historyList()) === null) await press(app, HISTORY.button);
  const listed = await until(async () => {
    const items = await historyList();
    return items?.length === 2000 ? items : null;
  }, '2,000 entries in the History view');
  const commands = listed.map((item) => item.split(' · ').at(-1));
  assert.deepEqual(commands, Array.from({ length: 2000 }, (_, i) => `echo ${1999 - i}`));
  assert.equal(entry.outcome.kind, 'success');
  assert.deepEqual(listed.filter((item) => item.split(' · ')[1] !== 'Success'), []);
  // The last entry, picked, shows its recorded output.
  await app.execute(`
    const list = document.querySelector(arguments[0]);
    list.focus();
    list.value = String(list.options.length - 1);
    list.dispatchEvent(new Event('change', { bubbles: true }));
    return null;`, HISTORY.list);
  const state = await until(async () => {
    const s = await consoleState(app);
    return s.command === 'echo 0' ? s : null;
  }, 'the oldest entry picked');
  assert.equal(state.result, '0\n'.repeat(20));
});

test('at the smallest window, with History open and three notifications, the result keeps five lines and the panel stays in view', async () => {
  await dismissToasts(app);
  assert.deepEqual(await app.execute('return [innerWidth, innerHeight]'), [900, 654]);
  if (!(await historyList())) await press(app, HISTORY.button);
  await until(() => historyList(), 'the History view');
  // Three sends in a row from the page itself, each as soon as the one before has answered, so
  // that their notifications are on screen together however slow the machine is.
  const burst = () =>
    app.execute(`
    const [command, send] = [...arguments].map((css) => document.querySelector(css));
    command.value = 'seq 1 40';
    command.dispatchEvent(new Event('input', { bubbles: true }));
    const idle = () => new Promise((resolve) => {
      const look = () => (send.disabled ? setTimeout(look, 5) : resolve());
      setTimeout(look, 20);
    });
    return (async () => {
      for (let i = 0; i < 3; i++) {
        send.click();
        await idle();
      }
      // The box that gave way to the newest slides out for a quarter of a second: let it go.
      await new Promise((resolve) => setTimeout(resolve, 300));
      return null;
    })();`, CONSOLE.command, CONSOLE.send);
  // Measured at once, in the page, while the three are queued.
  const measure = () => app.execute(`
    const scroller = document.querySelector('.console .result .cm-scroller');
    const line = document.querySelector('.console .result .cm-line').getBoundingClientRect().height;
    const box = (e) => { const r = e.getBoundingClientRect(); return { name: e.id || e.textContent.trim(), top: r.top, bottom: r.bottom }; };
    const more = document.querySelector('.toast-area .more')?.textContent ?? '';
    return {
      boxes: document.querySelectorAll('.toast-area .toast').length,
      queued: document.querySelectorAll('.toast-area .toast').length + Number(/\\+(\\d+)/.exec(more)?.[1] ?? 0),
      lines: scroller.clientHeight / line,
      panel: [...document.querySelectorAll('.console .panel .caption, .console .panel button, .console .panel select')].map(box),
      buttons: [...document.querySelectorAll('.console .buttons button')].map(box),
      height: innerHeight,
    };`);
  // On a busy machine a round can take longer than a notification lives: then another round.
  const layout = await until(async () => {
    await burst();
    const l = await measure();
    return l.queued >= 3 ? l : null;
  }, 'three notifications', 60000);
  assert.equal(layout.boxes, 1, 'one box on screen, the others counted');
  assert.ok(layout.lines >= 5, `result lines in view: ${layout.lines.toFixed(1)}`);
  for (const e of [...layout.panel, ...layout.buttons]) {
    assert.ok(e.top >= 0 && e.bottom <= layout.height, `${e.name} in view: ${JSON.stringify(e)}`);
  }
  assert.ok(layout.panel.some((e) => e.name === 'Clear history'), JSON.stringify(layout.panel));
  assert.deepEqual(await coveredControls(app), []);
});
