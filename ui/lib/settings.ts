// Settings handed over by the backend at start (see the window shell); the compiled-in
// defaults are the same as the backend's, so a plain browser or a unit test gets them too.

/**
 * A placeholder the backend replaces in a command, and what with: a member of the connection
 * or a setting (by its environment variable); `masked` ones are written back in the output.
 */
export interface Placeholder {
  placeholder: string;
  connection?: string;
  setting?: string;
  masked?: boolean;
}

export interface OrvoSettings {
  deviceHost: string;
  defaultPass: string;
  downloadBaseUrl: string;
  siteUrl: string;
  tunnelHost: string;
  pingHost: string;
  /** The program's version, from the backend; empty outside the program. */
  version: string;
  /** The backend's placeholders in the order it replaces them; none outside the program. */
  placeholders: readonly Placeholder[];
}

export const defaultSettings: Readonly<OrvoSettings> = Object.freeze({
  deviceHost: 'orvo.local',
  defaultPass: 'kelp',
  downloadBaseUrl: 'https://download.velmora.com',
  siteUrl: 'https://www.velmora.com',
  tunnelHost: 'tunnel.velmora.com',
  pingHost: 'www.debian.org',
  version: '',
  placeholders: [],
});

declare global {
  interface Window {
    __ORVO_SETTINGS__?: Partial<Record<keyof OrvoSettings, unknown>>;
  }
}

const isPlaceholder = (p: unknown): p is Placeholder =>
  typeof p === 'object' && p !== null && typeof (p as Placeholder).placeholder === 'string';

/** True when the window shell injected its settings, i.e. the page runs inside the program. */
export function hasShell(win: Window | undefined = globalThis.window): boolean {
  return typeof win?.__ORVO_SETTINGS__ === 'object' && win.__ORVO_SETTINGS__ !== null;
}

export function readSettings(win: Window | undefined = globalThis.window): OrvoSettings {
  const given = hasShell(win) ? win!.__ORVO_SETTINGS__! : {};
  const out = { ...defaultSettings };
  for (const key of Object.keys(defaultSettings) as (keyof OrvoSettings)[]) {
    const value = given[key];
    if (key === 'placeholders') continue;
    // An empty default password is a valid choice; an empty address is not.
    if (typeof value === 'string' && (value !== '' || key === 'defaultPass')) out[key] = value;
  }
  if (Array.isArray(given.placeholders)) out.placeholders = given.placeholders.filter(isPlaceholder);
  // Addresses are joined as base + "/path"; a trailing slash would double it.
  out.downloadBaseUrl = out.downloadBaseUrl.replace(/\/+$/, '');
  return out;
}
