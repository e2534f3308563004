// A device behind a gateway of the book: Debian's OpenSSH sshd as the gateway in front of a
// Dropbear device. The form's Gateway names the gateway; its password, not kept yet, is asked
// for; the device's key as known_hosts holds it under the gateway's name is not the one it
// presents, so the host-key dialog says that the key is of the device behind the gateway, and
// Trust new key reads it there. A command runs through both hops. Then Set up key login… puts
// the program's own key on the device (through the gateway), the book switches the device to
// key login, and a later connect logs in by that key.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { launch, repoRoot } from './lib/harness.mjs';
import {
  CONSOLE,
  FORM,
  HOST_KEY_DIALOG,
  consoleState,
  disconnect,
  fillForm,
  press,
  send,
  until,
  waitForConsole,
  waitForForm,
  waitForToast,
} from './lib/page.mjs';

const servers = join(repoRoot, 'tests/device/servers.sh');
const states = { gateway: mkdtempSync(join(tmpdir(), 'orvo-e2e-gw-')), device: mkdtempSync(join(tmpdir(), 'orvo-e2e-behind-')) };
let app;
let gateway;
let device;

function start(kind, state) {
  const started = spawnSync('bash', [servers, 'start', kind, state], { encoding: 'utf8' });
  assert.equal(started.status, 0, started.stderr);
  const [port, user, password] = started.stdout.trim().split(/\s+/);
  return { port: Number(port), user, password, state };
}

// The name known_hosts gives the device behind the gateway.
const alias = () => `[127.0.0.1]:${device.port}@[127.0.0.1]:${gateway.port}`;
const keyLine = (state, type) => readFileSync(join(state, `host_${type}.pub`), 'utf8').trim().split(/\s+/).slice(0, 2).join(' ');
const book = () => JSON.parse(readFileSync(join(app.dirs.appData, 'data', 'devices.json'), 'utf8')).devices;

before(async () => {
  gateway = start('openssh', states.gateway);
  device = start('dropbear', states.device);
  app = await launch({
    prepare: (dirs) => {
      mkdirSync(join(dirs.appData, 'data'), { recursive: true });
      const entry = { address: '127.0.0.1', port: gateway.port, user: gateway.user, name: 'Site gateway', lastConnected: '2026-12-18T06:00:00.000Z' };
      writeFileSync(join(dirs.appData, 'data', 'devices.json'), JSON.stringify({ devices: [entry] }));
      // The gateway's own key where the device's belongs: the device now presents another.
      writeFileSync(join(dirs.appData, 'known_hosts'), `${alias()} ${keyLine(states.gateway, 'ecdsa')}\n`);
    },
  });
});
after(async () => {
  await app?.stop();
  for (const state of Object.values(states)) {
    spawnSync('bash', [servers, 'stop', state]);
    rmSync(state, { recursive: true, force: true });
  }
});

const prompt = () =>
  app.execute(`
    const dialog = document.querySelector('dialog.login-prompt');
    return dialog?.open ? dialog.querySelector('h2').textContent : null;`);

async function answerPrompt(value, { remember = false } = {}) {
  const title = await until(prompt, 'the question dialog');
  if (value !== undefined) await app.type(await app.find('dialog.login-prompt input[type="password"]'), value);
  if (remember) await app.click(await app.find('dialog.login-prompt input[type="checkbox"]'));
  await press(app, 'dialog.login-prompt button.ok');
  await until(async () => (await prompt()) === null, 'the question dialog to close');
  return title;
}

const gatewayChoice = () =>
  app.execute(`
    const select = document.querySelector('.connection-form .gateway select');
    return select ? select.selectedOptions[0].textContent : null;`);

test('through the gateway: its password asked for, the hop named in the host-key dialog, a command run on the device behind it', async () => {
  await waitForForm(app, { filled: false });
  await fillForm(app, { host: '127.0.0.1', port: String(device.port), user: device.user, pass: device.password });
  assert.equal(await until(gatewayChoice, 'the Gateway field'), 'None');
  await app.click(await app.find('.connection-form .gateway select'));
  await app.click(await app.findXPath('//label[contains(@class, "gateway")]//option[normalize-space(.) = "Site gateway"]'));
  assert.equal(await gatewayChoice(), 'Site gateway');
  await press(app, FORM.connect);

  assert.equal(await answerPrompt(gateway.password, { remember: true }), `The password for the gateway Site gateway`);
  const hop = await until(
    () => app.execute(`const d = document.querySelector(arguments[0]); return d?.open ? d.querySelector('.hop')?.textContent ?? '' : null;`, HOST_KEY_DIALOG),
    'the host-key dialog',
    30000,
  );
  assert.equal(hop, 'This is the key of the device behind the gateway Site gateway.');
  await press(app, `${HOST_KEY_DIALOG} button.trust`);
  await waitForConsole(app);
  await waitForToast(app, 'SSH Session Created');

  await app.type(await app.find(CONSOLE.command), 'echo through-$((40 + 2))');
  await send(app);
  assert.equal((await consoleState(app)).result, 'through-42\n');
  // The device's key is kept under the gateway's name, the one it presents now.
  const hosts = readFileSync(join(app.dirs.appData, 'known_hosts'), 'utf8');
  assert.ok(hosts.split('\n').some((line) => line.startsWith(`${alias()} `) && !line.includes(keyLine(states.gateway, 'ecdsa').split(' ')[1])), hosts);
  // The gateway forwarded the connection.
  assert.match(readFileSync(join(states.gateway, 'server.log'), 'utf8'), /direct-tcpip/);
  const gw = { address: '127.0.0.1', port: gateway.port, user: gateway.user };
  assert.deepEqual(
    book().map((d) => [d.port, d.gateway ?? null]),
    [
      [device.port, gw],
      [gateway.port, null],
    ],
  );
});

test('Set up key login… on the device behind the gateway: the book switches it to key login, and the next connect logs in by key', async () => {
  await press(app, `.console button[accesskey="k"]`);
  await app.click(await app.findXPath('//dialog[contains(@class, "set-up-key")]//button[normalize-space(.) = "Use this program’s own key"]'));
  // Offered to forget the kept password: kept, for ${CONNECTION_PASS} and sudo.
  const question = await until(prompt, 'the question after the set-up', 60000);
  assert.match(question, /Key login is set up/);
  await press(app, 'dialog.login-prompt button.cancel');
  await waitForToast(app, 'Key login set up');
  const entry = book()[0];
  assert.equal(entry.login, 'key');
  assert.equal(entry.keyFile, join(app.dirs.appData, 'keys', 'orvo_ed25519'));

  await disconnect(app);
  assert.equal(await until(gatewayChoice, 'the Gateway field'), 'Site gateway');
  const method = await app.execute(`return document.querySelector('.connection-form select').value;`);
  assert.equal(method, 'key');
  // No password at all: only the key can log in.
  await fillForm(app, { pass: '' });
  await press(app, FORM.connect);
  await waitForConsole(app);
  await app.type(await app.find(CONSOLE.command), 'echo by-key');
  await send(app);
  assert.equal((await consoleState(app)).result, 'by-key\n');
  await disconnect(app);
});
