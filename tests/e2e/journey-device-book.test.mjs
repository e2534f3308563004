// A technician with two devices: each connect puts the device in the book with its own
// password in the keyring; each is picked back from the book by keyboard, password and all;
// the fleet is handed to Ansible, whose run equals what the program itself answers; one
// device is forgotten, its password with it.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { launch, repoRoot, startDevice } from './lib/harness.mjs';
import {
  FORM, KEY, connectTo, disconnect, dismissToasts, formState, press, toasts, until, waitForForm, waitForToast,
} from './lib/page.mjs';

const KEY_ENV = { ORVO_CORE_API_KEY: 'core-key-7Hq2', ORVO_SOCKET_SERVER_KEY: 'socket-key-Zp9w' };
const COMMAND = 'echo "{{ not a template }}" ${CONNECTION_USER}@${CONNECTION_HOST}:${CONNECTION_PORT} ' +
  '${API_ORVO_SYSTEM_CORE_KEY}; echo to-stderr >&2; printf "tab\\there\\n"';

let app;
let north;
let south;
let exportDir;
const bridge = join(repoRoot, 'build/src/orvo-bridge');

before(async () => {
  north = await startDevice({ password: 'kelp-north' });
  south = await startDevice({ password: 'kelp-south' });
  exportDir = mkdtempSync(join(tmpdir(), 'orvo-e2e-export-'));
  app = await launch();
});
after(async () => {
  await app?.stop();
  await north?.stop();
  await south?.stop();
  if (exportDir) rmSync(exportDir, { recursive: true, force: true });
});

const book = () => JSON.parse(readFileSync(join(app.dirs.appData, 'data', 'devices.json'), 'utf8'));
const keyring = (device) => {
  const r = spawnSync('secret-tool', ['lookup', 'key', `device:${JSON.stringify(['127.0.0.1', device.port, 'orvo'])}`],
    { env: app.env, encoding: 'utf8' });
  return r.status === 0 ? r.stdout : null;
};

// Types into the picker and takes the one entry left with Enter, as a person would.
async function pickFromBook(filter) {
  const picker = await app.find(FORM.picker);
  await app.click(picker);
  await app.type(picker, filter);
  await until(async () => (await app.execute("return document.querySelectorAll('#device-book-list [role=option]').length")) === 1,
    'one entry left in the picker');
  await app.session.chord(KEY.enter);
}

test('each connect adds the device to the book, its password to the keyring under its own key', async () => {
  for (const device of [north, south]) {
    await connectTo(app, device);
    await disconnect(app);
  }
  assert.deepEqual(book().devices.map((d) => [d.address, d.port, d.user, d.rememberPassword]), [
    ['127.0.0.1', south.port, 'orvo', true],
    ['127.0.0.1', north.port, 'orvo', true],
  ]);
  assert.equal(keyring(north), 'kelp-north');
  assert.equal(keyring(south), 'kelp-south');
  assert.ok(!readFileSync(join(app.dirs.appData, 'data', 'devices.json'), 'utf8').includes('kelp'));
});

test('picking each device back fills its own password, and it connects', async () => {
  for (const device of [north, south]) {
    await waitForForm(app);
    await pickFromBook(`:${device.port}`);
    const form = await until(async () => {
      const f = await formState(app);
      return f.port === String(device.port) && f.pass !== '' ? f : null;
    }, 'the picked device in the form');
    assert.deepEqual([form.host, form.user, form.pass, form.remember], ['127.0.0.1', 'orvo', device.password, true]);
    await press(app, FORM.connect);
    await waitForToast(app, 'SSH Session Created');
    await disconnect(app);
    await dismissToasts(app);
  }
});

