// The logins' home on the page: how the form logs in (password, key file or the SSH agent),
// the small questions a login or a command may need answered (a key's passphrase, the
// connection's password), and the watch over an idle session with its Reconnect. The
// controller creates it and hands it what it may reach of the backend; its views find it
// through context.
import { getContext, setContext } from 'svelte';
import { needsConnectionPassword, keyNeedsPassphrase, rootNeedsPassword, sessionLost } from '../lib/backend-texts';
import { loginTexts } from '../lib/constants';
import { type Device, deviceLabel, type Hop } from '../lib/device';
import { errorText } from '../lib/util';
import { passwordKey } from '../devices/book';
import { type LoginMethod, type LoginOf, loginOf, passphraseKey } from './login';

export type { LoginMethod };

/** What the logins may reach of the backend, and nothing more. */
export interface LoginsBackend {
  invoke<T = unknown>(command: string, args: Record<string, unknown>): Promise<T>;
  /** The native open chooser: a path, or null when cancelled. */
  chooseKeyFile(): Promise<string | null>;
  secretGet(key: string): Promise<string | null>;
  secretSet(key: string, value: string): Promise<void>;
  secretClear(key: string): Promise<void>;
  notify(message: string): void;
  notifyError(message: string): void;
}

/** One backend call that logs in, as the form's method asks for it. */
export interface ConnectCall {
  cmd: 'connect' | 'connect_key' | 'connect_agent';
  args: Record<string, string>;
}

/** A question put in a small dialog; `answer` closes it (undefined: cancelled). */
export interface Prompt {
  title: string;
  label: string;
  /** Offer "Remember" beside the field. */
  rememberable: boolean;
  /** A yes/no question: no field, OK answers an empty text. */
  confirm?: boolean;
  answer(value: string | undefined, remember: boolean): void;
}

/** How often an idle session is checked, and how long Reconnect keeps trying. */
export const WATCH_INTERVAL_MS = 5000;
export const RECONNECT_LIMIT_MS = 120_000;
/** The keyring entry of the passphrase of the program's own key. */
export const OWN_KEY_PASSPHRASE = 'own-key-passphrase';

/** 32 random bytes as base64: the passphrase of the program's own key. */
function randomPassphrase(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(32));
  return btoa(String.fromCharCode(...bytes));
}
const RETRY_PAUSE_MS = 3000;

export class LoginStore {
  method = $state<LoginMethod>('password');
  keyFile = $state('');
  passphrase = $state('');
  prompt = $state.raw<Prompt | undefined>();
  /** Set while the session is found gone: the text that said so. */
  lost = $state<string | undefined>();
  /** Seconds left while Reconnect tries; undefined when it does not. */
  countdown = $state<number | undefined>();
  /** How the open session logged in; undefined while none is open. */
  session = $state<LoginMethod | undefined>();
  /** Whether the open key or agent session was handed the connection's password. */
  #passwordGiven = false;
  /** Set while "Set up key login…" asks which key to use. */
  settingUp = $state(false);
  /** The device of the book the form's device is reached through; undefined: directly. */
  gateway = $state.raw<Hop | undefined>();

  readonly #backend: LoginsBackend;
  #watch: ReturnType<typeof setInterval> | undefined;
  #identity = '';
  #stopReconnect = false;

  constructor(backend: LoginsBackend) {
    this.#backend = backend;
  }

  /** The form follows a device picked from the book (or typed and found there). */
  follow = (entry: LoginOf | undefined): void => {
    const login = loginOf(entry);
    this.method = login.login;
    this.keyFile = login.keyFile ?? '';
    this.#identity = login.identity ?? '';
    this.passphrase = '';
  };

  /** Connect can be pressed: a key login needs a key file, a password login its password. */
  ready = (pass: string): boolean => (this.method === 'key' ? this.keyFile !== '' : this.method === 'agent' || pass !== '');

  chooseKeyFile = async (): Promise<void> => {
    try {
      const path = await this.#backend.chooseKeyFile();
      if (path !== null) this.keyFile = path;
    } catch (e) {
      this.#backend.notifyError(errorText(e));
    }
  };

