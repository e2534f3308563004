// The main page's controller: page state, start-up sequence and every backend call. The
// features added beyond the connection form and the console (the device book, the record)
// have homes of their own, which the controller creates and hands a narrow backend interface.
import { createDir, exists, invoke, recordedHostKeys, recordedHostKeysVia } from '../lib/backend';
import type { OnOutput } from '../lib/transport';
import { appConstants, hostKeyTexts, loginTexts } from '../lib/constants';
import type { ToastStore } from '../lib/toast.svelte';
import { parseHostKeyChange, type HostKeyChange } from '../lib/host-key';
import { errorText, splitErrorText } from '../lib/util';
import { rootNeedsPassword } from '../lib/backend-texts';
import { createConfigFiles, type RemoteConfig } from './config-files';
import { readSettings } from '../lib/settings';
import { type Device, deviceLabel, deviceOf, gatewayFault } from '../lib/device';
import { choosePullTarget, choosePushSource, saveFiles, saveText } from '../lib/dialog';
import { createDeviceBookFile } from '../devices/book-file';
import { DeviceStore } from '../devices/store.svelte';
import { RecordStore } from '../record/store.svelte';
import { LoginStore } from '../logins/store.svelte';
import { chooseKeyFile } from '../lib/dialog';
import { secretClear, secretGet, secretSet } from '../lib/backend';
import type { HistoryStore } from '../record/history-file';
import { FilesStore, type TransferAnswer } from '../files/store.svelte';
import type { Listing } from '../files/listing';

export type { FinishedCommand } from '../record/store.svelte';

export interface CommandResult {
  stdout: string;
  exitStatus?: number;
  /** Set on failure: the error text (then also in `stdout`). */
  error?: string;
}

export type SetFormDisabled = (disabled: boolean) => void;

/** A connect as the form asked for it. */
interface ConnectRequest {
  /** The address, port and user exactly as typed: the backend reads the port's text. */
  host: string;
  port: string;
  user: string;
  pass: string;
  updateConfigOnStart: boolean;
  setFormDisabled: SetFormDisabled;
  /** What was typed for the gateway's login, kept for this connect's retries only. */
  gatewayAsked?: { secret?: string };
}

/** A connect refused for a changed host key, waiting for the technician's decision. */
export interface PendingHostKey {
  change: HostKeyChange;
  /** The address and port as typed, so the key is read exactly as connect reached it. */
  host: string;
  port: string;
  retry: () => Promise<void>;
  setFormDisabled: SetFormDisabled;
  /** Through a gateway: which hop the key is of, in words. */
  hop?: string;
  /** The gateway is open (the key is of the device behind it, read through it). */
  gatewayOpen?: boolean;
}

export class PageController {
  connected = $state(false);
  currentRemoteConfig = $state.raw<RemoteConfig | undefined>(undefined);
  /** Connects and commands under way, for the progress indicator. */
  running = $state(0);
  startupPreference = false;
  /** Shown as the host-key dialog while set. */
  pendingHostKey = $state.raw<PendingHostKey | undefined>(undefined);

  /** The device book and the Ansible export. */
  readonly devices: DeviceStore;
  /** The history of commands, saved results and reports. */
  readonly record: RecordStore;
  /** How the form logs in, the questions a login or a command needs answered, Reconnect. */
  readonly logins: LoginStore;
  /** The Files view: the device's folders, pulls and pushes. */
  readonly files: FilesStore;

  readonly #toast: ToastStore;
  /** The device of the session, as the book knows it by address, port and user. */
  #device: Device | undefined;
  readonly #files: ReturnType<typeof createConfigFiles>;
  readonly #book: ReturnType<typeof createDeviceBookFile>;

