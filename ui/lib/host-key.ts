// The backend's refusal of a changed host key, read from its fixed form:
// "Host key verification failed: the host key of ADDRESS:PORT has changed; the device now
// presents TYPE SHA256:… instead of TYPE SHA256:…. …"
import { hostKeyChanged, hostKeyChangedEnd, hostKeyChangedMid, hostKeyInsteadOf, literal } from './backend-texts';

export interface HostKeyChange {
  address: string;
  port: string;
  newType: string;
  newFingerprint: string;
  oldType?: string;
  oldFingerprint?: string;
}

const KEY = '(\\S+) (SHA256:[A-Za-z0-9+/]+)';
const FORM = new RegExp(
  `^${literal(hostKeyChanged)}(.+):(\\d+)${literal(hostKeyChangedMid)}${KEY}(?:${literal(hostKeyInsteadOf)}${KEY})?${literal(hostKeyChangedEnd)}`,
);

export function parseHostKeyChange(text: string): HostKeyChange | undefined {
  const m = FORM.exec(text);
  if (!m) return undefined;
  return { address: m[1], port: m[2], newType: m[3], newFingerprint: m[4], oldType: m[5], oldFingerprint: m[6] };
}
