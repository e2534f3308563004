import { describe, expect, it } from 'vitest';
import { childPath, localName, parentPath, ProgressMeter, sortEntries, type Listing, type RemoteEntry } from '../files/listing';
import { dropTexts, pushDropped, type Drop } from '../files/drop';
import { FilesStore, type FilesBackend, type TransferAnswer } from '../files/store.svelte';
import { buildTransferEntry, entryLine, historyDevice, parseHistory, type TransferFacts } from '../record/history';
import { textReport } from '../record/report';
import type { FinishedTransfer } from '../record/store.svelte';

const file = (name: string, extra: Partial<RemoteEntry> = {}): RemoteEntry => ({ name, type: 'file', size: 10, mtime: 0, mode: 0o644, ...extra });
const folder = (name: string) => file(name, { type: 'folder', size: 4096, mode: 0o755 });

describe('the listing', () => {
  it('puts folders first, each part by name, without . and ..', () => {
    const sorted = sortEntries([file('b.log'), folder('zeta'), file('A.txt'), file('.'), folder('..'), folder('alpha'), file('link', { type: 'link', target: '/etc' })]);
    expect(sorted.map((e) => e.name)).toEqual(['alpha', 'zeta', 'A.txt', 'b.log', 'link']);
  });

  it.each([
    ['/var/log', '/var'],
    ['/var', '/'],
    ['/', '/'],
    ['/var/log///', '/var'],
    ['logs/app', 'logs'],
    ['logs', '.'],
    ['.', '..'],
    ['..', '../..'],
  ])('climbs from %s to %s', (from, to) => expect(parentPath(from)).toBe(to));

  it('keeps escaped names as they are in paths, and suggests a name a chooser takes', () => {
    expect(childPath('/', 'caf\\xe9')).toBe('/caf\\xe9');
    expect(childPath('/data/', 'a\\\\b')).toBe('/data/a\\\\b');
    expect(localName('caf\\xe9.log')).toBe('caf_xe9.log');
    expect(localName('..')).toBe('file');
  });
});

describe('the progress of a transfer', () => {
  it('shows the rate over the last seconds and the time left once both are known', () => {
    let now = 0;
    const meter = new ProgressMeter(() => now);
    now = 1000;
    expect(meter.add('{"done":1048576,"total":10485760}')).toEqual({ done: 1048576, total: 10485760, rate: 1048576, left: 9 });
    now = 2000;
    expect(meter.add('{"done":3145728,"total":10485760}')).toMatchObject({ rate: 1572864 });
    // The rate follows a change: samples older than the window no longer count.
    now = 6000;
    const shown = meter.add('{"done":4194304,"total":10485760}');
    expect(shown.rate).toBeCloseTo(262144, 0);
    expect(shown.left).toBeCloseTo(24, 5);
    // No total (a folder packed on the device): no time left. A stray text is ignored.
    expect(new ProgressMeter(() => (now += 500)).add('{"done":100}')).toEqual({ done: 100, total: undefined, rate: 200, left: undefined });
    expect(meter.add('not progress')).toBe(shown);
  });
});

const answer = (method = 'sftp', bytes = 10): TransferAnswer => ({ method, asRoot: false, bytes, sha256: 'ab'.repeat(32), deviceChecked: true, durationMs: 7 });

