// The dialog service: the user picks where a text (or a set of files) goes and the program
// writes it there itself; the page never writes outside its own folder. The text travels as
// a JSON string, so a result of hundreds of MiB crosses the bridge once, as text.
import { invoke, MODULE_CALL } from './backend';

export interface FileToSave {
  /** A plain file name: no folder, no "/". */
  name: string;
  text: string;
}

/** Asks where to save `text` (`suggestedName` pre-filled); the path written, or null when cancelled. */
export function saveText(suggestedName: string, text: string): Promise<string | null> {
  return invoke<string | null>(MODULE_CALL, { module: 'Dialog', message: { cmd: 'saveText', suggestedName, text } });
}

/** Asks for a folder and writes every file into it; the folder, or null when cancelled. */
export function saveFiles(files: FileToSave[]): Promise<string | null> {
  return invoke<string | null>(MODULE_CALL, { module: 'Dialog', message: { cmd: 'saveFiles', files } });
}
