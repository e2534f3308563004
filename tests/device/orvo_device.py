#!/usr/bin/python3
"""Simulated Orvo device: an SSH server on 127.0.0.1 for tests and demos.

Password authentication for one user; each exec request runs with /bin/sh -c in the
sandbox folder, with its real exit status and its standard output and standard error kept
apart. Prints "PORT <n>" once it listens; stops on SIGTERM or SIGINT.

  /usr/bin/python3 orvo_device.py --port 0 --user orvo --password kelp --sandbox DIR \
      [--host-key FILE] [--key-type ssh-ed25519|ecdsa-sha2-nistp256]
"""

import argparse
import asyncio
import os
import signal
import sys
import warnings

# asyncssh imports legacy ciphers that the cryptography package warns about.
warnings.filterwarnings("ignore", message=".*has been deprecated")

import asyncssh  # noqa: E402

CHUNK = 256 * 1024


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
    def __init__(self, user, password):
        self.user = user
        self.password = password

    def begin_auth(self, username):
        return True

    def password_auth_supported(self):
        return True

    def validate_password(self, username, password):
        return username == self.user and password == self.password


async def pump(reader, writer):
    """Copies a child's stream to the channel, waiting for the client's window."""
    try:
        while True:
            data = await reader.read(CHUNK)
            if not data:
                return
            writer.write(data)
            await writer.drain()
    except (asyncssh.Error, BrokenPipeError, ConnectionError):
        # The client closed the channel early; let the command run on unheard.
        while await reader.read(CHUNK):
            pass


def make_handler(sandbox, children):
    async def run(process):
        command = process.command
        if command is None:
            process.stderr.write(b"this device runs exec requests only\n")
            process.exit(1)
            return
        child = await asyncio.create_subprocess_exec(
            "/bin/sh", "-c", command, cwd=sandbox,
            stdin=asyncio.subprocess.DEVNULL,
            stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.PIPE,
            start_new_session=True)
        children.add(child)
        try:
            await asyncio.gather(pump(child.stdout, process.stdout),
                                 pump(child.stderr, process.stderr))
            status = await child.wait()
        finally:
            children.discard(child)
        try:
            if status < 0:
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
    key = load_host_key(args.host_key or default_host_key(), args.key_type)
    server = await asyncssh.create_server(
        lambda: Device(args.user, args.password), "127.0.0.1", args.port,
        server_host_keys=[key], process_factory=make_handler(sandbox, children),
        encoding=None, allow_scp=False, reuse_address=True)
    port = server.sockets[0].getsockname()[1]
    print(f"PORT {port}", flush=True)

    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for signum in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(signum, stop.set)
    await stop.wait()
    server.close()
    for child in list(children):
        try:
            os.killpg(child.pid, signal.SIGKILL)
        except ProcessLookupError:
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
    args = parser.parse_args()
    asyncio.run(serve(args))
    return 0


if __name__ == "__main__":
    sys.exit(main())
