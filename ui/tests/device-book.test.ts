import { render, screen, waitFor } from '@testing-library/svelte';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import ConnectionForm from '../app/ConnectionForm.svelte';
import AnsibleExport from '../devices/AnsibleExport.svelte';
import { PageController } from '../app/controller.svelte';
import { type DeviceBookFile, LEGACY_PASSWORD_KEY } from '../devices/book-file';
import { buildExport } from '../devices/ansible-export';
import { DeviceStore, deviceContext, type DevicesBackend } from '../devices/store.svelte';
import { deviceBookTexts } from '../lib/constants';
import { type Device, deviceLabel, sameDevice } from '../lib/device';
import { gatewayBehindGateway, gatewayItself } from '../lib/backend-texts';
import { passphraseKey } from '../logins/login';
import { historyFileName } from '../record/history';
import { type BookEntry, type DeviceBook, filterEntries, gatewayCandidates, parseBook, passwordKey, recordConnect, searchEntries } from '../devices/book';
import type { Placeholder } from '../lib/settings';
import { createToastStore, type ToastStore } from '../lib/toast.svelte';
import { FakeBackend } from '../dev/fake-backend';
import { settle, shownToasts } from './helpers';

const BOOK = 'data/devices.json';
const LOCAL = 'data/config.json';

let backend: FakeBackend;
let toast: ToastStore;
const toasts = () => shownToasts(toast);

