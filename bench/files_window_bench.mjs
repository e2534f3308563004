// Benchmark 21: progress in the real window. A 256 MiB pull and a 256 MiB push run from the Files
// view (the choosers answered by Dialog.preset) while a timer in the page notes the largest gap
// between two of its runs: the longest the page's script thread was kept from it. Measured from
// the first progress event until the transfer's end, and, as the machine's own floor, over the
// same time with the view open and nothing moving.
//   node bench/files_window_bench.mjs --build DIR --port P --user U [--pairs N] [--warmup N] [--mib 256]
// The password of U is in ORVO_BENCH_PASS; U's home is the device's folder (run as root: the file
// is made there directly). Prints the table row on stdout, progress on stderr. Everything it
// starts listens on 127.0.0.1 or a private X display and is stopped by PID.
import { randomFillSync } from 'node:crypto';
import { chownSync, closeSync, mkdtempSync, openSync, readFileSync, rmSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';

import { launch } from '../tests/e2e/lib/harness.mjs';
import { connectTo, dismissToasts, press, until } from '../tests/e2e/lib/page.mjs';

const { values: o } = parseArgs({
  options: {
    build: { type: 'string' }, port: { type: 'string' }, user: { type: 'string' },
    pairs: { type: 'string', default: '12' }, warmup: { type: 'string', default: '2' },
    mib: { type: 'string', default: '256' },
  },
});
const pairs = Number(o.pairs);
const warmup = Number(o.warmup);
const pass = process.env.ORVO_BENCH_PASS;
const MiB = 1024 * 1024;
const bytes = Number(o.mib) * MiB;
const log = (text) => process.stderr.write(`${text}\n`);
process.env.ORVO_APP ??= join(resolve(o.build), 'src/shell/orvo-support-app');

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const spread = (xs, digits = 0, unit = ' ms') =>
  `${median(xs).toFixed(digits)}${unit} (${Math.min(...xs).toFixed(digits)}–${Math.max(...xs).toFixed(digits)}, n=${xs.length})`;

const owner = (() => {
  const line = readFileSync('/etc/passwd', 'utf8').split('\n').find((l) => l.startsWith(`${o.user}:`));
  if (!line) throw new Error(`no user ${o.user}`);
  const [, , uid, gid, , home] = line.split(':');
  return { uid: Number(uid), gid: Number(gid), home };
})();

function writeRandom(path, size) {
  const fd = openSync(path, 'w', 0o644);
  const piece = Buffer.alloc(MiB);
  for (let done = 0; done < size; done += MiB) writeSync(fd, randomFillSync(piece), 0, Math.min(MiB, size - done));
  closeSync(fd);
}

const FILES = {
  button: '.console button[accesskey="f"]',
  path: '#files-path',
  list: '.console [role="listbox"]',
  pull: '.console button[accesskey="l"]',
  push: '.console button[accesskey="u"]',
  status: '.console .panel .status',
};

// A 4 ms timer: each run notes the gap since the one before. With `idleMs` it measures that long
// from now; otherwise from the first progress event until the transfer's status is gone (the
// gap that spans the end, the answer and its notification, is not progress and is left out).
const PROBE = `
  const [status, idleMs] = arguments;
  const p = (window.__orvoStall = { maxGap: 0, events: 0, first: null, last: null, done: false, seen: false });
  const stop = new AbortController();
  document.addEventListener('orvo-event', () => {
    const now = performance.now();
    p.first ??= now;
    p.last = now;
    p.events++;
  }, { signal: stop.signal });
  if (idleMs) p.first = performance.now();
  let last = performance.now();
  const timer = setInterval(() => {
    const now = performance.now();
    const shown = !!document.querySelector(status);
    p.seen ||= shown;
    // A transfer that ends (or fails) before its first event ends the probe too.
    const over = idleMs ? now - p.first >= idleMs : p.seen && !shown;
    if (over) {
      p.done = true;
      p.last ??= now;
      if (idleMs) p.last = now;
      clearInterval(timer);
      stop.abort();
      return;
    }
    if (p.first !== null) p.maxGap = Math.max(p.maxGap, now - last);
    last = now;
  }, 4);
  return null;`;

const probe = (app) => until(async () => {
  const p = await app.execute('return window.__orvoStall;');
  return p.done ? p : null;
}, 'the end of the transfer', 300000);

async function listFolder(app, path) {
  const box = await app.find(FILES.path);
  await app.clear(box);
  await app.type(box, `${path}\uE007`);
  await until(() => app.execute('return document.querySelector(arguments[0])?.dataset.folder === arguments[1]', FILES.list, path), `the listing of ${path}`, 60000);
}

async function pickEntry(app, name) {
  await until(() => app.execute(`
    const option = [...document.querySelectorAll(arguments[0] + ' [role="option"]')].find((o) => o.querySelector('.name').textContent === arguments[1]);
    option?.click();
    return !!option;`, FILES.list, name), `${name} in the list`);
}

const idle = (app) => until(() => app.execute('return !document.querySelector(arguments[0]).disabled', FILES.push), 'the Files view to be idle', 60000);

const shownTexts = (app) =>
  app.execute("return [...document.querySelectorAll('[role=\"alert\"], [role=\"status\"]')].map((e) => e.textContent).join(' | ')");

async function transfer(app, start) {
  await idle(app);
  await dismissToasts(app);
  await app.execute(PROBE, FILES.status, 0);
  await start();
  const p = await probe(app).catch(async (error) => {
    throw new Error(`${error.message}; the page shows: ${await shownTexts(app)}`);
  });
  if (p.events < 2) throw new Error(`no progress seen: ${JSON.stringify(p)}; the page shows: ${await shownTexts(app)}`);
  return { stall: p.maxGap, rate: (p.events - 1) / ((p.last - p.first) / 1000), seconds: (p.last - p.first) / 1000 };
}

async function idleFloor(app, ms) {
  await app.execute(PROBE, FILES.status, ms);
  return (await probe(app)).maxGap;
}

const local = mkdtempSync(join(tmpdir(), 'orvo-files-window-'));
const source = join(owner.home, 'bench-window-source');
const pushed = join(owner.home, 'bench-window-upload');
const upload = join(local, 'bench-window-upload');
writeRandom(source, bytes);
chownSync(source, owner.uid, owner.gid);
writeRandom(upload, bytes);
const app = await launch({ keyring: false });
const r = { pull: [], push: [], idle: [], rate: [] };
try {
  await connectTo(app, { port: Number(o.port), user: o.user, password: pass });
  await press(app, FILES.button);
  await until(() => app.execute('return !!document.querySelector(arguments[0])', FILES.path), 'the Files view');
  await listFolder(app, owner.home);
  for (let round = 0; round < warmup + pairs; round++) {
    rmSync(join(local, 'pulled'), { force: true });
    rmSync(pushed, { force: true });
    // The folder listed again without the file the round before pushed, so that this push asks nothing.
    await idle(app);
    await listFolder(app, owner.home);
    await until(() => app.execute(`const l = document.querySelector(arguments[0]);
      return l.getAttribute('aria-busy') === 'false' && ![...l.querySelectorAll('.name')].some((n) => n.textContent === arguments[1]);`,
    FILES.list, 'bench-window-upload'), 'the folder listed without the pushed file', 60000);
    await idle(app);
    await pickEntry(app, 'bench-window-source');
    await until(() => app.execute('return !document.querySelector(arguments[0]).disabled', FILES.pull), 'Pull… to be usable');
    await app.service('Dialog', { cmd: 'preset', answers: [join(local, 'pulled')] });
    const pull = await transfer(app, () => press(app, FILES.pull));
    await app.service('Dialog', { cmd: 'preset', answers: [upload] });
    const push = await transfer(app, () => press(app, FILES.push));
    await idle(app);
    const floor = await idleFloor(app, Math.round((pull.seconds + push.seconds) * 500));
    log(`round ${round + 1} of ${warmup + pairs}: pull ${pull.seconds.toFixed(1)} s, stall ${pull.stall.toFixed(1)} ms, ${pull.rate.toFixed(1)} events/s;` +
      ` push ${push.seconds.toFixed(1)} s, stall ${push.stall.toFixed(1)} ms, ${push.rate.toFixed(1)} events/s; idle page ${floor.toFixed(1)} ms`);
    if (round < warmup) continue;
    r.pull.push(pull.stall);
    r.push.push(push.stall);
    r.idle.push(floor);
    r.rate.push(pull.rate, push.rate);
  }
} finally {
  await app.stop();
  rmSync(local, { recursive: true, force: true });
  rmSync(source, { force: true });
  rmSync(pushed, { force: true });
}
const worst = Math.max(median(r.pull), median(r.push));
console.log(`| 21 | longest stall of the page's script thread (largest gap of a 4 ms timer) in the real window while a ${o.mib} MiB pull and a ${o.mib} MiB push run from the Files view (Automatic: SFTP), first progress event to the transfer's end; the same timer on the idle view for half as long (the machine's floor); progress events a second |` +
  ` pull ${spread(r.pull, 1)}; push ${spread(r.push, 1)}; idle view ${spread(r.idle, 1)}; ${spread(r.rate, 1, '/s')} | ≤ 16 ms | ${worst <= 16 ? 'met' : '**missed**'} |`);
