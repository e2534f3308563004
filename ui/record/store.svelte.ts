// The record's home on the page: the history of commands per device, saved results and the
// reports of work. The controller creates it and hands it what it may reach of the backend;
// its views find it through context.
import { getContext, setContext } from 'svelte';
import { appConstants, historyTexts } from '../lib/constants';
import { type Device, deviceKeyOf, deviceLabel } from '../lib/device';
import { SAVE_PIECE, type FileToSave } from '../lib/dialog';
import { documentPieces, maskedPieces, type LineTree } from '../lib/text';
import { errorText } from '../lib/util';
import { buildEntry, buildTransferEntry, localTime, type HistoryEntry, type TransferFacts } from './history';
import { createHistoryStore, type HistoryStore } from './history-file';
import { htmlReport, textReport, type ReportPeriod } from './report';

/** A command that ended, as the console showed it. */
export interface FinishedCommand {
  command: string;
  /** The result view's text at the end (the output, then any error): its document or a string. */
  shown: string | LineTree;
  error?: string;
  started: Date;
  ended: Date;
}

/** A file transfer that ended, as the Files view ran it. */
export interface FinishedTransfer {
  facts: TransferFacts;
  started: Date;
  ended: Date;
  /** The transfer's own measure, where it answered one. */
  durationMs?: number;
  error?: string;
}

/** What the record may reach of the backend, and nothing more. */
export interface RecordBackend {
  notify(message: string): void;
  notifyError(message: string): void;
  /** The command with the access keys hidden, as the backend hides them in output. */
  maskAccessKeys(text: string): Promise<string>;
  /** Stores the preference "Keep a history of commands". */
  writeKeepHistory(keep: boolean): Promise<void>;
  saveText(suggestedName: string, pieces: Iterable<string>): Promise<string | null>;
  saveFiles(files: FileToSave[]): Promise<string | null>;
  /** The device as the book knows it: with its name, when it has one. */
  known(device: Device): Device;
  version(): string | undefined;
}

/** The session under way: what the history and the reports need to know of it. */
interface Visit {
  device: Device;
  password: string;
  from: Date;
  /** This visit's commands, for its report, whether or not the history keeps them. */
  entries: HistoryEntry[];
  /** The device's history as read at the connect, oldest first, with what was recorded since. */
  history?: Promise<HistoryEntry[]>;
}

// A file name's time: 2026-12-15T14-03-12 (no colons, which some file systems refuse).
const fileTime = (date: Date) => localTime(date).slice(0, 19).replace(/:/g, '-');

export class RecordStore {
  /** The preference "Keep a history of commands"; its one owner on the page. */
  keepHistory = $state(appConstants.config.defaultKeepHistory);
  /** Counts the commands recorded, so that an open History view shows each at once. */
  recorded = $state(0);

  readonly #backend: RecordBackend;
  readonly #history: HistoryStore;
  #visit: Visit | undefined;

  constructor(backend: RecordBackend, history: HistoryStore = createHistoryStore()) {
    this.#backend = backend;
    this.#history = history;
  }

