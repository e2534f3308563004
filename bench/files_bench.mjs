// Benchmarks 17-20: moving files through `orvo-bridge` (pull_file, push_file and
// list_remote_files with progress events on) against OpenSSH's own clients on the same sshd
// and cipher, libssh2's own SFTP loop as the floor under the SFTP rows, and the memory the
// bridge adds while it moves a large file.
//   node bench/files_bench.mjs --build DIR --port P --user U --state DIR [--pairs N] [--warmup N]
//     [--mib 256] [--entries 10000] [--only transfers,listing]
// The password of U is in ORVO_BENCH_PASS; DIR of --state is tests/device/file_servers.sh's state
// folder (client key and known_hosts for the OpenSSH references). Run as root: the device's
// files are made in U's home directly. Prints table rows on stdout, progress on stderr
// (each timing too with ORVO_BENCH_VERBOSE=1).
// Everything it starts is stopped by PID.
import { spawn, spawnSync } from 'node:child_process';
import { randomFillSync } from 'node:crypto';
import { chownSync, closeSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { parseArgs } from 'node:util';

const { values: o } = parseArgs({
  options: {
    build: { type: 'string' }, port: { type: 'string' }, user: { type: 'string' }, state: { type: 'string' },
    pairs: { type: 'string', default: '12' }, warmup: { type: 'string', default: '2' },
    mib: { type: 'string', default: '256' }, entries: { type: 'string', default: '10000' },
    only: { type: 'string', default: 'transfers,listing' },
  },
});
const pairs = Number(o.pairs);
const warmup = Number(o.warmup);
const only = new Set(o.only.split(','));
const pass = process.env.ORVO_BENCH_PASS;
const build = resolve(o.build);
const MiB = 1024 * 1024;
const bytes = Number(o.mib) * MiB;
const log = (text) => process.stderr.write(`${text}\n`);

// ---- figures -----------------------------------------------------------------------------
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const spread = (xs, digits = 2) =>
  `${median(xs).toFixed(digits)}× (${Math.min(...xs).toFixed(digits)}–${Math.max(...xs).toFixed(digits)}, n=${xs.length})`;
const verdict = (ok) => (ok ? 'met' : '**missed**');
const row = (id, what, figure, target, ok) => console.log(`| ${id} | ${what} | ${figure} | ${target} | ${ok === undefined ? '' : verdict(ok)} |`);
const mbs = (seconds) => (bytes / seconds / 1e6).toFixed(0);

// ---- the device: U's home on this machine ------------------------------------------------
const owner = (() => {
  const line = readFileSync('/etc/passwd', 'utf8').split('\n').find((l) => l.startsWith(`${o.user}:`));
  if (!line) throw new Error(`no user ${o.user}`);
  const [, , uid, gid, , home] = line.split(':');
  return { uid: Number(uid), gid: Number(gid), home };
})();
const remote = (name) => join(owner.home, name);
const own = (path) => chownSync(path, owner.uid, owner.gid);

// Random bytes (not compressible, not a run of one byte), written in 1 MiB pieces.
function writeRandom(path, size) {
  const fd = openSync(path, 'w', 0o644);
  const piece = Buffer.alloc(MiB);
  for (let done = 0; done < size; done += MiB) writeSync(fd, randomFillSync(piece), 0, Math.min(MiB, size - done));
  closeSync(fd);
}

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
    const call = waiting.get(id);
    if (!call) return;
    if (line.startsWith(`{"id":${id},"event":`)) {
      call.events++;
      return;
    }
    waiting.delete(id);
    call.done({ line, events: call.events });
  });
  return {
    pid: child.pid,
    // Answers the answer line and the number of events before it.
    call(cmd, args, stream = false) {
      const id = nextId++;
      return new Promise((done) => {
        waiting.set(id, { done, events: 0 });
        child.stdin.write(`${JSON.stringify({ id, cmd, args, ...(stream ? { stream: true } : {}) })}\n`);
      });
    },
    stop() {
      child.stdin.end();
      child.kill();
    },
  };
}

const kib = (text, key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? NaN) * 1024;

