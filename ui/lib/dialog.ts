// The shell's file dialogs: the technician chooses where a result or a report is saved.
import { invoke, MODULE_CALL } from './backend';

/** Asks where to save `text` and writes it there; the path written, or null when cancelled. */
export function saveText(suggestedName: string, text: string): Promise<string | null> {
  return invoke<string | null>(MODULE_CALL, { module: 'Dialog', message: { cmd: 'saveText', suggestedName, text } });
}

/** Asks for a folder and writes each file into it; the folder, or null when cancelled. */
export function saveFiles(files: { name: string; text: string }[]): Promise<string | null> {
  return invoke<string | null>(MODULE_CALL, { module: 'Dialog', message: { cmd: 'saveFiles', files } });
}
