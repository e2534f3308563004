// The record of the commands run on each device: building an entry, its line in the
// device's history file, and reading that file back.
import { cancelled as CANCELLED_PREFIX, exitedWithStatus as EXITED_PREFIX, silence as SILENCE_TEXT } from '../lib/backend-texts';
import { appConstants } from '../lib/constants';
import { type Device, portNumber } from '../lib/device';

/** A device as the history knows it: address, port and user only (no name). */
export type HistoryDevice = Device;

export type Outcome =
  | { kind: 'success' }
  | { kind: 'exit'; status: number }
  | { kind: 'error'; text: string }
  | { kind: 'cancelled' }
  | { kind: 'silence' };

export interface HistoryEntry {
  /** Format version; always the first member, so a line can be found again after a torn one. */
  v: 1;
  device: HistoryDevice;
  /** Local time with its offset, e.g. 2026-12-15T14:03:12.345+01:00. */
  time: string;
  /** As typed or picked, placeholders not expanded; the password masked. */
  command: string;
  outcome: Outcome;
  durationMs: number;
  /** UTF-8 size of the output shown (after masking), before any cut. */
  outputBytes: number;
  /** The output as shown, cut to the first and last half of the limit when larger. */
  output: string;
  /** UTF-8 bytes of output left out in the middle; absent when nothing was. */
  leftOutBytes?: number;
}

export const HISTORY_FOLDER = appConstants.files.historyFolder;
export const PASSWORD_PLACEHOLDER = '${CONNECTION_PASS}';
/** Output kept per entry. */
export const ENTRY_OUTPUT_LIMIT = 1024 * 1024;
/** Size of a device's history file; beyond it the oldest entries go. */
export const HISTORY_FILE_LIMIT = 20 * 1024 * 1024;

// The line that marks where output was left out.
export const leftOutLine = (bytes: number) => `[… ${bytes.toLocaleString('en-US')} bytes of output left out here …]`;

/** The JSON text that names a device: [address, port, user]. */
export function deviceKey(device: HistoryDevice): string {
  return JSON.stringify([device.address, device.port, device.user]);
}

/** The device as the console knows it; the port typed as text becomes a number. */
export function historyDevice(address: string, port: string, user: string): HistoryDevice {
  return { address, port: portNumber(port) ?? Number(port), user };
}

async function sha256Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
}

/** data/history/<hex SHA-256 of the device's key>.jsonl */
export async function historyFileName(device: HistoryDevice): Promise<string> {
  return `${HISTORY_FOLDER}/${await sha256Hex(deviceKey(device))}.jsonl`;
}

const two = (n: number) => String(n).padStart(2, '0');

/** ISO 8601 local time with milliseconds and the offset from UTC. */
export function localTime(date: Date): string {
  const offset = -date.getTimezoneOffset();
  const sign = offset >= 0 ? '+' : '-';
  const abs = Math.abs(offset);
  return (
    `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}` +
    `T${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}` +
    `.${String(date.getMilliseconds()).padStart(3, '0')}${sign}${two(Math.floor(abs / 60))}:${two(abs % 60)}`
  );
}

/** How a command ended, from the error text its send answered (none: success). */
export function outcomeOf(error: string | undefined): Outcome {
  if (error === undefined) return { kind: 'success' };
  if (error.startsWith(EXITED_PREFIX)) {
    const status = Number(error.slice(EXITED_PREFIX.length));
    if (Number.isInteger(status)) return { kind: 'exit', status };
  }
  if (error.startsWith(CANCELLED_PREFIX)) return { kind: 'cancelled' };
  if (error === SILENCE_TEXT) return { kind: 'silence' };
  return { kind: 'error', text: error };
}

/** The password, wherever it stands, as its placeholder. An empty password masks nothing. */
export function maskPassword(text: string, password: string | undefined): string {
  return password ? text.split(password).join(PASSWORD_PLACEHOLDER) : text;
}

function isHigh(code: number) {
  return code >= 0xd800 && code <= 0xdbff;
}
function isLow(code: number) {
  return code >= 0xdc00 && code <= 0xdfff;
}

/** UTF-8 size of a text; a lone surrogate counts as the replacement character it becomes. */
export function utf8Length(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) bytes += 1;
    else if (c < 0x800) bytes += 2;
    else if (isHigh(c) && i + 1 < text.length && isLow(text.charCodeAt(i + 1))) {
      bytes += 4;
      i++;
    } else bytes += 3;
  }
  return bytes;
}

/** The longest start of `text` of at most `limit` UTF-8 bytes, never ending inside a character. */
function headOf(text: string, limit: number): string {
  const buffer = new Uint8Array(limit);
  // A character never takes fewer bytes than code units, so `limit` units are enough.
  const { read } = new TextEncoder().encodeInto(text.slice(0, limit), buffer);
  return text.slice(0, read);
}