// One call timed, with the bridge's peak resident memory added during it (VmHWM reset
// before, minus VmRSS before).
async function timedCall(bridge, cmd, args) {
  writeFileSync(`/proc/${bridge.pid}/clear_refs`, '5');
  const before = kib(readFileSync(`/proc/${bridge.pid}/status`, 'utf8'), 'VmRSS');
  const t0 = performance.now();
  const { line, events } = await bridge.call(cmd, args, true);
  const seconds = (performance.now() - t0) / 1000;
  const peak = kib(readFileSync(`/proc/${bridge.pid}/status`, 'utf8'), 'VmHWM');
  if (!line.includes('"ok":')) throw new Error(`${cmd} failed: ${line.slice(0, 300)}`);
  return { seconds, added: peak - before, line, events };
}

// ---- OpenSSH's clients, same cipher and MAC ----------------------------------------------
let same = [];
const common = () => ['-F', '/dev/null', '-o', `UserKnownHostsFile=${o.state}/known_hosts`, '-o', 'StrictHostKeyChecking=yes',
  '-o', 'BatchMode=yes', '-o', 'IdentitiesOnly=yes', '-i', `${o.state}/client_ed25519`, ...same];
const target = `${o.user}@127.0.0.1`;

function timed(argv, input) {
  const t0 = performance.now();
  const r = spawnSync(argv[0], argv.slice(1), { stdio: [input === undefined ? 'ignore' : 'pipe', 'ignore', 'pipe'], input, encoding: 'utf8' });
  const seconds = (performance.now() - t0) / 1000;
  if (r.status !== 0) throw new Error(`${argv.join(' ')} failed: ${r.stderr}`);
  return seconds;
}
const sftpBatch = (commands) => timed(['sftp', ...common(), '-P', o.port, '-b', '-', target], `${commands.join('\n')}\n`);
const scp = (from, to) => timed(['scp', '-O', '-q', ...common(), '-P', o.port, from, to]);
const ssh = (command) => timed(['ssh', ...common(), '-p', o.port, target, command]);
const floor = (...args) => {
  const r = spawnSync(join(build, 'bench/orvo-sftp-floor'), ['--port', o.port, '--user', o.user, ...args], {
    encoding: 'utf8', env: { ...process.env, ORVO_BENCH_PASS: pass },
  });
  if (r.status !== 0) throw new Error(`orvo-sftp-floor ${args.join(' ')} failed: ${r.stderr}`);
  // The session's own diagnostic lines come first.
  return r.stdout.trim().split('\n').at(-1);
};
const quote = (text) => `'${text.replaceAll("'", "'\\''")}'`;

