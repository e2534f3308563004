// An in-memory stand-in for the window shell: backend commands, files, clipboard, protected
// storage and dialogs, answering over the page's transport seam. The unit tests and the
// `npm run dev` shell both use it.
import { APP_DATA_DIR, MODULE_CALL } from '../lib/backend';
import { notUtf8 } from '../lib/backend-texts';
import { emptyBook, findDevice, forgetDevice, parseBook, recordConnect, renameDevice } from '../devices/book';
import { setTransport, type OnOutput } from '../lib/transport';
import { type Device, deviceKeyOf, gatewayFault } from '../lib/device';

/** The access keys the fake backend knows. */
export const FAKE_CORE_KEY = 'fake-core-key';
export const FAKE_SOCKET_KEY = 'fake-socket-key';

/** `onOutput` is set when the page asked for live output. */
type Handler = (args: Record<string, unknown>, onOutput?: OnOutput) => unknown;

export class FakeBackend {
  files = new Map<string, string>();
  /** Files whose bytes are not UTF-8 text: reading them fails as the host's reading does. */
  notUtf8 = new Set<string>();
  dirs = new Set<string>();
  /** null: no protected storage reachable. */
  secrets: Map<string, string> | null = new Map();
  clipboard: string | undefined;
  calls: { cmd: string; args: Record<string, unknown> }[] = [];
  commands: Record<string, Handler> = {
    connect: () => 'SSH Session Created',
    connect_key: () => 'SSH Session Created',
    connect_agent: () => ({ message: 'SSH Session Created', identity: 'SHA256:fake-agent-key' }),
    check_session: () => 'SSH session alive',
    reconnect: () => 'SSH Session Created',
    set_connection_password: () => 'Connection password set',
    disconnect: () => 'SSH Session Disconnected',
    open_gateway: (args) => (args.method === 'agent' ? { message: 'Gateway Session Created', identity: 'SHA256:fake-agent-key' } : 'Gateway Session Created'),
    close_gateway: () => 'Gateway Session Closed',
    trust_host_key: () => 'Host key trusted',
    send_ssh_command: (args) => ({ stdout: `ran: ${String(args.command)}`, exitStatus: 0 }),
    mask_access_keys: (args) =>
      String(args.text).replaceAll(FAKE_CORE_KEY, '${API_ORVO_SYSTEM_CORE_KEY}').replaceAll(FAKE_SOCKET_KEY, '${API_SOCKET_SERVER_KEY}'),
    recorded_host_keys: (args) => {
      const name = args.port === '22' ? String(args.host) : `[${String(args.host)}]:${String(args.port)}`;
      return { name, lines: this.hostKeys.get(name) ?? [] };
    },
  };
  /** The known_hosts lines recorded per device, by the name the file gives it ("[host]:port"). */
  hostKeys = new Map<string, string[]>();
  /**
   * What the dialog service's user answers, in order: a path (or folder) for a chooser, null
   * for a cancel, true/false for "replace?". An empty queue cancels.
   */
  dialogAnswers: (string | null | boolean)[] = [];
  /** Files the dialog service wrote, by absolute path. */
  saved = new Map<string, string>();
  /** Texts being saved in pieces (Dialog.beginText … commitText), by id. */
  pendingTexts = new Map<number, { path: string; text: string; pieces: number }>();
  private nextTextId = 1;
  /** Module operations that fail, by "Module.cmd" → error text. */
  failing: Record<string, string> = {};

  install(): this {
    setTransport((cmd, args, onOutput) => this.call(cmd, args, onOutput));
    return this;
  }

  /** Every file the page wrote, as parsed JSON. */
  json(path: string): unknown {
    return JSON.parse(this.files.get(path)!);
  }

  private async call(cmd: string, args: Record<string, unknown>, onOutput?: OnOutput): Promise<unknown> {
    this.calls.push({ cmd, args });
    await Promise.resolve();
    if (cmd === MODULE_CALL) return this.module(args.module as string, args.message as Record<string, unknown>);
    const handler = this.commands[cmd];
    if (!handler) throw `command ${cmd} not found`;
    return handler(args, onOutput);
  }

