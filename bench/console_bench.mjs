// Benchmarks 10-16 and 22: the console at a technician's rhythm, at real output sizes, live, the
// largest result saved to a file, a long History list, and the first opening of the views
// that load on first use.
//   node bench/console_bench.mjs --build DIR --port P --user U --state DIR [--pairs N] [--warmup N]
//     [--live-only | --results-only (rows 11-12 and 13d alone) | --memory-only | --save-only | --history-only
//      | --views-only [--views-rounds N]]
// The password of U is in ORVO_BENCH_PASS; DIR of --state is tests/device/servers.sh's state folder
// (client key and known_hosts for the OpenSSH reference). Prints table rows on stdout,
// progress on stderr. Everything it starts listens on 127.0.0.1 or a private X display and
// is stopped by PID.
import { spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { closeSync, fsyncSync, mkdirSync, mkdtempSync, openSync, readFileSync, renameSync, rmSync, statSync, writeFileSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { parseArgs } from 'node:util';

import { launch } from '../tests/e2e/lib/harness.mjs';
import { connectTo, CONSOLE, disconnect, fillForm, FORM, pick, until } from '../tests/e2e/lib/page.mjs';
import { alive, descendants, sleep } from '../tests/e2e/lib/processes.mjs';

const { values: o } = parseArgs({
  options: {
    build: { type: 'string' }, port: { type: 'string' }, user: { type: 'string' }, state: { type: 'string' },
    pairs: { type: 'string', default: '12' }, warmup: { type: 'string', default: '2' },
    'live-only': { type: 'boolean', default: false },
    'results-only': { type: 'boolean', default: false },
    'memory-only': { type: 'boolean', default: false },
    'memory-rounds': { type: 'string', default: '3' },
    'save-only': { type: 'boolean', default: false },
    'save-rounds': { type: 'string', default: '3' },
    'history-only': { type: 'boolean', default: false },
    'views-only': { type: 'boolean', default: false },
    'views-rounds': { type: 'string', default: '3' },
  },
});
const pairs = Number(o.pairs);
const warmup = Number(o.warmup);
const pass = process.env.ORVO_BENCH_PASS;
const build = resolve(o.build);
const MiB = 1024 * 1024;
const log = (text) => process.stderr.write(`${text}\n`);

// ---- figures -----------------------------------------------------------------------------
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const spread = (xs, digits = 2, unit = '') =>
  `${median(xs).toFixed(digits)}${unit} (${Math.min(...xs).toFixed(digits)}–${Math.max(...xs).toFixed(digits)}, n=${xs.length})`;
const verdict = (ok) => (ok ? 'met' : '**missed**');
const row = (id, what, figure, target, ok) => console.log(`| ${id} | ${what} | ${figure} | ${target} | ${ok === undefined ? '' : verdict(ok)} |`);

// ---- orvo-bridge ---------------------------------------------------------------------------
function startBridge(home) {
  const child = spawn(join(build, 'src/orvo-bridge'), [], {
    stdio: ['pipe', 'pipe', 'ignore'],
    env: { PATH: process.env.PATH, HOME: home, XDG_DATA_HOME: home },
  });
  const waiting = new Map();
  let nextId = 1;
  createInterface({ input: child.stdout, crlfDelay: Infinity }).on('line', (line) => {
    // Only the id is needed; the answer of a large output is not parsed.
    const id = Number(/^\{"id":(\d+)/.exec(line)?.[1]);
    const done = waiting.get(id);
    waiting.delete(id);
    done?.(line);
  });
  return {
    call(cmd, args) {
      const id = nextId++;
      return new Promise((res) => {
        waiting.set(id, res);
        child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
      });
    },
    stop() {
      child.stdin.end();
      child.kill();
    },
  };
}

const bigCommand = (bytes) => `yes 0123456789abcdef | head -c ${bytes}`;

// ---- OpenSSH reference ---------------------------------------------------------------------
function sshBase(extra) {
  return ['-F', '/dev/null', '-p', o.port, '-o', `UserKnownHostsFile=${o.state}/known_hosts`, '-o', 'StrictHostKeyChecking=yes',
    '-o', 'BatchMode=yes', '-o', 'IdentitiesOnly=yes', '-i', `${o.state}/client_ed25519`, ...extra, `${o.user}@127.0.0.1`];
}

async function rhythm(bridge) {
  const control = join(mkdtempSync(join(tmpdir(), 'orvo-cm-')), 'control');
  const master = spawnSync('ssh', sshBase(['-M', '-S', control, '-o', 'ControlPersist=yes', '-f', '-N']), { stdio: 'ignore' });
  if (master.status !== 0) throw new Error('the ControlMaster did not start');
  const ratios = [];
  const ours = [];
  const refs = [];
  try {
    for (let round = 0; round < warmup + pairs; round++) {
      let t0 = performance.now();
      for (let i = 0; i < 20; i++) {
        const answer = await bridge.call('send_ssh_command', { command: 'echo hi' });
        if (!answer.includes('"hi\\n"')) throw new Error(`unexpected answer ${answer}`);
      }
      const a = performance.now() - t0;
      t0 = performance.now();
      for (let i = 0; i < 20; i++) {
        const r = spawnSync('ssh', [...sshBase(['-S', control, '-o', 'ControlMaster=no']), 'echo hi'], { encoding: 'utf8' });
        if (r.stdout !== 'hi\n') throw new Error(`ssh -S answered ${JSON.stringify(r.stdout)} ${r.stderr}`);
      }
      const b = performance.now() - t0;
      if (round < warmup) continue;
      ours.push(a);
      refs.push(b);
      ratios.push(a / b);
    }
  } finally {
    spawnSync('ssh', [...sshBase(['-S', control, '-O', 'exit'])], { stdio: 'ignore' });
    rmSync(resolve(control, '..'), { recursive: true, force: true });
  }
  row('10', '20 back-to-back `echo hi` through one `orvo-bridge` on an open session / 20 `ssh -S … echo hi` on an established ControlMaster',
    `${spread(ratios)}×; ours ${median(ours).toFixed(1)} ms, reference ${median(refs).toFixed(1)} ms`, '≤ 0.5×', median(ratios) <= 0.5);
}

// ---- the real window -----------------------------------------------------------------------
// Installed before each Send command click: times the click, the first frame drawn with the
// answer shown and the console usable again, and the largest gap of a 10 ms timer from the
// click until one second after that frame.
const PROBE = `
  const [sel, first] = arguments;
  const p = (window.__orvoBench = { click: null, shown: null, maxGap: 0, done: false, answered: false });
  const box = document.querySelector(sel.command);
  document.addEventListener('orvo-answer', () => { p.answered = true; }, { once: true });
  document.querySelector(sel.send).addEventListener('click', () => {
    p.click = performance.now();
    let last = p.click;
    const timer = setInterval(() => {
      const now = performance.now();
      p.maxGap = Math.max(p.maxGap, now - last);
      last = now;
      if (p.shown !== null && now > p.shown + 1000) { clearInterval(timer); p.done = true; }
    }, 10);
    let ready = false;
    const frame = (now) => {
      if (ready) { p.shown = now; return; }
      const line = document.querySelector(sel.result + ' .cm-line');
      ready = p.answered && !box.disabled && line !== null && line.textContent === first;
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  }, { capture: true, once: true });
  return null;`;

function webProcess(app) {
  return descendants(app.driver.pid).find((pid) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, 'utf8').trim().startsWith('WebKitWebProces');
    } catch {
      return false;
    }
  });
}

