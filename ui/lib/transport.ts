// The one place that knows how a call reaches the backend. The window shell's relay
// (an isolated script world) listens for "orvo-call" on the document and answers with
// "orvo-answer"; details are texts so they cross script worlds intact. A call that asks for
// live output carries "stream": true, and its output comes before the answer as "orvo-event"
// events, each detail the call's id, a line break and a piece of the output (not JSON: a
// piece can be 256 KiB, and the page's thread takes it as it is). A page-service message's
// text goes the other way likewise, after the call's JSON and a line break.
import { hasShell } from './settings';

/** Receives a call's live standard output, piece by piece. */
export type OnOutput = (text: string) => void;

export type Transport = (cmd: string, args: Record<string, unknown>, onOutput?: OnOutput) => Promise<unknown>;

export const NO_SHELL_ERROR = 'backend unavailable: the page is not running inside the Orvo Support App window';

interface Answer {
  id: number;
  ok?: unknown;
  err?: unknown;
}

/** The command of a page-service call: its args are {module, message}. */
export const MODULE_CALL = '__orvo_module';

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null;

// A page-service message's text (a piece of a saved result, a history line: up to a MiB or
// so) goes after the call's JSON line as it is, so that neither side escapes or parses it; the
// shell puts it back as the member the call names.
const TEXT_MEMBERS = ['text', 'contents'];

function callText(call: { id: number; cmd: string; args: Record<string, unknown> }): string {
  const message = call.args.message;
  const member = call.cmd === MODULE_CALL && isRecord(message) ? TEXT_MEMBERS.find((m) => typeof message[m] === 'string') : undefined;
  if (member === undefined) return JSON.stringify(call);
  const { [member]: text, ...rest } = message as Record<string, unknown>;
  return JSON.stringify({ ...call, args: { ...call.args, message: rest }, textFollows: member }) + '\n' + (text as string);
}

export function documentTransport(doc: Document = document): Transport {
  const pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: string) => void; onOutput?: OnOutput }>();
  let nextId = 1;

  doc.addEventListener('orvo-answer', (event) => {
    const detail = (event as CustomEvent<unknown>).detail;
    let answer: Answer;
    try {
      answer = JSON.parse(String(detail)) as Answer;
    } catch {
      return; // not ours
    }
    const call = pending.get(answer.id);
    if (!call) return;
    pending.delete(answer.id);
    if ('err' in answer) call.reject(typeof answer.err === 'string' ? answer.err : JSON.stringify(answer.err));
    else call.resolve(answer.ok ?? null);
  });

  doc.addEventListener('orvo-event', (event) => {
    const detail = (event as CustomEvent<unknown>).detail;
    if (typeof detail !== 'string') return; // not ours
    const end = detail.indexOf('\n');
    if (end < 1) return;
    const id = Number(detail.slice(0, end));
    if (!Number.isInteger(id)) return;
    pending.get(id)?.onOutput?.(detail.slice(end + 1));
  });

  return (cmd, args, onOutput) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject, onOutput });
      const call = onOutput ? { id, cmd, args, stream: true } : { id, cmd, args };
      doc.dispatchEvent(new CustomEvent('orvo-call', { detail: callText(call) }));
    });
}

// Outside the program (a plain browser) nothing would ever answer; fail at once instead.
const noShellTransport: Transport = () => Promise.reject(NO_SHELL_ERROR);

let current: Transport | undefined;

export function getTransport(): Transport {
  current ??= hasShell() ? documentTransport() : noShellTransport;
  return current;
}

/** Replaces the transport (tests); undefined goes back to the default. */
export function setTransport(transport: Transport | undefined): void {
  current = transport;
}
