// The Files view's home on the page: the remote folder shown, its listing, the method and
// "As root" chosen, and the one transfer under way. The controller creates it and hands it
// what it may reach of the backend; its view finds it through context.
//
// Local paths: the page only ever names back a path the host's own chooser answered (the
// host refuses any other), and the record keeps the file's name alone.
import { getContext, setContext } from 'svelte';
import { remoteExists } from '../lib/backend-texts';
import { errorText } from '../lib/util';
import type { FinishedTransfer } from '../record/store.svelte';
import {
  baseName,
  childPath,
  cleanPath,
  localName,
  parentPath,
  ProgressMeter,
  sortEntries,
  type Listing,
  type ProgressShown,
  type RemoteEntry,
} from './listing';
import { filesTexts } from './texts';

/** What pull_file and push_file answer. */
export interface TransferAnswer {
  method: string;
  asRoot: boolean;
  bytes: number;
  sha256: string;
  deviceChecked: boolean;
  durationMs: number;
}

export type OnProgress = (data: string) => void;

/** What the Files view may reach of the backend, and nothing more. */
export interface FilesBackend {
  notify(message: string): void;
  notifyError(message: string): void;
  list(path: string, method: string, asRoot: boolean): Promise<Listing>;
  pull(remotePath: string, localPath: string, method: string, asRoot: boolean, onProgress: OnProgress): Promise<TransferAnswer>;
  push(localPath: string, remotePath: string, method: string, replace: boolean, asRoot: boolean, onProgress: OnProgress): Promise<TransferAnswer>;
  /** The host's save chooser; the path it grants for the next pull, or null when cancelled. */
  choosePullTarget(suggestedName: string): Promise<string | null>;
  /** The host's open chooser; the path it grants for the next push, or null when cancelled. */
  choosePushSource(): Promise<string | null>;
  /** Counts the transfer as a running command (the console's busy state and its Abort). */
  running(work: () => Promise<unknown>): Promise<unknown>;
  record(transfer: FinishedTransfer): Promise<void>;
}

export interface Transfer {
  direction: 'pull' | 'push';
  remotePath: string;
  localName: string;
  progress: ProgressShown;
}

/** A push that waits for the person's answer: the remote file exists. */
export interface PendingReplace {
  localPath: string;
  remotePath: string;
  name: string;
  folder: string;
}

/** A name from the person's desktop as the backend reads remote paths (a backslash doubled). */
const remoteName = (name: string) => name.replace(/\\/g, '\\\\');

export class FilesStore {
  /** The path in the box, as typed. */
  path = $state('/');
  /** The folder the list shows; undefined before the first listing. */
  folder = $state<string | undefined>();
  entries = $state.raw<RemoteEntry[]>([]);
  /** '' for the first that works, or sftp, scp or shell. */
  method = $state('');
  asRoot = $state(false);
  /** The method the last answer reported. */
  usedMethod = $state<string | undefined>();
  listing = $state(false);
  transfer = $state<Transfer | undefined>();
  pendingReplace = $state.raw<PendingReplace | undefined>();

  readonly #backend: FilesBackend;
  readonly #now: (() => number) | undefined;

  constructor(backend: FilesBackend, now?: () => number) {
    this.#backend = backend;
    this.#now = now;
  }

  get busy(): boolean {
    return this.listing || this.transfer !== undefined;
  }

  /** A session ended: the next one starts afresh. */
  reset(): void {
    this.path = '/';
    this.folder = undefined;
    this.entries = [];
    this.usedMethod = undefined;
    this.pendingReplace = undefined;
  }