const kib = (text, key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? NaN) * 1024;

async function showInWindow(app, bytes, timeoutMs = 180000) {
  // An empty view first (picking an entry empties it); then the command typed over the
  // picked one, as a person would: Ctrl+A, Backspace, the text.
  await pick(app, '#003:002');
  const box = await app.find(CONSOLE.command);
  await app.click(box);
  await app.chord('\uE009', 'a');
  await app.type(box, `\uE003${bigCommand(bytes)}`);
  await app.execute(PROBE, CONSOLE, '0123456789abcdef');
  await app.click(await app.find(CONSOLE.send));
  let last;
  const p = await until(async () => {
    last = await app.execute(`return { ...window.__orvoBench, line: document.querySelector(arguments[0] + ' .cm-line')?.textContent.slice(0, 40),
      busy: document.querySelector(arguments[1]).disabled };`, CONSOLE.result, CONSOLE.command);
    return last.done ? last : null;
  }, `the ${bytes / MiB} MiB result on screen`, timeoutMs).catch((error) => {
    throw new Error(`${error.message}; probe ${JSON.stringify(last)}`);
  });
  return { shown: p.shown - p.click, stall: p.maxGap };
}

// Benchmark 14: a command prints the wall clock every 100 ms; the page notes, in the frame
// after a line appears in the result view, how long ago that line left the device. The
// device and the window share this machine's clock.
const LIVE_PROBE = `
  const [sel] = arguments;
  const p = (window.__orvoLive = { seen: new Set(), delays: [] });
  const content = document.querySelector(sel.result);
  const look = () => requestAnimationFrame(() => {
    const now = Date.now();
    for (const line of content.querySelectorAll('.cm-line')) {
      const stamp = /^\\d{19}$/.test(line.textContent) ? line.textContent : null;
      if (stamp && !p.seen.has(stamp)) {
        p.seen.add(stamp);
        p.delays.push(now - Number(BigInt(stamp) / 1000000n) - (Number(BigInt(stamp) % 1000000n) / 1e6));
      }
    }
  });
  new MutationObserver(look).observe(content, { childList: true, subtree: true, characterData: true });
  return null;`;

