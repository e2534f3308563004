// A device as every part of the page means it: the address and user as typed, the port as a
// number (as known_hosts and the history's file names have them), and the name the technician
// gave it, if any.

export interface Device {
  address: string;
  port: number;
  user: string;
  name?: string;
  /** The device of the book this one is reached through, if any. */
  gateway?: { address: string; port: number; user: string };
}

export const isPort = (v: unknown): v is number => Number.isInteger(v) && (v as number) >= 1 && (v as number) <= 65535;

/** The port as typed, as a number; undefined when it is not one. */
export function portNumber(port: string | number): number | undefined {
  const n = typeof port === 'number' ? port : /^\s*\d{1,5}\s*$/.test(port) ? Number(port) : NaN;
  return isPort(n) ? n : undefined;
}

/** The device the form's three texts name; undefined when the port is not a port. */
export function deviceOf(address: string, port: string | number, user: string): Device | undefined {
  const p = portNumber(port);
  return p === undefined ? undefined : { address, port: p, user };
}

/** The same device: address, port and user alike (the name is only how it is shown). */
export const sameDevice = (a: Device, b: Device) => a.address === b.address && a.port === b.port && a.user === b.user;

/** Only the three members that name a device, for what is stored or compared. */
export const deviceKeyOf = ({ address, port, user }: Device): Device => ({ address, port, user });

/** How a device is shown: its name, or user@address:port (an IPv6 address in brackets). */
export function deviceLabel(d: Device): string {
  if (d.name) return d.name;
  const host = d.address.includes(':') ? `[${d.address}]` : d.address;
  return `${d.user}@${host}:${d.port}`;
}
