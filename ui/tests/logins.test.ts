import { render, screen } from '@testing-library/svelte';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PageController } from '../app/controller.svelte';
import { FakeBackend } from '../dev/fake-backend';
import { gatewayItself, needsConnectionPassword, keyNeedsPassphrase } from '../lib/backend-texts';
import { MODULE_CALL } from '../lib/backend';
import { hostKeyTexts, loginTexts } from '../lib/constants';
import { createToastStore, type ToastStore } from '../lib/toast.svelte';
import { loginOf, passphraseKey } from '../logins/login';
import { historyDevice, historyFileName } from '../record/history';
import LoginPrompt from '../logins/LoginPrompt.svelte';
import { loginContext, LoginStore, type LoginsBackend, OWN_KEY_PASSPHRASE, RECONNECT_LIMIT_MS, WATCH_INTERVAL_MS } from '../logins/store.svelte';
import ConnectionForm from '../app/ConnectionForm.svelte';
import { loadGatewayField } from '../logins/lazy';
import type { DeviceBookFile } from '../devices/book-file';
import { deviceContext, DeviceStore, type DevicesBackend } from '../devices/store.svelte';
import { settle, shownToasts } from './helpers';

const BOOK = 'data/devices.json';
const DEVICE = { address: '10.0.0.5', port: 22, user: 'orvo' };
const PASSWORD_KEY = 'device:["10.0.0.5",22,"orvo"]';

let backend: FakeBackend;
let toast: ToastStore;
// Each controller's watch runs on its own timer: stopped after each test, so that none calls
// the next test's backend.
let controllers: PageController[] = [];
const made = (c: PageController) => (controllers.push(c), c);