async function liveLatency(app, lines) {
  log('bench: live output (14)');
  await pick(app, '#003:002');
  const box = await app.find(CONSOLE.command);
  await app.click(box);
  await app.chord('\uE009', 'a');
  await app.type(box, `\uE003i=0; while [ $i -lt ${lines} ]; do date +%s%N; i=$((i+1)); sleep 0.1; done`);
  await app.execute(LIVE_PROBE, CONSOLE);
  await app.click(await app.find(CONSOLE.send));
  await until(() => app.execute('return window.__orvoLive.delays.length > 0 && !document.querySelector(arguments[0]).disabled;', CONSOLE.command),
    'the end of the command', (lines / 10 + 30) * 1000);
  const delays = await app.execute('return window.__orvoLive.delays;');
  if (delays.length < lines) log(`bench: only ${delays.length} of ${lines} lines were seen on screen`);
  return delays;
}

async function windowResults(bridge) {
  log('bench: window results (11-13)');
  const app = await launch({ keyring: false });
  if (o['live-only']) {
    try {
      await connectTo(app, { port: Number(o.port), user: o.user, password: pass });
      liveRow(await liveLatency(app, 10 * (warmup + pairs)));
    } finally {
      await app.stop();
    }
    return;
  }
  const runs = { 1: [], 16: [], 64: [] };
  let live = [];
  const bridge16 = [];
  const memory = [];
  try {
    await connectTo(app, { port: Number(o.port), user: o.user, password: pass });
    const web = webProcess(app);
    for (let round = 0; round < warmup + pairs; round++) {
      const t0 = performance.now();
      await bridge.call('send_ssh_command', { command: bigCommand(16 * MiB) });
      const through = performance.now() - t0;
      const r = {};
      for (const size of [1, 16]) r[size] = await showInWindow(app, size * MiB);
      // The peak of the web process is taken afresh for the largest output.
      writeFileSync(`/proc/${web}/clear_refs`, '5');
      r[64] = await showInWindow(app, 64 * MiB);
      const status = readFileSync(`/proc/${web}/status`, 'utf8');
      const rollup = readFileSync(`/proc/${web}/smaps_rollup`, 'utf8');
      log(`round ${round}: bridge 16 MiB ${through.toFixed(0)} ms; window ${[1, 16, 64].map((s) => `${s} MiB ${r[s].shown.toFixed(0)} ms (stall ${r[s].stall.toFixed(0)} ms)`).join(', ')}`);
      if (round < warmup) continue;
      bridge16.push(through);
      for (const size of [1, 16, 64]) runs[size].push(r[size]);
      memory.push({ peak: kib(status, 'VmHWM'), pss: kib(rollup, 'Pss') });
    }
    if (!o['results-only']) live = await liveLatency(app, 10 * (warmup + pairs));
  } finally {
    await app.stop();
  }
  const shown = (size) => runs[size].map((r) => r.shown);
  const stalls = (size) => runs[size].map((r) => r.stall);
  const ratio16 = shown(16).map((t, i) => t / bridge16[i]);
  row('11', '16 MiB result: Send command click until on screen and the console usable, in the real window / the same output through `orvo-bridge`',
    `${spread(ratio16)}×; window ${median(shown(16)).toFixed(0)} ms, bridge ${median(bridge16).toFixed(0)} ms`, '≤ 2×', median(ratio16) <= 2);
  row('11d', '(diagnostic) click until on screen, 1 and 64 MiB',
    `1 MiB: ${spread(shown(1), 0, ' ms')}; 64 MiB: ${spread(shown(64), 0, ' ms')}`, '—');
  row('12', 'longest stall of the page\'s script thread (largest gap of a 10 ms timer), click until 1 s after the result is shown',
    `1 MiB: ${spread(stalls(1), 0, ' ms')}; 16 MiB: ${spread(stalls(16), 0, ' ms')}; 64 MiB: ${spread(stalls(64), 0, ' ms')}`,
    '≤ 30 ms at 1 MiB, ≤ 100 ms at 16 MiB', median(stalls(1)) <= 30 && median(stalls(16)) <= 100);
  const peak = memory.map((m) => m.peak / (64 * MiB));
  const pss = memory.map((m) => m.pss / (64 * MiB));
  row('13d', '(diagnostic) 64 MiB after 1 and 16 MiB in the same window: peak resident memory of the web process (empty console included) / the output\'s size',
    `${spread(peak)}×; peak ${(median(memory.map((m) => m.peak)) / MiB).toFixed(0)} MiB; PSS 1 s after ${spread(pss)}×`, '—');
  if (!o['results-only']) liveRow(live);
}

