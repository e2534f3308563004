// The device book: every device connected to, most recently used first, with the name the
// user gave it and whether its password is kept. Pure data; reading and writing the file is
// book-file.ts's.
import { type Device, deviceKeyOf, deviceKeyText, deviceLabel, gatewayFault, type Hop, isPort, portNumber, sameDevice } from '../lib/device';

export { portNumber };

/** A device as the book keeps it: members it does not know survive every write. */
export interface BookEntry extends Device {
  /** UTC time of the last successful connect, ISO 8601. */
  lastConnected?: string;
  /** Whether its password is kept in the keyring; absent counts as true. */
  rememberPassword?: boolean;
  /** How it logs in: "password" (also when absent), "key" or "agent" (see logins/login.ts). */
  login?: string;
  /** The private key file's path for key login; never the key. */
  keyFile?: string;
  /** The fingerprint of the agent's key that logged in last. */
  identity?: string;
  [member: string]: unknown;
}

export interface DeviceBook {
  devices: BookEntry[];
  [member: string]: unknown;
}

export const emptyBook = (): DeviceBook => ({ devices: [] });

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

const isHop = (v: unknown): v is Hop & Record<string, unknown> =>
  isRecord(v) && typeof v.address === 'string' && v.address !== '' && isPort(v.port) && typeof v.user === 'string' && v.user !== '';

function isEntry(v: unknown): v is BookEntry {
  return (
    isHop(v) &&
    (v.gateway === undefined || isHop(v.gateway)) &&
    (v.name === undefined || typeof v.name === 'string') &&
    (v.lastConnected === undefined || typeof v.lastConnected === 'string') &&
    (v.rememberPassword === undefined || typeof v.rememberPassword === 'boolean')
  );
}

/** The book in a file's text, or an error text saying why it is not one. */
export function parseBook(text: string): { book: DeviceBook } | { error: string } {
  let doc: unknown;
  try {
    doc = JSON.parse(text);
  } catch (e) {
    return { error: e instanceof Error ? `${e.name}: ${e.message}` : String(e) };
  }
  if (!isRecord(doc) || !Array.isArray(doc.devices)) return { error: 'not a device book: no list "devices"' };
  const bad = doc.devices.findIndex((d) => !isEntry(d));
  if (bad >= 0) return { error: `not a device book: entry ${bad + 1} is not a device` };
  for (const [i, d] of (doc.devices as BookEntry[]).entries()) {
    const fault = gatewayFault(d);
    if (fault) return { error: `not a device book: entry ${i + 1}: ${fault}` };
  }
  return { book: doc as DeviceBook };
}

/** The book's entry for a device, if it has one. */
export const entryOf = (book: DeviceBook, device: Device): BookEntry | undefined => book.devices.find((d) => sameDevice(d, device));

export function findDevice(book: DeviceBook, address: string, port: string | number, user: string, gateway?: Hop): BookEntry | undefined {
  const p = portNumber(port);
  return p === undefined ? undefined : entryOf(book, { address, port: p, user, gateway });
}

/** The devices that can serve as a gateway: those reached directly. */
export const gatewayCandidates = (book: DeviceBook): BookEntry[] => byRecentUse(book.devices).filter((d) => !d.gateway);

/**
 * The keyring key of a device's password: unambiguous for any address or user; a device
 * behind a gateway has the gateway in it.
 */
export const passwordKey = (d: Device) => `device:${deviceKeyText(d)}`;

/** A copy with the device added or its entry updated for a connect now, first in the list. */
export function recordConnect(
  book: DeviceBook,
  address: string,
  port: number,
  user: string,
  rememberPassword: boolean,
  now: Date = new Date(),
  login: Record<string, string> = {},
  gateway?: Hop,
): DeviceBook {
  const key = deviceKeyOf({ address, port, user, gateway });
  const old = entryOf(book, key);
  const entry: BookEntry = { ...(old ?? key), lastConnected: now.toISOString(), rememberPassword };
  // As the host records them: an empty text removes the member.
  for (const [member, value] of Object.entries(login)) {
    delete entry[member];
    if (value !== '') entry[member] = value;
  }
  return { ...book, devices: [entry, ...book.devices.filter((d) => d !== old)] };
}

export function renameDevice(book: DeviceBook, device: Device, name: string): DeviceBook {
  const trimmed = name.trim();
  return {
    ...book,
    devices: book.devices.map((d) => {
      if (!sameDevice(d, device)) return d;
      const { name: _old, ...rest } = d;
      return trimmed ? { ...rest, name: trimmed } : (rest as BookEntry);
    }),
  };
}

export function forgetDevice(book: DeviceBook, device: Device): DeviceBook {
  return { ...book, devices: book.devices.filter((d) => !sameDevice(d, device)) };
}

/** Most recently used first; devices never connected (migrated ones) last, in book order. */
export function byRecentUse(devices: readonly BookEntry[]): BookEntry[] {
  return devices
    .map((d, i) => ({ d, i }))
    .sort((a, b) => (b.d.lastConnected ?? '').localeCompare(a.d.lastConnected ?? '') || a.i - b.i)
    .map(({ d }) => d);
}

/** Folded once per book, so each keystroke's filter is one pass of `includes`. */
export interface SearchEntry {
  device: BookEntry;
  label: string;
  haystack: string;
}

export function searchEntries(book: DeviceBook): SearchEntry[] {
  return byRecentUse(book.devices).map((device) => ({
    device,
    label: deviceLabel(device),
    // user@address:port too, so a label typed as shown finds its device.
    // The gateway too: it tells one address behind two gateways apart (and keys the list).
    haystack: [device.name ?? '', `${device.user}@${device.address}:${device.port}`, ...(device.gateway ? [deviceLabel({ ...device.gateway })] : [])].join('\n').toLowerCase(),
  }));
}

/** The entries whose name, address or user holds the query (case-folded), in their order. */
export function filterEntries(entries: readonly SearchEntry[], query: string): SearchEntry[] {
  const q = query.trim().toLowerCase();
  if (!q) return entries.slice();
  return entries.filter((e) => e.haystack.includes(q));
}

/** A file name for the damaged book set aside: devices.damaged-20261215T131908Z.json. */
export function damagedName(now: Date, attempt = 1): string {
  const stamp = now.toISOString().replace(/[-:]/g, '').replace(/\.\d+Z$/, 'Z');
  return `data/devices.damaged-${stamp}${attempt > 1 ? `-${attempt}` : ''}.json`;
}
