// The main page's controller: page state, start-up sequence and every backend call.
import { createDir, exists, invoke } from '../lib/backend';
import type { OnOutput } from '../lib/transport';
import { appConstants } from '../lib/constants';
import type { ToastStore } from '../lib/toast.svelte';
import { parseHostKeyChange, type HostKeyChange } from '../lib/host-key';
import { errorText, splitErrorText } from '../lib/util';
import { createConfigFiles, type RemoteConfig } from './config-files';
import { buildEntry, historyDevice, localTime, type HistoryDevice, type HistoryEntry } from '../lib/history';
import { documentPieces, maskedPieces, type LineTree } from '../lib/text';
import { createHistoryStore, type HistoryStore } from '../lib/history-store';
import { historyTexts } from '../lib/constants';
import { htmlReport, textReport, type ReportPeriod } from '../lib/report';
import { readSettings } from '../lib/settings';
import { type Device, type DeviceBook, emptyBook, deviceLabel, findDevice } from '../lib/device-book';
import { deviceBookTexts } from '../lib/constants';
import { buildExport } from '../lib/ansible-export';
import { recordedHostKeys } from '../lib/backend';
import { SAVE_PIECE, saveFiles, saveText } from '../lib/dialog';
import { createDeviceBookFile } from './device-book-file';

export interface CommandResult {
  stdout: string;
  exitStatus?: number;
  /** Set on failure: the error text (then also in `stdout`). */
  error?: string;
}

export type SetFormDisabled = (disabled: boolean) => void;

/** A command that ended, as the console showed it. */
export interface FinishedCommand {
  command: string;
  /** The result view's text at the end (the output, then any error): its document or a string. */
  shown: string | LineTree;
  error?: string;
  started: Date;
  ended: Date;
}

/** The session under way: what the history and the reports need to know of it. */
interface Visit {
  device: HistoryDevice;
  password: string;
  from: Date;
  /** This visit's commands, for its report, whether or not the history keeps them. */
  entries: HistoryEntry[];
  /** The device's history as read at the connect, oldest first, with what was recorded since. */
  history?: Promise<HistoryEntry[]>;
}

// A file name's time: 2026-12-15T14-03-12 (no colons, which some file systems refuse).
const fileTime = (date: Date) => localTime(date).slice(0, 19).replace(/:/g, '-');

/** A connect refused for a changed host key, waiting for the technician's decision. */
export interface PendingHostKey {
  change: HostKeyChange;
  /** The address and port as typed, so the key is read exactly as connect reached it. */
  host: string;
  port: string;
  retry: () => Promise<void>;
  setFormDisabled: SetFormDisabled;
}

export class PageController {
  connected = $state(false);
  currentRemoteConfig = $state.raw<RemoteConfig | undefined>(undefined);
  /** Connects and commands under way, for the progress indicator. */
  running = $state(0);
  startupPreference = false;
  /** Shown as the host-key dialog while set. */
  pendingHostKey = $state.raw<PendingHostKey | undefined>(undefined);

  /** The preference "Keep a history of commands"; absent from the file counts as on. */
  keepHistory = $state(true);
  /** The device book as last read or written; the form's picker shows it. */
  deviceBook = $state.raw<DeviceBook>(emptyBook());

  readonly #toast: ToastStore;
  readonly #files: ReturnType<typeof createConfigFiles>;
  readonly #book: ReturnType<typeof createDeviceBookFile>;
  readonly #history: HistoryStore;
  #visit: Visit | undefined;

  constructor(toast: ToastStore, history: HistoryStore = createHistoryStore()) {
    this.#toast = toast;
    this.#book = createDeviceBookFile(toast, (book) => (this.deviceBook = book));
    this.#files = createConfigFiles(toast, this.#book);
    this.#history = history;
  }