// ---- 17-19: pulling and pushing ----------------------------------------------------------
async function transfers(bridge, local) {
  const source = remote('bench-source');
  writeRandom(source, bytes);
  own(source);
  const upload = join(local, 'upload');
  writeRandom(upload, bytes);
  const pulled = join(local, 'pulled');
  const pushed = remote('bench-pushed');
  const clean = () => {
    rmSync(pulled, { force: true });
    rmSync(pushed, { force: true });
  };
  const r = {};
  const add = (key, value) => (r[key] ??= []).push(value);
  let failures = 0;
  for (let round = 0; round < warmup + pairs; round++) {
    log(`files: transfers, round ${round + 1} of ${warmup + pairs}`);
    const s = {};
    const ours = async (key, cmd, args) => {
      clean();
      const call = await timedCall(bridge, cmd, args);
      if (process.env.ORVO_BENCH_VERBOSE) log(`  ${key} ${call.seconds.toFixed(3)} s, +${(call.added / MiB).toFixed(1)} MiB`);
      if (!call.line.includes(`"method":"${args.method}"`)) throw new Error(`${cmd} by ${args.method} answered ${call.line}`);
      if (call.events < 1) throw new Error(`${cmd} gave no progress events`);
      s[key] = call.seconds;
      s[`${key}-memory`] = call.added;
    };
    const ref = (key, run) => {
      clean();
      s[key] = run();
      if (process.env.ORVO_BENCH_VERBOSE) log(`  ${key} ${s[key].toFixed(3)} s`);
    };
    try {
      for (const method of ['sftp', 'scp', 'shell']) {
        await ours(`pull-${method}`, 'pull_file', { remotePath: source, localPath: pulled, method, asRoot: 'false' });
        await ours(`push-${method}`, 'push_file', { localPath: upload, remotePath: pushed, method, replace: 'false', asRoot: 'false' });
      }
    } catch (error) {
      // A busy machine can hold the device past the silence limit: the round is run again,
      // and the table says how often (three times ends the run).
      if (++failures > 3 || !/Timed out/.test(error.message)) throw error;
      log(`files: round ${round + 1} again after ${error.message}`);
      round--;
      continue;
    }
    ref('sftp-connect', () => sftpBatch(['pwd']));
    ref('sftp-get', () => sftpBatch([`get ${source} ${pulled}`]));
    ref('sftp-put', () => sftpBatch([`put ${upload} ${pushed}`]));
    ref('ssh-connect', () => ssh('true'));
    ref('scp-get', () => scp(`${target}:${source}`, pulled));
    ref('scp-put', () => scp(upload, `${target}:${pushed}`));
    ref('cat-get', () => timed(['sh', '-c', `ssh "$@" > ${quote(pulled)}`, 'sh', ...common(), '-p', o.port, target, `cat -- ${quote(source)}`]));
    ref('cat-put', () => timed(['sh', '-c', `ssh "$@" < ${quote(upload)}`, 'sh', ...common(), '-p', o.port, target, `cat > ${quote(pushed)}`]));
    ref('floor-get', () => Number(floor('get', source).split(' ')[0]));
    ref('floor-put', () => Number(floor('put', upload, pushed).split(' ')[0]));
    clean();
    if (round < warmup) continue;
    const net = (key, connect) => Math.max(s[key] - s[connect], 1e-6);
    const sftpGet = net('sftp-get', 'sftp-connect');
    const sftpPut = net('sftp-put', 'sftp-connect');
    // Throughput ratios: the reference's time over ours.
    add('17', sftpGet / s['pull-sftp']);
    add('17s', net('scp-get', 'ssh-connect') / s['pull-scp']);
    add('17h', net('cat-get', 'ssh-connect') / s['pull-shell']);
    add('17f', sftpGet / s['floor-get']);
    add('18', sftpPut / s['push-sftp']);
    add('18s', net('scp-put', 'ssh-connect') / s['push-scp']);
    add('18h', net('cat-put', 'ssh-connect') / s['push-shell']);
    add('18f', sftpPut / s['floor-put']);
    add('18o', s['push-sftp'] / s['floor-put']);
    add('17o', s['pull-sftp'] / s['floor-get']);
    for (const key of ['pull-sftp', 'push-sftp', 'pull-scp', 'push-scp', 'pull-shell', 'push-shell']) {
      add(`t-${key}`, s[key]);
      add(`m-${key}`, s[`${key}-memory`] / MiB);
    }
    add('t-sftp-get', sftpGet);
    add('t-sftp-put', sftpPut);
  }
  rmSync(source, { force: true });
  rmSync(upload, { force: true });
  const abs = (ours, ref) => `; ours ${mbs(median(r[ours]))} MB/s, reference ${mbs(median(r[ref]))} MB/s`;
  const mib = `${o.mib} MiB`;
  row('17', `pulling ${mib} by SFTP (\`pull_file\`, progress on) / OpenSSH \`sftp -b\` get, connect subtracted (${same.join(' ')})`,
    `${spread(r['17'])} of its throughput${abs('t-pull-sftp', 't-sftp-get')}`, '≥ 1×', median(r['17']) >= 1);
  row('17s', `(diagnostic) pulling ${mib} by SCP / OpenSSH \`scp -O\` (the same protocol), connect subtracted`, `${spread(r['17s'])}; ours ${mbs(median(r['t-pull-scp']))} MB/s`, '—');
  row('17h', `(diagnostic) pulling ${mib} by the shell (\`cat\`) / \`ssh … cat\` into a file, connect subtracted`, `${spread(r['17h'])}; ours ${mbs(median(r['t-pull-shell']))} MB/s`, '—');
  row('17f', `(diagnostic) libssh2's own SFTP read loop (one reused 2 MiB buffer, keeping nothing) / the \`sftp\` get of 17`, spread(r['17f']), '—');
  row('17o', '(diagnostic) time of 17\'s pull / time of that floor: what the program adds to libssh2 (file, SHA-256, device\'s checksum, progress)', spread(r['17o']), '—');
  row('18', `pushing ${mib} by SFTP (\`push_file\`, progress on) / OpenSSH \`sftp -b\` put, connect subtracted`,
    `${spread(r['18'])} of its throughput${abs('t-push-sftp', 't-sftp-put')}`, '≥ 1×', median(r['18']) >= 1);
  row('18s', `(diagnostic) pushing ${mib} by SCP / OpenSSH \`scp -O\`, connect subtracted`, `${spread(r['18s'])}; ours ${mbs(median(r['t-push-scp']))} MB/s`, '—');
  row('18h', `(diagnostic) pushing ${mib} by the shell (\`cat >\`) / \`ssh … 'cat >'\`, connect subtracted`, `${spread(r['18h'])}; ours ${mbs(median(r['t-push-shell']))} MB/s`, '—');
  row('18f', `(diagnostic) libssh2's own SFTP write loop (2 MiB writes) / the \`sftp\` put of 18`, spread(r['18f']), '—');
  row('18o', '(diagnostic) time of 18\'s push / time of that floor', spread(r['18o']), '—');
  const memories = ['pull-sftp', 'push-sftp', 'pull-scp', 'push-scp', 'pull-shell', 'push-shell'];
  const worst = Math.max(...memories.map((k) => median(r[`m-${k}`])));
  row('19', `peak resident memory \`orvo-bridge\` adds while moving ${mib} (VmHWM reset before the call, minus VmRSS before), MiB`,
    memories.map((k) => `${k.replace('-', ' ')} ${median(r[`m-${k}`]).toFixed(1)} (max ${Math.max(...r[`m-${k}`]).toFixed(1)})`).join('; '),
    '≤ 32 MiB', worst <= 32);
  if (failures) row('17-19', `(diagnostic) rounds run again after a call timed out (the device silent for longer than the limit)`, String(failures), '—');
}

