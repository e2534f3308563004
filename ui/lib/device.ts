// A device as every part of the page means it: the address and user as typed, the port as a
// number (as known_hosts and the history's file names have them), the name the technician
// gave it, if any, and the gateway it is reached through, if any. The address of a device
// behind a gateway is as the gateway sees it, so the gateway is part of what the device is.

import { gatewayBehindGateway, gatewayItself } from './backend-texts';

export interface Device {
  address: string;
  port: number;
  user: string;
  name?: string;
  /** The device of the book this one is reached through, if any. */
  gateway?: { address: string; port: number; user: string };
}

/** One hop: the three members that name a device reached directly. */
export type Hop = NonNullable<Device['gateway']>;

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

const sameHop = (a: Hop, b: Hop) => a.address === b.address && a.port === b.port && a.user === b.user;

/** The same device: address, port, user and gateway alike (the name is only how it is shown). */
export const sameDevice = (a: Device, b: Device) =>
  sameHop(a, b) && (a.gateway && b.gateway ? sameHop(a.gateway, b.gateway) : !a.gateway && !b.gateway);

export const hopOf = ({ address, port, user }: Hop): Hop => ({ address, port, user });

/** Only the members that name a device (its gateway's included), for what is stored or compared. */
export const deviceKeyOf = ({ address, port, user, gateway }: Device): Device =>
  gateway ? { address, port, user, gateway: hopOf(gateway) } : { address, port, user };

/**
 * The JSON text that names a device in the keyring and the history's file names:
 * `["ADDRESS",PORT,"USER"]`, and behind a gateway the gateway's three as a fourth member, so
 * that every device reached directly keeps the names it always had.
 */
export const deviceKeyText = ({ address, port, user, gateway }: Device): string =>
  JSON.stringify(gateway ? [address, port, user, [gateway.address, gateway.port, gateway.user]] : [address, port, user]);

/**
 * Why a device's gateway cannot serve, or undefined: a gateway is reached directly (two hops
 * at most) and is not the device itself.
 */
export function gatewayFault(device: Device): string | undefined {
  const g = device.gateway as (Hop & { gateway?: unknown }) | undefined;
  if (!g) return undefined;
  if (g.gateway !== undefined) return gatewayBehindGateway;
  return sameHop(g, device) ? gatewayItself : undefined;
}

const hopLabel = (d: Hop) => `${d.user}@${d.address.includes(':') ? `[${d.address}]` : d.address}:${d.port}`;

/**
 * How a device is shown: its name, or user@address:port (an IPv6 address in brackets),
 * followed for one behind a gateway by "via" and the gateway.
 */
export function deviceLabel(d: Device): string {
  if (d.name) return d.name;
  return d.gateway ? `${hopLabel(d)} via ${hopLabel(d.gateway)}` : hopLabel(d);
}
