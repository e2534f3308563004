// The device book's file (data/devices.json) and the passwords kept per device.
import {
  changeDeviceBook,
  type DeviceKey,
  exists,
  readTextFile,
  rename,
  secretClear,
  secretGet,
  secretSet,
  SECRET_UNAVAILABLE_PREFIX,
} from '../lib/backend';
import { notUtf8 } from '../lib/backend-texts';
import { appConstants, deviceBookTexts } from '../lib/constants';
import {
  type BookEntry as Device,
  damagedName,
  type DeviceBook,
  emptyBook,
  findDevice,
  forgetDevice,
  parseBook,
  passwordKey,
  portNumber,
  recordConnect,
  renameDevice,
} from './book';
import type { ToastStore } from '../lib/toast.svelte';
import { passphraseKey } from '../logins/login';
import { errorText } from '../lib/util';
import { deviceKeyOf, type Hop } from '../lib/device';

/** Where the password of the last connection was kept before there was a book. */
export const LEGACY_PASSWORD_KEY = 'connection-password';

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export function createDeviceBookFile(toast: ToastStore, onChange: (book: DeviceBook) => void = () => {}) {
  const file = deviceBookTexts.fileName;
  let loaded: Promise<DeviceBook> | undefined;
  let current: DeviceBook = emptyBook();
  // False when the file is there but could neither be read nor set aside: it is never written over.
  let writable = true;
  let writing: Promise<void> = Promise.resolve();
  let unavailableReported = false;

  const showError = (message: string) => toast.trigger({ message, background: appConstants.classes.toastError });

  // Without a keyring the password is simply not kept; said once, on the script console.
  function keyringFailure(error: unknown) {
    const text = errorText(error);
    if (!text.startsWith(SECRET_UNAVAILABLE_PREFIX)) console.error(error);
    else if (!unavailableReported) {
      unavailableReported = true;
      console.error(`The password is not remembered: ${text}`);
    }
  }

  async function setAside(reason: string): Promise<void> {
    const now = new Date();
    let aside = damagedName(now);
    for (let attempt = 2; (await exists(aside)) && attempt < 1000; attempt++) aside = damagedName(now, attempt);
    await rename(file, aside);
    showError(deviceBookTexts.damaged(file, aside, reason));
  }

  // A file that is not UTF-8 text is a damaged book like any other.
  async function readBook(): Promise<ReturnType<typeof parseBook>> {
    try {
      return parseBook(await readTextFile(file));
    } catch (e) {
      if (errorText(e).endsWith(`: ${notUtf8}`)) return { error: notUtf8 };
      throw e;
    }
  }

  async function load(): Promise<DeviceBook> {
    try {
      if (!(await exists(file))) return emptyBook();
      const parsed = await readBook();
      if ('book' in parsed) return parsed.book;
      await setAside(parsed.error);
    } catch (e) {
      // Unreadable, or not set aside: keep it as it is and work from an empty book.
      writable = false;
      console.error(e);
      showError(errorText(e));
    }
    return emptyBook();
  }

  function read(): Promise<DeviceBook> {
    loaded ??= load().then((book) => {
      current = book;
      onChange(book);
      return book;
    });
    return loaded;
  }

  function show(book: DeviceBook) {
    current = book;
    loaded = Promise.resolve(book);
    onChange(book);
  }

  /**
   * One change, shown at once as `local` makes it, then made by the host to the book as it is
   * on disk (another window may have changed it since it was read), whose answer is then
   * shown. Changes go one at a time, in order.
   */
  async function change(local: (book: DeviceBook) => DeviceBook, cmd: Parameters<typeof changeDeviceBook>[0], device: DeviceKey, members: Record<string, unknown> = {}): Promise<void> {
    show(local(await read()));
    if (!writable) return;
    const write = writing.then(async () => {
      const parsed = parseBook(await changeDeviceBook(cmd, device, members));
      if ('book' in parsed) show(parsed.book);
    });
    writing = write.catch(() => {});
    await write;
  }

  async function passwordOf(device: Device): Promise<string | undefined> {
    if (device.rememberPassword === false) return undefined;
    try {
      return (await secretGet(passwordKey(device))) ?? undefined;
    } catch (e) {
      keyringFailure(e);
      return undefined;
    }
  }

  /**
   * After a successful connect: the device first in the book, its password kept or, with
   * "Remember password" cleared, removed.
   */
  async function recordSuccessfulConnect(
    host: string,
    port: string,
    user: string,
    pass: string,
    remember: boolean,
    login: Record<string, string> = {},
    gateway?: Hop,
  ) {
    const portNo = portNumber(port);
    if (portNo === undefined) return;
    const device = deviceKeyOf({ address: host, port: portNo, user, gateway });
    try {
      if (remember && pass) await secretSet(passwordKey(device), pass);
      // A key or agent login without a password typed keeps the password kept before.
      else if (!remember || login.login === undefined || login.login === 'password') await secretClear(passwordKey(device));
    } catch (e) {
      keyringFailure(e);
    }
    const now = new Date();
    await change((book) => recordConnect(book, host, portNo, user, remember, now, login, gateway), 'record', device, {
      lastConnected: now.toISOString(),
      rememberPassword: remember,
      ...login,
    });
  }

  async function rename_(device: Device, name: string) {
    await change((book) => renameDevice(book, device, name), 'rename', device, { name: name.trim() });
  }

  /** A password given later (asked for by a command) kept as the device's. */
  async function keepPassword(device: Device, password: string) {
    try {
      await secretSet(passwordKey(device), password);
    } catch (e) {
      keyringFailure(e);
    }
  }

  async function forgetPassword(device: Device) {
    try {
      await secretClear(passwordKey(device));
    } catch (e) {
      keyringFailure(e);
    }
  }

  async function forget(device: Device) {
    try {
      await secretClear(passwordKey(device));
      await secretClear(passphraseKey(device));
    } catch (e) {
      keyringFailure(e);
    }
    await change((book) => forgetDevice(book, device), 'forget', device);
  }

  /**
   * The password kept before there was a book becomes the last device's own; the old entry
   * is cleared only once that is done, so an unavailable keyring means a retry next start.
   */
  async function migrateLegacyPassword(config: unknown): Promise<void> {
    const state = isRecord(config) && isRecord(config.connectionState) ? config.connectionState : undefined;
    const host = state?.host;
    const user = state?.user;
    const portNo = portNumber(typeof state?.port === 'string' || typeof state?.port === 'number' ? state.port : '');
    try {
      const legacy = await secretGet(LEGACY_PASSWORD_KEY);
      if (legacy === null) return;
      if (typeof host !== 'string' || !host || typeof user !== 'string' || !user || portNo === undefined) return;
      const device = { address: host, port: portNo, user };
      if ((await secretGet(passwordKey(device))) === null) await secretSet(passwordKey(device), legacy);
      if (!findDevice(await read(), host, portNo, user))
        await change((book) => (findDevice(book, host, portNo, user) ? book : { ...book, devices: [...book.devices, device] }), 'add', device);
      await secretClear(LEGACY_PASSWORD_KEY);
    } catch (e) {
      keyringFailure(e);
    }
  }

  return {
    read,
    get current() {
      return current;
    },
    passwordOf,
    recordSuccessfulConnect,
    keepPassword,
    forgetPassword,
    rename: rename_,
    forget,
    migrateLegacyPassword,
  };
}

export type DeviceBookFile = ReturnType<typeof createDeviceBookFile>;