// Benchmark 13: the memory a result adds to the web process, each size in a window of its
// own: its peak resident memory while the result comes in (VmHWM, reset at the empty
// console) minus its resident memory at the empty console. A window whose web process dies,
// or that does not show the whole result, counts as a crash.
async function resultMemory(sizes, rounds) {
  log(`bench: result memory (13), ${rounds} windows per size`);
  const bySize = new Map(sizes.map((size) => [size, { added: [], empty: [], failed: [] }]));
  for (let round = 0; round < rounds; round++) {
    for (const size of sizes) {
      const seen = bySize.get(size);
      const app = await launch({ keyring: false });
      let web;
      try {
        await connectTo(app, { port: Number(o.port), user: o.user, password: pass });
        web = webProcess(app);
        await pick(app, '#003:002');
        await sleep(1000);
        const empty = kib(readFileSync(`/proc/${web}/status`, 'utf8'), 'VmRSS');
        writeFileSync(`/proc/${web}/clear_refs`, '5');
        const r = await showInWindow(app, size * MiB, 600000);
        // The whole output is in the view (CodeMirror's view hangs on its content element).
        const length = await app.execute('return document.querySelector(arguments[0]).cmTile.root.view.state.doc.length;', CONSOLE.result);
        if (length !== size * MiB) throw new Error(`the view holds ${length} of ${size * MiB} characters`);
        const peak = kib(readFileSync(`/proc/${web}/status`, 'utf8'), 'VmHWM');
        seen.added.push(peak - empty);
        seen.empty.push(empty);
        log(`round ${round}: ${size} MiB on screen in ${r.shown.toFixed(0)} ms; web process empty ${(empty / MiB).toFixed(0)} MiB, peak ${(peak / MiB).toFixed(0)} MiB, added ${((peak - empty) / MiB).toFixed(0)} MiB`);
      } catch (error) {
        const gone = web !== undefined && !alive(web);
        seen.failed.push(gone ? 'web process gone' : error.message);
        log(`round ${round}: ${size} MiB failed: ${gone ? 'the web process is gone' : error.message}`);
      } finally {
        await app.stop();
      }
    }
  }
  const parts = [];
  let ok = true;
  for (const [size, seen] of bySize) {
    const ratios = seen.added.map((a) => a / (size * MiB));
    const shown = `shown in ${seen.added.length} of ${rounds}`;
    if (ratios.length === 0) {
      parts.push(`${size} MiB: ${shown} (${seen.failed[0]})`);
      ok = false;
      continue;
    }
    parts.push(`${size} MiB: ${spread(ratios)}×, added ${(median(seen.added) / MiB).toFixed(0)} MiB over the empty console's ${(median(seen.empty) / MiB).toFixed(0)} MiB, ${shown}`);
    ok &&= median(ratios) <= 3 && seen.failed.length === 0;
  }
  row('13', 'memory a result adds to the web process (peak while it comes in minus the empty console) / the output\'s size; each size in a window of its own',
    parts.join('; '), `≤ 3× at 64 and 256 MiB, 256 MiB shown`, ok);
}

// Benchmark 15: "Save result…" of the largest result the view holds, each round in a window
// of its own: from the click until the file is complete on disk (it appears whole, by a
// rename) and until the page's notification; the peak memory the save adds to the web process
// and to the window's own process; the saved file checked against the text shown. The
// reference is the floor of any program: the same bytes written by this process (write,
// fsync, rename).
const SAVE_PROBE = `
  const [button, expected] = arguments;
  const p = (window.__orvoSave = { click: null, first: null, last: null, calls: 0, toast: null, error: null });
  // The page's calls after the click: the first asks for the file, the last hands over the
  // end of the text (or all of it).
  window.addEventListener('orvo-call', () => {
    if (p.click === null) return;
    p.first ??= Date.now();
    p.last = Date.now();
    p.calls++;
  }, { capture: true });
  new MutationObserver(() => {
    for (const t of document.querySelectorAll('.toast-area .toast')) {
      const text = t.querySelector('.message')?.textContent;
      if (text === expected && p.toast === null) p.toast = Date.now();
      else if (t.classList.contains('bg-error-400') && p.error === null) p.error = text;
    }
  }).observe(document.body, { childList: true, subtree: true, characterData: true });
  document.querySelector(button).addEventListener('click', () => { p.click = Date.now(); }, { capture: true, once: true });
  return null;`;