// ---- 20: listing a folder of many files ----------------------------------------------------
async function listing(bridge) {
  const folder = remote('bench-many');
  mkdirSync(folder, { recursive: true });
  for (let i = 0; i < Number(o.entries); i++) writeFileSync(join(folder, `file-${String(i).padStart(5, '0')}.log`), 'x');
  spawnSync('chown', ['-R', `${owner.uid}:${owner.gid}`, folder]);
  const r = { sftp: [], shell: [], tSftp: [], tShell: [], tRef: [] };
  for (let round = 0; round < warmup + pairs; round++) {
    log(`files: listing, round ${round + 1} of ${warmup + pairs}`);
    const ours = {};
    for (const method of ['sftp', 'shell']) {
      const call = await timedCall(bridge, 'list_remote_files', { path: folder, method, asRoot: 'false' });
      if (!call.line.includes(`"method":"${method}"`) || !call.line.includes(`file-${String(Number(o.entries) - 1).padStart(5, '0')}.log`))
        throw new Error(`listing by ${method} answered ${call.line.slice(0, 300)}`);
      ours[method] = call.seconds;
    }
    const ref = Math.max(sftpBatch([`ls -l ${folder}`]) - sftpBatch(['pwd']), 1e-6);
    if (round < warmup) continue;
    r.sftp.push(ours.sftp / ref);
    r.shell.push(ours.shell / ref);
    r.tSftp.push(ours.sftp);
    r.tShell.push(ours.shell);
    r.tRef.push(ref);
  }
  rmSync(folder, { recursive: true, force: true });
  const ms = (xs) => `${(median(xs) * 1000).toFixed(0)} ms`;
  row('20', `listing a folder of ${o.entries} files by SFTP (\`list_remote_files\`) / OpenSSH \`sftp -b\` \`ls -l\`, connect subtracted`,
    `${spread(r.sftp)}; ours ${ms(r.tSftp)}, reference ${ms(r.tRef)}`, '≤ 1×', median(r.sftp) <= 1);
  row('20h', `the same by the shell (\`stat\` over an exec channel) / the same reference`,
    `${spread(r.shell)}; ours ${ms(r.tShell)}`, '≤ 1×', median(r.shell) <= 1);
}

// ---- the run ------------------------------------------------------------------------------
const home = mkdtempSync(join(tmpdir(), 'orvo-files-bench-'));
const local = join(home, 'local');
mkdirSync(local);
const methods = floor('methods');
const [cipher, mac] = methods.split('/');
same = ['-o', `Ciphers=${cipher}`];
if (!/gcm|poly1305/.test(cipher)) same.push('-o', `MACs=${mac}`);
const bridge = startBridge(home);
try {
  const connected = await bridge.call('connect', { host: '127.0.0.1', port: o.port, user: o.user, pass });
  if (!connected.line.includes('"ok"')) throw new Error(`connect failed: ${connected.line}`);
  if (only.has('transfers')) await transfers(bridge, local);
  if (only.has('listing')) await listing(bridge);
} finally {
  bridge.stop();
  rmSync(home, { recursive: true, force: true });
}
