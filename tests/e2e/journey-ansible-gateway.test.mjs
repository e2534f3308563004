// A device that is reached through a gateway (Debian's OpenSSH sshd, key login) is handed to
// Ansible from the real window: ansible-playbook reaches it through the gateway, checks both
// hosts' keys against the exported file, and prints what orvo-bridge answers through the same
// gateway. A gateway whose key is not in that file is refused. Needs root, as the servers do.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { launch, repoRoot, startDevice } from './lib/harness.mjs';
import { press, waitForToast } from './lib/page.mjs';

const servers = join(repoRoot, 'tests/device/servers.sh');
const bridge = join(repoRoot, 'build/src/orvo-bridge');
const KEY_ENV = { ORVO_CORE_API_KEY: 'core-key-Gw41', ORVO_SOCKET_SERVER_KEY: 'socket-key-Gw42' };
const COMMAND = 'echo "{{ not a template }}" ${CONNECTION_USER}@${CONNECTION_HOST}:${CONNECTION_PORT} ${API_ORVO_SYSTEM_CORE_KEY}';

const state = mkdtempSync(join(tmpdir(), 'orvo-e2e-ansible-gateway-'));
let gateway;
let target;
let app;
let exportDir;

before(async () => {
  // sshd reads the authorized keys in the server's folder as the gateway's user.
  chmodSync(state, 0o755);
  const started = spawnSync('bash', [servers, 'start', 'openssh', join(state, 'gateway')], { encoding: 'utf8' });
  assert.equal(started.status, 0, started.stderr);
  const [port, user] = started.stdout.trim().split(/\s+/);
  // The gateway's key under a name that a shell, ssh or Jinja would each read otherwise.
  const keyFile = join(state, "gateway key's {{ name }} $HOME");
  copyFileSync(join(state, 'gateway', 'client_ed25519'), keyFile);
  execFileSync('chmod', ['0600', keyFile]);
  gateway = { address: '127.0.0.1', port: Number(port), user, keyFile };
  target = await startDevice({ password: 'kelp-behind' });
  exportDir = mkdtempSync(join(tmpdir(), 'orvo-e2e-export-gw-'));
  app = await launch({
    prepare: (dirs) => {
      mkdirSync(join(dirs.appData, 'data'), { recursive: true });
      const hop = { address: gateway.address, port: gateway.port, user: gateway.user };
      const devices = [
        { address: '127.0.0.1', port: target.port, user: 'orvo', gateway: hop, lastConnected: '2026-12-18T07:00:00.000Z' },
        { ...hop, lastConnected: '2026-12-18T06:00:00.000Z', login: 'key', keyFile: gateway.keyFile },
      ];
      writeFileSync(join(dirs.appData, 'data', 'devices.json'), JSON.stringify({ devices }));
    },
  });
});
after(async () => {
  await app?.stop();
  await target?.stop();
  spawnSync('bash', [servers, 'stop', join(state, 'gateway')]);
  rmSync(state, { recursive: true, force: true });
  if (exportDir) rmSync(exportDir, { recursive: true, force: true });
});

const forwards = () => (readFileSync(join(state, 'gateway', 'server.log'), 'utf8').match(/server_request_direct_tcpip/g) ?? []).length;

/** The command through the gateway as the program runs it; both hosts' keys recorded on the way. */
function throughBridge() {
  const calls = [
    { id: 1, cmd: 'open_gateway', args: { host: '127.0.0.1', port: String(gateway.port), user: gateway.user, method: 'key', secret: '', key_file: gateway.keyFile, identity: '' } },
    { id: 2, cmd: 'connect', args: { host: '127.0.0.1', port: String(target.port), user: 'orvo', pass: target.password } },
    { id: 3, cmd: 'send_ssh_command', args: { command: COMMAND } },
  ].map((c) => JSON.stringify(c)).join('\n');
  const answers = execFileSync(bridge, ['--sequential'], { input: `${calls}\n`, env: { ...app.env, ...KEY_ENV }, encoding: 'utf8', stdio: ['pipe', 'pipe', 'ignore'] })
    .trim().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(answers.slice(0, 2).map((a) => a.ok), ['Gateway Session Created', 'SSH Session Created'], JSON.stringify(answers));
  return answers[2].ok.stdout;
}