beforeEach(() => {
  backend = new FakeBackend().install();
  toast = createToastStore();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('device book data', () => {
  it.each([
    ['not JSON', '{', /^SyntaxError/],
    ['no list', '{"devices":{}}', /no list "devices"/],
    ['port as text', '{"devices":[{"address":"a","port":"22","user":"u"}]}', /entry 1 is not a device/],
    ['port out of range', '{"devices":[{"address":"a","port":22},{"address":"a","port":70000,"user":"u"}]}', /entry 1/],
    ['name not text', '{"devices":[{"address":"a","port":22,"user":"u","name":3}]}', /entry 1/],
  ])('%s is not a book', (_what, text, error) => {
    const parsed = parseBook(text);
    expect('error' in parsed && parsed.error).toMatch(error);
  });

  it('keeps members it does not know, and keys passwords unambiguously', () => {
    const parsed = parseBook('{"v":2,"devices":[{"address":"a","port":22,"user":"u","colour":"red"}]}');
    expect(parsed).toStrictEqual({ book: { v: 2, devices: [{ address: 'a', port: 22, user: 'u', colour: 'red' }] } });
    // A comma or quote in an address or user cannot make two devices share a key.
    expect(passwordKey({ address: 'a","b', port: 22, user: 'c' })).not.toBe(passwordKey({ address: 'a', port: 22, user: 'b","c' }));
    expect(passwordKey({ address: '10.0.0.5', port: 2222, user: 'tech' })).toBe('device:["10.0.0.5",2222,"tech"]');
    expect(deviceLabel({ address: 'fe80::1', port: 22, user: 'orvo' })).toBe('orvo@[fe80::1]:22');
  });

  it.each([
    ['a gateway without a port', '{"devices":[{"address":"a","port":22,"user":"u","gateway":{"address":"g","user":"u"}}]}', /entry 1 is not a device/],
    ['a gateway naming itself', '{"devices":[{"address":"b","port":22,"user":"u"},{"address":"a","port":22,"user":"u","gateway":{"address":"a","port":22,"user":"u"}}]}', `entry 2: ${gatewayItself}`],
    [
      'three hops',
      '{"devices":[{"address":"a","port":22,"user":"u","gateway":{"address":"g","port":22,"user":"u","gateway":{"address":"h","port":22,"user":"u"}}}]}',
      `entry 1: ${gatewayBehindGateway}`,
    ],
  ])('%s is not a book', (_what, text, error) => {
    const parsed = parseBook(text);
    expect('error' in parsed && parsed.error).toMatch(error);
  });

  it('the same address behind another gateway is another device, with keyring entries and a history of its own', async () => {
    const direct: Device = { address: '192.168.1.10', port: 22, user: 'orvo' };
    const site1: Device = { ...direct, gateway: { address: 'gw1', port: 22, user: 'tech' } };
    const site2: Device = { ...direct, gateway: { address: 'gw2', port: 22, user: 'tech' } };
    expect([sameDevice(direct, site1), sameDevice(site1, site2), sameDevice(site1, { ...site1, name: 'x', gateway: { ...site1.gateway! } })]).toStrictEqual([false, false, true]);
    // A direct device keeps the names it always had; one behind a gateway has the gateway in them.
    expect(passwordKey(direct)).toBe('device:["192.168.1.10",22,"orvo"]');
    expect(passwordKey(site1)).toBe('device:["192.168.1.10",22,"orvo",["gw1",22,"tech"]]');
    expect(passphraseKey(site1)).toBe('device-passphrase:["192.168.1.10",22,"orvo",["gw1",22,"tech"]]');
    // sha256sum of ["192.168.1.10",22,"orvo"]
    expect(await historyFileName(direct)).toBe('data/history/2844c0e42a5608d152d7aa901f56198b8da52dd2fb955d6acffbfc54d3d138e5.jsonl');
    expect(new Set([await historyFileName(direct), await historyFileName(site1), await historyFileName(site2)]).size).toBe(3);
    expect(deviceLabel(site1)).toBe('orvo@192.168.1.10:22 via tech@gw1:22');

    let book: DeviceBook = { devices: [] };
    for (const d of [direct, site1, site2, site1]) book = recordConnect(book, d.address, d.port, d.user, true, new Date(), {}, d.gateway);
    expect(book.devices.map((d) => d.gateway?.address ?? '-')).toStrictEqual(['gw1', 'gw2', '-']);
    expect(gatewayCandidates(book)).toStrictEqual([book.devices[2]]);
  });

  it('filters by any part of name, address or user, most recent first, 500 entries well under a frame', () => {
    let book: DeviceBook = { devices: [] };
    for (let i = 0; i < 500; i++) book = recordConnect(book, `10.0.${i >> 8}.${i & 255}`, 22, i % 2 ? 'orvo' : 'tech', true, new Date(1e12 + i * 1000));
    book.devices[499] = { ...book.devices[499], name: 'Depot North' };
    const entries = searchEntries(book);
    expect(entries[0].label).toBe('orvo@10.0.1.243:22');
    expect(filterEntries(entries, 'north').map((e) => e.label)).toStrictEqual(['Depot North']);
    expect(filterEntries(entries, '10.0.1.24').length).toBe(5);
    expect(filterEntries(entries, 'ORVO@10.0.0.19:').map((e) => e.device.address)).toStrictEqual(['10.0.0.19']);
    // A figure for the README, not a pass mark.
    const rounds = 200;
    const start = performance.now();
    for (let i = 0; i < rounds; i++) filterEntries(entries, `10.0.${i % 2}.${i % 10}`);
    console.info(`filter step over 500 entries: ${((performance.now() - start) / rounds).toFixed(3)} ms`);
  });
});

describe('device book file', () => {
  it('a connect adds or updates the device with its time, first in the book; rename and forget change it', async () => {
    const c = new PageController(toast);
    await c.handleOnClickConnectToDevice('10.0.0.5', '2222', 'tech', 'pw-a', true, vi.fn());
    c.devices.rememberChoice = false;
    await c.handleOnClickConnectToDevice('10.0.0.6', '22', 'orvo', 'pw-b', true, vi.fn());
    await c.handleOnClickConnectToDevice('10.0.0.5', '2222', 'tech', 'pw-a2', true, vi.fn());
    const stored = backend.json(BOOK) as DeviceBook;
    expect(stored.devices.map((d) => [d.address, d.port, d.user, d.rememberPassword])).toStrictEqual([
      ['10.0.0.5', 2222, 'tech', true],
      ['10.0.0.6', 22, 'orvo', false],
    ]);
    expect(stored.devices[0].lastConnected! > stored.devices[1].lastConnected! || stored.devices[0].lastConnected === stored.devices[1].lastConnected).toBe(true);
    expect([...backend.secrets!]).toStrictEqual([['device:["10.0.0.5",2222,"tech"]', 'pw-a2']]);
    expect(backend.files.get(BOOK)).not.toMatch(/pw-/);

    await c.devices.rename(stored.devices[1], '  Depot 7 ');
    expect((backend.json(BOOK) as DeviceBook).devices[1].name).toBe('Depot 7');
    await c.devices.forget(stored.devices[0]);
    expect((backend.json(BOOK) as DeviceBook).devices.map((d) => d.address)).toStrictEqual(['10.0.0.6']);
    expect(backend.secrets!.size).toBe(0);
    expect(toasts().at(-1)).toStrictEqual({ message: 'tech@10.0.0.5:2222 forgotten', error: false });

    // Forgotten with its history: the device's history file is emptied too.
    const historyFile = await historyFileName({ address: '10.0.0.6', port: 22, user: 'orvo' });
    backend.dirs.add('data/history');
    backend.files.set(historyFile, '{"v":1}\n');
    await c.devices.forget((backend.json(BOOK) as DeviceBook).devices[0], true);
    expect((backend.json(BOOK) as DeviceBook).devices).toStrictEqual([]);
    expect(backend.files.get(historyFile) ?? '').toBe('');
    expect(toasts().at(-1)).toStrictEqual({ message: 'Depot 7 forgotten, its history cleared', error: false });
  });

  it('a damaged book is set aside under a new name each time, named in a notification, and a new one started', async () => {
    backend.dirs.add('data');
    for (const damaged of ['{"devices":[', '[1,2]']) {
      backend.files.set(BOOK, damaged);
      const c = new PageController(toast);
      await c.startUp();
      await settle();
      await c.handleOnClickConnectToDevice('h', '22', 'u', 'p', true, vi.fn());
      expect((backend.json(BOOK) as DeviceBook).devices.map((d) => d.address)).toStrictEqual(['h']);
    }
    const aside = [...backend.files.keys()].filter((f) => f.startsWith('data/devices.damaged-')).sort();
    expect(aside).toHaveLength(2);
    expect(aside.map((f) => backend.files.get(f)).sort()).toStrictEqual(['[1,2]', '{"devices":['].sort());
    for (const f of aside) expect(f).toMatch(/^data\/devices\.damaged-\d{8}T\d{6}Z(-\d+)?\.json$/);
    const notes = toasts().filter((t) => t.error).map((t) => t.message);
    expect(notes).toHaveLength(2);
    for (const note of notes) expect(note).toContain(BOOK);
    expect(aside.map((f) => notes.filter((n) => n.includes(`${f};`)).length)).toStrictEqual([1, 1]);
  });

  it("each change is made to the book on disk: another window's devices and members it does not know stay", async () => {
    backend.dirs.add('data');
    backend.files.set(BOOK, JSON.stringify({ devices: [{ address: 'a', port: 22, user: 'u' }] }));
    const c = new PageController(toast);
    await c.handleOnClickConnectToDevice('h', '22', 'u', 'p', true, vi.fn());
    // Meanwhile another window adds its device, and a later version a member of its own.
    const other = backend.json(BOOK) as DeviceBook;
    backend.files.set(BOOK, JSON.stringify({ ...other, devices: [...other.devices, { address: 'w2', port: 22, user: 'u' }], logins: { n: 1 } }));

    await c.devices.rename({ address: 'h', port: 22, user: 'u' }, ' Bench ');
    const stored = backend.json(BOOK) as DeviceBook;
    expect(stored.devices.map((d) => [d.address, d.name])).toStrictEqual([['h', 'Bench'], ['a', undefined], ['w2', undefined]]);
    expect(stored.logins).toStrictEqual({ n: 1 });
    expect(c.devices.book.devices.map((d) => d.address)).toStrictEqual(['h', 'a', 'w2']);
    await c.devices.forget({ address: 'a', port: 22, user: 'u' });
    expect((backend.json(BOOK) as DeviceBook).devices.map((d) => d.address)).toStrictEqual(['h', 'w2']);
    // The book is never written whole from the page's copy.
    const whole = backend.calls.filter((call) => JSON.stringify(call.args).includes('"writeFile"') && JSON.stringify(call.args).includes(BOOK));
    expect(whole).toStrictEqual([]);
  });

  it('a book that is not UTF-8 text is set aside like any damaged one', async () => {
    backend.dirs.add('data');
    backend.files.set(BOOK, '\ufffd');
    backend.notUtf8.add(BOOK);
    const c = new PageController(toast);
    await c.handleOnClickConnectToDevice('h', '22', 'u', 'p', true, vi.fn());
    expect((backend.json(BOOK) as DeviceBook).devices.map((d) => d.address)).toStrictEqual(['h']);
    const aside = [...backend.files.keys()].filter((f) => f.startsWith('data/devices.damaged-'));
    expect(aside).toHaveLength(1);
    expect(backend.notUtf8.has(aside[0])).toBe(true);
    const notes = toasts().filter((t) => t.error).map((t) => t.message);
    expect(notes).toStrictEqual([deviceBookTexts.damaged(BOOK, aside[0], 'the file is not valid UTF-8 text')]);
  });

  it('a book that cannot be read is left alone, never written over', async () => {
    backend.files.set(BOOK, '{"devices":[]}');
    backend.failing['Fs.readTextFile'] = 'path: /appdata/data/devices.json: Permission denied (os error 13)';
    const c = new PageController(toast);
    await c.handleOnClickConnectToDevice('h', '22', 'u', 'p', true, vi.fn());
    expect(backend.files.get(BOOK)).toBe('{"devices":[]}');
    expect(toasts().filter((t) => t.error).map((t) => t.message)).toStrictEqual([backend.failing['Fs.readTextFile']]);
  });
});

describe('passwords per device', () => {
  const config = (pass = '') => JSON.stringify({ connectionState: { host: '10.0.0.5', port: '22', user: 'orvo', pass }, updateConfigOnStart: true });

  it("moves today's password to the last device's entry, and the form's fill takes it from there", async () => {
    backend.files.set(LOCAL, config());
    backend.secrets!.set(LEGACY_PASSWORD_KEY, 'old-pw');
    const c = new PageController(toast);
    const doc = (await c.handleGetLocalConfigFile()) as { connectionState: { pass: string } };
    expect(doc.connectionState.pass).toBe('old-pw');
    expect([...backend.secrets!]).toStrictEqual([['device:["10.0.0.5",22,"orvo"]', 'old-pw']]);
    expect((backend.json(BOOK) as DeviceBook).devices).toStrictEqual([{ address: '10.0.0.5', port: 22, user: 'orvo' }]);
  });

  it('without a keyring the migration waits for the next start, the old entry kept', async () => {
    backend.files.set(LOCAL, config());
    const keyring = new Map([[LEGACY_PASSWORD_KEY, 'old-pw']]);
    backend.secrets = null;
    await new PageController(toast).handleGetLocalConfigFile();
    backend.secrets = keyring;
    expect([...keyring]).toStrictEqual([[LEGACY_PASSWORD_KEY, 'old-pw']]);
    const doc = (await new PageController(toast).handleGetLocalConfigFile()) as { connectionState: { pass: string } };
    expect(doc.connectionState.pass).toBe('old-pw');
    expect([...keyring.keys()]).toStrictEqual(['device:["10.0.0.5",22,"orvo"]']);
  });

  it('"Remember password" cleared: the kept password is removed and no later write stores it', async () => {
    const c = new PageController(toast);
    await c.handleOnClickConnectToDevice('10.0.0.5', '22', 'orvo', 'pw', true, vi.fn());
    expect(backend.secrets!.get('device:["10.0.0.5",22,"orvo"]')).toBe('pw');
    c.devices.rememberChoice = false;
    await c.handleOnClickConnectToDevice('10.0.0.5', '22', 'orvo', 'pw', true, vi.fn());
    expect(backend.secrets!.size).toBe(0);
    // The start-up checkbox's write, with the password in the field.
    await c.handleWriteLocalConfigFile('10.0.0.5', '22', 'orvo', 'pw', false);
    expect(backend.secrets!.size).toBe(0);
    expect(backend.files.get(LOCAL)).not.toContain('pw"');
    expect(((await c.handleGetLocalConfigFile()) as { connectionState: { pass: string } }).connectionState.pass).toBe('');
    expect((backend.json(BOOK) as DeviceBook).devices[0].rememberPassword).toBe(false);
  });
});

describe('picker on the form', () => {
  const devices: BookEntry[] = [
    { address: '10.0.0.5', port: 2222, user: 'tech', name: 'Depot North', lastConnected: '2026-12-15T10:00:00.000Z' },
    { address: '10.0.0.6', port: 22, user: 'orvo', lastConnected: '2026-12-15T11:00:00.000Z', rememberPassword: false },
    { address: '192.168.1.9', port: 22, user: 'orvo', lastConnected: '2026-12-15T09:00:00.000Z' },
  ];

  function setup() {
    const handlers = {
      handleOnClickConnectToDevice: vi.fn(async (..._args: unknown[]) => {}),
      HandleOnClickUpdateRemoteConfig: vi.fn(async () => {}),
      handleGetLocalConfigFile: vi.fn(async () => ({ connectionState: { host: 'x', port: '22', user: 'y', pass: 'z' }, updateConfigOnStart: true })),
      handleWriteLocalConfigFile: vi.fn(async () => {}),
    };
    const file = { passwordOf: vi.fn(async (d: Device) => (d.address === '10.0.0.5' ? 'north-pw' : undefined)) } as unknown as DeviceBookFile;
    const store = new DeviceStore(file, {} as DevicesBackend);
    store.book = { devices };
    const spies = {
      handleRenameDevice: vi.spyOn(store, 'rename').mockImplementation(async () => {}),
      handleForgetDevice: vi.spyOn(store, 'forget').mockImplementation(async () => {}),
    };
    render(ConnectionForm, { props: handlers, context: deviceContext(store) });
    return { ...handlers, ...spies, store, user: userEvent.setup(), picker: () => screen.getByRole('combobox', { name: /Device book/ }) as HTMLInputElement };
  }
  const field = (name: string) => (screen.getByLabelText(name) as HTMLInputElement).value;
  const options = () => screen.queryAllByRole('option').map((o) => o.textContent!.trim());

  it('lists most recent first, filters as typed and picks by keyboard with the kept password', { timeout: 30000 }, async () => {
    const f = setup();
    await waitFor(() => expect(field('Device Address')).toBe('x'));
    expect(f.picker()).toHaveAttribute('accesskey', deviceBookTexts.pickerAccessKey);
    f.picker().focus();
    await f.user.keyboard('{ArrowDown}');
    expect(options()).toStrictEqual(['orvo@10.0.0.6:22', 'Depot North', 'orvo@192.168.1.9:22']);
    await f.user.type(f.picker(), 'nor');
    expect(options()).toStrictEqual(['Depot North']);
    await f.user.keyboard('{Enter}');
    await waitFor(() => expect(field('Password')).toBe('north-pw'));
    expect([field('Device Address'), field('Device SSH Port'), field('Username')]).toStrictEqual(['10.0.0.5', '2222', 'tech']);
    expect(screen.getByRole('checkbox', { name: deviceBookTexts.rememberPasswordLabel })).toBeChecked();
    expect(f.picker()).toHaveAttribute('aria-expanded', 'false');

    // A device whose password is not kept: the field empties, the box follows the device.
    await f.user.type(f.picker(), '168');
    await f.user.keyboard('{Escape}');
    expect(f.picker()).toHaveAttribute('aria-expanded', 'false');
    await f.user.keyboard('{Escape}');
    expect(f.picker().value).toBe('');
    await f.user.keyboard('{ArrowDown}{ArrowDown}{Enter}');
    await waitFor(() => expect(field('Device Address')).toBe('10.0.0.6'));
    expect(field('Password')).toBe('');
    expect(screen.getByRole('checkbox', { name: deviceBookTexts.rememberPasswordLabel })).not.toBeChecked();

    await f.user.type(screen.getByLabelText('Password'), 'typed');
    await f.user.click(screen.getByRole('button', { name: 'Connect' }));
    expect(f.handleOnClickConnectToDevice.mock.calls[0].slice(0, 5)).toStrictEqual(['10.0.0.6', '22', 'orvo', 'typed', true]);
    // The choice waits in the book's store for the connect's outcome.
    expect(f.store.remembers({ address: '10.0.0.6', port: 22, user: 'orvo' })).toBe(false);
  });

  it('renames and, after a confirmation, forgets the device the form holds', { timeout: 30000 }, async () => {
    const f = setup();
    await waitFor(() => expect(field('Device Address')).toBe('x'));
    f.picker().focus();
    await f.user.keyboard('{ArrowDown}{ArrowDown}{ArrowDown}{Enter}');
    await waitFor(() => expect(field('Device Address')).toBe('10.0.0.5'));
    await f.user.click(screen.getByRole('button', { name: 'Rename…' }));
    await f.user.keyboard('{Control>}a{/Control}Depot South{Enter}');
    expect(f.handleRenameDevice).toHaveBeenCalledWith(devices[0], 'Depot South');
    await f.user.click(screen.getByRole('button', { name: 'Forget…' }));
    expect(screen.getByRole('alertdialog')).toHaveTextContent('Forget Depot North? Its kept password is removed too.');
    expect(document.activeElement).toHaveTextContent('Cancel');
    await f.user.keyboard('{Escape}');
    expect(f.handleForgetDevice).not.toHaveBeenCalled();
    await f.user.click(screen.getByRole('button', { name: 'Forget…' }));
    await f.user.click(screen.getByRole('button', { name: 'Forget' }));
    expect(f.handleForgetDevice).toHaveBeenCalledWith(devices[0], false);
    // The confirmation also offers to clear the device's history with it.
    await f.user.click(screen.getByRole('button', { name: 'Forget…' }));
    await f.user.click(screen.getByRole('button', { name: 'Forget and clear its history' }));
    expect(f.handleForgetDevice).toHaveBeenLastCalledWith(devices[0], true);
  });
});

describe('Ansible export', () => {
  // The backend's table has the same shape; the journey runs the export with the real one.
  const placeholders: Placeholder[] = [
    { placeholder: '${CONNECTION_HOST}', connection: 'host' },
    { placeholder: '${CONNECTION_PASS}', connection: 'pass' },
    { placeholder: '${API_ORVO_SYSTEM_CORE_KEY}', setting: 'ORVO_CORE_API_KEY', masked: true },
    { placeholder: '${API_SOCKET_SERVER_KEY}', setting: 'ORVO_SOCKET_SERVER_KEY', masked: true },
  ];
  const recorded: Record<string, string[]> = { '[127.0.0.1]:2201': ['[127.0.0.1]:2201 ecdsa-sha2-nistp256 AAAAkey1'] };
  const recordedHostKeys = async (d: Device) => {
    const name = `[${d.address}]:${d.port}`;
    return { name, lines: recorded[name] ?? [] };
  };

  it('writes no password or key, holds the command as unsafe text and lists an unconfirmed device as such', async () => {
    const devices: Device[] = [
      { address: '127.0.0.1', port: 2201, user: 'orvo', name: 'Depot {{ x }}' },
      { address: '127.0.0.2', port: 2202, user: 'orvo' },
    ];
    const command = 'echo "{{ a }}" ${API_ORVO_SYSTEM_CORE_KEY}';
    const { files, unconfirmed } = await buildExport({ devices, recordedHostKeys, placeholders, command, title: 'T' });
    expect(files.map((f) => f.name)).toStrictEqual(['orvo-inventory.yml', 'orvo-known-hosts', 'orvo-playbook.yml']);
    expect(unconfirmed).toStrictEqual([devices[1]]);
    const [inventory, hosts, playbook] = files.map((f) => f.text);
    expect(inventory).toContain('orvo_name: !unsafe "Depot {{ x }}"');
    expect(inventory).toContain('StrictHostKeyChecking=yes');
    expect(inventory).not.toMatch(/ansible_password|ansible_ssh_pass/);
    expect(hosts).toBe('[127.0.0.1]:2201 ecdsa-sha2-nistp256 AAAAkey1\n# [127.0.0.2]:2202: no host key recorded (never confirmed in Orvo Support App); ssh refuses it\n');
    expect(playbook).toContain('orvo_command: !unsafe "echo \\"{{ a }}\\" ${API_ORVO_SYSTEM_CORE_KEY}"');
    expect(playbook).toContain("orvo_core_api_key: \"{{ lookup('ansible.builtin.env', 'ORVO_CORE_API_KEY', default='') }}\"");
    expect(playbook).toContain("orvo_core_api_key != ''");
    expect(playbook).not.toContain("orvo_socket_server_key != ''");
    expect(playbook).toContain('no_log: true');
    expect(playbook).toContain('gather_facts: false');
    // Replaced in the backend's order; the keys, then the password, masked in the output.
    expect(playbook).toContain(
      JSON.stringify(
        '{{ orvo_command | replace("${CONNECTION_HOST}", ansible_host) | replace("${CONNECTION_PASS}", ansible_password | default(\'\'))' +
          ' | replace("${API_ORVO_SYSTEM_CORE_KEY}", orvo_core_api_key) | replace("${API_SOCKET_SERVER_KEY}", orvo_socket_server_key) }}',
      ),
    );
    expect(playbook).toContain(
      "[(orvo_core_api_key, '${API_ORVO_SYSTEM_CORE_KEY}'), (orvo_socket_server_key, '${API_SOCKET_SERVER_KEY}'), (ansible_password | default(''), '${CONNECTION_PASS}')]",
    );
  });

  it('refuses a placeholder it cannot fill rather than leave it in the command', async () => {
    const odd: Placeholder[] = [...placeholders, { placeholder: '${GATEWAY_HOST}', connection: 'gateway' }];
    const devices: Device[] = [{ address: '127.0.0.1', port: 2201, user: 'orvo' }];
    await expect(buildExport({ devices, recordedHostKeys, placeholders: odd, command: 'x', title: 'T' })).rejects.toThrow(
      'The Ansible export cannot fill ${GATEWAY_HOST}',
    );
  });

  it('says in the dialog which ticked devices sit behind a gateway that logs in by password', { timeout: 30000 }, async () => {
    const keyGateway = { address: '10.0.0.2', port: 22, user: 'gw', login: 'key', keyFile: '/k', lastConnected: '2026-12-15T08:00:00.000Z' };
    const passwordGateway = { address: '10.0.0.1', port: 22, user: 'gw', lastConnected: '2026-12-15T09:00:00.000Z' };
    const hop = ({ address, port, user }: Device) => ({ address, port, user });
    const devices: BookEntry[] = [
      { address: '192.168.1.10', port: 22, user: 'orvo', name: 'Site A', gateway: hop(passwordGateway), lastConnected: '2026-12-15T11:00:00.000Z' },
      { address: '192.168.1.10', port: 22, user: 'orvo', name: 'Site B', gateway: hop(keyGateway), lastConnected: '2026-12-15T10:00:00.000Z' },
      passwordGateway,
      keyGateway,
    ];
    const store = new DeviceStore({} as DeviceBookFile, { catalogue: () => undefined } as DevicesBackend);
    store.book = { devices };
    render(AnsibleExport, { props: { onClose: () => {} }, context: deviceContext(store) });
    const user = userEvent.setup();
    expect(screen.getByRole('note')).toHaveTextContent(deviceBookTexts.exportPasswordGateway('Site A'));
    await user.click(screen.getByRole('checkbox', { name: 'Site A' }));
    expect(screen.queryByRole('note')).toBeNull();
  });
});
