import { Text } from '@codemirror/state';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { PageController, type FinishedCommand } from '../app/controller.svelte';
import { historyDevice, historyFileName } from '../record/history';
import { appConstants } from '../lib/constants';
import { SAVE_PIECE } from '../lib/dialog';
import { createToastStore, type ToastStore } from '../lib/toast.svelte';
import { FAKE_CORE_KEY, FAKE_SOCKET_KEY, FakeBackend, fakeFetch } from '../dev/fake-backend';
import { settle, shownToasts } from './helpers';

const LOCAL = 'data/config.json';
const REMOTE = 'data/remote-config.json';
const BUILT_IN = { preDefinedCommands: appConstants.preDefinedCommands };
const DOWNLOADED = { preDefinedCommands: { d: { label: 'Downloaded', commands: [{ label: 'one', command: 'echo 1' }] } } };
const STORED = { preDefinedCommands: { s: { label: 'Stored', commands: [] } }, other: true };

let backend: FakeBackend;
let toast: ToastStore;
let logs: { log: ReturnType<typeof vi.spyOn>; error: ReturnType<typeof vi.spyOn> };

const toasts = () => shownToasts(toast);

beforeEach(() => {
  backend = new FakeBackend().install();
  toast = createToastStore();
  logs = {
    log: vi.spyOn(console, 'log').mockImplementation(() => {}),
    error: vi.spyOn(console, 'error').mockImplementation(() => {}),
  };
});

describe('start-up', () => {
  it('creates the data folder on a first start, with its parents', async () => {
    vi.stubGlobal('fetch', fakeFetch(200, DOWNLOADED));
    const c = new PageController(toast);
    await c.startUp();
    const createDir = backend.calls.find((x) => (x.args.message as { cmd?: string })?.cmd === 'createDir');
    expect(createDir?.args).toStrictEqual({ module: 'Fs', message: { cmd: 'createDir', path: 'data', options: { dir: 22, recursive: true } } });
    expect(backend.files.has(LOCAL)).toBe(false);
  });

  type Case = {
    name: string;
    local?: unknown;
    stored?: string;
    fetch: ReturnType<typeof fakeFetch> | (() => Promise<never>);
    uses: unknown;
    remoteFileAfter?: unknown;
    logged?: string;
  };
  const cases: Case[] = [
    { name: 'no files, download ok: downloaded, stored', fetch: fakeFetch(200, DOWNLOADED), uses: DOWNLOADED, remoteFileAfter: DOWNLOADED },
    {
      name: 'preference false and a stored file: stored, file unchanged',
      local: { updateConfigOnStart: false },
      stored: JSON.stringify(STORED),
      fetch: fakeFetch(200, DOWNLOADED),
      uses: STORED,
      remoteFileAfter: STORED,
    },
    { name: 'preference false, no stored file: built-in', local: { updateConfigOnStart: false }, fetch: fakeFetch(200, DOWNLOADED), uses: BUILT_IN },
    { name: 'no preference member counts as false', local: { connectionState: {} }, fetch: fakeFetch(200, DOWNLOADED), uses: BUILT_IN },
    {
      name: 'status 404 and a stored file: stored, status logged',
      stored: JSON.stringify(STORED),
      fetch: fakeFetch(404, 'nope'),
      uses: STORED,
      logged: 'HTTP Response Code: 404',
    },
    { name: 'network failure, nothing stored: built-in', fetch: () => Promise.reject(new TypeError('Failed to fetch')), uses: BUILT_IN },
    { name: 'download not JSON, stored file: stored', stored: JSON.stringify(STORED), fetch: fakeFetch(200, '<html>'), uses: STORED },
    { name: 'empty object downloaded: used and stored', fetch: fakeFetch(200, {}), uses: {}, remoteFileAfter: {} },
    { name: 'null downloaded counts as no download', fetch: fakeFetch(200, 'null'), uses: BUILT_IN },
    { name: 'stored file not JSON, download fails: no catalogue', stored: '{oops', fetch: fakeFetch(500, ''), uses: undefined },
  ];

  it.each(cases)('$name', async ({ local, stored, fetch, uses, remoteFileAfter, logged }) => {
    if (local !== undefined) backend.files.set(LOCAL, JSON.stringify(local));
    if (stored !== undefined) backend.files.set(REMOTE, stored);
    vi.stubGlobal('fetch', vi.fn(fetch));
    const c = new PageController(toast);
    await c.startUp();
    expect(c.currentRemoteConfig).toStrictEqual(uses);
    if (remoteFileAfter !== undefined) expect(backend.json(REMOTE)).toStrictEqual(remoteFileAfter);
    else if (stored === undefined) expect(backend.files.has(REMOTE)).toBe(false);
    if (logged) expect(logs.log).toHaveBeenCalledWith(logged);
    expect(toasts()).toStrictEqual([]);
    expect(backend.files.get(LOCAL)).toBe(local === undefined ? undefined : JSON.stringify(local));
  });

  it('stops with an error notification when the local configuration is not JSON', async () => {
    backend.files.set(LOCAL, 'not json');
    const fetch = vi.fn(fakeFetch(200, DOWNLOADED));
    vi.stubGlobal('fetch', fetch);
    const c = new PageController(toast);
    await c.startUp();
    expect(c.currentRemoteConfig).toBeUndefined();
    expect(fetch).not.toHaveBeenCalled();
    expect(toasts()).toHaveLength(1);
    expect(toasts()[0]).toMatchObject({ error: true, message: expect.stringMatching(/^SyntaxError: /) });
  });

  it('stops quietly when the data folder cannot be ensured', async () => {
    backend.failing['Fs.exists'] = 'path not allowed on the configured scope: /x';
    const c = new PageController(toast);
    await c.startUp();
    expect(c.currentRemoteConfig).toBeUndefined();
    expect(logs.error).toHaveBeenCalledWith('path not allowed on the configured scope: /x');
    expect(toasts()).toStrictEqual([]);
  });

  it('asks with a fresh 10-character r and Accept: application/json on every download', async () => {
    const fetch = vi.fn(fakeFetch(200, DOWNLOADED));
    vi.stubGlobal('fetch', fetch);
    const c = new PageController(toast);
    await c.startUp();
    await c.HandleOnClickUpdateRemoteConfig();
    expect(fetch).toHaveBeenCalledTimes(2);
    const rs = fetch.mock.calls.map(([url, init]) => {
      const u = new URL(String(url));
      expect(`${u.origin}${u.pathname}`).toBe('https://download.velmora.com/orvo-support-app/remote-config.json');
      expect(init?.headers).toStrictEqual({ Accept: 'application/json' });
      return u.searchParams.get('r');
    });
    for (const r of rs) expect(r).toMatch(/^[0-9A-Za-z]{10}$/);
    expect(rs[0]).not.toBe(rs[1]);
  });
});

