import { literal, osError } from './backend-texts';

export interface SplitError {
  code: string;
  kind: string;
  message: string;
}

// The backend's "Os { code: N, kind: K, message: "M" }". Greedy on purpose: each part runs
// to the last separator from which the rest still fits. "s": a part may hold any character, a
// lone carriage return or U+2028 included.
const OS_ERROR_LINE = new RegExp(`^(.*)${osError.map(literal).join('(.*)')}(.*)$`, 's');

/** Code, kind and message of an operating-system error embedded in an error text (last matching line). */
export function splitErrorText(text: string): SplitError | undefined {
  let found: SplitError | undefined;
  for (const line of String(text).split(/\r?\n/)) {
    const m = OS_ERROR_LINE.exec(line);
    if (m) found = { code: m[2], kind: m[3], message: m[4] };
  }
  if (!found || !found.code || !found.kind || !found.message) return undefined;
  return found;
}

export const RANDOM_ALPHABET = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz';

/** Cache-busting value for downloads; not a secret, so the ordinary generator serves. */
export function randomString(length = 10): string {
  let out = '';
  for (let i = 0; i < length; i++) out += RANDOM_ALPHABET[Math.floor(Math.random() * RANDOM_ALPHABET.length)];
  return out;
}

/** The text form of a failure: the error's kind and message for an Error, else the value itself. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return `${error.name}: ${error.message}`;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

/** Runs `run` in a task of its own, without a timer's minimum delay (nested timers wait 4 ms). */
export function nextTask(run: () => void): void {
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    channel.port1.close();
    run();
  };
  channel.port2.postMessage(null);
}