  #failed(e: unknown): string {
    const text = errorText(e);
    console.error(text);
    this.#backend.notifyError(text);
    return text;
  }

  /**
   * Lists `path` (the one typed when none is given); the list stays as it was on failure. Asked
   * while another listing runs, it follows that one (the last asked for wins).
   */
  list = async (path: string = this.path): Promise<boolean> => {
    if (this.listing && this.transfer === undefined) {
      this.#next = path;
      return false;
    }
    if (this.busy) return false;
    const done = await this.#list(path);
    const next = this.#next;
    this.#next = undefined;
    return next === undefined ? done : this.list(next);
  };

  #next: string | undefined;

  async #list(path: string): Promise<boolean> {
    const folder = cleanPath(path);
    // What the box shows now: typing meanwhile is left alone.
    const box = this.path;
    this.listing = true;
    try {
      // SCP only moves files: a listing goes by the first of the others that works.
      const answer = await this.#backend.list(folder, this.method === 'scp' ? '' : this.method, this.asRoot);
      this.folder = folder;
      if (this.path === box) this.path = folder;
      this.entries = sortEntries(answer.entries);
      this.usedMethod = answer.method;
      return true;
    } catch (e) {
      this.#failed(e);
      return false;
    } finally {
      this.listing = false;
    }
  }

  up = (): Promise<boolean> => this.list(parentPath(this.folder ?? this.path));

  /** A folder (or a link, which may lead to one) is opened; a file is not. */
  open = (entry: RemoteEntry): Promise<boolean> =>
    entry.type === 'folder' || entry.type === 'link' ? this.list(childPath(this.folder ?? '/', entry.name)) : Promise.resolve(false);

  /** Pulls a file into a local file chosen now, or a folder as NAME.tar.gz. */
  pull = async (entry: RemoteEntry): Promise<void> => {
    if (this.busy || this.folder === undefined) return;
    const remotePath = childPath(this.folder, entry.name);
    const suggested = localName(entry.name) + (entry.type === 'folder' ? '.tar.gz' : '');
    let localPath: string | null;
    try {
      localPath = await this.#backend.choosePullTarget(suggested);
    } catch (e) {
      this.#failed(e);
      return;
    }
    if (localPath === null) return;
    const asRoot = this.asRoot;
    const method = this.method;
    await this.#run('pull', remotePath, localPath, asRoot, (onProgress) =>
      this.#backend.pull(remotePath, localPath, method, asRoot, onProgress),
    );
  };

  /** Pushes a local file chosen now into the folder shown; asks first where the name exists. */
  push = async (): Promise<void> => {
    if (this.busy || this.folder === undefined) return;
    let localPath: string | null;
    try {
      localPath = await this.#backend.choosePushSource();
    } catch (e) {
      this.#failed(e);
      return;
    }
    if (localPath !== null) await this.pushFile(localPath);
  };

  /** Pushes a local file the host granted (chosen or dropped) into the folder shown. */
  pushFile = async (localPath: string): Promise<void> => {
    const folder = this.folder;
    if (this.busy || folder === undefined) return;
    const name = remoteName(baseName(localPath));
    const remotePath = childPath(folder, name);
    if (this.entries.some((e) => e.name === name)) {
      this.pendingReplace = { localPath, remotePath, name, folder };
      return;
    }
    await this.#push(localPath, remotePath, false);
  };

  /** A failure the view itself found, shown as the store's own are. */
  notifyError = (text: string): void => this.#backend.notifyError(text);

  /** The answer to "Replace …?". */
  answerReplace = async (replace: boolean): Promise<void> => {
    const pending = this.pendingReplace;
    this.pendingReplace = undefined;
    if (pending && replace) await this.#push(pending.localPath, pending.remotePath, true);
  };

  async #push(localPath: string, remotePath: string, replace: boolean): Promise<void> {
    const asRoot = this.asRoot;
    const method = this.method;
    const error = await this.#run('push', remotePath, localPath, asRoot, (onProgress) =>
      this.#backend.push(localPath, remotePath, method, replace, asRoot, onProgress),
    );
    // The folder shows what the push made (or a file that came meanwhile, where it refused).
    if (error === undefined || error.endsWith(remoteExists)) await this.list(this.folder);
  }

  /** Runs one transfer, shows how it ended and records it; its error, or undefined. */
  async #run(
    direction: 'pull' | 'push',
    remotePath: string,
    localPath: string,
    asRoot: boolean,
    move: (onProgress: OnProgress) => Promise<TransferAnswer>,
  ): Promise<string | undefined> {
    const meter = new ProgressMeter(this.#now);
    const name = baseName(localPath);
    this.transfer = { direction, remotePath, localName: name, progress: meter.shown };
    const started = new Date();
    let answer: TransferAnswer | undefined;
    let error: string | undefined;
    try {
      answer = (await this.#backend.running(() =>
        move((data) => {
          if (this.transfer) this.transfer.progress = meter.add(data);
        }),
      )) as TransferAnswer;
      this.usedMethod = answer.method;
    } catch (e) {
      error = errorText(e);
    }
    const ended = new Date();
    this.transfer = undefined;
    if (answer) {
      this.#backend.notify(direction === 'pull' ? filesTexts.pulled(remotePath, localPath) : filesTexts.pushed(name, remotePath));
    } else if (error !== undefined) {
      // Where the file came after the folder was listed, the list shows it afterwards and the
      // next Push asks.
      this.#backend.notifyError(error);
    }
    await this.#backend
      .record({
        facts: {
          direction,
          remotePath,
          localName: name,
          bytes: answer?.bytes ?? meter.shown.done,
          sha256: answer?.sha256 ?? '',
          method: answer?.method ?? '',
          asRoot,
        },
        started,
        ended,
        durationMs: answer?.durationMs,
        error,
      })
      .catch((e: unknown) => this.#failed(e));
    return error;
  }
}

const KEY = Symbol('files');

/** The context that holds the Files store, for a view mounted on its own. */
export const filesContext = (store: FilesStore) => new Map<symbol, unknown>([[KEY, store]]);

export const setFilesStore = (store: FilesStore) => setContext(KEY, store);
/** The page's Files store; undefined where no controller made one. */
export const getFilesStore = () => getContext<FilesStore | undefined>(KEY);
