// Page-side calls of the backend commands and of the shell's page services.
import { secretUnavailable } from './backend-texts';
import { getTransport, MODULE_CALL, type OnOutput } from './transport';
import { deviceKeyOf } from './device';

export { MODULE_CALL };
/** Base-folder code of the application-data folder; every file call is relative to it. */
export const APP_DATA_DIR = 22;

/** With `onOutput`, a command that can (send_ssh_command) passes its output on while it runs. */
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}, onOutput?: OnOutput): Promise<T> {
  return getTransport()(command, args, onOutput) as Promise<T>;
}

function moduleCall<T>(module: string, cmd: string, members: Record<string, unknown>): Promise<T> {
  return invoke<T>(MODULE_CALL, { module, message: { cmd, ...members } });
}

/** What known_hosts records for a device: the name the file gives it and its lines as written. */
export interface RecordedHostKeys {
  name: string;
  lines: string[];
}

/** The device's lines of known_hosts, found as the backend's own host-key check finds them. */
export function recordedHostKeys(device: { address: string; port: number }): Promise<RecordedHostKeys> {
  return invoke<RecordedHostKeys>('recorded_host_keys', { host: device.address, port: String(device.port) });
}

/** The known_hosts lines of a device reached through a gateway, under the name they are kept by. */
export function recordedHostKeysVia(device: { address: string; port: number }, gateway: { address: string; port: number }): Promise<RecordedHostKeys> {
  return invoke<RecordedHostKeys>('recorded_host_keys_via', {
    host: device.address,
    port: String(device.port),
    gateway_host: gateway.address,
    gateway_port: String(gateway.port),
  });
}

export interface DirOptions {
  recursive?: boolean;
}

export async function exists(path: string): Promise<boolean> {
  return (await moduleCall<boolean>('Fs', 'exists', { path, options: { dir: APP_DATA_DIR } })) === true;
}

export async function createDir(path: string, options: DirOptions = {}): Promise<void> {
  await moduleCall('Fs', 'createDir', {
    path,
    options: { dir: APP_DATA_DIR, recursive: options.recursive === true },
  });
}

export function readTextFile(path: string): Promise<string> {
  return moduleCall<string>('Fs', 'readTextFile', { path, options: { dir: APP_DATA_DIR } });
}

export async function writeFile(path: string, text: string): Promise<void> {
  const contents = Array.from(new TextEncoder().encode(text));
  await moduleCall('Fs', 'writeFile', { path, contents, options: { dir: APP_DATA_DIR } });
}

/**
 * Appends text to a file, creating it readable by the user alone. With `maxBytes`, a file
 * that would grow beyond it loses its oldest lines instead, in an atomic rewrite.
 */
export async function appendTextFile(path: string, contents: string, options: { maxBytes?: number } = {}): Promise<void> {
  const extra = options.maxBytes === undefined ? {} : { maxBytes: options.maxBytes };
  await moduleCall('Fs', 'appendTextFile', { path, contents, options: { dir: APP_DATA_DIR, ...extra } });
}

/** Moves a file within the application-data folder; never replaces an existing one. */
export async function rename(path: string, newPath: string): Promise<void> {
  await moduleCall('Fs', 'rename', { path, newPath, options: { dir: APP_DATA_DIR } });
}

/** A device as the device book names it. */
export interface DeviceKey {
  address: string;
  port: number;
  user: string;
  gateway?: { address: string; port: number; user: string };
}

/**
 * One change of the device book (data/devices.json), applied by the host to the book as it is
 * on disk under its lock, so that another window's changes are kept; answers the book's text
 * as written.
 */
export function changeDeviceBook(
  cmd: 'record' | 'rename' | 'forget' | 'add',
  device: DeviceKey,
  members: Record<string, unknown> = {},
): Promise<string> {
  return moduleCall<string>('DeviceBook', cmd, { ...deviceKeyOf(device), ...members });
}

export async function writeText(data: string): Promise<void> {
  await moduleCall('Clipboard', 'writeText', { data });
}

// Protected storage for the remembered password.
export const SECRET_UNAVAILABLE_PREFIX = secretUnavailable;

export function secretGet(key: string): Promise<string | null> {
  return moduleCall<string | null>('Secret', 'get', { key });
}

export async function secretSet(key: string, value: string): Promise<void> {
  await moduleCall('Secret', 'set', { key, value });
}

export async function secretClear(key: string): Promise<void> {
  await moduleCall('Secret', 'clear', { key });
}
