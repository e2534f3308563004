// How a device of the book is logged in to, read from its entry: a book written before there
// were other methods, or a member that is not one of them, reads as password login.
import { type Device, deviceKeyText } from '../lib/device';

export type LoginMethod = 'password' | 'key' | 'agent';

export const LOGIN_METHODS: readonly LoginMethod[] = ['password', 'key', 'agent'];

/** The members of a book entry that say how it logs in. */
export interface LoginOf {
  login?: unknown;
  keyFile?: unknown;
  identity?: unknown;
}

export interface Login {
  login: LoginMethod;
  keyFile?: string;
  identity?: string;
}

const text = (v: unknown) => (typeof v === 'string' && v !== '' ? v : undefined);

export function loginOf(entry: LoginOf | undefined): Login {
  const login = LOGIN_METHODS.find((m) => m === entry?.login) ?? 'password';
  return { login, keyFile: text(entry?.keyFile), identity: text(entry?.identity) };
}

/**
 * The keyring entry of a device's key passphrase: its own, beside the `device:[…]` entry
 * that keeps the password.
 */
export const passphraseKey = (d: Device) => `device-passphrase:${deviceKeyText(d)}`;
