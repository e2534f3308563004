// Child processes started by the harness: spawn, wait for a line, stop by PID (with the
// descendants they started), never by name.

import { spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';

export function start(command, args, options = {}) {
  const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
  const proc = { child, pid: child.pid, stdout: '', stderr: '', exited: false, name: command };
  child.stdout?.setEncoding('utf8').on('data', (d) => (proc.stdout += d));
  child.stderr?.setEncoding('utf8').on('data', (d) => (proc.stderr += d));
  proc.exit = new Promise((resolve) => child.on('exit', (code, signal) => {
    proc.exited = true;
    resolve({ code, signal });
  }));
  child.on('error', (error) => {
    proc.stderr += `\n${command}: ${error.message}`;
  });
  return proc;
}

// Resolves with the first match of `pattern` in the text `read()` returns.
export async function waitFor(read, pattern, what, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const match = pattern.exec(read());
    if (match) return match;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// PIDs of every living descendant of `pid`.
export function descendants(pid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // Gone meanwhile.
    }
  }
  const found = [];
  const walk = (p) => {
    for (const c of children.get(p) ?? []) {
      found.push(c);
      walk(c);
    }
  };
  walk(pid);
  return found;
}

export function alive(pid) {
  try {
    process.kill(pid, 0);
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return !/^\d+ \(.*\) Z/.test(stat);
  } catch {
    return false;
  }
}

// SIGTERM to the process and its descendants, SIGKILL to whatever is left after a while.
export async function stop(proc, graceMs = 3000) {
  if (!proc || proc.exited) return;
  const pids = [...descendants(proc.pid), proc.pid];
  for (const pid of pids) {
    try { process.kill(pid, 'SIGTERM'); } catch { /* already gone */ }
  }
  const deadline = Date.now() + graceMs;
  while (pids.some(alive) && Date.now() < deadline) await sleep(50);
  for (const pid of pids.filter(alive)) {
    try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
  }
  await Promise.race([proc.exit, sleep(1000)]);
}