beforeEach(() => {
  backend = new FakeBackend().install();
  toast = createToastStore();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  for (const c of controllers) c.logins.stopWatch();
  controllers = [];
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const callsOf = (cmd: string) => backend.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const bookEntry = () => (backend.json(BOOK) as { devices: Record<string, unknown>[] }).devices[0];

async function connect(c: PageController, pass = '') {
  const disabled: boolean[] = [];
  await c.handleOnClickConnectToDevice(DEVICE.address, '22', DEVICE.user, pass, false, (d) => disabled.push(d));
  if (vi.isFakeTimers()) await vi.advanceTimersByTimeAsync(0);
  else await settle();
  return disabled;
}

/** Answers the next question of the logins' dialog once it is put. */
async function answerPrompt(c: PageController, value: string | undefined, remember = false) {
  await vi.waitFor(() => expect(c.logins.prompt).toBeDefined());
  c.logins.prompt!.answer(value, remember);
}

describe('the book says how a device logs in', () => {
  it('reads a book without a method, or with one it does not know, as password login', () => {
    expect(loginOf(undefined)).toStrictEqual({ login: 'password', keyFile: undefined, identity: undefined });
    expect(loginOf({ login: 'kerberos', keyFile: 3 }).login).toBe('password');
    expect(loginOf({ login: 'key', keyFile: '/k/id' })).toMatchObject({ login: 'key', keyFile: '/k/id' });
  });

  it('key login from the book: the kept passphrase is used, the method recorded, the password entry left alone', async () => {
    backend.files.set(BOOK, JSON.stringify({ devices: [{ ...DEVICE, login: 'key', keyFile: '/k/id_ed25519' }] }));
    backend.secrets!.set(PASSWORD_KEY, 'kept-password');
    backend.secrets!.set(passphraseKey(DEVICE), 'kept-phrase');
    const c = made(new PageController(toast));
    await c.startUp();
    c.logins.follow(c.devices.entryOf(DEVICE));
    expect(c.logins.ready('')).toBe(true);

    await connect(c);
    expect(callsOf('connect_key')).toStrictEqual([{ host: '10.0.0.5', port: '22', user: 'orvo', key_file: '/k/id_ed25519', passphrase: 'kept-phrase' }]);
    expect(callsOf('connect')).toStrictEqual([]);
    expect(bookEntry()).toMatchObject({ login: 'key', keyFile: '/k/id_ed25519', rememberPassword: true });
    // No password typed: the one kept before stays for ${CONNECTION_PASS} and sudo.
    expect(backend.secrets!.get(PASSWORD_KEY)).toBe('kept-password');
    expect(callsOf('set_connection_password')).toStrictEqual([]);
  });

  it('an encrypted key is answered with a question for its passphrase, then connected; cancelled, nothing more is tried', async () => {
    backend.commands.connect_key = (args) => {
      if (args.passphrase === '') throw `The key file ${String(args.key_file)}${keyNeedsPassphrase}`;
      return 'SSH Session Created';
    };
    const c = made(new PageController(toast));
    await c.startUp();
    c.logins.method = 'key';
    c.logins.keyFile = '/k/enc';

    const first = connect(c, 'sudo-pw');
    await answerPrompt(c, 'phrase');
    await first;
    expect(callsOf('connect_key').map((a) => a.passphrase)).toStrictEqual(['', 'phrase']);
    expect(c.connected).toBe(true);
    // Remembered (the box's default): the passphrase in its own entry, the password in the device's.
    expect(backend.secrets!.get(passphraseKey(DEVICE))).toBe('phrase');
    expect(backend.secrets!.get(PASSWORD_KEY)).toBe('sudo-pw');
    expect(callsOf('set_connection_password')).toStrictEqual([{ password: 'sudo-pw' }]);

    backend.secrets!.clear();
    const d = made(new PageController(toast));
    await d.startUp();
    d.logins.method = 'key';
    d.logins.keyFile = '/k/other';
    const second = connect(d);
    await answerPrompt(d, undefined);
    const disabled = await second;
    expect(disabled.at(-1)).toBe(false);
    expect(d.connected).toBe(false);
    expect(shownToasts(toast).at(-1)).toStrictEqual({ message: `The key file /k/other${keyNeedsPassphrase}`, error: true });
  });

  it('agent login offers the remembered key first and remembers the one that worked', async () => {
    backend.files.set(BOOK, JSON.stringify({ devices: [{ ...DEVICE, login: 'agent', identity: 'SHA256:old' }] }));
    const c = made(new PageController(toast));
    await c.startUp();
    c.logins.follow(c.devices.entryOf(DEVICE));
    await connect(c);
    expect(callsOf('connect_agent')).toStrictEqual([{ host: '10.0.0.5', port: '22', user: 'orvo', identity: 'SHA256:old' }]);
    expect(bookEntry()).toMatchObject({ login: 'agent', identity: 'SHA256:fake-agent-key' });
    expect(shownToasts(toast)).toContainEqual({ message: 'SSH Session Created', error: false });
  });
});

describe('a command that needs the connection password', () => {
  async function keySession() {
    const c = made(new PageController(toast));
    await c.startUp();
    c.logins.method = 'key';
    c.logins.keyFile = '/k/id';
    await connect(c);
    let password = '';
    backend.commands.set_connection_password = (args) => ((password = String(args.password)), 'Connection password set');
    backend.commands.send_ssh_command = () => {
      if (!password) throw needsConnectionPassword;
      return { stdout: 'ok', exitStatus: 0 };
    };
    return c;
  }

  it('asks for it, hands it to the session and sends again; kept only with Remember', async () => {
    const c = await keySession();
    const sent = c.handleSendSshCommand('echo ${CONNECTION_PASS} | sudo -S true');
    await answerPrompt(c, 'pw', false);
    expect(await sent).toStrictEqual({ stdout: 'ok', exitStatus: 0 });
    expect(callsOf('set_connection_password')).toStrictEqual([{ password: 'pw' }]);
    expect(backend.secrets!.has(PASSWORD_KEY)).toBe(false);
    // Masked in the history from now on, as a password typed on the form is.
    const now = new Date();
    await c.record.recordCommand({ command: 'echo pw', shown: 'said pw\n', started: now, ended: now });
    const history = backend.files.get(await historyFileName(historyDevice('10.0.0.5', '22', 'orvo')))!;
    expect(history).toContain('"output":"said ${CONNECTION_PASS}\\n"');
    expect(history).not.toContain('pw');

    const d = await keySession();
    const again = d.handleSendSshCommand('x');
    await answerPrompt(d, 'pw2', true);
    await again;
    await settle();
    expect(backend.secrets!.get(PASSWORD_KEY)).toBe('pw2');
  });

  it('cancelled: the refusal is shown and nothing is sent again', async () => {
    const c = await keySession();
    const sent = c.handleSendSshCommand('x');
    await answerPrompt(c, undefined);
    expect(await sent).toStrictEqual({ stdout: needsConnectionPassword, error: needsConnectionPassword });
    expect(callsOf('send_ssh_command')).toHaveLength(1);
    expect(callsOf('set_connection_password')).toStrictEqual([]);
  });

  it('As root on a key session asks before the first step, once; cancelled, nothing is sent', async () => {
    const c = await keySession();
    backend.commands.list_remote_files = () => ({ path: '/root', entries: [] });
    c.files.asRoot = true;
    const cancelled = c.files.list('/root');
    await answerPrompt(c, undefined);
    expect(await cancelled).toBe(false);
    expect(callsOf('list_remote_files')).toStrictEqual([]);
    const listed = c.files.list('/root');
    await answerPrompt(c, 'pw');
    expect(await listed).toBe(true);
    expect(callsOf('set_connection_password')).toStrictEqual([{ password: 'pw' }]);
    // Given once, it serves the session's next steps without a question.
    expect(await c.files.list('/root')).toBe(true);
    expect(callsOf('list_remote_files')).toHaveLength(2);
    expect(c.logins.prompt).toBeUndefined();
  });

  it('the dialog cannot answer an empty password', async () => {
    const answer = vi.fn();
    render(LoginPrompt, { props: { prompt: { title: 't', label: 'Password', rememberable: true, answer } } });
    const ok = screen.getByRole('button', { name: loginTexts.ok });
    expect(ok).toBeDisabled();
    await userEvent.type(screen.getByLabelText('Password'), 's3cret{Enter}');
    expect(answer).toHaveBeenCalledWith('s3cret', false);
  });
});

describe('a session that is gone', () => {
  const LOST = 'SSH session lost: 10.0.0.5:22 has not answered 3 keepalives in 30 seconds';

  async function lostSession() {
    vi.useFakeTimers();
    const c = made(new PageController(toast));
    await c.startUp();
    await connect(c, 'pw');
    backend.commands.check_session = () => {
      throw LOST;
    };
    await vi.advanceTimersByTimeAsync(WATCH_INTERVAL_MS);
    return c;
  }

  it('is checked only while idle, said so, and Reconnect retries until the device is back', async () => {
    const c = await lostSession();
    expect(c.logins.lost).toBe(LOST);
    expect(shownToasts(toast).at(-1)).toStrictEqual({ message: LOST, error: true });
    const checks = callsOf('check_session').length;
    await vi.advanceTimersByTimeAsync(3 * WATCH_INTERVAL_MS);
    expect(callsOf('check_session')).toHaveLength(checks); // found gone: no more checks

    let refusals = 3;
    backend.commands.reconnect = () => {
      if (refusals-- > 0) throw '111 : ConnectionRefused : Connection refused';
      backend.commands.check_session = () => 'SSH session alive';
      return 'SSH Session Created';
    };
    const back = c.logins.reconnect();
    await vi.advanceTimersByTimeAsync(1000);
    expect(c.logins.countdown).toBeLessThanOrEqual(119);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(await back).toBe(true);
    expect(callsOf('reconnect')).toHaveLength(4);
    expect(c.logins.lost).toBeUndefined();
    expect(c.logins.countdown).toBeUndefined();
    expect(c.connected).toBe(true);
    // Nothing was sent again by itself.
    expect(callsOf('send_ssh_command')).toStrictEqual([]);
  });

  it('gives up after two minutes with the last reason', async () => {
    const c = await lostSession();
    const shown = vi.spyOn(toast, 'trigger');
    backend.commands.reconnect = () => {
      throw '111 : ConnectionRefused : Connection refused';
    };
    const back = c.logins.reconnect();
    await vi.advanceTimersByTimeAsync(RECONNECT_LIMIT_MS + 5000);
    expect(await back).toBe(false);
    expect(c.logins.countdown).toBeUndefined();
    expect(c.logins.lost).toBe(LOST);
    expect(shown.mock.lastCall?.[0]?.message).toBe(loginTexts.reconnectFailed('111 : ConnectionRefused : Connection refused'));
  });

  it('no check goes out while a command runs', async () => {
    vi.useFakeTimers();
    const c = made(new PageController(toast));
    await c.startUp();
    await connect(c, 'pw');
    let finish: (v: unknown) => void = () => {};
    backend.commands.send_ssh_command = () => new Promise((resolve) => (finish = resolve));
    const sent = c.handleSendSshCommand('sleep 60');
    await vi.advanceTimersByTimeAsync(3 * WATCH_INTERVAL_MS);
    expect(callsOf('check_session')).toStrictEqual([]);
    finish({ stdout: '', exitStatus: 0 });
    await sent;
    await vi.advanceTimersByTimeAsync(WATCH_INTERVAL_MS);
    expect(callsOf('check_session')).toHaveLength(1);
  });
});

describe('setting up key login on a password session', () => {
  async function passwordSession() {
    const c = made(new PageController(toast));
    await c.startUp();
    await connect(c, 'pw');
    expect(c.logins.session).toBe('password');
    return c;
  }

  it("the program's own key: made once with a random passphrase kept apart, the book switched, the password forgotten on request", async () => {
    backend.commands.create_own_key = () => ({ keyFile: '/appdata/keys/orvo_ed25519', publicKey: 'ssh-ed25519 AAAA', fingerprint: 'SHA256:own' });
    backend.commands.set_up_key_login = (args) => ({ message: 'Key login set up', keyFile: args.key_file, fingerprint: 'SHA256:own' });
    const c = await passwordSession();
    expect(backend.secrets!.get(PASSWORD_KEY)).toBe('pw');

    const done = c.handleSetUpKeyLogin(true);
    await answerPrompt(c, '', false); // yes, forget the password
    await done;
    const phrase = backend.secrets!.get(OWN_KEY_PASSPHRASE)!;
    expect(phrase).toMatch(/^[A-Za-z0-9+/]{43}=$/);
    expect(callsOf('create_own_key')).toStrictEqual([{ passphrase: phrase }]);
    expect(callsOf('set_up_key_login')).toStrictEqual([{ key_file: '/appdata/keys/orvo_ed25519', passphrase: phrase }]);
    expect(bookEntry()).toMatchObject({ login: 'key', keyFile: '/appdata/keys/orvo_ed25519' });
    expect(backend.secrets!.get(passphraseKey(DEVICE))).toBe(phrase);
    expect(backend.secrets!.has(PASSWORD_KEY)).toBe(false);

    // The second time the same passphrase opens the key made before.
    const d = await passwordSession();
    const again = d.handleSetUpKeyLogin(true);
    await answerPrompt(d, undefined); // keep the password this time
    await again;
    expect(callsOf('create_own_key')).toStrictEqual([{ passphrase: phrase }, { passphrase: phrase }]);
    expect(backend.secrets!.get(PASSWORD_KEY)).toBe('pw');
  });

  it('a refused set-up says why and leaves the device on password login', async () => {
    const why = 'Key login not set up: the device did not accept the key /k/id; the line was removed again';
    backend.commands.set_up_key_login = () => {
      throw why;
    };
    const c = await passwordSession();
    backend.dialogAnswers.push('/k/id');
    await c.handleSetUpKeyLogin(false);
    expect(shownToasts(toast).at(-1)).toStrictEqual({ message: why, error: true });
    expect(bookEntry().login).toBe('password');
    expect(backend.secrets!.get(PASSWORD_KEY)).toBe('pw');
  });
});

describe('a device behind a gateway', () => {
  const GW = { address: 'gw.site', port: 2200, user: 'tech' };
  const BEHIND = { ...DEVICE, gateway: GW };
  const NEW = 'SHA256:sZTn+tjgQFOPz/hKBbFWhrm0Xp7zwY57NFIqU6hXqpw';
  const changed = (name: string) =>
    `Host key verification failed: the host key of ${name} has changed; the device now presents ssh-ed25519 ${NEW}. Trust it only if the device shows it.`;
  const sequence = () => backend.calls.filter((c) => c.cmd !== MODULE_CALL && c.cmd !== 'check_session').map((c) => c.cmd);

  async function throughGateway(gateway: Record<string, unknown> = {}) {
    backend.files.set(BOOK, JSON.stringify({ devices: [{ ...DEVICE, rememberPassword: true }, { ...GW, ...gateway }] }));
    backend.secrets!.set('device:["gw.site",2200,"tech"]', 'gw-pw');
    const c = made(new PageController(toast));
    await c.startUp();
    c.logins.gateway = GW;
    return c;
  }

  it("opens the gateway with its own login, then the device through it; the book, keyring and history keep it apart from the direct one", async () => {
    const c = await throughGateway();
    await connect(c, 'dev-pw');
    expect(callsOf('open_gateway')).toStrictEqual([{ host: 'gw.site', port: '2200', user: 'tech', method: 'password', key_file: '', identity: '', secret: 'gw-pw' }]);
    expect(sequence()).toStrictEqual(['open_gateway', 'connect']);
    expect(c.connected).toBe(true);
    const devices = (backend.json(BOOK) as { devices: Record<string, unknown>[] }).devices;
    expect(devices.map((d) => d.gateway ?? null)).toStrictEqual([GW, null, null]);
    expect(backend.secrets!.get('device:["10.0.0.5",22,"orvo",["gw.site",2200,"tech"]]')).toBe('dev-pw');
    expect(backend.secrets!.has(PASSWORD_KEY)).toBe(false);
    expect(c.devices.lastGatewayOf(DEVICE)).toStrictEqual(GW);
    expect(await historyFileName(BEHIND)).not.toBe(await historyFileName(DEVICE));
  });

  it('a key gateway asks for its passphrase when it needs one; a password gateway without a kept password asks, cancelled nothing is opened', async () => {
    backend.commands.open_gateway = (args) => {
      if (args.method === 'key' && args.secret === '') throw `The key file /k/gw${keyNeedsPassphrase}`;
      return 'Gateway Session Created';
    };
    const c = await throughGateway({ login: 'key', keyFile: '/k/gw' });
    const first = connect(c);
    await answerPrompt(c, 'gw-phrase', true);
    await first;
    expect(callsOf('open_gateway').map((a) => [a.method, a.key_file, a.secret])).toStrictEqual([
      ['key', '/k/gw', ''],
      ['key', '/k/gw', 'gw-phrase'],
    ]);
    expect(backend.secrets!.get('device-passphrase:["gw.site",2200,"tech"]')).toBe('gw-phrase');
    expect(c.connected).toBe(true);

    backend.calls = [];
    const d = await throughGateway();
    backend.secrets!.delete('device:["gw.site",2200,"tech"]');
    const second = connect(d);
    await answerPrompt(d, undefined);
    expect((await second).at(-1)).toBe(false);
    expect(sequence()).toStrictEqual(['close_gateway']);
    expect(shownToasts(toast).at(-1)).toStrictEqual({ message: loginTexts.gatewayFailed('tech@gw.site:2200', loginTexts.gatewayNeedsPassword), error: true });
  });

  it('a failure of the device behind it closes the gateway; a gateway naming the device itself is refused before anything opens', async () => {
    const refused = 'Failed to connect: the gateway gw.site:2200 refused to forward to 10.0.0.5:22 (AllowTcpForwarding may be off)';
    backend.commands.connect = () => {
      throw refused;
    };
    const c = await throughGateway();
    expect((await connect(c, 'pw')).at(-1)).toBe(false);
    expect(sequence()).toStrictEqual(['open_gateway', 'connect', 'close_gateway']);
    expect(shownToasts(toast).at(-1)).toStrictEqual({ message: refused, error: true });

    backend.calls = [];
    c.logins.gateway = { ...DEVICE };
    await connect(c, 'pw');
    expect(sequence()).toStrictEqual(['close_gateway']);
    expect(shownToasts(toast).at(-1)).toStrictEqual({ message: loginTexts.gatewayFailed('orvo@10.0.0.5:22', gatewayItself), error: true });
  });

  it.each([
    ['the gateway', 'open_gateway', '[gw.site]:2200', hostKeyTexts.hopGateway('tech@gw.site:2200', 'orvo@10.0.0.5:22'), { host: 'gw.site', port: '2200' }, ['open_gateway', 'close_gateway', 'trust_host_key', 'open_gateway', 'connect']],
    ['the device behind it', 'connect', '10.0.0.5:22', hostKeyTexts.hopBehind('tech@gw.site:2200'), { host: '10.0.0.5', port: '22' }, ['open_gateway', 'connect', 'trust_host_key', 'open_gateway', 'connect']],
  ])('a changed key of %s: the dialog names the hop and Trust new key reads it on that hop', async (_hop, refuser, name, hop, trusted, calls) => {
    let refusals = 1;
    const answer = backend.commands[refuser];
    backend.commands[refuser] = (args, out) => {
      if (refusals-- > 0) throw changed(name);
      return answer(args, out);
    };
    const c = await throughGateway();
    await connect(c, 'pw');
    expect(c.pendingHostKey?.hop).toBe(hop);
    await c.handleOnClickTrustHostKey();
    await settle();
    expect(callsOf('trust_host_key')).toStrictEqual([{ ...trusted, fingerprint: NEW }]);
    expect(sequence()).toStrictEqual(calls);
    expect(c.connected).toBe(true);
  });
});

describe('the gateway on the form', () => {
  it('follows the last connection and the device picked; None reaches the device directly', { timeout: 30000 }, async () => {
    // The field comes in the logins' chunk; fetched here once, not on the test's clock.
    await loadGatewayField();
    const GW = { address: 'gw.site', port: 22, user: 'tech' };
    const devices = [
      { ...DEVICE, gateway: GW, lastConnected: '2026-12-18T10:00:00.000Z', login: 'agent' },
      { ...DEVICE, lastConnected: '2026-12-18T09:00:00.000Z' },
      { ...GW, name: 'Site gateway', lastConnected: '2026-12-18T08:00:00.000Z' },
    ];
    const store = new DeviceStore({ passwordOf: async () => undefined } as unknown as DeviceBookFile, {} as DevicesBackend);
    store.book = { devices };
    const logins = new LoginStore({} as LoginsBackend);
    render(ConnectionForm, {
      props: {
        handleOnClickConnectToDevice: vi.fn(async () => {}),
        HandleOnClickUpdateRemoteConfig: vi.fn(async () => {}),
        handleGetLocalConfigFile: vi.fn(async () => ({ connectionState: { host: '10.0.0.5', port: '22', user: 'orvo', pass: '' } })),
        handleWriteLocalConfigFile: vi.fn(async () => {}),
      },
      context: new Map([...deviceContext(store), ...loginContext(logins)]),
    });
    const gateway = () => screen.getByRole('combobox', { name: loginTexts.gatewayLabel }) as HTMLSelectElement;
    await vi.waitFor(() => expect(gateway().selectedOptions[0].textContent).toBe('Site gateway'));
    // Only devices reached directly, and not the form's own, may serve.
    expect([...gateway().options].map((o) => o.textContent)).toStrictEqual([loginTexts.noGateway, 'Site gateway']);
    expect(logins.method).toBe('agent');

    const user = userEvent.setup();
    await user.selectOptions(gateway(), loginTexts.noGateway);
    expect(logins.gateway).toBeUndefined();
    // The direct device's own entry brings its own login.
    await vi.waitFor(() => expect(logins.method).toBe('password'));
    await user.selectOptions(gateway(), 'Site gateway');
    expect(logins.gateway).toStrictEqual(GW);
    await vi.waitFor(() => expect(logins.method).toBe('agent'));
  });
});