test('ansible-playbook reaches a device through its gateway as the program does, both keys checked against the exported file', async () => {
  const expected = throughBridge();
  assert.match(expected, /^\{\{ not a template \}\} orvo@127\.0\.0\.1:\d+ \$\{API_ORVO_SYSTEM_CORE_KEY\}\n$/);

  assert.equal((await app.service('Dialog', { cmd: 'preset', answers: [exportDir] })).ok, null);
  await press(app, '.device-picker button.export');
  await app.type(await app.find('dialog.export-dialog textarea.command'), COMMAND);
  // The gateway logs in by key: nothing to say about passwords.
  assert.equal(await app.execute("return document.querySelector('dialog.export-dialog [role=note]')"), null);
  await press(app, 'dialog.export-dialog button.save');
  await waitForToast(app, `Ansible files written to ${exportDir}`);
  const knownHosts = readFileSync(join(exportDir, 'orvo-known-hosts'), 'utf8');
  const alias = `[127.0.0.1]:${target.port}@[127.0.0.1]:${gateway.port}`;
  assert.deepEqual(knownHosts.trim().split('\n').map((l) => l.split(' ')[0]), [`[127.0.0.1]:${gateway.port}`, alias]);

  // As many users have it: host-key checking turned off in their own Ansible. The device's
  // password reaches Ansible through a pipe; the gateway takes the key.
  const env = { ...app.env, ...KEY_ENV, ANSIBLE_NOCOLOR: '1', ANSIBLE_LOCAL_TEMP: join(app.dirs.root, 'ansible-tmp'), ANSIBLE_HOST_KEY_CHECKING: 'False' };
  const play = (more = {}) => spawnSync('ansible-playbook', ['-i', 'orvo-inventory.yml', 'orvo-playbook.yml', '--limit', 'orvo_device_1',
    '--connection-password-file', '-'], { cwd: exportDir, env: { ...env, ...more }, input: `${target.password}\n`, encoding: 'utf8', timeout: 120000 });
  const before = forwards();
  const run = play();
  assert.equal(run.status, 0, run.stdout + run.stderr);
  assert.equal(JSON.parse(/ok: \[\S+\] => (\{\n[\s\S]*?\n\})/.exec(run.stdout)[1]).msg, expected);
  assert.ok(forwards() > before, 'Ansible did not go through the gateway');
  const exported = ['orvo-inventory.yml', 'orvo-known-hosts', 'orvo-playbook.yml'].map((f) => readFileSync(join(exportDir, f), 'utf8')).join('\n');
  for (const secret of [target.password, ...Object.values(KEY_ENV)]) {
    assert.ok(!exported.includes(secret), `the exported files hold ${secret}`);
    assert.ok(!(run.stdout + run.stderr).includes(secret), `Ansible printed ${secret}`);
  }

  // Without the gateway's line, the gateway's ssh refuses it (nothing is learnt on the way) and
  // ends before the device is reached: the device's ssh sees its proxy close.
  writeFileSync(join(exportDir, 'orvo-known-hosts'), `${knownHosts.split('\n').filter((l) => l.startsWith(alias)).join('\n')}\n`);
  const beforeRefused = forwards();
  const refused = play({ ANSIBLE_SSH_CONTROL_PATH_DIR: join(app.dirs.root, 'ansible-cp-refused') });
  assert.notEqual(refused.status, 0, refused.stdout + refused.stderr);
  assert.match(refused.stdout, /UNREACHABLE![\s\S]*Connection closed/);
  assert.equal(forwards(), beforeRefused, 'the gateway forwarded for a refused key');
});
