// The device book's home on the page: the book as last read or written, the "Remember
// password" choice, renaming, forgetting and the Ansible export. The controller creates it and
// hands it what it may reach of the backend; its views find it through context.
import { getContext, setContext } from 'svelte';
import type { RecordedHostKeys } from '../lib/backend';
import { deviceBookTexts } from '../lib/constants';
import { type Device, deviceKeyOf, deviceLabel, type Hop, hopOf } from '../lib/device';
import type { FileToSave } from '../lib/dialog';
import type { Placeholder } from '../lib/settings';
import { errorText } from '../lib/util';
import type { RemoteConfig } from '../app/config-files';
import { type BookEntry, byRecentUse, type DeviceBook, emptyBook, entryOf } from './book';
import type { DeviceBookFile } from './book-file';
import { loadExport } from './lazy';

/** What the device book may reach of the backend, and nothing more. */
export interface DevicesBackend {
  notify(message: string): void;
  notifyError(message: string): void;
  recordedHostKeys(device: Device): Promise<RecordedHostKeys>;
  /** The known_hosts lines of a device reached through a gateway. */
  recordedHostKeysVia(device: Device, gateway: Device): Promise<RecordedHostKeys>;
  placeholders(): readonly Placeholder[];
  /** Asks for a folder and writes the files there; the folder, or null when cancelled. */
  saveFiles(files: FileToSave[]): Promise<string | null>;
  /** The catalogue in use, for the export's command list. */
  catalogue(): RemoteConfig | undefined;
  /** Deletes a device's history of commands. */
  clearHistory(device: Device): Promise<void>;
}

export class DeviceStore {
  /** The book as last read or written; its one owner on the page. */
  book = $state.raw<DeviceBook>(emptyBook());
  /** "Remember password" as ticked on the form; unset, it follows the book's entry. */
  rememberChoice = $state<boolean | undefined>();

  readonly #file: DeviceBookFile;
  readonly #backend: DevicesBackend;

  constructor(file: DeviceBookFile, backend: DevicesBackend) {
    this.#file = file;
    this.#backend = backend;
  }

  get catalogue(): RemoteConfig | undefined {
    return this.#backend.catalogue();
  }

  #failed(e: unknown) {
    console.error(e);
    this.#backend.notifyError(errorText(e));
  }

  entryOf = (device: Device | undefined): BookEntry | undefined => (device ? entryOf(this.book, device) : undefined);

  /** The gateway of the device last connected to by these three (none: reached directly). */
  lastGatewayOf = (device: Device | undefined): Hop | undefined => {
    const last = device && byRecentUse(this.book.devices).find((d) => d.address === device.address && d.port === device.port && d.user === device.user);
    return last && last.gateway && hopOf(last.gateway);
  };

  /** Whether a connect to this device keeps its password. */
  remembers = (device: Device | undefined): boolean => this.rememberChoice ?? this.entryOf(device)?.rememberPassword ?? true;

  /** A device picked from the book: its own choice, and the password kept for it, if any. */
  pick = (device: BookEntry): Promise<string | undefined> => {
    this.rememberChoice = device.rememberPassword ?? true;
    return this.#file.passwordOf(device);
  };

  /** After a successful connect: first in the book, its password kept or removed. */
  connected = async (device: Device, pass: string, login: Record<string, string> = {}): Promise<void> => {
    const remember = this.remembers(device);
    this.rememberChoice = undefined;
    try {
      await this.#file.recordSuccessfulConnect(device.address, String(device.port), device.user, pass, remember, login, device.gateway);
    } catch (e) {
      this.#failed(e);
    }
  };

  /** A password asked for later, with Remember ticked: kept as the device's. */
  keepPassword = async (device: Device | undefined, password: string): Promise<void> => {
    if (device) await this.#file.keepPassword(device as BookEntry, password);
  };

  /** The device's kept password removed (after key login was set up for it). */
  forgetPassword = async (device: Device): Promise<void> => {
    await this.#file.forgetPassword(device as BookEntry);
  };

  rename = async (device: Device, name: string): Promise<void> => {
    try {
      await this.#file.rename(device as BookEntry, name);
    } catch (e) {
      this.#failed(e);
    }
  };

  forget = async (device: Device, clearHistory = false): Promise<void> => {
    try {
      await this.#file.forget(device as BookEntry);
      if (clearHistory) {
        await this.#backend.clearHistory(deviceKeyOf(device));
        this.#backend.notify(deviceBookTexts.forgottenWithHistory(deviceLabel(device)));
        return;
      }
      this.#backend.notify(deviceBookTexts.forgotten(deviceLabel(device)));
    } catch (e) {
      this.#failed(e);
    }
  };

  /** Writes the Ansible files into a folder the user picks; false when cancelled or failed. */
  exportForAnsible = async (devices: Device[], command: string, title: string): Promise<boolean> => {
    try {
      // Fetched with the dialog, not with the first screen.
      const { buildExport } = await loadExport();
      const { recordedHostKeys, recordedHostKeysVia, placeholders, saveFiles, notify, notifyError } = this.#backend;
      const { files, unconfirmed } = await buildExport({
        devices,
        recordedHostKeys,
        recordedHostKeysVia,
        book: this.book.devices,
        placeholders: placeholders(),
        command,
        title,
      });
      const folder = await saveFiles(files);
      if (folder === null) return false;
      notify(deviceBookTexts.exportSaved(folder));
      if (unconfirmed.length) notifyError(deviceBookTexts.exportUnconfirmed(unconfirmed.map(deviceLabel).join(', ')));
      return true;
    } catch (e) {
      this.#failed(e);
      return false;
    }
  };
}

const KEY = Symbol('devices');

/** The context that holds a device book, for a view mounted on its own. */
export const deviceContext = (store: DeviceStore) => new Map<symbol, unknown>([[KEY, store]]);

export const setDeviceStore = (store: DeviceStore) => setContext(KEY, store);
/** The page's device book; undefined where no controller made one (a view on its own). */
export const getDeviceStore = () => getContext<DeviceStore | undefined>(KEY);
