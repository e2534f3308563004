// `npm run dev`: the page in an ordinary browser against an in-memory window shell (the fake
// backend the unit tests use too), for work on the views. The dev server loads this before the
// entry script; the build never includes it.
//
// The fake device answers every command with a line naming it, streamed as live output, and a
// few commands show the console's harder cases:
//   big N   N MiB of short lines (default 16), in 256 KiB pieces as the shell hands them on
//   slow    a line every 100 ms for ten seconds; Abort stops it
//   fail    an error answer with no output
import { buildCatalogue } from '../lib/catalogue';
import { readSettings } from '../lib/settings';
import type { OnOutput } from '../lib/transport';
import { FakeBackend, fakeFetch } from './fake-backend';

const PIECE = 1 << 18;
const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));

const backend = new FakeBackend();
let cancelled = false;

async function run(command: string, onOutput?: OnOutput): Promise<unknown> {
  cancelled = false;
  const [name, arg] = command.trim().split(/\s+/);
  let out = '';
  const print = (text: string) => (onOutput ? onOutput(text) : (out += text));
  if (name === 'fail') throw 'Command failed: the fake device says no';
  if (name === 'big') {
    const line = '0123456789abcdef\n';
    const piece = line.repeat(PIECE / line.length);
    for (let left = (Number(arg) || 16) * (1 << 20); left > 0 && !cancelled; left -= piece.length) {
      print(left >= piece.length ? piece : piece.slice(0, left));
      await wait(0);
    }
  } else if (name === 'slow') {
    for (let i = 1; i <= 100 && !cancelled; i++) {
      print(`line ${i} at ${new Date().toISOString()}\n`);
      await wait(100);
    }
  } else {
    print(`ran: ${command}\n`);
  }
  if (cancelled) throw 'Command cancelled: its channel was closed';
  return { stdout: onOutput ? '' : out, exitStatus: 0 };
}

backend.commands.send_ssh_command = (args, onOutput) => run(String(args.command), onOutput);
backend.commands.cancel_ssh_command = () => {
  cancelled = true;
  return null;
};
backend.commands.trust_host_key = () => null;
backend.install();

// The catalogue download answers with the built-in catalogue.
globalThis.fetch = fakeFetch(200, { preDefinedCommands: buildCatalogue(readSettings()) });