const SAVE_BUTTON = '.console button[accesskey="r"]';

// The SHA-256 of the text the view shows, taken in the page (null where the page has no
// Web Crypto).
const SHOWN_DIGEST = `
  const doc = document.querySelector(arguments[0]).cmTile.root.view.state.doc;
  if (!globalThis.crypto?.subtle) return null;
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(doc.toString()));
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');`;

const procKib = (pid, key) => kib(readFileSync(`/proc/${pid}/status`, 'utf8'), key);
// Processor time a process has used (user and system), in ms: unlike the wall clock, it
// hardly follows the load of a shared machine.
const cpuMs = (pid) => {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
};

function referenceWrite(folder, bytes) {
  const target = join(folder, 'reference.txt');
  const temporary = join(folder, '.reference.tmp');
  const t0 = performance.now();
  const fd = openSync(temporary, 'w', 0o644);
  for (let at = 0; at < bytes.length;) at += writeSync(fd, bytes, at);
  fsyncSync(fd);
  closeSync(fd);
  renameSync(temporary, target);
  const dir = openSync(folder, 'r');
  fsyncSync(dir);
  closeSync(dir);
  const ms = performance.now() - t0;
  rmSync(target);
  return ms;
}

async function saveResult(sizeMiB, rounds) {
  const size = sizeMiB * MiB;
  log(`bench: save result (15), ${sizeMiB} MiB, ${rounds} windows`);
  const expected = Buffer.alloc(size);
  const line = Buffer.from('0123456789abcdef\n');
  for (let at = 0; at < size; at += line.length) line.copy(expected, at);
  const expectedDigest = createHash('sha256').update(expected).digest('hex');
  const seen = [];
  const failed = [];
  for (let round = 0; round < rounds; round++) {
    const app = await launch({ keyring: false });
    const folder = mkdtempSync(join(tmpdir(), 'orvo-save-bench-'));
    const path = join(folder, 'result.txt');
    let web;
    let ui;
    try {
      await connectTo(app, { port: Number(o.port), user: o.user, password: pass });
      web = webProcess(app);
      ui = app.programPid();
      const r = await showInWindow(app, size, 600000);
      log(`round ${round}: ${sizeMiB} MiB shown in ${r.shown.toFixed(0)} ms`);
      const length = await app.execute('return document.querySelector(arguments[0]).cmTile.root.view.state.doc.length;', CONSOLE.result);
      if (length !== size) throw new Error(`the view holds ${length} of ${size} characters`);
      await sleep(1000);
      await app.service('Dialog', { cmd: 'preset', answers: [path] });
      await app.execute(SAVE_PROBE, SAVE_BUTTON, `Saved to ${path}`);
      const before = { web: procKib(web, 'VmRSS'), ui: procKib(ui, 'VmRSS'), webCpu: cpuMs(web), uiCpu: cpuMs(ui) };
      writeFileSync(`/proc/${web}/clear_refs`, '5');
      writeFileSync(`/proc/${ui}/clear_refs`, '5');
      // The file appears whole (renamed into place); watched from here while the click goes on.
      let fileAt = null;
      const watch = setInterval(() => {
        try {
          statSync(path);
          fileAt ??= Date.now();
        } catch {
          // not there yet
        }
      }, 5);
      let p;
      try {
        await app.click(await app.find(SAVE_BUTTON));
        p = await until(async () => {
          const probe = await app.execute('return window.__orvoSave;');
          if (probe.error) throw new Error(`the page answered: ${probe.error}`);
          if (!alive(web)) throw new Error('the web process is gone');
          if (!alive(ui)) throw new Error('the window process is gone');
          return probe.toast !== null && fileAt !== null ? probe : null;
        }, 'the saved file and its notification', 300000);
      } finally {
        clearInterval(watch);
      }
      const after = { web: procKib(web, 'VmHWM'), ui: procKib(ui, 'VmHWM'), webCpu: cpuMs(web), uiCpu: cpuMs(ui) };
      const saved = readFileSync(path);
      const savedDigest = createHash('sha256').update(saved).digest('hex');
      if (saved.length !== size) throw new Error(`the file holds ${saved.length} of ${size} bytes`);
      const shownDigest = await app.execute(SHOWN_DIGEST, CONSOLE.result);
      if (savedDigest !== (shownDigest ?? expectedDigest) || savedDigest !== expectedDigest)
        throw new Error(`the file's SHA-256 ${savedDigest} is not the shown text's ${shownDigest ?? expectedDigest}`);
      const reference = referenceWrite(folder, expected);
      const s = {
        file: fileAt - p.click, toast: p.toast - p.click, reference,
        asked: p.first - p.click, handed: p.last - p.first, written: fileAt - p.last, notified: p.toast - fileAt, calls: p.calls,
        web: after.web - before.web, ui: after.ui - before.ui, webBefore: before.web, uiBefore: before.ui,
        hashed: shownDigest !== null, webCpu: after.webCpu - before.webCpu, uiCpu: after.uiCpu - before.uiCpu,
      };
      seen.push(s);
      log(`round ${round}: shown in ${r.shown.toFixed(0)} ms; saved: file ${s.file} ms, notification ${s.toast} ms ` +
        `(first call ${s.asked}, last call ${s.handed} later, ${s.calls} calls; file ${s.written} after the last call; notification ${s.notified} after the file); ` +
        `reference ${reference.toFixed(0)} ms; processor time web ${s.webCpu.toFixed(0)} ms, window ${s.uiCpu.toFixed(0)} ms; added web ${(s.web / MiB).toFixed(0)} MiB over ${(s.webBefore / MiB).toFixed(0)}, ` +
        `window ${(s.ui / MiB).toFixed(0)} MiB over ${(s.uiBefore / MiB).toFixed(0)}; SHA-256 ${savedDigest.slice(0, 16)}… ` +
        `${s.hashed ? 'equals the shown text\'s' : 'equals the expected output\'s (no Web Crypto in the page)'}`);
    } catch (error) {
      const gone = web !== undefined && !alive(web) ? 'the web process is gone' : ui !== undefined && !alive(ui) ? 'the window process is gone' : null;
      failed.push(gone ?? error.message);
      log(`round ${round}: ${sizeMiB} MiB save failed: ${gone ?? error.message}`);
    } finally {
      await app.stop();
      rmSync(folder, { recursive: true, force: true });
    }
  }
  const done = `saved in ${seen.length} of ${rounds}`;
  if (seen.length === 0) {
    row('15', `Save result of a ${sizeMiB} MiB result in the real window`, `${done} (${failed[0]})`, 'saved, within seconds', false);
    return;
  }
  const figures = (key) => seen.map((s) => s[key]);
  const ratios = seen.map((s) => s.toast / s.reference);
  row('15', `Save result of a ${sizeMiB} MiB result in the real window (dialog answer preset): click until the notification / the same bytes written by a plain process (write, fsync, rename)`,
    `${spread(ratios)}×; notification ${spread(figures('toast'), 0, ' ms')}, file complete ${median(figures('file')).toFixed(0)} ms, reference ${median(figures('reference')).toFixed(0)} ms; ${done}, file size and SHA-256 equal to the text shown`,
    '≤ 5 s (absolute), every round saved', median(figures('toast')) <= 5000 && failed.length === 0);
  row('15m', `memory the save adds: peak resident memory during the save minus resident memory before the click, / the output's size`,
    `web process ${spread(figures('web').map((b) => b / size))}× (${(median(figures('web')) / MiB).toFixed(0)} MiB over ${(median(figures('webBefore')) / MiB).toFixed(0)} MiB); window process ${spread(figures('ui').map((b) => b / size))}× (${(median(figures('ui')) / MiB).toFixed(0)} MiB over ${(median(figures('uiBefore')) / MiB).toFixed(0)} MiB)`, '—');
  row('15d', '(diagnostic) where the save\'s time goes, medians: click until the page\'s first call; until its last call (the text handed over); until the file is complete; until the notification; processor time the web and the window process used meanwhile',
    ['asked', 'handed', 'written', 'notified'].map((k) => `${k} ${median(figures(k)).toFixed(0)} ms`).join('; ') + `; ${median(figures('calls'))} calls; ` +
    `processor time web ${median(figures('webCpu')).toFixed(0)} ms, window ${median(figures('uiCpu')).toFixed(0)} ms`, '—');
}