  #notify(message: unknown) {
    this.#toast.trigger({ message: String(message) });
  }

  #notifyError(message: string) {
    this.#toast.trigger({ message, background: appConstants.classes.toastError });
  }

  // Operating-system errors read better as "code : kind : message".
  #notifySplitError(error: unknown) {
    const text = errorText(error);
    const parts = splitErrorText(text);
    this.#notifyError(parts ? `${parts.code} : ${parts.kind} : ${parts.message}` : text);
  }

  async #whileRunning<T>(work: () => Promise<T>): Promise<T> {
    this.running++;
    try {
      return await work();
    } finally {
      this.running--;
    }
  }

  startUp = async (): Promise<void> => {
    try {
      if (!(await exists(appConstants.appData))) await createDir(appConstants.appData, { recursive: true });
    } catch (e) {
      console.error(e);
      return;
    }
    let doc: unknown;
    try {
      doc = await this.#files.readLocalConfig(false);
    } catch {
      return; // already shown and logged
    }
    this.startupPreference = (doc as { updateConfigOnStart?: unknown } | null)?.updateConfigOnStart === true;
    this.keepHistory = (doc as { keepHistory?: unknown } | null)?.keepHistory !== false;
    void this.#book.read();
    const chosen = await this.#files.loadRemoteConfig(this.startupPreference);
    if (chosen) this.currentRemoteConfig = chosen.doc as RemoteConfig;
  };

  handleOnClickConnectToDevice = async (
    host: string,
    port: string,
    user: string,
    pass: string,
    updateConfigOnStart: boolean,
    setFormDisabled: SetFormDisabled,
    rememberPassword = true,
  ): Promise<void> => {
    setFormDisabled(true);
    let answer: unknown;
    try {
      answer = await this.#whileRunning(() => invoke('connect', { host, port, user, pass }));
    } catch (e) {
      console.error(e);
      // A changed host key is the technician's decision: a dialog, not a notification. The
      // form stays disabled until it is answered.
      const change = parseHostKeyChange(errorText(e));
      if (change) {
        const retry = () =>
          this.handleOnClickConnectToDevice(host, port, user, pass, updateConfigOnStart, setFormDisabled, rememberPassword);
        this.pendingHostKey = { change, host, port, retry, setFormDisabled };
        return;
      }
      this.#notifySplitError(e);
      setFormDisabled(false);
      return;
    }
    this.#notify(answer);
    this.#visit = { device: historyDevice(host, port, user), password: pass, from: new Date(), entries: [] };
    // Read now, so that the History view shows at once; a failure shows when it is opened.
    this.#visit.history = this.#history.read(this.#visit.device);
    this.#visit.history.catch(() => {});
    this.connected = true;
    try {
      await this.#files.writeAfterConnect(host, port, user, updateConfigOnStart);
    } catch (e) {
      this.#notifySplitError(e);
    }
    try {
      await this.#book.recordSuccessfulConnect(host, port, user, pass, rememberPassword);
    } catch (e) {
      console.error(e);
      this.#notifyError(errorText(e));
    }
  };

  /** The password kept for a device picked from the book, if any. */
  handleGetDevicePassword = (device: Device): Promise<string | undefined> => this.#book.passwordOf(device);

  handleRenameDevice = async (device: Device, name: string): Promise<void> => {
    try {
      await this.#book.rename(device, name);
    } catch (e) {
      console.error(e);
      this.#notifyError(errorText(e));
    }
  };

  handleForgetDevice = async (device: Device, clearHistory = false): Promise<void> => {
    try {
      await this.#book.forget(device);
      if (clearHistory) {
        await this.#history.clear({ address: device.address, port: device.port, user: device.user });
        this.#notify(deviceBookTexts.forgottenWithHistory(deviceLabel(device)));
        return;
      }
      this.#notify(deviceBookTexts.forgotten(deviceLabel(device)));
    } catch (e) {
      console.error(e);
      this.#notifyError(errorText(e));
    }
  };

  /** Writes the Ansible files into a folder the user picks; false when cancelled or failed. */
  handleExportForAnsible = async (devices: Device[], command: string, title: string): Promise<boolean> => {
    try {
      const { placeholders } = readSettings();
      const { files, unconfirmed } = await buildExport({ devices, recordedHostKeys, placeholders, command, title });
      const folder = await saveFiles(files);
      if (folder === null) return false;
      this.#notify(deviceBookTexts.exportSaved(folder));
      if (unconfirmed.length) this.#notifyError(deviceBookTexts.exportUnconfirmed(unconfirmed.map(deviceLabel).join(', ')));
      return true;
    } catch (e) {
      console.error(e);
      this.#notifyError(errorText(e));
      return false;
    }
  };

  handleOnClickCancelHostKey = (): void => {
    const pending = this.pendingHostKey;
    this.pendingHostKey = undefined;
    pending?.setFormDisabled(false);
  };

  // Trusts exactly the key shown, then connects again with the values typed.
  handleOnClickTrustHostKey = async (): Promise<void> => {
    const pending = this.pendingHostKey;
    if (!pending) return;
    this.pendingHostKey = undefined;
    const { host, port } = pending;
    const fingerprint = pending.change.newFingerprint;
    try {
      await this.#whileRunning(() => invoke('trust_host_key', { host, port, fingerprint }));
    } catch (e) {
      console.error(e);
      this.#notifyError(errorText(e));
      pending.setFormDisabled(false);
      return;
    }
    await pending.retry();
  };

  handleOnClickDisconnectFromDevice = async (): Promise<void> => {
    try {
      const answer = await invoke('disconnect', {});
      this.connected = false;
      this.#visit = undefined;
      this.#notify(answer);
    } catch (e) {
      this.#notifyError(errorText(e));
    }
  };

  /**
   * With `onOutput`, the output arrives there while the command runs, and a success answers
   * an empty `stdout`: the output has been passed on already.
   */
  handleSendSshCommand = async (command: string, onOutput?: OnOutput): Promise<CommandResult> => {
    try {
      const result = await this.#whileRunning(() => invoke<CommandResult>('send_ssh_command', { command }, onOutput));
      this.#notify(appConstants.toastMessages.commandExecutedSuccessfully);
      return { ...result, stdout: result?.stdout ?? '' };
    } catch (e) {
      console.error(e);
      const text = errorText(e);
      this.#notifyError(text);
      return { stdout: text, error: text };
    }
  };

  /** Asks the running command to stop; its own answer then tells how it ended. */
  handleOnClickAbortCommand = async (): Promise<void> => {
    try {
      await invoke('cancel_ssh_command', {});
    } catch (e) {
      console.error(e); // it had ended already
    }
  };

  /** Records a command in the device's history, unless the preference is off. */
  handleRecordCommand = async (run: FinishedCommand): Promise<void> => {
    const visit = this.#visit;
    if (!visit) return;
    let command: string;
    try {
      // Only the backend knows the access keys; it hides them as it does in output.
      command = await invoke<string>('mask_access_keys', { text: run.command });
    } catch (e) {
      console.error(e);
      this.#notifyError(errorText(e));
      return;
    }
    const entry = await buildEntry({ ...run, command, device: visit.device, password: visit.password });
    visit.entries.push(entry);
    if (!this.keepHistory) return;
    try {
      await this.#history.record(entry);
      const cached = await visit.history?.catch(() => undefined);
      cached?.push(entry);
    } catch (e) {
      console.error(e);
      this.#notifyError(errorText(e));
    }
  };

  /** The device's recorded commands, newest first. */
  handleGetHistory = async (): Promise<HistoryEntry[]> => {
    const visit = this.#visit;
    if (!visit) return [];
    try {
      visit.history ??= this.#history.read(visit.device);
      return [...(await visit.history)].reverse();
    } catch (e) {
      visit.history = undefined; // read again next time
      console.error(e);
      this.#notifyError(errorText(e));
      return [];
    }
  };

  handleClearHistory = async (): Promise<void> => {
    if (!this.#visit) return;
    try {
      await this.#history.clear(this.#visit.device);
      this.#visit.history = Promise.resolve([]);
      this.#notify(historyTexts.cleared);
    } catch (e) {
      console.error(e);
      this.#notifyError(errorText(e));
    }
  };

  handleWriteKeepHistory = async (keep: boolean): Promise<void> => {
    this.keepHistory = keep;
    // Failures are logged by the file operation; the choice holds for this run anyway.
    await this.#files.writeKeepHistory(keep).catch(() => {});
  };

  #saved(where: string | null) {
    if (where !== null) this.#notify(historyTexts.saved(where));
  }

  /**
   * Saves the text given (the result shown) to a file the technician chooses, the password
   * written as its placeholder: a saved file may leave the machine.
   */
  handleSaveResult = async (text: string | LineTree): Promise<void> => {
    // Read in pieces: a copy of a 256 MiB result, whole, would cost seconds and its size again.
    try {
      const pieces = maskedPieces(documentPieces(text, SAVE_PIECE), this.#visit?.password);
      this.#saved(await saveText(historyTexts.resultFileName(fileTime(new Date())), pieces));
    } catch (e) {
      console.error(e);
      this.#notifyError(errorText(e));
    }
  };

  /** Saves the report of this visit, or of a range of days, as text and as HTML. */
  handleSaveReport = async (range?: { from: string; to: string }): Promise<void> => {
    const visit = this.#visit;
    if (!visit) return;
    try {
      const now = new Date();
      const period: ReportPeriod = range ? { kind: 'days', ...range } : { kind: 'visit', from: visit.from, to: now };
      const version = readSettings().version;
      const known = findDevice(this.deviceBook, visit.device.address, visit.device.port, visit.device.user);
      const input = {
        device: { name: deviceLabel(known ?? { ...visit.device }), ...visit.device },
        program: version ? `${appConstants.appName} ${version}` : appConstants.appName,
        period,
        entries: range ? await this.#history.read(visit.device) : visit.entries,
      };
      const base = historyTexts.reportFileName(fileTime(now));
      this.#saved(
        await saveFiles([
          { name: `${base}.txt`, text: textReport(input, localTime) },
          { name: `${base}.html`, text: htmlReport(input, localTime) },
        ]),
      );
    } catch (e) {
      console.error(e);
      this.#notifyError(errorText(e));
    }
  };

  HandleOnClickUpdateRemoteConfig = (): Promise<void> =>
    this.#files.updateRemoteConfig((doc) => {
      this.currentRemoteConfig = doc as RemoteConfig;
    });

  handleGetLocalConfigFile = (): Promise<unknown> => this.#files.handleGetLocalConfigFile();

  handleWriteLocalConfigFile = (
    host: string | undefined,
    port: string | undefined,
    user: string | undefined,
    pass: string | undefined,
    updateConfigOnStart: boolean | undefined,
  ): Promise<void> => this.#files.handleWriteLocalConfigFile(host, port, user, pass, updateConfigOnStart);
}