  constructor(toast: ToastStore, history?: HistoryStore) {
    this.#toast = toast;
    this.#book = createDeviceBookFile(toast, (book) => (this.devices.book = book));
    this.#files = createConfigFiles(toast, this.#book);
    const notify = (message: string) => this.#notify(message);
    const notifyError = (message: string) => this.#notifyError(message);
    this.record = new RecordStore(
      {
        notify,
        notifyError,
        // Only the backend knows the access keys; it hides them as it does in output.
        maskAccessKeys: (text) => invoke<string>('mask_access_keys', { text }),
        writeKeepHistory: (keep) => this.#files.writeKeepHistory(keep),
        saveText,
        saveFiles,
        known: (device) => this.devices.entryOf(device) ?? device,
        version: () => readSettings().version,
      },
      history,
    );
    const flag = (value: boolean) => (value ? 'true' : 'false');
    this.files = new FilesStore({
      notify,
      notifyError,
      list: async (path, method, asRoot) => {
        await this.#rootReady(asRoot);
        return invoke<Listing>('list_remote_files', { path, method, asRoot: flag(asRoot) });
      },
      pull: async (remotePath, localPath, method, asRoot, onProgress) => {
        await this.#rootReady(asRoot);
        return invoke<TransferAnswer>('pull_file', { remotePath, localPath, method, asRoot: flag(asRoot) }, onProgress);
      },
      push: async (localPath, remotePath, method, replace, asRoot, onProgress) => {
        await this.#rootReady(asRoot);
        return invoke<TransferAnswer>('push_file', { localPath, remotePath, method, replace: flag(replace), asRoot: flag(asRoot) }, onProgress);
      },
      choosePullTarget,
      choosePushSource,
      running: (work) => this.#whileRunning(work),
      record: (transfer) => this.record.recordTransfer(transfer),
    });
    this.devices = new DeviceStore(this.#book, {
      notify,
      notifyError,
      recordedHostKeys,
      recordedHostKeysVia,
      placeholders: () => readSettings().placeholders,
      saveFiles,
      catalogue: () => this.currentRemoteConfig,
      clearHistory: (device) => this.record.clearHistoryOf(device),
    });
    this.logins = new LoginStore({ invoke, chooseKeyFile, secretGet, secretSet, secretClear, notify, notifyError });
  }

  // As root on a key or agent session needs the connection's password: asked for before the
  // step (a chosen local file is granted for one call only), never sent empty.
  async #rootReady(asRoot: boolean): Promise<void> {
    if (!asRoot) return;
    const given = async (password: string, remember: boolean) => {
      this.record.setPassword(password);
      if (remember) await this.devices.keepPassword(this.#device, password);
    };
    // Thrown as the backend's own refusal is: a text.
    if (!(await this.logins.passwordReady(given))) throw rootNeedsPassword;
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
    this.record.keepHistory = (doc as { keepHistory?: unknown } | null)?.keepHistory !== false;
    void this.#book.read();
    const chosen = await this.#files.loadRemoteConfig(this.startupPreference);
    if (chosen) this.currentRemoteConfig = chosen.doc as RemoteConfig;
  };

  handleOnClickConnectToDevice = (
    host: string,
    port: string,
    user: string,
    pass: string,
    updateConfigOnStart: boolean,
    setFormDisabled: SetFormDisabled,
  ): Promise<void> => this.#connect({ host, port, user, pass, updateConfigOnStart, setFormDisabled });

  async #connect(request: ConnectRequest): Promise<void> {
    const { host, port, user, pass, updateConfigOnStart, setFormDisabled } = request;
    setFormDisabled(true);
    const gateway = this.logins.gateway;
    const three = deviceOf(host, port, user);
    const typed = three && gateway ? { ...three, gateway } : three;
    let answer: unknown;
    // Through a gateway, the gateway's own hop comes first; a failure names the hop it is of.
    let atGateway = false;
    const gatewayEntry = gateway && this.devices.entryOf(gateway);
    const gatewayLabel = gateway ? deviceLabel(gatewayEntry ?? gateway) : '';
    try {
      if (gateway) {
        atGateway = true;
        const fault = typed && gatewayFault(typed);
        if (fault) throw fault;
        await this.#whileRunning(() => this.logins.openGateway(gateway, gatewayEntry, (request.gatewayAsked ??= {}), gatewayLabel));
        atGateway = false;
      }
      const call = await this.logins.connectCall(typed, host, port, user, pass);
      answer = await this.#whileRunning(() => invoke(call.cmd, call.args));
    } catch (e) {
      console.error(e);
      const text = errorText(e);
      const change = parseHostKeyChange(text);
      // The key of the device behind the gateway is read again through it when trusted; any
      // other failure closes the gateway.
      const keepGateway = gateway !== undefined && change !== undefined && !atGateway;
      if (gateway && !keepGateway) await this.#closeGateway();
      // An encrypted key without its passphrase: asked for, then connected again.
      if (!atGateway && (await this.logins.askPassphraseAfter(text))) return this.#connect(request);
      // A changed host key is the technician's decision: a dialog, not a notification. The
      // form stays disabled until it is answered.
      if (change) {
        const retry = () => this.#connect(request);
        if (!gateway) this.pendingHostKey = { change, host, port, retry, setFormDisabled };
        else if (atGateway) {
          const hop = hostKeyTexts.hopGateway(gatewayLabel, three ? deviceLabel(three) : host);
          this.pendingHostKey = { change, host: gateway.address, port: String(gateway.port), retry, setFormDisabled, hop };
        } else {
          const hop = hostKeyTexts.hopBehind(gatewayLabel);
          this.pendingHostKey = { change, host, port, retry, setFormDisabled, hop, gatewayOpen: true };
        }
        return;
      }
      if (gateway) this.#notifyError(atGateway ? loginTexts.gatewayFailed(gatewayLabel, text) : text);
      else this.#notifySplitError(e);
      setFormDisabled(false);
      return;
    }
    this.#notify(this.logins.answerText(answer));
    // The backend took the port's text; the book and the record know the device by number.
    const device: Device = typed ?? { address: host, port: Number(port), user };
    const login = this.logins.bookMembers(answer);
    const remember = this.devices.remembers(typed);
    this.record.begin(device, pass);
    this.#device = typed;
    this.connected = true;
    await this.logins.connected(typed, pass, remember);
    this.logins.startWatch(() => this.running === 0);
    try {
      await this.#files.writeAfterConnect(host, port, user, updateConfigOnStart);
    } catch (e) {
      this.#notifySplitError(e);
    }
    if (typed) await this.devices.connected(device, pass, login);
  }

  /** "Set up key login…" answered: the program's own key, a key file chosen, or cancelled. */
  handleSetUpKeyLogin = async (own: boolean | undefined): Promise<void> => {
    const device = this.#device;
    if (own === undefined || !device) {
      this.logins.settingUp = false;
      return;
    }
    const remember = this.devices.remembers(device);
    await this.#whileRunning(() =>
      this.logins.setUpKeyLogin(
        own,
        async (members, passphrase) => {
          await this.devices.connected(device, '', members);
          this.logins.passphrase = passphrase;
          await this.logins.connected(device, '', remember);
          this.logins.session = 'password';
        },
        () => this.devices.forgetPassword(device),
      ),
    );
  };

  handleOnClickCancelHostKey = async (): Promise<void> => {
    const pending = this.pendingHostKey;
    this.pendingHostKey = undefined;
    if (pending?.gatewayOpen) await this.#closeGateway();
    pending?.setFormDisabled(false);
  };

  async #closeGateway(): Promise<void> {
    await invoke('close_gateway', {}).catch((e: unknown) => console.error(e));
  }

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
      if (pending.gatewayOpen) await this.#closeGateway();
      pending.setFormDisabled(false);
      return;
    }
    await pending.retry();
  };

  handleOnClickDisconnectFromDevice = async (): Promise<void> => {
    try {
      const answer = await invoke('disconnect', {});
      this.logins.stopWatch();
      this.connected = false;
      this.record.end();
      this.files.reset();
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
      // A command that needs the connection's password on a key or agent login: asked for,
      // then sent again; never sent without it.
      // Masked in the record from now on, and kept for the device with Remember.
      const given = async (password: string, remember: boolean) => {
        this.record.setPassword(password);
        if (remember) await this.devices.keepPassword(this.#device, password);
      };
      if (await this.logins.askConnectionPasswordAfter(text, given)) return this.handleSendSshCommand(command, onOutput);
      this.logins.noteFailure(text);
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