function fakeBackend(listings: Record<string, RemoteEntry[]>, overrides: Partial<FilesBackend> = {}) {
  const calls: { cmd: string; args: unknown[] }[] = [];
  const notes: string[] = [];
  const errors: string[] = [];
  const records: FinishedTransfer[] = [];
  const chosen = { pull: '/home/t/out' as string | null, push: '/home/t/app.conf' as string | null };
  const backend: FilesBackend = {
    notify: (m) => notes.push(m),
    notifyError: (m) => errors.push(m),
    list: async (path, method, asRoot) => {
      calls.push({ cmd: 'list', args: [path, method, asRoot] });
      const entries = listings[path];
      if (!entries) throw `Cannot list ${path}: No such file or directory`;
      return { method: method || 'sftp', asRoot, entries } satisfies Listing;
    },
    pull: async (...args) => {
      calls.push({ cmd: 'pull', args: args.slice(0, 4) });
      args[4]('{"done":5,"total":10}');
      return answer();
    },
    push: async (...args) => {
      calls.push({ cmd: 'push', args: args.slice(0, 5) });
      return answer('shell');
    },
    choosePullTarget: async (name) => {
      calls.push({ cmd: 'choosePullTarget', args: [name] });
      return chosen.pull;
    },
    choosePushSource: async () => chosen.push,
    running: (work) => work(),
    record: async (t) => void records.push(t),
    ...overrides,
  };
  return { backend, calls, notes, errors, records, chosen };
}

