// What the Files view shows of a remote folder and of a transfer under way: the order of a
// listing, paths on the device, sizes, and the rate and time left of a transfer.
//
// Names and paths stay exactly as the backend writes them: a byte that is not UTF-8 as \xNN
// and a backslash as \\. They are shown like that and sent back unchanged, so a name the
// device has in another encoding can still be opened, pulled or replaced.

export type EntryType = 'file' | 'folder' | 'link' | 'other';

export interface RemoteEntry {
  name: string;
  type: EntryType;
  size: number;
  /** Seconds since 1970. */
  mtime: number;
  mode: number;
  /** A link's target (not followed). */
  target?: string;
}

export interface Listing {
  /** The method the device answered by: sftp or shell. */
  method: string;
  asRoot: boolean;
  entries: RemoteEntry[];
}

const byName = new Intl.Collator('en', { numeric: true, sensitivity: 'base' });

/** Folders first, then the rest, each by name; "." and ".." are left out. */
export function sortEntries(entries: readonly RemoteEntry[]): RemoteEntry[] {
  return entries
    .filter((e) => e.name !== '.' && e.name !== '..')
    .sort((a, b) => Number(b.type === 'folder') - Number(a.type === 'folder') || byName.compare(a.name, b.name) || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
}

/** The path as typed, without the slashes at its end (the root stays "/"). */
export function cleanPath(path: string): string {
  const trimmed = path.trim();
  if (trimmed === '') return '/';
  const stripped = trimmed.replace(/\/+$/, '');
  return stripped === '' ? '/' : stripped;
}

/** The folder that holds `path`; the root is its own. A relative path climbs with "..". */
export function parentPath(path: string): string {
  const p = cleanPath(path);
  if (p === '/') return '/';
  if (p === '.' ) return '..';
  if (p === '..' || p.endsWith('/..')) return `${p}/..`;
  const cut = p.lastIndexOf('/');
  if (cut < 0) return '.';
  return cut === 0 ? '/' : p.slice(0, cut);
}

export function childPath(folder: string, name: string): string {
  const f = cleanPath(folder);
  return f === '/' ? `/${name}` : `${f}/${name}`;
}

/**
 * A local file name to suggest for a remote name: the name itself where the desktop takes it,
 * with the backslash of an escape turned into "_" (a chooser's name has no "\" or "/").
 */
export function localName(name: string): string {
  const plain = name.replace(/[\\/]/g, '_');
  return plain === '' || plain === '.' || plain === '..' ? 'file' : plain;
}

/** The name part of a local path, which alone goes into the record. */
export function baseName(path: string): string {
  const cut = path.replace(/\/+$/, '').lastIndexOf('/');
  return cut < 0 ? path : path.slice(cut + 1);
}

const UNITS = ['KiB', 'MiB', 'GiB', 'TiB'];

/** 1536 → "1.5 KiB"; bytes below 1 KiB as "N B". */
export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${value < 10 ? value.toFixed(1) : Math.round(value)} ${UNITS[unit]}`;
}

const two = (n: number) => String(n).padStart(2, '0');

/** Modification time as local YYYY-MM-DD HH:MM. */
export function dateText(mtime: number): string {
  const d = new Date(mtime * 1000);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** 75 → "1:15"; an hour or more as "1:02:03". */
export function durationText(seconds: number): string {
  const s = Math.max(0, Math.round(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return h > 0 ? `${h}:${two(m)}:${two(s % 60)}` : `${m}:${two(s % 60)}`;
}

export interface ProgressShown {
  done: number;
  total?: number;
  /** Bytes a second over the last few seconds; undefined until there is a measure. */
  rate?: number;
  /** Seconds; undefined while the total or the rate is unknown. */
  left?: number;
}

/** The rate is taken over this much of the recent past, so that it follows a change soon. */
const WINDOW_MS = 3000;

/**
 * Turns the backend's progress events ({done, total}) into what the view shows. `now` is
 * the clock in milliseconds (tests give their own).
 */
export class ProgressMeter {
  #samples: { at: number; done: number }[] = [];
  readonly #now: () => number;
  shown: ProgressShown = { done: 0 };

  constructor(now: () => number = () => performance.now()) {
    this.#now = now;
    this.#samples.push({ at: now(), done: 0 });
  }

  /** Takes one event's data text; a text that is not progress is ignored. */
  add(data: string): ProgressShown {
    let event: { done?: unknown; total?: unknown };
    try {
      event = JSON.parse(data) as { done?: unknown; total?: unknown };
    } catch {
      return this.shown;
    }
    if (typeof event?.done !== 'number') return this.shown;
    const at = this.#now();
    const done = event.done;
    const total = typeof event.total === 'number' ? event.total : undefined;
    this.#samples.push({ at, done });
    while (this.#samples.length > 2 && at - this.#samples[1].at >= WINDOW_MS) this.#samples.shift();
    const first = this.#samples[0];
    const elapsed = (at - first.at) / 1000;
    const rate = elapsed > 0 ? (done - first.done) / elapsed : undefined;
    const left = total !== undefined && rate !== undefined && rate > 0 ? (total - done) / rate : undefined;
    this.shown = { done, total, rate, left };
    return this.shown;
  }
}
