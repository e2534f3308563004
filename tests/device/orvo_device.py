#!/usr/bin/python3
"""Simulated Orvo device: an SSH server on 127.0.0.1 for tests and demos.

Password authentication for one user; each exec request runs with /bin/sh -c in the
sandbox folder, with its real exit status and its standard output and standard error kept
apart. Prints "PORT <n>" once it listens; stops on SIGTERM or SIGINT.

  /usr/bin/python3 orvo_device.py --port 0 --user orvo --password kelp --sandbox DIR \
      [--host-key FILE] [--key-type ssh-ed25519|ecdsa-sha2-nistp256] [--fault-file FILE] \
      [--auth-log FILE] [--upstream PORT] [--auth password|keyboard-interactive]

With --auth-log (or ORVO_DEVICE_AUTH_LOG) the device appends the user name of every
authentication attempt to FILE (never the password), so a test can tell that a client
stopped before authenticating.

Fault modes, for reliability tests. With --fault-file (or ORVO_DEVICE_FAULT_FILE) the device
reads that file afresh for every new TCP connection and every command; a missing or empty
file means no fault. Each line names one mode:

  silent          new connections are accepted and never answered
  http            new connections get an HTTP response instead of an SSH banner, then close
  drop            a command's connection is closed (FIN) once some of its output has left
  reset           the same with a TCP reset
  freeze          once some output has left, nothing more flows either way; TCP stays open
  freeze-idle     the same at once, for connections already open too: the next bytes either
                  way (an idle session's keepalive, say) and all after are swallowed
  drop-in         (upstream mode) the connection is closed (FIN) once some bytes from the
                  client have passed since the mode was named: a file pushed mid-way
  exit-signal S   commands end with the exit signal named S (any text) instead of a status
  no-signals      "signal" requests are ignored (a command is otherwise sent the signal, to
                  its whole process group, as OpenSSH's sshd does)

The connection modes need a front on the public port that relays to the SSH server, so the
front is there only when a fault file is given. With --upstream PORT (or ORVO_DEVICE_UPSTREAM)
and a fault file the device is that front alone, before another SSH server on 127.0.0.1:PORT
(Debian's OpenSSH or Dropbear in the tests): drop, reset and freeze then act once that much
output has come from the server since the mode was named; exit-signal and no-signals need the
device's own commands and do nothing there.

With --auth keyboard-interactive (or ORVO_DEVICE_AUTH) the device refuses "password" and asks
for the password in one keyboard-interactive round instead, as a hardened sshd with PAM does.
"""

import argparse
import asyncio
import os
import signal
import socket
import struct
import sys
import warnings

# asyncssh imports legacy ciphers that the cryptography package warns about.
warnings.filterwarnings("ignore", message=".*has been deprecated")

import asyncssh  # noqa: E402

CHUNK = 256 * 1024
# Output that must have left before a drop, reset or freeze, so the client is mid-output.
FAULT_AFTER = 1024 * 1024
# Bytes from the client before a drop-in. More than the 2 MiB an SSH server takes into a
# channel's window unread: past it, the command on the device has opened its file and read.
FAULT_IN_AFTER = 4 * 1024 * 1024
HTTP_ANSWER = (b"HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n"
               b"Connection: close\r\n\r\nBad Request")


class Faults:
    """The fault modes named in the fault file, read afresh on every use."""

    def __init__(self, path):
        self.path = path

    def current(self):
        if not self.path:
            return {}
        try:
            with open(self.path, encoding="utf-8") as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return {}
        modes = {}
        for line in lines:
            word, _, rest = line.strip().partition(" ")
            if word:
                modes[word] = rest.strip()
        return modes


class Relay:
    """One client connection relayed to the SSH server, with the faults it can suffer."""

    def __init__(self, client_reader, client_writer, faults=None):
        self.faults = faults
        self.client_reader = client_reader
        self.client_writer = client_writer
        self.server_writer = None
        self.frozen = False
        self.faulty_bytes = 0  # output relayed since a drop, reset or freeze was named (upstream mode)
        self.inbound_bytes = 0  # bytes from the client since drop-in was named (upstream mode)

    def drop(self, reset):
        sock = self.client_writer.get_extra_info("socket")
        if reset and sock is not None:
            # Linger 0: close() sends RST instead of FIN.
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.client_writer.transport.abort()
        if self.server_writer:
            self.server_writer.transport.abort()

    def freeze(self):
        self.frozen = True

    def watch(self, faults, size):
        """Before another server (upstream mode): acts out a named output fault once
        FAULT_AFTER bytes of the server's output have passed since it was named."""
        modes = faults.current()
        if not {"drop", "reset", "freeze"} & modes.keys():
            self.faulty_bytes = 0
            return
        self.faulty_bytes += size
        if self.faulty_bytes < FAULT_AFTER:
            return
        if "freeze" in modes:
            self.freeze()
        else:
            self.drop(reset="reset" in modes)

    def watch_in(self, faults, size):
        """Before another server: drop-in closes the connection once FAULT_IN_AFTER bytes from
        the client have passed since it was named."""
        if "drop-in" not in faults.current():
            self.inbound_bytes = 0
            return
        self.inbound_bytes += size
        if self.inbound_bytes >= FAULT_IN_AFTER:
            self.drop(reset=False)

    async def pipe(self, reader, writer, after_chunk=None):
        try:
            while True:
                data = await reader.read(CHUNK)
                if not data:
                    break
                if not self.frozen and self.faults and "freeze-idle" in self.faults.current():
                    self.freeze()
                if self.frozen:
                    continue  # swallowed: the network has gone quiet
                writer.write(data)
                await writer.drain()
                if after_chunk:
                    after_chunk(len(data))
        except (ConnectionError, OSError):
            pass
        finally:
            if not self.frozen:
                writer.transport.abort()


