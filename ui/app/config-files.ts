// The page's two JSON files in the application-data folder, and the catalogue download.
import {
  exists,
  readTextFile,
  secretClear,
  secretGet,
  secretSet,
  SECRET_UNAVAILABLE_PREFIX,
  writeFile,
} from '../lib/backend';
import type { Catalogue } from '../lib/catalogue';
import { appConstants } from '../lib/constants';
import type { ToastStore } from '../lib/toast.svelte';
import { errorText, randomString } from '../lib/util';

export interface ConnectionState {
  host?: string;
  port?: string;
  user?: string;
  pass?: string;
}
export interface LocalConfig {
  connectionState?: ConnectionState;
  updateConfigOnStart?: boolean;
  /** Absent counts as true. */
  keepHistory?: boolean;
  [member: string]: unknown;
}
export interface RemoteConfig {
  preDefinedCommands?: Catalogue;
  [member: string]: unknown;
}

/** Key of the remembered password in protected storage. */
export const PASSWORD_KEY = 'connection-password';

export class HttpStatusError extends Error {
  constructor(readonly status: number) {
    super(`HTTP Response Code: ${status}`);
    this.name = 'Error';
  }
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

// A failing existence test counts as "absent" for these files.
async function fileExists(path: string): Promise<boolean> {
  try {
    return await exists(path);
  } catch (e) {
    console.error(e);
    return false;
  }
}

export function createConfigFiles(toast: ToastStore) {
  const { files, config, classes, toastMessages, urls } = appConstants;
  let unavailableReported = false;

  function showError(error: unknown) {
    toast.trigger({ message: errorText(error), background: classes.toastError });
  }

  // Protected storage may be missing (no keyring); then the password is simply not kept.
  function reportSecretFailure(error: unknown) {
    const text = errorText(error);
    if (!text.startsWith(SECRET_UNAVAILABLE_PREFIX)) console.error(error);
    else if (!unavailableReported) {
      unavailableReported = true;
      console.error(`The password is not remembered: ${text}`);
    }
  }

  async function fillStoredPassword(doc: unknown) {
    if (!isRecord(doc) || !isRecord(doc.connectionState) || doc.connectionState.pass !== '') return;
    try {
      const stored = await secretGet(PASSWORD_KEY);
      if (typeof stored === 'string') doc.connectionState.pass = stored;
    } catch (e) {
      reportSecretFailure(e);
    }
  }

  /** The local configuration: the defaults until the file exists, then the file whole. */
  async function readLocalConfig(fillPassword: boolean): Promise<unknown> {
    try {
      if (!(await fileExists(files.localConfigFileName))) {
        return {
          connectionState: {
            host: config.defaultConnectionHost,
            port: config.defaultConnectionPort,
            user: config.defaultConnectionUser,
            pass: config.defaultConnectionPass,
          },
          updateConfigOnStart: config.defaultUpdateConfigOnStart,
        };
      }
      const doc: unknown = JSON.parse(await readTextFile(files.localConfigFileName));
      if (fillPassword) await fillStoredPassword(doc);
      return doc;
    } catch (e) {
      console.error(e);
      showError(e);
      throw e;
    }
  }

  /** The value written as `pass`: never the password itself, which goes to protected storage. */
  async function passForFile(pass: string | undefined): Promise<string | undefined> {
    try {
      if (pass) await secretSet(PASSWORD_KEY, pass);
      else await secretClear(PASSWORD_KEY);
    } catch (e) {
      reportSecretFailure(e);
    }
    return pass === undefined ? undefined : '';
  }

  async function handleWriteLocalConfigFile(
    host: string | undefined,
    port: string | undefined,
    user: string | undefined,
    pass: string | undefined,
    updateConfigOnStart: boolean | undefined,
  ): Promise<void> {
    let old: Record<string, unknown> = {};
    if (await fileExists(files.localConfigFileName)) {
      const doc = await readLocalConfig(false);
      if (isRecord(doc)) old = doc;
    }
    try {
      // Absent values are left out rather than written as null.
      const connectionState = JSON.parse(JSON.stringify({ host, port, user, pass: await passForFile(pass) }));
      const next: Record<string, unknown> = {};
      for (const [member, value] of Object.entries(old)) {
        if (member === 'connectionState') next.connectionState = connectionState;
        else if (member === 'updateConfigOnStart') {
          if (updateConfigOnStart !== undefined) next.updateConfigOnStart = updateConfigOnStart;
        } else next[member] = value;
      }
      if (!('connectionState' in next)) next.connectionState = connectionState;
      if (updateConfigOnStart !== undefined) next.updateConfigOnStart = updateConfigOnStart;
      await writeFile(files.localConfigFileName, JSON.stringify(next));
    } catch (e) {
      console.error(e);
      throw e;
    }
  }

  /** Merges the history preference into the local configuration; other members stay as they are. */
  async function writeKeepHistory(keep: boolean): Promise<void> {
    let doc: unknown = {};
    if (await fileExists(files.localConfigFileName)) doc = await readLocalConfig(false);
    try {
      await writeFile(files.localConfigFileName, JSON.stringify({ ...(isRecord(doc) ? doc : {}), keepHistory: keep }));
    } catch (e) {
      console.error(e);
      throw e;
    }
  }

  async function download(): Promise<unknown> {
    const response = await fetch(`${urls.remoteConfig}?r=${randomString(10)}`, {
      method: 'GET',
      headers: { Accept: 'application/json' },
    });
    if (!response.ok) throw new HttpStatusError(response.status);
    return response.json();
  }

  /** The catalogue to use at start-up, or undefined when none could be had. */
  async function loadRemoteConfig(preference: boolean): Promise<{ doc: unknown } | undefined> {
    let downloaded: unknown;
    try {
      downloaded = await download();
    } catch (e) {
      if (e instanceof HttpStatusError) console.log(e.message);
      else console.error(e);
    }
    const stored = await fileExists(files.remoteConfigFileName);
    try {
      if (downloaded && preference) {
        await writeFile(files.remoteConfigFileName, JSON.stringify(downloaded));
        return { doc: downloaded };
      }
      if (stored) return { doc: JSON.parse(await readTextFile(files.remoteConfigFileName)) };
      return { doc: { preDefinedCommands: appConstants.preDefinedCommands } };
    } catch (e) {
      console.error(e);
      return undefined;
    }
  }

  /** Downloads the catalogue on demand; `use` takes it at once, before it is stored. */
  async function updateRemoteConfig(use: (doc: unknown) => void): Promise<void> {
    try {
      const doc = await download();
      use(doc);
      await writeFile(files.remoteConfigFileName, JSON.stringify(doc));
      toast.trigger({ message: toastMessages.updateRemoteConfigExecutedSuccessfully });
    } catch (e) {
      console.error(e);
      showError(e);
      throw e;
    }
  }

  return {
    readLocalConfig,
    handleGetLocalConfigFile: () => readLocalConfig(true),
    handleWriteLocalConfigFile,
    writeKeepHistory,
    loadRemoteConfig,
    updateRemoteConfig,
  };
}
