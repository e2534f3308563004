// Benchmarks 23-24: logging in with a key file, directly and through a gateway, by
// `orvo-bridge` against OpenSSH's own client doing the same.
//   node bench/logins_bench.mjs --build DIR --port P --user U --state DIR
//     --gateway-port P --gateway-user U --gateway-state DIR [--pairs N] [--warmup N]
// --port/--user/--state name the device, --gateway-* the gateway in front of it: two of
// tests/device/servers.sh's OpenSSH servers, each with its state folder (authorized_keys and
// known_hosts). A fresh Ed25519 key (no passphrase) is made with ssh-keygen in a temporary
// folder and authorised on both; the folder goes at the end, the key lines stay until the
// servers stop. Prints table rows on stdout, progress on stderr (each timing too with
// ORVO_BENCH_VERBOSE=1). Everything it starts is stopped by PID.
import { spawn, spawnSync } from 'node:child_process';
import { appendFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { parseArgs } from 'node:util';

const { values: o } = parseArgs({
  options: {
    build: { type: 'string' }, port: { type: 'string' }, user: { type: 'string' }, state: { type: 'string' },
    'gateway-port': { type: 'string' }, 'gateway-user': { type: 'string' }, 'gateway-state': { type: 'string' },
    pairs: { type: 'string', default: '12' }, warmup: { type: 'string', default: '2' },
  },
});
for (const name of ['build', 'port', 'user', 'state', 'gateway-port', 'gateway-user', 'gateway-state'])
  if (!o[name]) throw new Error(`--${name} is missing`);
const pairs = Number(o.pairs);
const warmup = Number(o.warmup);
const build = resolve(o.build);
const log = (text) => process.stderr.write(`${text}\n`);
const verbose = (text) => process.env.ORVO_BENCH_VERBOSE && log(text);

// ---- figures -----------------------------------------------------------------------------
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const spread = (xs, digits = 2) =>
  `${median(xs).toFixed(digits)}× (${Math.min(...xs).toFixed(digits)}–${Math.max(...xs).toFixed(digits)}, n=${xs.length})`;
const ms = (seconds) => `${(seconds * 1000).toFixed(1)} ms`;
const verdict = (ok) => (ok ? 'met' : '**missed**');
const row = (id, what, figure, target, ok) => console.log(`| ${id} | ${what} | ${figure} | ${target} | ${ok === undefined ? '' : verdict(ok)} |`);

// ---- orvo-bridge -------------------------------------------------------------------------
function startBridge(home) {
  const child = spawn(join(build, 'src/orvo-bridge'), [], {
    stdio: ['pipe', 'pipe', 'ignore'],
    env: { PATH: process.env.PATH, HOME: home, XDG_DATA_HOME: home },
  });
  const waiting = new Map();
  let nextId = 1;
  createInterface({ input: child.stdout, crlfDelay: Infinity }).on('line', (line) => {
    const id = Number(/^\{"id":(\d+)/.exec(line)?.[1]);
    const done = waiting.get(id);
    waiting.delete(id);
    done?.(line);
  });
  return {
    call(cmd, args) {
      const id = nextId++;
      return new Promise((done) => {
        waiting.set(id, done);
        child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
      });
    },
    stop() {
      child.stdin.end();
      child.kill();
    },
  };
}

// Calls that must succeed; the answer line is returned.
async function expectOk(bridge, cmd, args, wanted) {
  const line = await bridge.call(cmd, args);
  if (!line.includes('"ok":') || !line.includes(wanted)) throw new Error(`${cmd} answered ${line.slice(0, 300)}`);
  return line;
}

// ---- the key, and OpenSSH's client set up as the bridge is ---------------------------------
const work = mkdtempSync(join(tmpdir(), 'orvo-logins-bench-'));
const key = join(work, 'id_ed25519');
const made = spawnSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-C', 'orvo-logins-bench', '-f', key], { stdio: ['ignore', 'ignore', 'pipe'], encoding: 'utf8' });
if (made.status !== 0) throw new Error(`ssh-keygen failed: ${made.stderr}`);
const publicLine = readFileSync(`${key}.pub`, 'utf8');
for (const state of [o.state, o['gateway-state']]) appendFileSync(join(state, 'authorized_keys'), publicLine);

// Both servers' host keys in one file: the client checks the gateway's and the device's.
const knownHosts = join(work, 'known_hosts');
writeFileSync(knownHosts, [o.state, o['gateway-state']].map((s) => readFileSync(join(s, 'known_hosts'), 'utf8')).join(''));
// ProxyJump starts a second ssh for the gateway that is handed -F but no -o or -i: the
// options both hops need live in this file, the same as the direct reference's -o options.
const config = join(work, 'ssh_config');
writeFileSync(config, [
  'Host *',
  `  UserKnownHostsFile ${knownHosts}`,
  '  StrictHostKeyChecking yes',
  '  BatchMode yes',
  '  IdentitiesOnly yes',
  `  IdentityFile ${key}`,
  '  PreferredAuthentications publickey',
  '',
].join('\n'));

function timed(argv) {
  const t0 = performance.now();
  const r = spawnSync(argv[0], argv.slice(1), { stdio: ['ignore', 'ignore', 'pipe'], encoding: 'utf8' });
  const seconds = (performance.now() - t0) / 1000;
  if (r.status !== 0) throw new Error(`${argv.join(' ')} failed: ${r.stderr}`);
  return seconds;
}
const sshKey = () => timed(['ssh', '-F', '/dev/null', '-p', o.port,
  '-o', `UserKnownHostsFile=${knownHosts}`, '-o', 'StrictHostKeyChecking=yes', '-o', 'BatchMode=yes',
  '-o', 'IdentitiesOnly=yes', '-o', 'PreferredAuthentications=publickey', '-i', key,
  `${o.user}@127.0.0.1`, 'true']);
const sshJump = () => timed(['ssh', '-F', config, '-J', `${o['gateway-user']}@127.0.0.1:${o['gateway-port']}`,
  '-p', o.port, `${o.user}@127.0.0.1`, 'true']);

// ---- ours ----------------------------------------------------------------------------------
const device = { host: '127.0.0.1', port: o.port, user: o.user, key_file: key, passphrase: '' };
const gateway = {
  host: '127.0.0.1', port: o['gateway-port'], user: o['gateway-user'], method: 'key', secret: '', key_file: key, identity: '',
};

// From the first call written to the last answer read; the session is closed (both hops)
// outside the timing, so each round starts with no session, as OpenSSH's client does.
async function keyConnect(bridge) {
  const t0 = performance.now();
  await expectOk(bridge, 'connect_key', device, 'SSH Session Created');
  const seconds = (performance.now() - t0) / 1000;
  await bridge.call('disconnect', {});
  return seconds;
}
async function gatewayConnect(bridge) {
  const t0 = performance.now();
  await expectOk(bridge, 'open_gateway', gateway, 'Gateway Session Created');
  await expectOk(bridge, 'connect_key', device, 'SSH Session Created');
  const seconds = (performance.now() - t0) / 1000;
  await bridge.call('disconnect', {});
  return seconds;
}

// The device's host key recorded under its name behind the gateway shows that the second
// login really went through it.
function throughGateway(folder) {
  const files = spawnSync('find', [folder, '-name', 'known_hosts', '-type', 'f'], { encoding: 'utf8' }).stdout.split('\n').filter(Boolean);
  const name = `[127.0.0.1]:${o.port}@[127.0.0.1]:${o['gateway-port']}`;
  if (!files.some((f) => readFileSync(f, 'utf8').includes(name))) throw new Error(`no host key recorded for ${name}: the gateway was not used`);
}

const home = join(work, 'home');
mkdirSync(home);
const bridge = startBridge(home);
try {
  const s = { key: [], sshKey: [], jump: [], sshJump: [] };
  // The first round records both host keys (and the device's under the gateway's name) in
  // the bridge's own known-hosts file; the warm-up rounds absorb it.
  for (let round = 0; round < Math.max(1, warmup) + pairs; round++) {
    log(`logins: round ${round + 1} of ${Math.max(1, warmup) + pairs}`);
    const r = { key: await keyConnect(bridge), sshKey: sshKey(), jump: await gatewayConnect(bridge), sshJump: sshJump() };
    verbose(`  key ${ms(r.key)} / ssh -i ${ms(r.sshKey)}; gateway ${ms(r.jump)} / ssh -J ${ms(r.sshJump)}`);
    if (round === 0) throughGateway(home);
    if (round < Math.max(1, warmup)) continue;
    for (const k of Object.keys(s)) s[k].push(r[k]);
  }
  const keyRatio = s.key.map((x, i) => x / s.sshKey[i]);
  const jumpRatio = s.jump.map((x, i) => x / s.sshJump[i]);
  row('23', '`connect_key` (TCP, handshake, host key, Ed25519 key file) through `orvo-bridge` / `ssh -i KEY … true`',
    `${spread(keyRatio)}; ours ${ms(median(s.key))}, reference ${ms(median(s.sshKey))}`, '≤ 0.7×', median(keyRatio) <= 0.7);
  row('24', '`open_gateway` then `connect_key` through it (two key logins, the second over a `direct-tcpip` channel) / `ssh -J GATEWAY … true`',
    `${spread(jumpRatio)}; ours ${ms(median(s.jump))}, reference ${ms(median(s.sshJump))}`, '≤ 0.7×', median(jumpRatio) <= 0.7);
} finally {
  bridge.stop();
  rmSync(work, { recursive: true, force: true });
}