describe('update remote config', () => {
  it('uses and stores the download at once, whatever the preference', async () => {
    backend.files.set(LOCAL, JSON.stringify({ updateConfigOnStart: false }));
    vi.stubGlobal('fetch', fakeFetch(200, DOWNLOADED));
    const c = new PageController(toast);
    await c.HandleOnClickUpdateRemoteConfig();
    expect(c.currentRemoteConfig).toStrictEqual(DOWNLOADED);
    expect(backend.files.get(REMOTE)).toBe(JSON.stringify(DOWNLOADED));
    expect(toasts()).toStrictEqual([{ message: 'Update remote config executed successfully', error: false }]);
  });

  it.each([
    ['status 500', fakeFetch(500, ''), 'Error: HTTP Response Code: 500'],
    ['a body that is not JSON', fakeFetch(200, 'nope'), /^SyntaxError: /],
    ['a network failure', () => Promise.reject(new TypeError('Failed to fetch')), 'TypeError: Failed to fetch'],
  ])('on %s shows the error and changes nothing', async (_, fetch, message) => {
    backend.files.set(REMOTE, JSON.stringify(STORED));
    vi.stubGlobal('fetch', fetch);
    const c = new PageController(toast);
    c.currentRemoteConfig = STORED;
    await expect(c.HandleOnClickUpdateRemoteConfig()).rejects.toBeDefined();
    expect(c.currentRemoteConfig).toStrictEqual(STORED);
    expect(backend.json(REMOTE)).toStrictEqual(STORED);
    expect(toasts()).toStrictEqual([{ message: expect.stringMatching(message), error: true }]);
    expect(logs.error).toHaveBeenCalled();
  });

  it('keeps a parsed download in use when storing it fails', async () => {
    backend.failing['Fs.writeFile'] = 'path: /appdata/data/remote-config.json: No space left on device (os error 28)';
    vi.stubGlobal('fetch', fakeFetch(200, DOWNLOADED));
    const c = new PageController(toast);
    await expect(c.HandleOnClickUpdateRemoteConfig()).rejects.toBeDefined();
    expect(c.currentRemoteConfig).toStrictEqual(DOWNLOADED);
    expect(toasts()).toStrictEqual([{ message: backend.failing['Fs.writeFile'], error: true }]);
  });
});

