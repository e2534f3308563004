// A technician moves files: opens the Files view, browses the device's folders (a name that is
// not UTF-8 shown escaped), pulls a file, is asked before a push over an existing file, aborts
// a big pull mid-way, and finds every transfer in the record. The host moves only local files
// chosen in its own chooser.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { closeSync, mkdirSync, openSync, readFileSync, readdirSync, writeFileSync, ftruncateSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { launch, startDevice } from './lib/harness.mjs';
import { CONSOLE, connectTo, coveredControls, dismissToasts, press, toasts, until } from './lib/page.mjs';
import { start, stop, waitFor } from './lib/processes.mjs';

const here = dirname(fileURLToPath(import.meta.url));

const PASSWORD = 'Fi1es-pw-e2e';
const FILES = {
  button: '.console button[accesskey="f"]',
  path: '#files-path',
  list: '.console [role="listbox"]',
  pull: '.console button[accesskey="l"]',
  push: '.console button[accesskey="u"]',
  status: '.console .panel .status',
  history: '.console button[accesskey="h"]',
};
// The file name the device has in Latin-1: é is the byte E9.
const LATIN1 = Buffer.from('caf\xe9.txt', 'latin1');
const BIG = 1024 ** 3;

let app;
let device;
let remote;
let saveDir;
before(async () => {
  device = await startDevice({ password: PASSWORD });
  remote = join(device.sandbox, 'files');
  mkdirSync(join(remote, 'logs'), { recursive: true });
  writeFileSync(join(remote, 'notes.txt'), 'line one\nline two\n');
  writeFileSync(join(remote, 'logs', 'a.log'), 'started\n');
  writeFileSync(Buffer.concat([Buffer.from(`${remote}/`), LATIN1]), 'latin one\n');
  // A sparse file: big enough that a pull takes a while over the simulated device.
  const fd = openSync(join(remote, 'big.bin'), 'w');
  ftruncateSync(fd, BIG);
  closeSync(fd);
  app = await launch();
  saveDir = join(app.dirs.home, 'moved');
  mkdirSync(saveDir);
});
after(async () => {
  await app?.stop();
  await device?.stop();
});

// The list as shown: each entry's name, size and date columns.
const listed = () =>
  app.execute(`
    const list = document.querySelector(arguments[0]);
    return list ? [...list.querySelectorAll('[role="option"]')].map((o) => o.querySelector('.name').textContent) : null;`, FILES.list);

async function listFolder(path) {
  const box = await app.find(FILES.path);
  await app.clear(box);
  await app.type(box, `${path}\uE007`);
  return until(async () => {
    const shown = await app.execute('return document.querySelector(arguments[0])?.dataset.folder', FILES.list);
    return shown === path ? listed() : null;
  }, `the listing of ${path}`, 20000);
}

async function pickEntry(name) {
  await app.execute(`
    const option = [...document.querySelectorAll(arguments[0] + ' [role="option"]')].find((o) => o.querySelector('.name').textContent === arguments[1]);
    option.click();
    return null;`, FILES.list, name);
}

// A transfer on a busy machine can take longer than waitForToast's ten seconds.
const notified = (message, error = false) =>
  until(async () => (await toasts(app)).find((t) => t.message === message && t.error === error), `the notification ${JSON.stringify(message)}`, 90000);

const idle = () => until(async () => app.execute('return !document.querySelector(arguments[0]).disabled', FILES.push), 'the Files view to be idle', 30000);

