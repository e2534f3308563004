// The main page's controller: page state, start-up sequence and every backend call.
import { createDir, exists, invoke } from '../lib/backend';
import type { OnOutput } from '../lib/transport';
import { appConstants } from '../lib/constants';
import type { ToastStore } from '../lib/toast.svelte';
import { parseHostKeyChange, type HostKeyChange } from '../lib/host-key';
import { errorText, splitErrorText } from '../lib/util';
import { createConfigFiles, type RemoteConfig } from './config-files';

export interface CommandResult {
  stdout: string;
  exitStatus?: number;
  /** Set on failure: the error text (then also in `stdout`). */
  error?: string;
}

export type SetFormDisabled = (disabled: boolean) => void;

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

  readonly #toast: ToastStore;
  readonly #files: ReturnType<typeof createConfigFiles>;

  constructor(toast: ToastStore) {
    this.#toast = toast;
    this.#files = createConfigFiles(toast);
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
        const retry = () => this.handleOnClickConnectToDevice(host, port, user, pass, updateConfigOnStart, setFormDisabled);
        this.pendingHostKey = { change, host, port, retry, setFormDisabled };
        return;
      }
      this.#notifySplitError(e);
      setFormDisabled(false);
      return;
    }
    this.#notify(answer);
    this.connected = true;
    try {
      await this.#files.handleWriteLocalConfigFile(host, port, user, pass, updateConfigOnStart);
    } catch (e) {
      this.#notifySplitError(e);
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
