import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import {
  buildEntry,
  capOutput,
  entryLine,
  historyDevice,
  historyFileName,
  leftOutLine,
  localTime,
  outcomeOf,
  parseHistory,
  utf8Length,
  type HistoryEntry,
  type RunRecord,
} from '../record/history';
import { createHistoryStore, type HistoryFiles } from '../record/history-file';

const device = historyDevice('10.0.0.5', '22', 'orvo');
const started = new Date(2026, 11, 15, 14, 3, 12, 345);

function run(extra: Partial<RunRecord> = {}): RunRecord {
  return { device, started, ended: new Date(started.getTime() + 1500), command: 'uptime', shown: 'up 3 days\n', ...extra };
}

describe('history entries', () => {
  it('name the device, keep the command unexpanded and time the run in local time with its offset', () => {
    const entry = buildEntry(run({ command: 'curl -H "K: ${API_ORVO_SYSTEM_CORE_KEY}" ${CONNECTION_HOST}' }));
    expect(entry).toMatchObject({
      v: 1,
      device: { address: '10.0.0.5', port: 22, user: 'orvo' },
      command: 'curl -H "K: ${API_ORVO_SYSTEM_CORE_KEY}" ${CONNECTION_HOST}',
      outcome: { kind: 'success' },
      durationMs: 1500,
      outputBytes: 10,
      output: 'up 3 days\n',
    });
    expect(entry.time).toMatch(/^2026-12-15T14:03:12\.345[+-]\d{2}:\d{2}$/);
    expect(Date.parse(entry.time)).toBe(started.getTime());
    expect(Date.parse(localTime(new Date(0)))).toBe(0);
  });

  it('tell each outcome apart from the error the send answered', () => {
    const cases: [string | undefined, unknown][] = [
      [undefined, { kind: 'success' }],
      ['Command error, exited with status 3', { kind: 'exit', status: 3 }],
      ['Command cancelled: its channel was closed; …', { kind: 'cancelled' }],
      ['Timed out waiting on socket', { kind: 'silence' }],
      ['Command error, terminated by signal KILL', { kind: 'error', text: 'Command error, terminated by signal KILL' }],
      ['No SSH session', { kind: 'error', text: 'No SSH session' }],
    ];
    for (const [error, outcome] of cases) expect(outcomeOf(error)).toEqual(outcome);
  });

  it('write the password as its placeholder in the command, the output and the error', () => {
    const entry = buildEntry(
      run({
        command: "echo s3cr'et | sudo -S ls; echo ${CONNECTION_PASS}",
        shown: "s3cr'et\nls: s3cr'et\nCommand error, exited with status 1",
        error: 'Command error, exited with status 1',
        password: "s3cr'et",
      }),
    );
    const line = entryLine(entry);
    expect(line).not.toContain('s3cr');
    expect(entry.command).toBe('echo ${CONNECTION_PASS} | sudo -S ls; echo ${CONNECTION_PASS}');
    expect(entry.output).toBe('${CONNECTION_PASS}\nls: ${CONNECTION_PASS}\nCommand error, exited with status 1');
    // The access keys reach the page masked by the backend; their placeholders stay as they are.
    const keys = buildEntry(run({ shown: '${API_ORVO_SYSTEM_CORE_KEY} ${API_SOCKET_SERVER_KEY}', password: 'kelp' }));
    expect(keys.output).toBe('${API_ORVO_SYSTEM_CORE_KEY} ${API_SOCKET_SERVER_KEY}');
    // No password: nothing is masked.
    expect(buildEntry(run({ shown: 'x', password: '' })).output).toBe('x');
  });

  it('are one ASCII line each that reads back as it was written', () => {
    const entry = buildEntry(run({ command: 'echo "é ☃ 😀"\nls', shown: 'é ☃ 😀 \u0001\n' }));
    const line = entryLine(entry);
    expect(line.endsWith('\n')).toBe(true);
    expect(line.slice(0, -1)).not.toMatch(/[\n\u007f-\uffff]/);
    expect(line.startsWith('{"v":1,')).toBe(true);
    expect(parseHistory(line)).toEqual([entry]);
  });
});

