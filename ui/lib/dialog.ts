// The dialog service: the user picks where a text (or a set of files) goes and the program
// writes it there itself; the page never writes outside its own folder. A text travels in
// pieces: a result of hundreds of MiB as one message would be copied whole at every step of
// the way (the relay, the message, the shell). Each piece goes after its call's JSON as it is
// (transport.ts), so neither side escapes or parses it.
import { invoke, MODULE_CALL } from './backend';
import { stringPieces } from './text';

/** Characters per piece of a saved text: a few milliseconds of work at each step. */
export const SAVE_PIECE = 1 << 20;
const IN_FLIGHT = 4;

export interface FileToSave {
  /** A plain file name: no folder, no "/". */
  name: string;
  text: string;
}

const dialogCall = <T>(cmd: string, members: Record<string, unknown>) =>
  invoke<T>(MODULE_CALL, { module: 'Dialog', message: { cmd, ...members } });

/**
 * Asks where to save a text (`suggestedName` pre-filled), then hands it over in the pieces
 * given (a string is cut into pieces here); the file appears once complete. The path
 * written, or null when cancelled.
 */
export async function saveText(suggestedName: string, text: string | Iterable<string>): Promise<string | null> {
  const begun = await dialogCall<{ id: number; path: string } | null>('beginText', { suggestedName });
  if (begun === null) return null;
  const { id } = begun;
  try {
    // A few pieces in flight keep the page, the relay and the shell busy at once; the shell
    // takes them in order and refuses one out of turn.
    const inFlight: Promise<unknown>[] = [];
    let piece = 0;
    for (const part of typeof text === 'string' ? stringPieces(text, SAVE_PIECE) : text) {
      const sent = dialogCall('appendText', { id, piece: piece++, text: part });
      sent.catch(() => {}); // awaited below; a later failure must not go unhandled meanwhile
      inFlight.push(sent);
      if (inFlight.length >= IN_FLIGHT) await inFlight.shift();
    }
    await Promise.all(inFlight);
  } catch (e) {
    await dialogCall('discardText', { id }).catch(() => {});
    throw e;
  }
  return dialogCall<string>('commitText', { id });
}

/** Asks for a folder and writes every file into it; the folder, or null when cancelled. */
export function saveFiles(files: FileToSave[]): Promise<string | null> {
  return invoke<string | null>(MODULE_CALL, { module: 'Dialog', message: { cmd: 'saveFiles', files } });
}

/**
 * Asks where to pull a file into (`suggestedName` pre-filled, asking before replacing one):
 * the host grants that path to the next pull, and only that one. The path, or null.
 */
export const choosePullTarget = (suggestedName: string) => dialogCall<string | null>('choosePullTarget', { suggestedName });

/** Asks for a file to push: the host grants that path to the next push. The path, or null. */
export const choosePushSource = () => dialogCall<string | null>('choosePushSource', {});

/** The native open chooser for a private key file: its path, or null when cancelled. */
export const chooseKeyFile = () => dialogCall<string | null>('chooseKeyFile', {});