describe('the Files store', () => {
  const tree = {
    '/': [folder('etc'), file('caf\\xe9'), folder('data')],
    '/data': [file('app.conf'), folder('caf\\xe9 dir')],
    '/data/caf\\xe9 dir': [],
  };

  it('browses: a typed path, folders opened and left by Up, the method the answer used', async () => {
    const { backend, calls, errors } = fakeBackend(tree);
    const store = new FilesStore(backend);
    expect(await store.list('/data/')).toBe(true);
    expect(store.folder).toBe('/data');
    expect(store.entries.map((e) => e.name)).toEqual(['caf\\xe9 dir', 'app.conf']);
    expect(store.usedMethod).toBe('sftp');
    // A name that is not UTF-8 goes back exactly as it came.
    expect(await store.open(store.entries[0])).toBe(true);
    expect(calls.at(-1)?.args[0]).toBe('/data/caf\\xe9 dir');
    expect(await store.open(file('app.conf'))).toBe(false);
    await store.up();
    await store.up();
    expect(store.folder).toBe('/');
    // SCP cannot list: with it chosen, the listing goes by the first method that works.
    store.method = 'scp';
    store.asRoot = true;
    await store.list('/');
    expect(calls.at(-1)?.args).toEqual(['/', '', true]);
    // A failed listing keeps the list shown and says why in the backend's words.
    expect(await store.list('/nope')).toBe(false);
    expect(store.folder).toBe('/');
    expect(errors).toEqual(['Cannot list /nope: No such file or directory']);
  });

  it('pulls into the file chosen, a folder as NAME.tar.gz, and records each transfer', async () => {
    let now = 0;
    const { backend, calls, notes, records, chosen } = fakeBackend(tree);
    const store = new FilesStore(backend, () => (now += 1000));
    await store.list('/');
    store.method = 'scp';
    await store.pull(store.entries.find((e) => e.name === 'caf\\xe9')!);
    expect(calls.slice(-2)).toEqual([
      { cmd: 'choosePullTarget', args: ['caf_xe9'] },
      { cmd: 'pull', args: ['/caf\\xe9', '/home/t/out', 'scp', false] },
    ]);
    expect(notes).toEqual(['Pulled /caf\\xe9 to /home/t/out']);
    expect(store.transfer).toBeUndefined();
    expect(records[0].facts).toEqual({
      direction: 'pull',
      remotePath: '/caf\\xe9',
      localName: 'out',
      bytes: 10,
      sha256: 'ab'.repeat(32),
      method: 'sftp',
      asRoot: false,
    });
    await store.pull(folder('data'));
    expect(calls.at(-2)).toEqual({ cmd: 'choosePullTarget', args: ['data.tar.gz'] });
    // A cancelled chooser moves and records nothing.
    chosen.pull = null;
    await store.pull(folder('etc'));
    expect(calls.at(-1)?.cmd).toBe('choosePullTarget');
    expect(records).toHaveLength(2);
  });

  it('shows a transfer under way and records a failed one with the backend words', async () => {
    let release!: () => void;
    let progress!: (data: string) => void;
    const { backend, errors, records } = fakeBackend(tree, {
      pull: (_r, _l, _m, _a, onProgress) =>
        new Promise((_, reject) => {
          progress = onProgress;
          release = () => reject('Transfer cancelled: nothing was kept');
        }),
    });
    const store = new FilesStore(backend);
    await store.list('/');
    const pulling = store.pull(file('caf\\xe9'));
    await new Promise((r) => setTimeout(r));
    expect(store.busy).toBe(true);
    progress('{"done":4,"total":10}');
    expect(store.transfer).toMatchObject({ direction: 'pull', remotePath: '/caf\\xe9', progress: { done: 4, total: 10 } });
    // Nothing else starts meanwhile.
    expect(await store.list('/data')).toBe(false);
    release();
    await pulling;
    expect(store.busy).toBe(false);
    expect(errors).toEqual(['Transfer cancelled: nothing was kept']);
    expect(records[0]).toMatchObject({ error: 'Transfer cancelled: nothing was kept', facts: { bytes: 4, sha256: '', method: '' } });
  });

  it('pushes into the folder shown, asking first where the name exists', async () => {
    const { backend, calls, records, chosen } = fakeBackend(tree);
    const store = new FilesStore(backend);
    await store.list('/data');
    await store.push();
    expect(calls.some((c) => c.cmd === 'push')).toBe(false);
    expect(store.pendingReplace).toMatchObject({ name: 'app.conf', remotePath: '/data/app.conf' });
    await store.answerReplace(false);
    expect(calls.some((c) => c.cmd === 'push')).toBe(false);
    await store.push();
    await store.answerReplace(true);
    expect(calls.find((c) => c.cmd === 'push')?.args).toEqual(['/home/t/app.conf', '/data/app.conf', '', true, false]);
    expect(records.map((r) => r.facts.direction)).toEqual(['push']);
    // A new name goes at once, without replace; a backslash in it is sent as the backend reads it.
    chosen.push = '/home/t/a\\b';
    await store.push();
    expect(calls.filter((c) => c.cmd === 'push').at(-1)?.args).toEqual(['/home/t/a\\b', '/data/a\\\\b', '', false, false]);
    // The folder is listed again after a push.
    expect(calls.at(-1)?.cmd).toBe('list');
  });

  it('pushes a single file dropped on the view; anything else is refused with a reason, and nothing is sent', async () => {
    const { backend, calls, errors } = fakeBackend(tree);
    const store = new FilesStore(backend);
    const drop = (d: Partial<Drop>, idle = true) => pushDropped(store, { x: 1, y: 1, kind: 'file', ...d } as Drop, idle);
    await drop({ path: '/home/t/new.conf' });
    expect(errors).toEqual([dropTexts.busy]);
    await store.list('/data');
    await drop({ kind: 'several' });
    await drop({ kind: 'other', name: 'logs' });
    await drop({ path: '/home/t/new.conf' }, false);
    expect(errors.slice(1)).toEqual([dropTexts.several, dropTexts.notFile('logs'), dropTexts.busy]);
    expect(calls.some((c) => c.cmd === 'push')).toBe(false);
    // One file: pushed as one chosen with Push… is, the same question before a replace.
    await drop({ path: '/home/t/new.conf' });
    expect(calls.find((c) => c.cmd === 'push')?.args).toEqual(['/home/t/new.conf', '/data/new.conf', '', false, false]);
    await drop({ path: '/home/t/app.conf' });
    expect(store.pendingReplace).toMatchObject({ name: 'app.conf', localPath: '/home/t/app.conf' });
    await drop({ path: '/home/t/other.conf' });
    expect(errors.at(-1)).toBe(dropTexts.busy);
    expect(store.pendingReplace?.name).toBe('app.conf');
  });
});