class Front:
    """Listens on the public port and relays to the SSH server unless a fault says otherwise."""

    def __init__(self, faults, upstream=False):
        self.faults = faults
        self.upstream = upstream  # relaying to another server, which cannot act out output faults
        self.ssh_port = None  # the SSH server's own port, known once it listens
        self.relays = {}  # local port of the relay's server-side socket -> Relay
        self.held = set()

    async def handle(self, reader, writer):
        modes = self.faults.current()
        if "silent" in modes:
            self.held.add(writer)
            # Read and discard until the client gives up.
            while await reader.read(CHUNK):
                pass
            self.held.discard(writer)
            writer.close()
            return
        if "http" in modes:
            writer.write(HTTP_ANSWER)
            await writer.drain()
            writer.close()
            return
        relay = Relay(reader, writer, self.faults)
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", self.ssh_port)
        except OSError:
            writer.transport.abort()
            return
        relay.server_writer = server_writer
        key = server_writer.get_extra_info("sockname")[1]
        self.relays[key] = relay
        try:
            watch = (lambda size: relay.watch(self.faults, size)) if self.upstream else None
            watch_in = (lambda size: relay.watch_in(self.faults, size)) if self.upstream else None
            await asyncio.gather(relay.pipe(reader, server_writer, watch_in), relay.pipe(server_reader, writer, watch))
        finally:
            self.relays.pop(key, None)

    def relay_of(self, process):
        peer = process.get_extra_info("peername")
        return self.relays.get(peer[1]) if peer else None


def default_host_key():
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(cache, "orvo-device", "ssh_host_key")


def load_host_key(path, key_type):
    """The key in `path`, generated there when missing, so a device keeps its identity."""
    if not os.path.exists(path):
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        key = asyncssh.generate_private_key(key_type)
        key.write_private_key(path)
        os.chmod(path, 0o600)
    return asyncssh.read_private_key(path)


class Device(asyncssh.SSHServer):
    def __init__(self, user, password, auth_log=None, auth="password"):
        self.user = user
        self.password = password
        self.auth_log = auth_log
        self.auth = auth

    def begin_auth(self, username):
        if self.auth_log:
            with open(self.auth_log, "a", encoding="utf-8") as log:
                log.write(username + "\n")
        return True

    def password_auth_supported(self):
        return self.auth == "password"

    def validate_password(self, username, password):
        return username == self.user and password == self.password

    def kbdint_auth_supported(self):
        return self.auth == "keyboard-interactive"

    def get_kbdint_challenge(self, username, lang, submethods):
        return "", "", "", [("Password: ", False)]

    def validate_kbdint_response(self, username, responses):
        return username == self.user and list(responses) == [self.password]


async def pump(reader, writer, after_output=None):
    """Copies a child's stream to the channel, waiting for the client's window. Calls
    `after_output` once FAULT_AFTER bytes have left."""
    sent = 0
    try:
        while True:
            data = await reader.read(CHUNK)
            if not data:
                return
            writer.write(data)
            await writer.drain()
            sent += len(data)
            if after_output and sent >= FAULT_AFTER:
                after_output()
                after_output = None
    except (asyncssh.Error, BrokenPipeError, ConnectionError):
        # The client closed the channel early; let the command run on unheard.
        while await reader.read(CHUNK):
            pass


def output_fault(process, modes, front):
    """The action that drop, reset or freeze take on this command's connection, if any."""
    relay = front.relay_of(process) if front else None
    if relay is None:
        return None
    if "freeze" in modes:
        return relay.freeze
    if "reset" in modes:
        return lambda: relay.drop(reset=True)
    if "drop" in modes:
        return lambda: relay.drop(reset=False)
    return None