describe('connect', () => {
  it('shows the answer, switches to the console and stores the connection without the password', async () => {
    const setFormDisabled = vi.fn();
    const c = new PageController(toast);
    await c.handleOnClickConnectToDevice('10.0.0.5', '2222', 'tech', 's3cret', false, setFormDisabled);
    expect(backend.calls[0]).toStrictEqual({ cmd: 'connect', args: { host: '10.0.0.5', port: '2222', user: 'tech', pass: 's3cret' } });
    expect(setFormDisabled.mock.calls).toStrictEqual([[true]]);
    expect(c.connected).toBe(true);
    expect(toasts()).toStrictEqual([{ message: 'SSH Session Created', error: false }]);
    expect(backend.files.get(LOCAL)).toBe('{"connectionState":{"host":"10.0.0.5","port":"2222","user":"tech","pass":""},"updateConfigOnStart":false}');
    expect(backend.secrets!.get('device:["10.0.0.5",2222,"tech"]')).toBe('s3cret');
    expect(await c.handleGetLocalConfigFile()).toStrictEqual({
      connectionState: { host: '10.0.0.5', port: '2222', user: 'tech', pass: 's3cret' },
      updateConfigOnStart: false,
    });
  });

  it.each([
    ['Failed to connect: Os { code: 111, kind: ConnectionRefused, message: "Connection refused" }', '111 : ConnectionRefused : Connection refused'],
    ['Failed to connect: Os { code: 110, kind: TimedOut, message: "timed out" }\nFailed to connect: Os { code: 113, kind: HostUnreachable, message: "No route to host" }', '113 : HostUnreachable : No route to host'],
    ['Failed to connect: Os { code: 5, kind: Other, message: "" }', 'Failed to connect: Os { code: 5, kind: Other, message: "" }'],
    ['Authentication failed (username/password)', 'Authentication failed (username/password)'],
    ['Failed to create session: Error { code: Session(-5), msg: "Unable to exchange encryption keys" }', 'Failed to create session: Error { code: Session(-5), msg: "Unable to exchange encryption keys" }'],
  ])('failure %j shows %j and enables the form again', async (error, shown) => {
    backend.commands.connect = () => {
      throw error;
    };
    const setFormDisabled = vi.fn();
    const c = new PageController(toast);
    await c.handleOnClickConnectToDevice('h', '22', 'u', 'p', true, setFormDisabled);
    expect(setFormDisabled.mock.calls).toStrictEqual([[true], [false]]);
    expect(c.connected).toBe(false);
    expect(toasts()).toStrictEqual([{ message: shown, error: true }]);
    expect(logs.error).toHaveBeenCalledWith(error);
    expect(backend.files.has(LOCAL)).toBe(false);
  });

  it('reports a failed store after connecting, and stays connected', async () => {
    backend.failing['Fs.writeFile'] = 'path: /appdata/data/config.json: Permission denied (os error 13)';
    const c = new PageController(toast);
    await c.handleOnClickConnectToDevice('h', '22', 'u', 'p', true, () => {});
    expect(c.connected).toBe(true);
    // The device book's write fails the same way, and says so too.
    expect(toasts()).toStrictEqual([
      { message: 'SSH Session Created', error: false },
      { message: backend.failing['Fs.writeFile'], error: true },
      { message: backend.failing['Fs.writeFile'], error: true },
    ]);
  });

  it('counts as running while the backend answers', async () => {
    let answer!: (v: string) => void;
    backend.commands.connect = () => new Promise((r) => (answer = r));
    const c = new PageController(toast);
    const done = c.handleOnClickConnectToDevice('h', '22', 'u', 'p', true, () => {});
    await settle();
    expect(c.running).toBe(1);
    answer('SSH Session Created');
    await done;
    expect(c.running).toBe(0);
  });
});