// Row 16: the History view of a device with 2,000 entries of 20 short lines each, from the
// History click until the frame after all of them are listed; the view is closed between rounds.
async function historyListing(rounds) {
  log(`bench: History list of 2,000 entries (16), ${rounds} rounds`);
  const app = await launch({ keyring: false });
  try {
    const device = { port: Number(o.port), user: o.user, password: pass };
    await connectTo(app, device);
    await disconnect(app);
    const key = JSON.stringify(['127.0.0.1', device.port, device.user]);
    const file = join(app.dirs.appData, 'data', 'history', `${createHash('sha256').update(key).digest('hex')}.jsonl`);
    const entry = { v: 1, device: { address: '127.0.0.1', port: device.port, user: device.user },
      time: '2026-12-15T14:03:12.345+01:00', outcome: { kind: 'success' }, durationMs: 12, outputBytes: 60 };
    const many = [];
    for (let i = 0; i < 2000; i++) many.push(JSON.stringify({ ...entry, command: `echo ${i}`, output: `${i}\n`.repeat(20) }));
    mkdirSync(join(app.dirs.appData, 'data', 'history'), { recursive: true });
    writeFileSync(file, many.join('\n') + '\n', { mode: 0o600 });
    await connectTo(app, device);
    const times = [];
    for (let round = 0; round < warmup + rounds; round++) {
      const ms = await app.execute(`
        const [button, list] = arguments;
        const open = () => { const l = document.querySelector(list); return l && !l.hidden; };
        if (open()) document.querySelector(button).click();
        const start = performance.now();
        document.querySelector(button).click();
        return new Promise((resolve) => {
          const look = () => {
            const l = document.querySelector(list);
            if (l && !l.hidden && l.options.length === 2000) requestAnimationFrame(() => resolve(performance.now() - start));
            else setTimeout(look, 1);
          };
          look();
        });`, '.console button[accesskey="h"]', '#history-list');
      if (round >= warmup) times.push(ms);
      await app.execute(`document.querySelector(arguments[0]).click(); return null;`, '.console button[accesskey="h"]');
      await sleep(200);
    }
    row('16', 'History view of 2,000 entries: click until the frame with all of them listed', spread(times, 0, ' ms'), '—');
  } finally {
    await app.stop();
  }
}