test('the exported files run with ansible-playbook print what orvo-bridge answers, and hold no secret', async () => {
  // Hashed as ssh-keygen -H leaves them: the export still finds each device's line.
  const knownHosts = join(app.dirs.appData, 'known_hosts');
  execFileSync('ssh-keygen', ['-H', '-f', knownHosts], { stdio: 'ignore' });
  rmSync(`${knownHosts}.old`, { force: true });
  assert.match(readFileSync(knownHosts, 'utf8'), /^\|1\|/);
  assert.equal((await app.service('Dialog', { cmd: 'preset', answers: [exportDir] })).ok, null);
  await press(app, '.device-picker button.export');
  await app.type(await app.find('dialog.export-dialog textarea.command'), COMMAND);
  await press(app, 'dialog.export-dialog button.save');
  await waitForToast(app, `Ansible files written to ${exportDir}`);
  assert.deepEqual(readdirSync(exportDir).sort(), ['orvo-inventory.yml', 'orvo-known-hosts', 'orvo-playbook.yml']);
  const exported = readdirSync(exportDir).map((f) => readFileSync(join(exportDir, f), 'utf8')).join('\n');
  assert.deepEqual(readFileSync(join(exportDir, 'orvo-known-hosts'), 'utf8').trim().split('\n').map((l) => l.slice(0, 3)),
    ['|1|', '|1|']);

  // As many users have it: host-key checking turned off in their own Ansible.
  const env = { ...app.env, ...KEY_ENV, ANSIBLE_NOCOLOR: '1', ANSIBLE_LOCAL_TEMP: join(app.dirs.root, 'ansible-tmp'),
    ANSIBLE_HOST_KEY_CHECKING: 'False' };
  // The password reaches Ansible through a pipe, never a file.
  const play = (host, password, more = {}) => spawnSync('ansible-playbook', ['-i', 'orvo-inventory.yml', 'orvo-playbook.yml', '--limit', host,
    '--connection-password-file', '-'], { cwd: exportDir, env: { ...env, ...more }, input: `${password}\n`, encoding: 'utf8', timeout: 120000 });
  for (const [host, device] of [['orvo_device_1', south], ['orvo_device_2', north]]) {
    const run = play(host, device.password);
    assert.equal(run.status, 0, run.stdout + run.stderr);
    const printed = JSON.parse(/ok: \[\S+\] => (\{\n[\s\S]*?\n\})/.exec(run.stdout)[1]).msg;

    const calls = [
      { id: 1, cmd: 'connect', args: { host: '127.0.0.1', port: String(device.port), user: 'orvo', pass: device.password } },
      { id: 2, cmd: 'send_ssh_command', args: { command: COMMAND } },
    ].map((c) => JSON.stringify(c)).join('\n');
    const answers = execFileSync(bridge, ['--sequential'], { input: `${calls}\n`, env: { ...app.env, ...KEY_ENV }, encoding: 'utf8', stdio: ['pipe', 'pipe', 'ignore'] })
      .trim().split('\n').map((l) => JSON.parse(l));
    assert.equal(printed, answers[1].ok.stdout);
    assert.match(printed, /^\{\{ not a template \}\} orvo@127\.0\.0\.1:\d+ \$\{API_ORVO_SYSTEM_CORE_KEY\}\ntab\there\n$/);

    for (const secret of [north.password, south.password, ...Object.values(KEY_ENV)]) {
      assert.ok(!exported.includes(secret), `the exported files hold ${secret}`);
      assert.ok(!(run.stdout + run.stderr).includes(secret), `Ansible printed ${secret}`);
    }
  }

  // A device whose key this program never confirmed is refused, and the refusal says why,
  // while nothing secret is printed.
  execFileSync('ssh-keygen', ['-R', `[127.0.0.1]:${south.port}`, '-f', join(exportDir, 'orvo-known-hosts')], { stdio: 'ignore' });
  // A new ssh connection: the one the run above left open (ControlPersist) checks no key.
  const refused = play('orvo_device_1', south.password, { ANSIBLE_SSH_CONTROL_PATH_DIR: join(app.dirs.root, 'ansible-cp-refused') });
  assert.notEqual(refused.status, 0, refused.stdout + refused.stderr);
  assert.match(refused.stdout, /UNREACHABLE![\s\S]*Host key verification failed/);
  for (const secret of [north.password, south.password, ...Object.values(KEY_ENV)]) {
    assert.ok(!(refused.stdout + refused.stderr).includes(secret), `Ansible printed ${secret}`);
  }
});

test('forgetting a device, after a confirmation, removes it and its password', async () => {
  await dismissToasts(app);
  await pickFromBook(`:${north.port}`);
  await until(async () => (await formState(app)).port === String(north.port), 'the picked device');
  await press(app, '.device-picker button.forget');
  await press(app, '.device-picker .confirm-forget');
  await waitForToast(app, `orvo@127.0.0.1:${north.port} forgotten`);
  assert.deepEqual(book().devices.map((d) => d.port), [south.port]);
  assert.equal(keyring(north), null);
  assert.equal(keyring(south), 'kelp-south');
});

test('a damaged book found at start-up is set aside whole, said once, and a new book takes the device', async () => {
  const damaged = '{"devices":[{"address":"10.0.0.9","port":22,';
  // A program of its own, started on the damaged file (the book is read once per run).
  const other = await launch({
    prepare: (dirs) => {
      mkdirSync(join(dirs.appData, 'data'), { recursive: true });
      writeFileSync(join(dirs.appData, 'data', 'devices.json'), damaged);
    },
  });
  try {
    // Said as the book is read; the stack shows the newest notification only, so it is
    // caught as it comes rather than after the connect's own.
    const errorNotes = async () => (await toasts(other)).filter((t) => t.error).map((t) => t.message);
    const notes = await until(async () => {
      const shown = await errorNotes();
      return shown.length ? shown : null;
    }, 'the damaged book notification');
    await connectTo(other, north);
    const data = join(other.dirs.appData, 'data');
    const aside = readdirSync(data).filter((name) => name.startsWith('devices.damaged-'));
    assert.equal(aside.length, 1, readdirSync(data).join(' '));
    assert.match(aside[0], /^devices\.damaged-\d{8}T\d{6}Z(-\d+)?\.json$/);
    assert.equal(readFileSync(join(data, aside[0]), 'utf8'), damaged);
    // The new book is written after the connect is answered.
    const started = await until(() => {
      try {
        return JSON.parse(readFileSync(join(data, 'devices.json'), 'utf8'));
      } catch {
        return null;
      }
    }, 'the new book');
    assert.deepEqual(started.devices.map((d) => d.port), [north.port]);
    assert.equal(notes.length, 1, JSON.stringify(notes));
    // Said once: no second error about the book after the connect.
    assert.ok((await errorNotes()).every((m) => m === notes[0]), JSON.stringify(await errorNotes()));
    assert.ok(notes[0].startsWith('The device book data/devices.json could not be read ('), notes[0]);
    assert.ok(notes[0].endsWith(`It was set aside as data/${aside[0]}; a new book was started.`), notes[0]);
  } finally {
    await other.stop();
  }
});