  /** The call that logs in to the device; a key's kept passphrase is used when none is typed. */
  connectCall = async (device: Device | undefined, host: string, port: string, user: string, pass: string): Promise<ConnectCall> => {
    if (this.method === 'agent') return { cmd: 'connect_agent', args: { host, port, user, identity: this.#identity } };
    if (this.method === 'password') return { cmd: 'connect', args: { host, port, user, pass } };
    if (!this.passphrase && device) this.passphrase = (await this.#kept(passphraseKey(device))) ?? '';
    return { cmd: 'connect_key', args: { host, port, user, key_file: this.keyFile, passphrase: this.passphrase } };
  };

  /**
   * Opens the gateway as the book logs in to it (its method, key file and agent key) with its
   * own kept password or passphrase; one that is missing or needed is asked for (kept with
   * Remember). `asked` holds what was typed, for the retries of the same connect.
   */
  openGateway = async (gateway: Hop, entry: LoginOf | undefined, asked: { secret?: string }, label = deviceLabel(gateway)): Promise<unknown> => {
    const { login, keyFile = '', identity = '' } = loginOf(entry);
    const keyName = login === 'key' ? passphraseKey(gateway) : passwordKey(gateway);
    let secret = login === 'agent' ? '' : (asked.secret ?? (await this.#kept(keyName)) ?? '');
    const askFor = async (title: string, label: string): Promise<boolean> => {
      const answer = await this.ask(title, label, true);
      if (!answer?.value) return false;
      secret = asked.secret = answer.value;
      if (answer.remember) await this.#backend.secretSet(keyName, secret).catch((e: unknown) => console.error(e));
      return true;
    };
    if (login === 'password' && !secret && !(await askFor(loginTexts.gatewayPasswordTitle(label), loginTexts.connectionPasswordLabel)))
      throw loginTexts.gatewayNeedsPassword;
    const args = { host: gateway.address, port: String(gateway.port), user: gateway.user, method: login, key_file: keyFile, identity };
    for (;;) {
      try {
        return await this.#backend.invoke('open_gateway', { ...args, secret });
      } catch (e) {
        if (login !== 'key' || !errorText(e).endsWith(keyNeedsPassphrase)) throw e;
        if (!(await askFor(loginTexts.passphraseTitle(keyFile), loginTexts.passphraseLabel))) throw e;
      }
    }
  };

  async #kept(key: string): Promise<string | null> {
    try {
      return await this.#backend.secretGet(key);
    } catch (e) {
      console.error(e);
      return null;
    }
  }

  /**
   * A connect refused because the key is encrypted: asks for its passphrase; true when one
   * was given, so that the caller connects again.
   */
  askPassphraseAfter = async (error: string): Promise<boolean> => {
    if (this.method !== 'key' || !error.endsWith(keyNeedsPassphrase)) return false;
    const answer = await this.ask(loginTexts.passphraseTitle(this.keyFile), loginTexts.passphraseLabel, false);
    if (!answer?.value) return false;
    this.passphrase = answer.value;
    return true;
  };

  /** What the book records of this login: the method, the key file, the agent's key that worked. */
  bookMembers = (answer: unknown): Record<string, string> => {
    if (this.method === 'agent') {
      const identity = (answer as { identity?: unknown } | null)?.identity;
      if (typeof identity === 'string') this.#identity = identity;
      return { login: 'agent', identity: this.#identity };
    }
    return this.method === 'key' ? { login: 'key', keyFile: this.keyFile } : { login: 'password' };
  };

  /** The text of a connect's answer to show (the agent's answer is an object). */
  answerText = (answer: unknown): string => {
    const message = (answer as { message?: unknown } | null)?.message;
    return typeof message === 'string' ? message : String(answer);
  };

  /**
   * After a successful connect: the passphrase kept (its own keyring entry) or removed with
   * the Remember choice, and a password typed for a key or agent login handed to the session
   * for ${CONNECTION_PASS} and As root.
   */
  connected = async (device: Device | undefined, pass: string, remember: boolean): Promise<void> => {
    if (device && this.method === 'key') {
      try {
        if (remember && this.passphrase) await this.#backend.secretSet(passphraseKey(device), this.passphrase);
        else await this.#backend.secretClear(passphraseKey(device));
      } catch (e) {
        console.error(e);
      }
    }
    this.session = this.method;
    this.#passwordGiven = false;
    if (this.method !== 'password' && pass) await this.#setConnectionPassword(pass);
  };

  /**
   * Before a step that needs the connection's password (As root): true at once on a password
   * session or once the password was handed over; otherwise asked for as a refused command
   * asks (false when cancelled).
   */
  passwordReady = async (given: (password: string, remember: boolean) => Promise<void>): Promise<boolean> =>
    this.session === undefined || this.session === 'password' || this.#passwordGiven || this.askConnectionPasswordAfter(rootNeedsPassword, given);

  /**
   * Sets up key login on the device of a password session with the key chosen (`own`: the
   * program's own, made the first time, its passphrase a random one kept in the keyring).
   * On success the book switches the device to it (`record`) and the kept password may be
   * forgotten (`forget`, after asking). False when cancelled or failed (said why).
   */
  setUpKeyLogin = async (
    own: boolean,
    record: (members: Record<string, string>, passphrase: string) => Promise<void>,
    forget: () => Promise<void>,
  ): Promise<boolean> => {
    this.settingUp = false;
    const b = this.#backend;
    try {
      let keyFile: string | null;
      let passphrase = '';
      if (own) {
        passphrase = (await b.secretGet(OWN_KEY_PASSPHRASE)) ?? '';
        if (!passphrase) {
          // Kept before the key is made with it: a key whose passphrase is lost is no use.
          passphrase = randomPassphrase();
          await b.secretSet(OWN_KEY_PASSPHRASE, passphrase);
        }
        keyFile = (await b.invoke<{ keyFile: string }>('create_own_key', { passphrase })).keyFile;
      } else keyFile = await b.chooseKeyFile();
      if (keyFile === null) return false;
      let answer: unknown;
      for (;;) {
        try {
          answer = await b.invoke('set_up_key_login', { key_file: keyFile, passphrase });
          break;
        } catch (e) {
          const text = errorText(e);
          if (own || !text.endsWith(keyNeedsPassphrase)) throw e;
          const asked = await this.ask(loginTexts.passphraseTitle(keyFile), loginTexts.passphraseLabel, false);
          if (!asked?.value) throw e;
          passphrase = asked.value;
        }
      }
      b.notify(this.answerText(answer));
      this.method = 'key';
      this.keyFile = keyFile;
      await record({ login: 'key', keyFile }, passphrase);
      const drop = await this.ask(loginTexts.forgetPasswordTitle, '', false, true);
      if (drop) await forget();
      return true;
    } catch (e) {
      b.notifyError(errorText(e));
      return false;
    }
  };

  async #setConnectionPassword(password: string): Promise<boolean> {
    try {
      await this.#backend.invoke('set_connection_password', { password });
      this.#passwordGiven = true;
      return true;
    } catch (e) {
      this.#backend.notifyError(errorText(e));
      return false;
    }
  }

  /**
   * A command refused for want of the connection's password: asks for it, hands it to the
   * session and answers true when the command may be sent again. The password is kept only
   * when Remember is ticked (`keep` stores it as the device's).
   */
  askConnectionPasswordAfter = async (error: string, given: (password: string, remember: boolean) => Promise<void>): Promise<boolean> => {
    if (error !== needsConnectionPassword && error !== rootNeedsPassword) return false;
    const answer = await this.ask(loginTexts.connectionPasswordTitle, loginTexts.connectionPasswordLabel, true);
    if (!answer?.value) return false;
    if (!(await this.#setConnectionPassword(answer.value))) return false;
    await given(answer.value, answer.remember).catch((e: unknown) => console.error(e));
    return true;
  };

  /** Puts a question in the small dialog (`confirm`: no field); undefined when cancelled. */
  ask = (title: string, label: string, rememberable: boolean, confirm = false): Promise<{ value: string; remember: boolean } | undefined> =>
    new Promise((resolve) => {
      this.prompt = {
        title,
        label,
        rememberable,
        confirm,
        answer: (value, remember) => {
          this.prompt = undefined;
          resolve(value === undefined ? undefined : { value, remember });
        },
      };
    });

  /** Checks the idle session every few seconds while `idle()` says no command runs. */
  startWatch = (idle: () => boolean): void => {
    clearInterval(this.#watch);
    this.lost = undefined;
    this.#watch = setInterval(() => {
      if (!idle() || this.lost !== undefined || this.countdown !== undefined) return;
      this.#backend.invoke('check_session', {}).catch((e: unknown) => {
        const text = errorText(e);
        if (!text.startsWith(sessionLost)) return;
        this.lost = text;
        this.#backend.notifyError(text);
      });
    }, WATCH_INTERVAL_MS);
  };

  stopWatch = (): void => {
    this.session = undefined;
    clearInterval(this.#watch);
    this.#watch = undefined;
    this.#stopReconnect = true;
    this.countdown = undefined;
  };

  /** A failed send may also be how the session turns out gone. */
  noteFailure = (error: string): void => {
    if (error.startsWith(sessionLost)) this.lost = error;
  };

  /**
   * Logs in again the same way, trying for up to two minutes (a device that reboots) with
   * the seconds left shown; nothing is sent again by itself. True when the session is back.
   */
  reconnect = async (now: () => number = Date.now): Promise<boolean> => {
    if (this.countdown !== undefined) return false;
    this.#stopReconnect = false;
    const end = now() + RECONNECT_LIMIT_MS;
    let last = '';
    this.countdown = Math.ceil(RECONNECT_LIMIT_MS / 1000);
    const tick = setInterval(() => (this.countdown = Math.max(0, Math.ceil((end - now()) / 1000))), 1000);
    try {
      while (!this.#stopReconnect) {
        try {
          const answer = await this.#backend.invoke('reconnect', {});
          this.lost = undefined;
          this.#backend.notify(this.answerText(answer));
          return true;
        } catch (e) {
          last = errorText(e);
        }
        if (now() + RETRY_PAUSE_MS >= end) break;
        await new Promise((resolve) => setTimeout(resolve, RETRY_PAUSE_MS));
      }
      if (!this.#stopReconnect) this.#backend.notifyError(loginTexts.reconnectFailed(last));
      return false;
    } finally {
      clearInterval(tick);
      this.countdown = undefined;
    }
  };
}

const KEY = Symbol('logins');

/** The context that holds the logins, for a view mounted on its own. */
export const loginContext = (store: LoginStore) => new Map<symbol, unknown>([[KEY, store]]);

export const setLoginStore = (store: LoginStore) => setContext(KEY, store);
/** The page's logins; undefined where no controller made them (a view on its own). */
export const getLoginStore = () => getContext<LoginStore | undefined>(KEY);
