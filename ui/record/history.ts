// The record of the commands run on each device: building an entry, its line in the
// device's history file, and reading that file back.
import {
  cancelled as CANCELLED_PREFIX,
  exitedWithStatus as EXITED_PREFIX,
  silence as SILENCE_TEXT,
  transferCancelled,
} from '../lib/backend-texts';
import { appConstants, historyTexts } from '../lib/constants';
import { type Device, deviceKeyText, portNumber } from '../lib/device';
import { capText, documentPieces, maskedPieces, maskPassword, type CappedText, type LineTree } from '../lib/text';
import { nextTask } from '../lib/util';

/** A device as the history knows it: address, port, user and gateway only (no name). */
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
  /**
   * Set on a file transfer (pull or push); `command` is then its line in lists and `output` its
   * summary. A reader that does not know the member still shows such an entry sensibly.
   */
  transfer?: TransferFacts;
}

/** What the record keeps of a file transfer. */
export interface TransferFacts {
  direction: 'pull' | 'push';
  /** As the backend names it: a byte that is not UTF-8 as \xNN, a backslash as \\. */
  remotePath: string;
  /** The local file's name only, never its folder. */
  localName: string;
  /** Bytes moved (on failure, as far as the transfer got). */
  bytes: number;
  /** Hex SHA-256 of the bytes moved; empty where the transfer did not complete. */
  sha256: string;
  /** sftp, scp or shell; empty where the transfer failed before one was chosen. */
  method: string;
  asRoot: boolean;
}

export const HISTORY_FOLDER = appConstants.files.historyFolder;
/** Output kept per entry. */
export const ENTRY_OUTPUT_LIMIT = 1024 * 1024;
/** Size of a device's history file; beyond it the oldest entries go. */
export const HISTORY_FILE_LIMIT = 20 * 1024 * 1024;

// The line that marks where output was left out.
export const leftOutLine = (bytes: number) => `[… ${bytes.toLocaleString('en-US')} bytes of output left out here …]`;

/** The JSON text that names a device: [address, port, user] (and its gateway's, behind one). */
export const deviceKey = (device: HistoryDevice): string => deviceKeyText(device);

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

/**
 * At most `limit` UTF-8 bytes of output: beyond that, its first and last half with a line
 * between them that says how much was left out.
 */
export function capOutput(text: string, limit = ENTRY_OUTPUT_LIMIT): CappedText {
  const cap = capText(limit, leftOutLine);
  cap.add(text);
  return cap.result();
}

// The output is read in pieces of this many code units, each in a task of its own, so that a
// large result never stops the page for long (a piece is a few milliseconds of work).
const RECORD_PIECE = 1 << 18;

/**
 * The output as the entry keeps it: masked, measured and cut piece by piece from the text
 * shown, never copied whole.
 */
async function recordedOutput(shown: string | LineTree, password: string | undefined): Promise<CappedText> {
  const cap = capText(ENTRY_OUTPUT_LIMIT, leftOutLine);
  let first = true;
  for (const piece of maskedPieces(documentPieces(shown, RECORD_PIECE), password)) {
    if (!first) await new Promise<void>(nextTask);
    first = false;
    cap.add(piece);
  }
  return cap.result();
}

export interface RunRecord {
  device: HistoryDevice;
  started: Date;
  ended: Date;
  /** The command as sent, placeholders unexpanded. */
  command: string;
  /**
   * The result view's text once the command ended (its output, then any error): its document,
   * read in pieces, or a string.
   */
  shown: string | LineTree;
  /** The error the send answered, if it failed. */
  error?: string;
  /** The password of the connection, masked wherever it appears. */
  password?: string;
}

export async function buildEntry(run: RunRecord): Promise<HistoryEntry> {
  const mask = (text: string) => maskPassword(text, run.password);
  const capped = await recordedOutput(run.shown, run.password);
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

export interface TransferRun {
  device: HistoryDevice;
  started: Date;
  ended: Date;
  facts: TransferFacts;
  /** The transfer's own measure, where it answered one. */
  durationMs?: number;
  error?: string;
  password?: string;
}

/** The summary a transfer entry shows as its output: one fact a line. */
export function transferSummary(facts: TransferFacts, error?: string): string {
  const t = historyTexts.transfer;
  const lines = [
    `${t.remote}: ${facts.remotePath}`,
    `${t.local}: ${facts.localName}`,
    `${t.size}: ${historyTexts.report.outputSize(facts.bytes)}`,
  ];
  if (facts.sha256) lines.push(`${t.sha256}: ${facts.sha256}`);
  if (facts.method) lines.push(`${t.method}: ${facts.method}`);
  lines.push(`${t.asRoot}: ${facts.asRoot ? t.yes : t.no}`);
  if (error !== undefined) lines.push(`${t.error}: ${error}`);
  return lines.join('\n') + '\n';
}

export function buildTransferEntry(run: TransferRun): HistoryEntry {
  const mask = (text: string) => maskPassword(text, run.password);
  const facts: TransferFacts = { ...run.facts, remotePath: mask(run.facts.remotePath), localName: mask(run.facts.localName) };
  const error = run.error === undefined ? undefined : mask(run.error);
  const outcome: Outcome =
    error === undefined ? { kind: 'success' } : error.startsWith(transferCancelled) ? { kind: 'cancelled' } : { kind: 'error', text: error };
  const output = transferSummary(facts, error);
  return {
    v: 1,
    device: { address: run.device.address, port: run.device.port, user: run.device.user },
    time: localTime(run.started),
    command: historyTexts.transfer.line(facts.direction, facts.remotePath, facts.localName),
    outcome,
    durationMs: run.durationMs ?? Math.max(0, run.ended.getTime() - run.started.getTime()),
    outputBytes: new TextEncoder().encode(output).length,
    output,
    transfer: facts,
  };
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