describe('disconnect and send', () => {
  it('disconnects: back to the form, then the answer', async () => {
    const c = new PageController(toast);
    c.connected = true;
    await c.handleOnClickDisconnectFromDevice();
    expect(backend.calls).toStrictEqual([{ cmd: 'disconnect', args: {} }]);
    expect(c.connected).toBe(false);
    expect(toasts()).toStrictEqual([{ message: 'SSH Session Disconnected', error: false }]);
  });

  it('a failed disconnect shows the error unchanged and keeps the console', async () => {
    const error = 'Failed to disconnect: Os { code: 32, kind: BrokenPipe, message: "Broken pipe" }';
    backend.commands.disconnect = () => {
      throw error;
    };
    const c = new PageController(toast);
    c.connected = true;
    await c.handleOnClickDisconnectFromDevice();
    expect(c.connected).toBe(true);
    expect(toasts()).toStrictEqual([{ message: error, error: true }]);
  });

  it('sends the command unchanged and passes the result on', async () => {
    const c = new PageController(toast);
    const result = await c.handleSendSshCommand('echo ${CONNECTION_PASS}\nls');
    expect(backend.calls).toStrictEqual([{ cmd: 'send_ssh_command', args: { command: 'echo ${CONNECTION_PASS}\nls' } }]);
    expect(result).toStrictEqual({ stdout: 'ran: echo ${CONNECTION_PASS}\nls', exitStatus: 0 });
    expect(toasts()).toStrictEqual([{ message: 'Command executed successfully', error: false }]);
  });

  it('a failed command answers its error as stdout and shows it', async () => {
    backend.commands.send_ssh_command = () => {
      throw 'Command error, exited with status 3';
    };
    const c = new PageController(toast);
    expect(await c.handleSendSshCommand('exit 3')).toStrictEqual({
      stdout: 'Command error, exited with status 3',
      error: 'Command error, exited with status 3',
    });
    expect(toasts()).toStrictEqual([{ message: 'Command error, exited with status 3', error: true }]);
    expect(logs.error).toHaveBeenCalledWith('Command error, exited with status 3');
  });
});

