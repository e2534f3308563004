// Each device's history file in the application-data folder.
import { appendTextFile, createDir, exists, readTextFile, writeFile } from '../lib/backend';
import {
  entryLine,
  HISTORY_FILE_LIMIT,
  HISTORY_FOLDER,
  historyFileName,
  parseHistory,
  type HistoryDevice,
  type HistoryEntry,
} from './history';

export interface HistoryFiles {
  appendTextFile: typeof appendTextFile;
  createDir: typeof createDir;
  exists: typeof exists;
  readTextFile: typeof readTextFile;
  writeFile: typeof writeFile;
}

const realFiles: HistoryFiles = { appendTextFile, createDir, exists, readTextFile, writeFile };

export type HistoryStore = ReturnType<typeof createHistoryStore>;

export function createHistoryStore(files: HistoryFiles = realFiles) {
  // The page's own order, taken when called: a clear waits for the appends asked before it.
  let tail: Promise<unknown> = Promise.resolve();
  let folderReady: Promise<void> | undefined;

  function inOrder<T>(work: () => Promise<T>): Promise<T> {
    const done = tail.catch(() => undefined).then(work);
    tail = done;
    return done;
  }

  function ensureFolder(): Promise<void> {
    folderReady ??= files.createDir(HISTORY_FOLDER, { recursive: true }).catch((e: unknown) => {
      folderReady = undefined;
      throw e;
    });
    return folderReady;
  }

  async function record(entry: HistoryEntry): Promise<void> {
    const line = entryLine(entry);
    await inOrder(async () => {
      const file = await historyFileName(entry.device);
      await ensureFolder();
      await files.appendTextFile(file, line, { maxBytes: HISTORY_FILE_LIMIT });
    });
  }

  /** The device's entries, oldest first; none when it has no history. */
  async function read(device: HistoryDevice): Promise<HistoryEntry[]> {
    return inOrder(async () => {
      const file = await historyFileName(device);
      return (await files.exists(file)) ? parseHistory(await files.readTextFile(file)) : [];
    });
  }

  async function clear(device: HistoryDevice): Promise<void> {
    // Rewritten empty rather than removed: the file keeps its private mode.
    await inOrder(async () => {
      const file = await historyFileName(device);
      if (await files.exists(file)) await files.writeFile(file, '');
    });
  }

  return { record, read, clear };
}