// Benchmark 22: the first opening of each view that comes in a chunk of its own, in a window
// of its own each time (a chunk is fetched once per window): from the click on its button
// until the frame after the view is shown. A view is one entry: how the window gets there
// (`start`, given the fresh window; by default a password connect, which opens the console),
// what must be done then (`before`), its button and the element it shows. A view the page opens
// on a backend's answer (`fromAnswer`: the passphrase asked after a connect) is timed from the
// last answer that reached the page before it showed, not from the click.
const connectByPassword = (app) => connectTo(app, { port: Number(o.port), user: o.user, password: pass });
// A copy of the device's client key with a passphrase, made once.
let lockedKey;
function encryptedKey() {
  if (lockedKey) return lockedKey;
  const folder = mkdtempSync(join(tmpdir(), 'orvo-views-key-'));
  lockedKey = join(folder, 'locked_ed25519');
  writeFileSync(lockedKey, readFileSync(join(o.state, 'client_ed25519')), { mode: 0o600 });
  const made = spawnSync('ssh-keygen', ['-q', '-p', '-P', '', '-N', 'views-bench-passphrase', '-f', lockedKey], { encoding: 'utf8' });
  if (made.status !== 0) throw new Error(`ssh-keygen -p: ${made.stderr}`);
  return lockedKey;
}
// The connection form with key login and the encrypted key, no passphrase typed.
async function keyLoginForm(app) {
  await until(() => app.execute('return !!document.querySelector(arguments[0]);', FORM.connect), 'the connection form');
  await fillForm(app, { host: '127.0.0.1', port: o.port, user: o.user, pass: '' });
  await app.execute(`
    const method = document.querySelector('.connection-form select');
    method.value = 'key';
    method.dispatchEvent(new Event('change', { bubbles: true }));
    return null;`);
  const keyFile = await until(() => app.find('.connection-form .key-file input').catch(() => null), 'the key file field');
  await app.type(keyFile, encryptedKey());
}

