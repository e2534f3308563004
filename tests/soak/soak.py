#!/usr/bin/python3
"""Soak: many commands over one session and many connect/disconnect cycles through the
headless tool, with the tool's resident memory and open descriptors sampled between phases.
Fails when either grows beyond its bound.

  /usr/bin/python3 tests/soak/soak.py --bridge build/src/orvo-bridge [--commands 2000] [--cycles 200]
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEVICE = os.path.join(HERE, "..", "device", "orvo_device.py")
RSS_BOUND_KIB = 24 * 1024  # growth allowed per phase
FD_BOUND = 2


def sample(pid):
    with open(f"/proc/{pid}/status") as f:
        rss = int(re.search(r"^VmRSS:\s+(\d+) kB", f.read(), re.M).group(1))
    return rss, len(os.listdir(f"/proc/{pid}/fd"))


class Bridge:
    def __init__(self, path, env):
        self.proc = subprocess.Popen([path, "--sequential"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env, text=True, bufsize=1)
        self.next_id = 0

    def call(self, cmd, args=None):
        self.next_id += 1
        self.proc.stdin.write(json.dumps({"id": self.next_id, "cmd": cmd, "args": args or {}}) + "\n")
        self.proc.stdin.flush()
        answer = json.loads(self.proc.stdout.readline())
        if answer.get("id") != self.next_id:
            raise SystemExit(f"answer out of step: {answer}")
        return answer

    def close(self):
        self.proc.stdin.close()
        return self.proc.wait(timeout=60)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bridge", required=True)
    parser.add_argument("--commands", type=int, default=2000)
    parser.add_argument("--cycles", type=int, default=200)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="orvo-soak-")
    device = subprocess.Popen(["/usr/bin/python3", DEVICE, "--port", "0", "--sandbox", os.path.join(work, "sandbox"),
                               "--host-key", os.path.join(work, "host_key")],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        port = device.stdout.readline().split()[1]
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "data"), HOME=work)
        bridge = Bridge(args.bridge, env)
        endpoint = {"host": "127.0.0.1", "port": port, "user": "orvo", "pass": "kelp"}
        failures = []

        def expect(answer, what):
            if what not in json.dumps(answer):
                failures.append(answer)

        def run_commands(count):
            for i in range(count):
                kind = i % 10
                if kind == 7:
                    expect(bridge.call("send_ssh_command", {"command": f"echo {i}; exit 2"}),
                           "Command error, exited with status 2")
                elif kind == 8:
                    answer = bridge.call("send_ssh_command", {"command": "head -c 200000 /dev/zero | tr '\\0' y"})
                    if len(answer.get("ok", {}).get("stdout", "")) != 200000:
                        failures.append(str(answer)[:200])
                else:
                    expect(bridge.call("send_ssh_command", {"command": f"echo ${{CONNECTION_USER}} {i}"}),
                           f"orvo {i}\\n")

        def run_cycles(count):
            for _ in range(count):
                expect(bridge.call("connect", endpoint), "SSH Session Created")
                expect(bridge.call("send_ssh_command", {"command": "echo up"}), "up\\n")
                expect(bridge.call("disconnect"), "SSH Session Disconnected")

        pid = bridge.proc.pid
        # Warm up: the first session, the allocator's arenas, libssh2's buffers.
        expect(bridge.call("connect", endpoint), "SSH Session Created")
        run_commands(50)
        run_cycles(5)
        expect(bridge.call("connect", endpoint), "SSH Session Created")
        samples = [("after warm-up", *sample(pid))]
        started = time.monotonic()
        run_commands(args.commands)
        samples.append((f"after {args.commands} commands", *sample(pid)))
        run_cycles(args.cycles)
        samples.append((f"after {args.cycles} connect/disconnect cycles", *sample(pid)))
        elapsed = time.monotonic() - started
        status = bridge.close()

        for name, rss, fds in samples:
            print(f"{name:40} RSS {rss / 1024:7.1f} MiB   open descriptors {fds}")
        print(f"{args.commands} commands and {args.cycles} cycles in {elapsed:.0f} s; "
              f"{len(failures)} unexpected answers; exit status {status}")
        ok = not failures and status == 0
        for (name, rss, fds), (_, rss0, fds0) in zip(samples[1:], samples):
            if rss - rss0 > RSS_BOUND_KIB or fds - fds0 > FD_BOUND:
                print(f"FAIL: growth {name}: {(rss - rss0) / 1024:.1f} MiB, {fds - fds0} descriptors")
                ok = False
        for failure in failures[:5]:
            print("unexpected:", failure)
        return 0 if ok else 1
    finally:
        device.terminate()
        device.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