describe('a transfer in the record', () => {
  const device = historyDevice('10.0.0.5', '22', 'orvo');
  const started = new Date(2026, 11, 15, 14, 3, 12, 345);
  const facts: TransferFacts = {
    direction: 'push',
    remotePath: '/etc/app.conf',
    localName: 'app.conf',
    bytes: 1234,
    sha256: 'cd'.repeat(32),
    method: 'scp',
    asRoot: true,
  };

  it('is a history entry with its facts that reads back, beside entries that have none', () => {
    const entry = buildTransferEntry({ device, started, ended: new Date(started.getTime() + 2000), facts, durationMs: 1500 });
    expect(entry).toMatchObject({ v: 1, command: 'push app.conf → /etc/app.conf', outcome: { kind: 'success' }, durationMs: 1500, transfer: facts });
    expect(entry.output).toContain(`SHA-256: ${'cd'.repeat(32)}\n`);
    expect(entry.output).toContain('As root: yes\n');
    const old = '{"v":1,"device":{"address":"10.0.0.5","port":22,"user":"orvo"},"time":"2026-12-14T10:00:00.000+00:00","command":"uptime","outcome":{"kind":"success"},"durationMs":5,"outputBytes":3,"output":"up\\n"}\n';
    const read = parseHistory(old + entryLine(entry));
    expect(read).toHaveLength(2);
    expect(read[0].transfer).toBeUndefined();
    expect(read[1]).toEqual(entry);
  });

  it('tells a cancel from an error, and hides the password wherever it shows', () => {
    const at = { device, started, ended: started, facts, password: 'kelp' };
    expect(buildTransferEntry({ ...at, error: 'Transfer cancelled: nothing was kept' }).outcome).toEqual({ kind: 'cancelled' });
    const failed = buildTransferEntry({ ...at, facts: { ...facts, remotePath: '/tmp/kelp' }, error: 'Cannot push to /tmp/kelp: Permission denied' });
    expect(failed.outcome).toEqual({ kind: 'error', text: 'Cannot push to /tmp/${CONNECTION_PASS}: Permission denied' });
    expect(JSON.stringify(failed)).not.toContain('kelp');
  });

  it('shows in the report as a transfer with its details', () => {
    const entry = buildTransferEntry({ device, started, ended: started, facts });
    const text = textReport(
      { device: { name: 'x', ...device }, program: 'p', period: { kind: 'days', from: '2026-12-15', to: '2026-12-15' }, entries: [entry] },
      () => '',
    );
    expect(text).toContain('Transfer:\npush app.conf → /etc/app.conf\n\nDetails:\nRemote path: /etc/app.conf\n');
  });
});

describe('a folder asked for while another is being listed', () => {
  it('is listed right after it, the last asked for winning', async () => {
    const { backend, calls } = fakeBackend({ '/': [folder('a')], '/a': [file('x')], '/b': [file('y')] });
    let release!: () => void;
    const slow = backend.list;
    const store = new FilesStore({
      ...backend,
      list: async (...args) => {
        if (args[0] === '/') await new Promise<void>((r) => (release = r));
        return slow(...args);
      },
    });
    const first = store.list('/');
    await new Promise((r) => setTimeout(r));
    expect(await store.list('/a')).toBe(false);
    expect(await store.list('/b')).toBe(false);
    release();
    expect(await first).toBe(true);
    expect(store.folder).toBe('/b');
    expect(calls.map((c) => c.args[0])).toEqual(['/', '/b']);
  });
});

describe('typing while a folder is listed', () => {
  it('is not overwritten by the listing that ends meanwhile', async () => {
    const { backend } = fakeBackend({ '/': [folder('a')] });
    let release!: () => void;
    const store = new FilesStore({ ...backend, list: async (...args) => (await new Promise<void>((r) => (release = r)), backend.list(...args)) });
    const listing = store.list('/');
    await new Promise((r) => setTimeout(r));
    store.path = '/var/lo';
    release();
    await listing;
    expect(store.folder).toBe('/');
    expect(store.path).toBe('/var/lo');
  });
});