async def relay_signals(process, child, modes):
    """Hands what the client writes to the command's standard input (closed at the client's
    end of file, as sshd does) and delivers its "signal" requests to the command's process
    group."""
    while True:
        try:
            data = await process.stdin.read(CHUNK)
            if not data:
                close_input(child)
                return
            if child.stdin and not child.stdin.is_closing():
                child.stdin.write(data)
                try:
                    await child.stdin.drain()
                except (BrokenPipeError, ConnectionError):
                    # The command stopped reading: what follows is dropped, as a pipe does.
                    child.stdin.close()
        except asyncssh.SignalReceived as received:
            number = getattr(signal, "SIG" + received.signal, None)
            if number is not None and "no-signals" not in modes:
                try:
                    os.killpg(child.pid, number)
                except ProcessLookupError:
                    pass
        except (asyncssh.Error, BrokenPipeError, ConnectionError):
            close_input(child)
            return


def close_input(child):
    if child.stdin and not child.stdin.is_closing():
        child.stdin.close()


def make_handler(sandbox, children, faults, front):
    async def run(process):
        command = process.command
        if command is None:
            process.stderr.write(b"this device runs exec requests only\n")
            process.exit(1)
            return
        modes = faults.current()
        child = await asyncio.create_subprocess_exec(
            "/bin/sh", "-c", command, cwd=sandbox,
            stdin=asyncio.subprocess.PIPE,
            stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.PIPE,
            start_new_session=True)
        children.add(child)
        signals = asyncio.ensure_future(relay_signals(process, child, modes))
        try:
            await asyncio.gather(pump(child.stdout, process.stdout, output_fault(process, modes, front)),
                                 pump(child.stderr, process.stderr))
            status = await child.wait()
        finally:
            children.discard(child)
            signals.cancel()
        try:
            if "exit-signal" in modes:
                process.exit_with_signal(modes["exit-signal"])
            elif status < 0:
                process.exit_with_signal(signal.Signals(-status).name[3:])
            else:
                process.exit(status)
        except (asyncssh.Error, OSError):
            pass
    return run


async def serve(args):
    sandbox = os.path.abspath(args.sandbox)
    os.makedirs(sandbox, exist_ok=True)
    children = set()
    faults = Faults(args.fault_file)
    front = Front(faults, upstream=bool(args.upstream)) if args.fault_file else None
    if args.upstream and not front:
        sys.exit("--upstream needs a fault file")
    server = None
    if args.upstream:
        front.ssh_port = args.upstream
    else:
        key = load_host_key(args.host_key or default_host_key(), args.key_type)
        server = await asyncssh.create_server(
            lambda: Device(args.user, args.password, args.auth_log, args.auth), "127.0.0.1", 0 if front else args.port,
            server_host_keys=[key], process_factory=make_handler(sandbox, children, faults, front),
            encoding=None, allow_scp=False, reuse_address=True)
        port = server.sockets[0].getsockname()[1]
    if front:
        front.ssh_port = front.ssh_port or port
        listener = await asyncio.start_server(front.handle, "127.0.0.1", args.port, reuse_address=True)
        port = listener.sockets[0].getsockname()[1]
    print(f"PORT {port}", flush=True)

    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for signum in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(signum, stop.set)
    await stop.wait()
    if front:
        listener.close()
    if server:
        server.close()
    for child in list(children):
        try:
            os.killpg(child.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    # Reaped while the loop runs, so their transports do not outlive it.
    for child in list(children):
        try:
            await asyncio.wait_for(child.wait(), 2)
        except asyncio.TimeoutError:
            pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--user", default="orvo")
    parser.add_argument("--password", default="kelp")
    parser.add_argument("--sandbox", required=True)
    parser.add_argument("--host-key", help="private host key file, generated when missing")
    parser.add_argument("--key-type", default="ecdsa-sha2-nistp256",
                        help="type of a generated host key (default ecdsa-sha2-nistp256)")
    parser.add_argument("--fault-file", default=os.environ.get("ORVO_DEVICE_FAULT_FILE") or None,
                        help="file naming the fault modes to act out (see above)")
    parser.add_argument("--auth-log", default=os.environ.get("ORVO_DEVICE_AUTH_LOG") or None, help="file to which the user name of every authentication attempt is appended")
    parser.add_argument("--upstream", type=int, default=int(os.environ.get("ORVO_DEVICE_UPSTREAM") or 0),
                        help="be only the fault front before the SSH server on this port of 127.0.0.1")
    parser.add_argument("--auth", choices=("password", "keyboard-interactive"),
                        default=os.environ.get("ORVO_DEVICE_AUTH") or "password",
                        help="the one login method offered (default password)")
    args = parser.parse_args()
    asyncio.run(serve(args))
    return 0


if __name__ == "__main__":
    sys.exit(main())