const CHUNKED_VIEWS = [
  { name: 'History', button: '.console button[accesskey="h"]', shown: '#history-list' },
  { name: 'report', button: '.console button[accesskey="p"]', shown: '.console .report-choice' },
  { name: 'Files', button: '.console button[accesskey="f"]', shown: '#files-path' },
  // Offered on a password session: sets up key login on the device.
  { name: 'key set-up', button: '.console button[accesskey="k"]', shown: 'dialog.set-up-key[open]' },
  // The export is offered in the connection form, for the devices of the book.
  { name: 'Ansible export', before: (app) => disconnect(app), button: 'button.export', shown: 'dialog.export-dialog[open]' },
  // The login prompt: an encrypted key connected without its passphrase asks for it.
  { name: 'login prompt', start: keyLoginForm, button: FORM.connect, shown: 'dialog.login-prompt[open]', fromAnswer: true },
];

async function firstOpenings(rounds) {
  log(`bench: first opening of the chunked views (22), ${rounds} windows each`);
  const times = new Map(CHUNKED_VIEWS.map((v) => [v.name, []]));
  for (let round = 0; round < warmup + rounds; round++) {
    for (const view of CHUNKED_VIEWS) {
      const app = await launch({ keyring: false });
      try {
        await (view.start ?? connectByPassword)(app);
        await view.before?.(app);
        await until(() => app.execute('const b = document.querySelector(arguments[0]); return b !== null && !b.disabled;', view.button),
          `the ${view.name} button`);
        // The console fetches its views' chunks once it stands idle, as a person would find it.
        await sleep(1000);
        const { ms, clicked, answers } = await app.execute(`
          const [button, shown, fromAnswer] = arguments;
          const click = performance.now();
          let start = click;
          let answers = 0;
          document.addEventListener('orvo-answer', () => {
            answers++;
            if (fromAnswer) start = performance.now();
          });
          document.querySelector(button).click();
          return new Promise((resolve) => {
            const look = () => (document.querySelector(shown)
              ? requestAnimationFrame(() => resolve({ ms: performance.now() - start, clicked: performance.now() - click, answers }))
              : setTimeout(look, 1));
            look();
          });`, view.button, view.shown, view.fromAnswer === true);
        log(`round ${round}: ${view.name} shown ${ms.toFixed(0)} ms after its first opening` +
          (view.fromAnswer ? ` (${clicked.toFixed(0)} ms after the click, ${answers} answers meanwhile)` : ''));
        if (round >= warmup) times.get(view.name).push(ms);
      } finally {
        await app.stop();
      }
    }
  }
  if (lockedKey) rmSync(resolve(lockedKey, '..'), { recursive: true, force: true });
  const medians = [...times.values()].map(median);
  row('22', 'first opening of each view in a chunk of its own, in a fresh window: click (or, for the login prompt, the connect\'s answer) until the frame after the view is shown',
    CHUNKED_VIEWS.map((v) => `${v.name} ${spread(times.get(v.name), 0, ' ms')}`).join('; '), '≤ 100 ms each', medians.every((m) => m <= 100));
}

function liveRow(live) {
  const sorted = [...live].sort((a, b) => a - b);
  const p95 = sorted[Math.min(sorted.length - 1, Math.ceil(sorted.length * 0.95) - 1)];
  row('14', 'live output: a line printed on the device (every 100 ms) until on screen in the window',
    `median ${median(live).toFixed(1)} ms, p95 ${p95.toFixed(1)} ms (min ${sorted[0].toFixed(1)}, max ${sorted.at(-1).toFixed(1)}, n=${live.length})`,
    'p95 ≤ 100 ms', p95 <= 100);
}

const home = mkdtempSync(join(tmpdir(), 'orvo-console-bench-'));
const bridge = startBridge(home);
try {
  const opened = await bridge.call('connect', { host: '127.0.0.1', port: o.port, user: o.user, pass });
  if (!opened.includes('SSH Session Created')) throw new Error(`connect answered ${opened}`);
  if (o['history-only']) {
    await historyListing(pairs);
  } else if (o['views-only']) {
    await firstOpenings(Number(o['views-rounds']));
  } else if (o['memory-only']) {
    await resultMemory([64, 256], Number(o['memory-rounds']));
  } else if (o['results-only']) {
    await windowResults(bridge);
  } else if (o['save-only']) {
    await saveResult(256, Number(o['save-rounds']));
  } else {
    if (!o['live-only']) {
      log('bench: back-to-back commands (10)');
      await rhythm(bridge);
    }
    await windowResults(bridge);
    if (!o['live-only']) {
      await resultMemory([64, 256], Number(o['memory-rounds']));
      await saveResult(256, Number(o['save-rounds']));
      await historyListing(pairs);
      await firstOpenings(Number(o['views-rounds']));
    }
  }
} finally {
  bridge.stop();
  rmSync(home, { recursive: true, force: true });
}