  #failed(e: unknown) {
    console.error(e);
    this.#backend.notifyError(errorText(e));
  }

  /** A session opened: its commands are recorded from now on. */
  begin(device: Device, password: string): void {
    this.#visit = { device: deviceKeyOf(device), password, from: new Date(), entries: [] };
    // Read now, so that the History view shows at once; a failure shows when it is opened.
    this.#visit.history = this.#history.read(this.#visit.device);
    this.#visit.history.catch(() => {});
  }

  /** The connection's password given later (a key or agent login): masked from now on. */
  setPassword(password: string): void {
    if (this.#visit) this.#visit.password = password;
  }

  end(): void {
    this.#visit = undefined;
  }

  /** Records a command in the device's history, unless the preference is off. */
  recordCommand = async (run: FinishedCommand): Promise<void> => {
    const visit = this.#visit;
    if (!visit) return;
    let command: string;
    try {
      command = await this.#backend.maskAccessKeys(run.command);
    } catch (e) {
      this.#failed(e);
      return;
    }
    const entry = await buildEntry({ ...run, command, device: visit.device, password: visit.password });
    await this.#keep(visit, entry);
  };

  /** Records a file transfer in the visit's report and, unless the preference is off, the history. */
  recordTransfer = async (run: FinishedTransfer): Promise<void> => {
    const visit = this.#visit;
    if (!visit) return;
    await this.#keep(visit, buildTransferEntry({ ...run, device: visit.device, password: visit.password }));
  };

  async #keep(visit: Visit, entry: HistoryEntry): Promise<void> {
    visit.entries.push(entry);
    if (!this.keepHistory) return;
    try {
      await this.#history.record(entry);
      const cached = await visit.history?.catch(() => undefined);
      cached?.push(entry);
    } catch (e) {
      this.#failed(e);
    }
    this.recorded++;
  }

  /** The device's recorded commands, newest first. */
  history = async (): Promise<HistoryEntry[]> => {
    const visit = this.#visit;
    if (!visit) return [];
    try {
      visit.history ??= this.#history.read(visit.device);
      return [...(await visit.history)].reverse();
    } catch (e) {
      visit.history = undefined; // read again next time
      this.#failed(e);
      return [];
    }
  };

  clearHistory = async (): Promise<void> => {
    if (!this.#visit) return;
    try {
      await this.#history.clear(this.#visit.device);
      this.#visit.history = Promise.resolve([]);
      this.#backend.notify(historyTexts.cleared);
    } catch (e) {
      this.#failed(e);
    }
  };

  /** Deletes any device's history (a device forgotten with its history); failures are the caller's. */
  clearHistoryOf = (device: Device): Promise<void> => this.#history.clear(deviceKeyOf(device));

  setKeepHistory = async (keep: boolean): Promise<void> => {
    this.keepHistory = keep;
    // Failures are logged by the file operation; the choice holds for this run anyway.
    await this.#backend.writeKeepHistory(keep).catch(() => {});
  };

  #saved(where: string | null) {
    if (where !== null) this.#backend.notify(historyTexts.saved(where));
  }

  /**
   * Saves the text given (the result shown) to a file the technician chooses, the password
   * written as its placeholder: a saved file may leave the machine.
   */
  saveResult = async (text: string | LineTree): Promise<void> => {
    // Read in pieces: a copy of a 256 MiB result, whole, would cost seconds and its size again.
    const chunks = documentPieces(text, SAVE_PIECE);
    try {
      const pieces = maskedPieces(chunks, this.#visit?.password);
      this.#saved(await this.#backend.saveText(historyTexts.resultFileName(fileTime(new Date())), pieces));
    } catch (e) {
      this.#failed(e);
    }
  };

  /** Saves the report of this visit, or of a range of days, as text and as HTML. */
  saveReport = async (range?: { from: string; to: string }): Promise<void> => {
    const visit = this.#visit;
    if (!visit) return;
    try {
      const now = new Date();
      const period: ReportPeriod = range ? { kind: 'days', ...range } : { kind: 'visit', from: visit.from, to: now };
      const version = this.#backend.version();
      const input = {
        device: { name: deviceLabel(this.#backend.known(visit.device)), ...visit.device },
        program: version ? `${appConstants.appName} ${version}` : appConstants.appName,
        period,
        entries: range ? await this.#history.read(visit.device) : visit.entries,
      };
      const base = historyTexts.reportFileName(fileTime(now));
      this.#saved(
        await this.#backend.saveFiles([
          { name: `${base}.txt`, text: textReport(input, localTime) },
          { name: `${base}.html`, text: htmlReport(input, localTime) },
        ]),
      );
    } catch (e) {
      this.#failed(e);
    }
  };
}

const KEY = Symbol('record');

/** The context that holds a record, for a view mounted on its own. */
export const recordContext = (store: RecordStore) => new Map<symbol, unknown>([[KEY, store]]);

export const setRecordStore = (store: RecordStore) => setContext(KEY, store);
/** The page's record; undefined where no controller made one (a view on its own). */
export const getRecordStore = () => getContext<RecordStore | undefined>(KEY);