/** The longest end of `text` of at most `limit` UTF-8 bytes, never starting inside a character. */
function tailOf(text: string, limit: number): string {
  let start = Math.max(0, text.length - limit);
  if (start > 0 && isLow(text.charCodeAt(start))) start++;
  let tail = text.slice(start);
  let bytes = utf8Length(tail);
  let drop = 0;
  while (bytes > limit) {
    const c = tail.charCodeAt(drop);
    const pair = isHigh(c) && drop + 1 < tail.length && isLow(tail.charCodeAt(drop + 1));
    bytes -= c < 0x80 ? 1 : c < 0x800 ? 2 : pair ? 4 : 3;
    drop += pair ? 2 : 1;
  }
  return drop ? tail.slice(drop) : tail;
}

/**
 * At most `limit` UTF-8 bytes of output: beyond that, its first and last half with a line
 * between them that says how much was left out.
 */
export function capOutput(text: string, limit = ENTRY_OUTPUT_LIMIT): { output: string; bytes: number; leftOut: number } {
  // A code unit is at least one byte and at most three, so most texts need no count.
  if (text.length * 3 <= limit) return { output: text, bytes: utf8Length(text), leftOut: 0 };
  const bytes = text.length > limit ? -1 : utf8Length(text);
  if (bytes >= 0 && bytes <= limit) return { output: text, bytes, leftOut: 0 };
  const head = headOf(text, Math.floor(limit / 2));
  const tail = tailOf(text, Math.floor(limit / 2));
  const leftOut = utf8Length(text.slice(head.length, text.length - tail.length));
  const total = bytes >= 0 ? bytes : utf8Length(head) + leftOut + utf8Length(tail);
  const line = leftOutLine(leftOut);
  const output = (head.endsWith('\n') ? head : head + '\n') + line + '\n' + tail;
  return { output, bytes: total, leftOut };
}

export interface RunRecord {
  device: HistoryDevice;
  started: Date;
  ended: Date;
  /** The command as sent, placeholders unexpanded. */
  command: string;
  /** The result view's text once the command ended: its output, then any error. */
  shown: string;
  /** The error the send answered, if it failed. */
  error?: string;
  /** The password of the connection, masked wherever it appears. */
  password?: string;
}

export function buildEntry(run: RunRecord): HistoryEntry {
  const mask = (text: string) => maskPassword(text, run.password);
  const capped = capOutput(mask(run.shown));
  const outcome = outcomeOf(run.error === undefined ? undefined : mask(run.error));
  const entry: HistoryEntry = {
    v: 1,
    device: { address: run.device.address, port: run.device.port, user: run.device.user },
    time: localTime(run.started),
    command: mask(run.command),
    outcome,
    durationMs: Math.max(0, run.ended.getTime() - run.started.getTime()),
    outputBytes: capped.bytes,
    output: capped.output,
  };
  if (capped.leftOut > 0) entry.leftOutBytes = capped.leftOut;
  return entry;
}

/**
 * The entry as one line of its file. Only ASCII is written (other characters as JSON
 * escapes), so a line torn by a crash never leaves a broken UTF-8 sequence in the file.
 */
export function entryLine(entry: HistoryEntry): string {
  return (
    JSON.stringify(entry).replace(/[\u007f-\uffff]/g, (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0')) +
    '\n'
  );
}

const ENTRY_START = '{"v":1,';

function asEntry(value: unknown): HistoryEntry | undefined {
  if (typeof value !== 'object' || value === null) return undefined;
  const e = value as Partial<HistoryEntry>;
  if (e.v !== 1 || typeof e.time !== 'string' || typeof e.command !== 'string' || typeof e.output !== 'string') return undefined;
  if (typeof e.outcome !== 'object' || e.outcome === null || typeof e.outcome.kind !== 'string') return undefined;
  return e as HistoryEntry;
}

function parseLine(line: string): HistoryEntry | undefined {
  try {
    return asEntry(JSON.parse(line));
  } catch {
    return undefined;
  }
}

/**
 * The entries of a history file, oldest first. A line torn by a crash is skipped; when the
 * next entry was appended right after it, on the same line, that entry is found again by
 * the start every entry has.
 */
export function parseHistory(text: string): HistoryEntry[] {
  const entries: HistoryEntry[] = [];
  for (const line of text.split('\n')) {
    if (line === '') continue;
    let entry = parseLine(line);
    if (!entry) {
      const start = line.lastIndexOf(ENTRY_START);
      if (start > 0) entry = parseLine(line.slice(start));
    }
    if (entry) entries.push(entry);
  }
  return entries;
}

/** The first line of a command, for lists. */
export function firstLine(command: string): string {
  const end = command.indexOf('\n');
  return end < 0 ? command : command.slice(0, end);
}