  private module(module: string, message: Record<string, unknown>): unknown {
    const op = `${module}.${String(message.cmd)}`;
    if (this.failing[op]) throw this.failing[op];
    if (module === 'Fs') {
      const path = message.path as string;
      if ((message.options as { dir?: number })?.dir !== APP_DATA_DIR) throw 'wrong base folder';
      switch (message.cmd) {
        case 'exists':
          return this.files.has(path) || this.dirs.has(path);
        case 'createDir':
          this.dirs.add(path);
          return null;
        case 'readTextFile':
          if (!this.files.has(path)) throw `path: /appdata/${path}: No such file or directory (os error 2)`;
          if (this.notUtf8.has(path)) throw `path: /appdata/${path}: ${notUtf8}`;
          return this.files.get(path);
        case 'writeFile':
          this.files.set(path, new TextDecoder().decode(new Uint8Array(message.contents as number[])));
          return null;
        case 'appendTextFile':
          if (typeof message.contents !== 'string') throw 'invalid file call: `contents` must be a text';
          this.files.set(path, (this.files.get(path) ?? '') + message.contents);
          return null;
        case 'rename': {
          const to = message.newPath as string;
          if (!this.files.has(path)) throw `path: /appdata/${path}: No such file or directory (os error 2)`;
          if (this.files.has(to)) throw `path: /appdata/${to}: File exists (os error 17)`;
          this.files.set(to, this.files.get(path)!);
          this.files.delete(path);
          if (this.notUtf8.delete(path)) this.notUtf8.add(to);
          return null;
        }
      }
    }
    if (module === 'DeviceBook') return this.changeBook(message);
    if (module === 'Clipboard' && message.cmd === 'writeText') {
      this.clipboard = message.data as string;
      return null;
    }
    if (module === 'Secret') {
      if (!this.secrets) throw 'protected storage unavailable: no Secret Service on the session bus';
      const key = message.key as string;
      if (message.cmd === 'get') return this.secrets.get(key) ?? null;
      if (message.cmd === 'set') this.secrets.set(key, message.value as string);
      if (message.cmd === 'clear') this.secrets.delete(key);
      return null;
    }
    if (module === 'Dialog' && message.cmd === 'saveFiles') {
      const files = message.files as { name: string; text: string }[];
      const chosen = this.dialogAnswers.shift() ?? null;
      if (typeof chosen !== 'string') return null;
      const at = (name: string) => `${chosen}/${name}`;
      if (files.some((f) => this.saved.has(at(f.name))) && this.dialogAnswers.shift() !== true) return null;
      for (const f of files) this.saved.set(at(f.name), f.text);
      return chosen;
    }
    if (module === 'Dialog' && message.cmd === 'chooseKeyFile') {
      const chosen = this.dialogAnswers.shift() ?? null;
      return typeof chosen === 'string' ? chosen : null;
    }
    if (module === 'Dialog' && message.cmd === 'beginText') {
      const chosen = this.dialogAnswers.shift() ?? null;
      if (typeof chosen !== 'string') return null;
      if (this.saved.has(chosen) && this.dialogAnswers.shift() !== true) return null;
      const id = this.nextTextId++;
      this.pendingTexts.set(id, { path: chosen, text: '', pieces: 0 });
      return { id, path: chosen };
    }
    if (module === 'Dialog' && ['appendText', 'commitText', 'discardText'].includes(message.cmd as string)) {
      const id = message.id as number;
      const pending = this.pendingTexts.get(id);
      if (message.cmd === 'discardText') {
        this.pendingTexts.delete(id);
        return null;
      }
      if (!pending) throw `invalid dialog call: no text is being saved under id ${id}`;
      if (message.cmd === 'appendText') {
        if (message.piece !== pending.pieces++) throw `invalid dialog call: piece ${String(message.piece)} out of turn`;
        pending.text += message.text as string;
        return null;
      }
      this.pendingTexts.delete(id);
      this.saved.set(pending.path, pending.text);
      return pending.path;
    }
    throw `unknown module call ${op}`;
  }

  /** The host's device book service: one change to the book as it is in `files`. */
  private changeBook(message: Record<string, unknown>): string {
    const file = 'data/devices.json';
    const text = this.files.get(file);
    if (this.notUtf8.has(file)) throw `path: /appdata/${file}: ${notUtf8}`;
    const parsed = text === undefined ? { book: emptyBook() } : parseBook(text);
    if (!('book' in parsed)) throw `path: /appdata/${file}: ${parsed.error}`;
    const device = deviceKeyOf(message as unknown as Device);
    const fault = gatewayFault(message as unknown as Device);
    if (fault) throw `invalid device book call: ${fault}`;
    let book = parsed.book;
    if (message.cmd === 'record')
      book = recordConnect(book, device.address, device.port, device.user, message.rememberPassword as boolean, new Date(message.lastConnected as string), loginMembers(message), device.gateway);
    else if (message.cmd === 'rename') book = renameDevice(book, device, message.name as string);
    else if (message.cmd === 'forget') book = forgetDevice(book, device);
    else if (message.cmd === 'add') {
      if (!findDevice(book, device.address, device.port, device.user, device.gateway)) book = { ...book, devices: [...book.devices, { ...device }] };
    } else throw `unknown module call DeviceBook.${String(message.cmd)}`;
    const written = JSON.stringify(book);
    this.files.set(file, written);
    this.notUtf8.delete(file);
    return written;
  }
}

/** A fetch stand-in: answers every request with the given status and body. */
export function fakeFetch(status: number, body: unknown) {
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  return async (_url: string | URL | Request, _init?: RequestInit) => new Response(text, { status });
}

/** The login members a book record call carries. */
function loginMembers(message: Record<string, unknown>): Record<string, string> {
  const members: Record<string, string> = {};
  for (const key of ['login', 'keyFile', 'identity']) if (typeof message[key] === 'string') members[key] = message[key] as string;
  return members;
}