describe('local configuration', () => {
  it('gives the defaults while no file exists', async () => {
    const c = new PageController(toast);
    expect(await c.handleGetLocalConfigFile()).toStrictEqual({
      connectionState: { host: 'orvo.local', port: '22', user: 'orvo', pass: 'kelp' },
      updateConfigOnStart: true,
    });
  });

  it('takes an existing file whole, without filling in defaults', async () => {
    backend.files.set(LOCAL, '{"connectionState":{"host":"a"},"x":1}');
    const c = new PageController(toast);
    expect(await c.handleGetLocalConfigFile()).toStrictEqual({ connectionState: { host: 'a' }, x: 1 });
  });

  it('merges: unknown members survive in their place, absent values are left out', async () => {
    backend.files.set(LOCAL, '{"zeta":1,"updateConfigOnStart":true,"connectionState":{"host":"old","port":"1","extra":2},"tail":{"a":[1,"é"]}}');
    const c = new PageController(toast);
    await c.handleWriteLocalConfigFile('new', undefined, '', undefined, false);
    expect(backend.files.get(LOCAL)).toBe('{"zeta":1,"updateConfigOnStart":false,"connectionState":{"host":"new","user":""},"tail":{"a":[1,"é"]}}');
    await c.handleWriteLocalConfigFile('new', '22', 'u', undefined, undefined);
    expect(backend.files.get(LOCAL)).toBe('{"zeta":1,"connectionState":{"host":"new","port":"22","user":"u"},"tail":{"a":[1,"é"]}}');
  });

  it('a password kept in the clear survives a checkbox write and moves to the device entry at the next connect', async () => {
    backend.files.set(LOCAL, '{"connectionState":{"host":"h","port":"22","user":"u","pass":"legacy"},"updateConfigOnStart":true}');
    const c = new PageController(toast);
    const doc = (await c.handleGetLocalConfigFile()) as { connectionState: { pass: string } };
    expect(doc.connectionState.pass).toBe('legacy');
    await c.handleWriteLocalConfigFile('h', '22', 'u', doc.connectionState.pass, false);
    expect(backend.json(LOCAL)).toStrictEqual({ connectionState: { host: 'h', port: '22', user: 'u', pass: 'legacy' }, updateConfigOnStart: false });
    expect(backend.secrets!.size).toBe(0);
    await c.handleOnClickConnectToDevice('h', '22', 'u', 'legacy', false, vi.fn());
    expect(backend.files.get(LOCAL)).not.toContain('legacy');
    expect([...backend.secrets!]).toStrictEqual([['device:["h",22,"u"]', 'legacy']]);
  });

  it('without protected storage keeps no password at all and says why once', async () => {
    backend.secrets = null;
    const c = new PageController(toast);
    await c.handleOnClickConnectToDevice('h', '22', 'u', 'pw1', true, vi.fn());
    await c.handleOnClickConnectToDevice('h', '22', 'u', 'pw2', true, vi.fn());
    expect(backend.files.get(LOCAL)).toBe('{"connectionState":{"host":"h","port":"22","user":"u","pass":""},"updateConfigOnStart":true}');
    expect(((await c.handleGetLocalConfigFile()) as { connectionState: { pass: string } }).connectionState.pass).toBe('');
    const why = logs.error.mock.calls.filter(([m]: unknown[]) => String(m).includes('protected storage unavailable: '));
    expect(why).toHaveLength(1);
    expect(toasts().filter((t) => t.error)).toStrictEqual([]);
  });

  it('a file that cannot be read fails the read and the write, with a notification each', async () => {
    backend.files.set(LOCAL, '{');
    const c = new PageController(toast);
    await expect(c.handleGetLocalConfigFile()).rejects.toBeInstanceOf(SyntaxError);
    await expect(c.handleWriteLocalConfigFile('h', '22', 'u', 'p', true)).rejects.toBeInstanceOf(SyntaxError);
    expect(backend.files.get(LOCAL)).toBe('{');
    expect(toasts().map((t) => t.error)).toStrictEqual([true, true]);
  });
});

