// The page's two JSON files in the application-data folder, and the catalogue download.
import { exists, readTextFile, writeFile } from '../lib/backend';
import type { Catalogue } from '../lib/catalogue';
import { appConstants } from '../lib/constants';
import { byRecentUse, portNumber } from '../devices/book';
import type { DeviceBookFile } from '../devices/book-file';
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

/**
 * How long the catalogue download may take, from the request until the whole body is read.
 * A site that accepts the connection and never answers then fails the download as a network
 * failure does, instead of keeping start-up or Update remote config waiting for ever.
 */
export const CATALOGUE_DOWNLOAD_LIMIT_MS = 15_000;

export class DownloadTimeoutError extends Error {
  constructor(limitMs: number) {
    super(`The download site gave no answer within ${limitMs / 1000} seconds`);
    this.name = 'Error';
  }
}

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

export function createConfigFiles(toast: ToastStore, book: DeviceBookFile, downloadLimitMs = CATALOGUE_DOWNLOAD_LIMIT_MS) {
  const { files, config, classes, toastMessages, urls } = appConstants;
  let migration: Promise<void> | undefined;

  function showError(error: unknown) {
    toast.trigger({ message: errorText(error), background: classes.toastError });
  }

  // The password is the last device's own, kept in protected storage when the user wants it.
  async function fillStoredPassword(doc: unknown) {
    if (!isRecord(doc) || !isRecord(doc.connectionState) || doc.connectionState.pass !== '') return;
    const { host, port, user } = doc.connectionState;
    migration ??= book.migrateLegacyPassword(doc);
    await migration;
    const portNo = typeof port === 'string' || typeof port === 'number' ? portNumber(port) : undefined;
    if (typeof host !== 'string' || typeof user !== 'string' || portNo === undefined) return;
    // The last device of these three: behind a gateway, perhaps.
    const device = byRecentUse((await book.read()).devices).find((d) => d.address === host && d.port === portNo && d.user === user);
    const stored = await book.passwordOf(device ?? { address: host, port: portNo, user });
    if (stored !== undefined) doc.connectionState.pass = stored;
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

  /**
   * Merges the connection values into the file. The password itself is never written: after
   * a connect `pass` is empty (the controller keeps it per device, when wanted); any other
   * write carries the file's own `pass` over, so it neither stores a password nor loses one.
   */
  async function writeLocalConfig(
    host: string | undefined,
    port: string | undefined,
    user: string | undefined,
    pass: string | undefined,
    updateConfigOnStart: boolean | undefined,
    afterConnect: boolean,
  ): Promise<void> {
    let old: Record<string, unknown> = {};
    if (await fileExists(files.localConfigFileName)) {
      const doc = await readLocalConfig(false);
      if (isRecord(doc)) old = doc;
    }
    try {
      const oldPass = isRecord(old.connectionState) ? old.connectionState.pass : undefined;
      const passInFile = afterConnect || typeof oldPass !== 'string' ? (pass === undefined ? undefined : '') : oldPass;
      // Absent values are left out rather than written as null.
      const connectionState = JSON.parse(JSON.stringify({ host, port, user, pass: passInFile }));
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
    const timedOut = new DownloadTimeoutError(downloadLimitMs);
    const abort = new AbortController();
    let timer: ReturnType<typeof setTimeout> | undefined;
    // The request is aborted when the limit passes; the race answers even where a fetch
    // does not heed its signal.
    const limit = new Promise<never>((_, reject) => {
      timer = setTimeout(() => {
        abort.abort(timedOut);
        reject(timedOut);
      }, downloadLimitMs);
    });
    const fetched = (async () => {
      const response = await fetch(`${urls.remoteConfig}?r=${randomString(10)}`, {
        method: 'GET',
        headers: { Accept: 'application/json' },
        signal: abort.signal,
      });
      if (!response.ok) throw new HttpStatusError(response.status);
      return response.json();
    })();
    fetched.catch(() => {}); // a failure after the limit has nobody left to tell
    try {
      return await Promise.race([fetched, limit]);
    } finally {
      clearTimeout(timer);
    }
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
    handleWriteLocalConfigFile: (
      host: string | undefined,
      port: string | undefined,
      user: string | undefined,
      pass: string | undefined,
      updateConfigOnStart: boolean | undefined,
    ) => writeLocalConfig(host, port, user, pass, updateConfigOnStart, false),
    writeAfterConnect: (host: string, port: string, user: string, updateConfigOnStart: boolean) =>
      writeLocalConfig(host, port, user, '', updateConfigOnStart, true),
    writeKeepHistory,
    loadRemoteConfig,
    updateRemoteConfig,
  };
}