test('the Files view browses the device: a typed path, folders first, a folder opened and left by Up', async () => {
  await connectTo(app, device);
  await press(app, FILES.button);
  await until(() => app.execute('return !!document.querySelector(arguments[0])', FILES.path), 'the Files view');
  const names = await listFolder(remote);
  assert.deepEqual(names, ['logs/', 'big.bin', 'caf\\xE9.txt', 'notes.txt']);
  // The simulated device has no SFTP: the listing went by the shell, and the view says so.
  assert.equal(await app.execute("return document.querySelector('.console .panel .used').textContent"), 'Last used: Shell');
  await app.execute(`
    const option = [...document.querySelectorAll(arguments[0] + ' [role="option"]')][0];
    option.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    return null;`, FILES.list);
  await until(async () => (await listed())?.[0] === 'a.log', 'the folder logs opened');
  assert.equal(await app.execute('return document.querySelector(arguments[0]).value', FILES.path), `${remote}/logs`);
  await app.execute("[...document.querySelectorAll('.console .panel button')].find((b) => b.textContent === 'Up').click(); return null;");
  await until(async () => (await listed())?.length === 4, 'back in the folder');
});

test('a pull writes the file chosen; another local path is refused', async () => {
  const target = join(saveDir, 'notes.txt');
  await pickEntry('notes.txt');
  await app.service('Dialog', { cmd: 'preset', answers: [target] });
  await press(app, FILES.pull);
  await notified(`Pulled ${remote}/notes.txt to ${target}`);
  assert.equal(readFileSync(target, 'utf8'), 'line one\nline two\n');

  // The page cannot name a local file of its own: the host refuses it before the backend.
  const answer = await app.call('pull_file', { remotePath: `${remote}/notes.txt`, localPath: join(saveDir, 'sneaky'), method: '', asRoot: 'false' });
  assert.match(answer.err, /^Cannot pull into .*\/sneaky: that file was not chosen in the program's file chooser/);
  // A path chosen once serves one pull only.
  const again = await app.call('pull_file', { remotePath: `${remote}/notes.txt`, localPath: target, method: '', asRoot: 'false' });
  assert.match(again.err, /that file was not chosen/);
  assert.deepEqual(readdirSync(saveDir).sort(), ['notes.txt']);
});

test('Push over an existing file asks first; Cancel leaves the device file as it was', async () => {
  await dismissToasts(app);
  const source = join(app.dirs.home, 'notes.txt');
  writeFileSync(source, 'replacement\n');
  await idle();
  await app.service('Dialog', { cmd: 'preset', answers: [source] });
  await press(app, FILES.push);
  const question = await until(() => app.execute("return document.querySelector('.console .panel .confirm')?.textContent ?? null"), 'the question');
  assert.equal(question, `Replace \u201cnotes.txt\u201d? A file of that name already exists in ${remote} on the device.`);
  await app.execute("[...document.querySelectorAll('.console .panel button')].find((b) => b.textContent === 'Cancel').click(); return null;");
  await until(async () => app.execute("return !document.querySelector('.console .panel .confirm')"), 'the question gone');
  assert.equal(readFileSync(join(remote, 'notes.txt'), 'utf8'), 'line one\nline two\n');
  // The grant the chooser made is still unused: nothing was sent.
  assert.deepEqual(readdirSync(remote).filter((n) => n.includes('orvo-part')), []);
});

test('a push puts the chosen file into the folder shown, whole, and lists it', async () => {
  await dismissToasts(app);
  const source = join(app.dirs.home, 'fresh.conf');
  const body = Buffer.from(Array.from({ length: 70000 }, (_, i) => i % 251));
  writeFileSync(source, body);
  await idle();
  await app.service('Dialog', { cmd: 'preset', answers: [source] });
  await press(app, FILES.push);
  await notified(`Pushed fresh.conf to ${remote}/fresh.conf`);
  assert.ok(readFileSync(join(remote, 'fresh.conf')).equals(body));
  assert.deepEqual(readdirSync(remote).filter((n) => n.includes('orvo-part')), []);
  await until(async () => (await listed())?.includes('fresh.conf'), 'the pushed file listed');
});

test('Abort stops a big pull mid-way: nothing is kept, and the session goes on', async () => {
  await dismissToasts(app);
  await idle();
  const target = join(saveDir, 'big.bin');
  await pickEntry('big.bin');
  await app.service('Dialog', { cmd: 'preset', answers: [target] });
  await press(app, FILES.pull);
  const status = await until(async () => {
    const text = await app.execute('return document.querySelector(arguments[0])?.textContent ?? null', FILES.status);
    return text && /· \d.* of 1\.0 GiB · .*\/s/.test(text) && !text.includes(' 0 B of') ? text : null;
  }, 'the pull under way', 30000);
  assert.match(status, /^Pulling .*\/big\.bin · .* of 1\.0 GiB · .*\/s( · [\d:]+ left)?$/);
  // A transfer counts as a running command: Send waits, Abort is there.
  const buttons = await app.execute(`return [arguments[0], arguments[1]].map((css) => document.querySelector(css).disabled)`, CONSOLE.send, CONSOLE.abort);
  assert.deepEqual(buttons, [true, false]);
  await press(app, CONSOLE.abort);
  await notified('Transfer cancelled: nothing was kept', true);
  assert.deepEqual(readdirSync(saveDir).filter((n) => n.includes('big')), []);
  await idle();
  assert.deepEqual(await listFolder(`${remote}/logs`), ['a.log']);
});

test('every transfer is in the record: the History view and the device history file', async () => {
  await press(app, FILES.history);
  const items = await until(async () => {
    const list = await app.execute("const l = document.querySelector('#history-list'); return l ? [...l.options].map((o) => o.textContent) : null");
    return list?.length === 3 ? list : null;
  }, 'three transfers in the History view');
  assert.deepEqual(items.map((i) => i.split(' · ').slice(1)), [
    ['Cancelled', `pull ${remote}/big.bin → big.bin`],
    ['Success', `push fresh.conf → ${remote}/fresh.conf`],
    ['Success', `pull ${remote}/notes.txt → notes.txt`],
  ]);
  const key = JSON.stringify(['127.0.0.1', device.port, device.user]);
  const file = join(app.dirs.appData, 'data', 'history', `${createHash('sha256').update(key).digest('hex')}.jsonl`);
  const entries = readFileSync(file, 'utf8').trimEnd().split('\n').map((l) => JSON.parse(l));
  const sha = (text) => createHash('sha256').update(text).digest('hex');
  assert.deepEqual(entries[0].transfer, {
    direction: 'pull', remotePath: `${remote}/notes.txt`, localName: 'notes.txt', bytes: 18, sha256: sha('line one\nline two\n'), method: entries[0].transfer.method, asRoot: false,
  });
  assert.ok(['scp', 'shell'].includes(entries[0].transfer.method), entries[0].transfer.method);
  assert.equal(entries[1].transfer.direction, 'push');
  assert.equal(entries[1].transfer.sha256, sha(readFileSync(join(remote, 'fresh.conf'))));
  assert.equal(entries[2].outcome.kind, 'cancelled');
  assert.equal(entries[2].transfer.sha256, '');
  assert.ok(entries.every((e) => typeof e.durationMs === 'number'));
  // The local folder never goes into the record.
  assert.equal(readFileSync(file, 'utf8').indexOf(saveDir), -1);
  await press(app, FILES.history);
});

test('at the smallest window, with the Files view open, the result keeps five lines and every button stays in view', async () => {
  await dismissToasts(app);
  assert.deepEqual(await app.execute('return [innerWidth, innerHeight]'), [900, 654]);
  if (!(await app.execute('return !!document.querySelector(arguments[0])', FILES.path))) await press(app, FILES.button);
  await until(() => app.execute('return !!document.querySelector(arguments[0])', FILES.path), 'the Files view');
  const layout = await app.execute(`
    const scroller = document.querySelector('.console .result .cm-scroller');
    const line = document.querySelector('.console .result .cm-line').getBoundingClientRect().height;
    const box = (e) => { const r = e.getBoundingClientRect(); return { name: e.textContent.trim() || e.id, top: r.top, bottom: r.bottom, right: r.right }; };
    return {
      lines: scroller.clientHeight / line,
      controls: [...document.querySelectorAll('.console .panel button, .console .panel input, .console .panel select, .console .buttons button')].map(box),
      height: innerHeight,
      width: innerWidth,
    };`);
  assert.ok(layout.lines >= 5, `result lines in view: ${layout.lines.toFixed(1)}`);
  for (const e of layout.controls) assert.ok(e.top >= 0 && e.bottom <= layout.height && e.right <= layout.width, `${e.name} in view: ${JSON.stringify(e)}`);
  assert.deepEqual(await coveredControls(app), []);
  assert.deepEqual((await toasts(app)).length, 0);
  await app.screenshot('files-view');
});

// A file manager's drag, as the desktop makes it: a small GTK window offers the file as
// text/uri-list, and the pointer (XTEST, through xdotool) carries it onto the Files view.
async function dropOnView(path) {
  const source = start('/usr/bin/python3', [join(here, 'lib', 'drag-source.py'), '1100', '650', pathToFileURL(path).href], { env: app.env });
  try {
    await waitFor(() => source.stdout, /^ready$/m, 'the drag source window');
    const win = app.x('xdotool', ['search', '--onlyvisible', '--name', '^Orvo Support App$']).trim().split('\n')[0];
    const at = Object.fromEntries(app.x('xdotool', ['getwindowgeometry', '--shell', win]).trim().split('\n').map((l) => l.split('=')));
    const [px, py] = await app.execute('const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2].map(Math.round);', FILES.list);
    const [x, y] = [Number(at.X) + px, Number(at.Y) + py];
    app.x('xdotool', ['mousemove', '1150', '680', 'sleep', '0.3', 'mousedown', '1', 'sleep', '0.2', 'mousemove', '1130', '670', 'sleep', '0.2',
      'mousemove', '700', '400', 'sleep', '0.2', 'mousemove', String(x), String(y), 'sleep', '0.3', 'mousemove', String(x + 2), String(y + 2), 'sleep', '0.5', 'mouseup', '1']);
    await waitFor(() => source.stdout, /^ended$/m, 'the end of the drag');
  } finally {
    await stop(source);
  }
}

test('a file dragged from the desktop onto the view is pushed into the folder shown; the page never sees the drop', async () => {
  await dismissToasts(app);
  await idle();
  await listFolder(remote);
  await app.execute(`window.__pageDrops = 0;
    for (const type of ['dragenter', 'dragover', 'drop']) document.addEventListener(type, () => window.__pageDrops++, true);
    return null;`);
  const dropped = join(app.dirs.home, 'dropped.conf');
  writeFileSync(dropped, 'first\n');
  await dropOnView(dropped);
  await notified(`Pushed dropped.conf to ${remote}/dropped.conf`);
  assert.equal(readFileSync(join(remote, 'dropped.conf'), 'utf8'), 'first\n');
  await until(async () => (await listed())?.includes('dropped.conf'), 'the dropped file listed');

  // Again: the same question as Push… asks before a replace.
  await dismissToasts(app);
  writeFileSync(dropped, 'second\n');
  await dropOnView(dropped);
  await until(() => app.execute("return document.querySelector('.console .panel .confirm')?.textContent ?? null"), 'the question');
  await app.execute("[...document.querySelectorAll('.console .panel button')].find((b) => b.textContent === 'Replace').click(); return null;");
  await notified(`Pushed dropped.conf to ${remote}/dropped.conf`);
  assert.equal(readFileSync(join(remote, 'dropped.conf'), 'utf8'), 'second\n');

  // A folder is not pushed, and says why.
  await dropOnView(saveDir);
  await notified('Only a file can be pushed: \u201cmoved\u201d is not one', true);
  assert.equal(await app.execute('return window.__pageDrops'), 0);
});