describe('the output limit', () => {
  const KiB = 1024;
  it('keeps outputs up to the limit whole and cuts larger ones to their first and last half', () => {
    expect(capOutput('a'.repeat(1024 * KiB))).toEqual({ output: 'a'.repeat(1024 * KiB), bytes: 1024 * KiB, leftOut: 0 });
    const text = 'h'.repeat(600 * KiB) + 't'.repeat(600 * KiB);
    const capped = capOutput(text);
    expect(capped.bytes).toBe(1200 * KiB);
    expect(capped.leftOut).toBe(176 * KiB);
    expect(capped.output).toBe('h'.repeat(512 * KiB) + '\n' + leftOutLine(176 * KiB) + '\n' + 't'.repeat(512 * KiB));
  });

  it('never cuts a character in two, counting UTF-8 bytes', () => {
    // Three-byte and four-byte characters straddle every half-way point.
    for (const unit of ['€', '😀', 'a€😀']) {
      const text = unit.repeat(Math.ceil((1.5 * 1024 * KiB) / utf8Length(unit)));
      const capped = capOutput(text);
      const [head, , tail] = capped.output.split('\n');
      expect(utf8Length(head)).toBeLessThanOrEqual(512 * KiB);
      expect(utf8Length(tail)).toBeLessThanOrEqual(512 * KiB);
      expect(utf8Length(head)).toBeGreaterThan(512 * KiB - 4);
      expect(head + tail).not.toMatch(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/);
      expect(text.startsWith(head) && text.endsWith(tail)).toBe(true);
      expect(utf8Length(head) + capped.leftOut + utf8Length(tail)).toBe(capped.bytes);
      expect(capped.bytes).toBe(new TextEncoder().encode(text).length);
    }
  });
});

describe('history files', () => {
  it('are named by the SHA-256 of the JSON text of [address, port, user]', async () => {
    const hex = createHash('sha256').update('["10.0.0.5",22,"orvo"]').digest('hex');
    expect(await historyFileName(device)).toBe(`data/history/${hex}.jsonl`);
    expect(await historyFileName(historyDevice('10.0.0.5', '2222', 'orvo'))).not.toBe(`data/history/${hex}.jsonl`);
  });

  it('stay readable when the program was killed in the middle of a line', () => {
    const a = entryLine(buildEntry(run({ command: 'a' })));
    const b = entryLine(buildEntry(run({ command: 'b' })));
    const c = entryLine(buildEntry(run({ command: 'c' })));
    const commands = (text: string) => parseHistory(text).map((e) => e.command);
    // Torn at the end; torn and then appended to; a stray line of something else.
    expect(commands(a + b + c.slice(0, 40))).toEqual(['a', 'b']);
    expect(commands(a + b.slice(0, 57) + c)).toEqual(['a', 'c']);
    expect(commands(a + 'not json\n' + '{"v":2}\n' + c)).toEqual(['a', 'c']);
    expect(commands('')).toEqual([]);
  });
});

describe('the history store', () => {
  function fakeFiles() {
    const disk = new Map<string, string>();
    const calls: string[] = [];
    const files: HistoryFiles = {
      appendTextFile: async (path, contents, options) => {
        calls.push(`append ${options?.maxBytes}`);
        disk.set(path, (disk.get(path) ?? '') + contents);
      },
      createDir: async (path) => void calls.push(`mkdir ${path}`),
      exists: async (path) => disk.has(path),
      readTextFile: async (path) => disk.get(path)!,
      writeFile: async (path, text) => void disk.set(path, text),
    };
    return { disk, calls, files };
  }

  it('appends entries under the size cap, reads them back and clears after the appends asked before', async () => {
    const { calls, files } = fakeFiles();
    const store = createHistoryStore(files);
    expect(await store.read(device)).toEqual([]);
    const entries: HistoryEntry[] = ['a', 'b', 'c'].map((command) => buildEntry(run({ command })));
    await Promise.all(entries.map((e) => store.record(e)));
    expect((await store.read(device)).map((e) => e.command)).toEqual(['a', 'b', 'c']);
    expect(calls).toEqual(['mkdir data/history', 'append 20971520', 'append 20971520', 'append 20971520']);

    const recorded = store.record(buildEntry(run({ command: 'd' })));
    await store.clear(device);
    await recorded;
    expect(await store.read(device)).toEqual([]);
    expect(await store.read(historyDevice('10.0.0.6', '22', 'orvo'))).toEqual([]);
  });
});