describe('history and reports', () => {
  const HISTORY_FILE = async () => historyFileName(historyDevice('10.0.0.5', '22', 'tech'));
  const run = (command: string, shown: string, error?: string): FinishedCommand => ({
    command,
    shown,
    error,
    started: new Date(2026, 11, 15, 14, 3, 0),
    ended: new Date(2026, 11, 15, 14, 3, 2),
  });

  async function connected(local?: unknown) {
    if (local !== undefined) backend.files.set(LOCAL, JSON.stringify(local));
    vi.stubGlobal('fetch', fakeFetch(404, ''));
    const c = new PageController(toast);
    await c.startUp();
    await c.handleOnClickConnectToDevice('10.0.0.5', '22', 'tech', 's3cret', false, () => {});
    for (const t of [...toast.queue]) toast.close(t.id);
    return c;
  }

  it('records each command in the device file with the password and both access keys masked, and gives them newest first', async () => {
    const c = await connected();
    await c.record.recordCommand(run(`echo \${CONNECTION_PASS} s3cret ${FAKE_CORE_KEY} ${FAKE_SOCKET_KEY}`, 's3cret s3cret\n'));
    await c.record.recordCommand(run('exit 3', 'Command error, exited with status 3', 'Command error, exited with status 3'));
    const text = backend.files.get(await HISTORY_FILE())!;
    expect(text).not.toMatch(/s3cret|fake-core-key|fake-socket-key/);
    expect(text.split('\n')).toHaveLength(3);
    const entries = await c.record.history();
    expect(entries.map((e) => [e.command, e.output, e.outcome])).toStrictEqual([
      ['exit 3', 'Command error, exited with status 3', { kind: 'exit', status: 3 }],
      [
        'echo ${CONNECTION_PASS} ${CONNECTION_PASS} ${API_ORVO_SYSTEM_CORE_KEY} ${API_SOCKET_SERVER_KEY}',
        '${CONNECTION_PASS} ${CONNECTION_PASS}\n',
        { kind: 'success' },
      ],
    ]);
    expect(entries[0].device).toStrictEqual({ address: '10.0.0.5', port: 22, user: 'tech' });
  });

  it('with the preference off records nothing more, keeps what exists, and remembers the choice', async () => {
    const c = await connected({ connectionState: { host: 'x' }, other: 1 });
    await c.record.recordCommand(run('one', '1\n'));
    await c.record.setKeepHistory(false);
    expect(backend.json(LOCAL)).toStrictEqual({
      connectionState: { host: '10.0.0.5', port: '22', user: 'tech', pass: '' },
      other: 1,
      updateConfigOnStart: false,
      keepHistory: false,
    });
    await c.record.recordCommand(run('two', '2\n'));
    expect((await c.record.history()).map((e) => e.command)).toStrictEqual(['one']);

    // At the next start the preference is read back.
    const again = await connected();
    expect(again.record.keepHistory).toBe(false);
    await again.record.recordCommand(run('three', '3\n'));
    expect((await again.record.history()).map((e) => e.command)).toStrictEqual(['one']);
  });

  it('clears the device history', async () => {
    const c = await connected();
    await c.record.recordCommand(run('one', '1\n'));
    await c.record.clearHistory();
    expect(await c.record.history()).toStrictEqual([]);
    expect(toasts()).toStrictEqual([{ message: 'History cleared', error: false }]);
  });

  it('saves the result through the file dialog, the password masked, and says where; a cancelled dialog says nothing', async () => {
    const c = await connected();
    backend.dialogAnswers = ['/home/tech/result.txt'];
    await c.record.saveResult('exactly\nthis s3cret');
    const asked = backend.calls.map((x) => x.args.message as { cmd?: string; suggestedName: string }).find((m) => m?.cmd === 'beginText')!;
    expect(asked.suggestedName).toMatch(/^result-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.txt$/);
    expect([...backend.saved]).toStrictEqual([['/home/tech/result.txt', 'exactly\nthis ${CONNECTION_PASS}']]);
    expect(toasts()).toStrictEqual([{ message: 'Saved to /home/tech/result.txt', error: false }]);
    await c.record.saveResult('again');
    expect(toasts()).toHaveLength(1);
  });

  it('hands a large result over in pieces and, when a piece fails, writes nothing and says why', async () => {
    const c = await connected();
    const line = 'a line of the result with s3cret in it\n';
    const text = line.repeat(Math.ceil((6.5 * SAVE_PIECE) / line.length));
    backend.dialogAnswers = ['/home/tech/big.txt'];
    await c.record.saveResult(Text.of(text.split('\n')));
    const pieces = backend.calls.filter((x) => (x.args.message as { cmd?: string })?.cmd === 'appendText');
    expect(pieces.map((x) => (x.args.message as { piece: number }).piece)).toStrictEqual([...pieces.keys()]);
    expect(pieces.length).toBeGreaterThanOrEqual(6);
    expect(backend.saved.get('/home/tech/big.txt')).toBe(text.replaceAll('s3cret', '${CONNECTION_PASS}'));

    backend.dialogAnswers = ['/home/tech/other.txt'];
    backend.failing['Dialog.appendText'] = 'out of memory';
    await c.record.saveResult(text);
    expect(backend.saved.has('/home/tech/other.txt')).toBe(false);
    expect(backend.pendingTexts.size).toBe(0);
    expect(toasts().at(-1)).toStrictEqual({ message: 'out of memory', error: true });
  });

  it('saves the report of this visit as text and HTML, also with the history off, and never the password', async () => {
    const c = await connected({ keepHistory: false });
    await c.record.recordCommand({ ...run('echo s3cret', 's3cret\n'), started: new Date(), ended: new Date() });
    backend.dialogAnswers = ['/home/tech/reports'];
    await c.record.saveReport();
    const [[txtPath, txt], [htmlPath, html]] = [...backend.saved];
    expect(txtPath).toMatch(/^\/home\/tech\/reports\/report-.*\.txt$/);
    expect(htmlPath).toBe(txtPath.replace(/txt$/, 'html'));
    expect(txt).toContain('Device:   tech@10.0.0.5:22');
    expect(txt).toContain('Commands: 1');
    expect(txt).toContain('echo ${CONNECTION_PASS}');
    expect(txt + html).not.toContain('s3cret');
    expect(html.startsWith('<!doctype html>')).toBe(true);
  });
});
