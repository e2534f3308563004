import { fireEvent, render, screen } from '@testing-library/svelte';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { PageController } from '../app/controller.svelte';
import HostKeyDialog from '../app/HostKeyDialog.svelte';
import { hostKeyTexts } from '../lib/constants';
import { parseHostKeyChange } from '../lib/host-key';
import { createToastStore, type ToastStore } from '../lib/toast.svelte';
import { FakeBackend } from '../dev/fake-backend';
import { shownToasts } from './helpers';

const NEW = 'SHA256:sZTn+tjgQFOPz/hKBbFWhrm0Xp7zwY57NFIqU6hXqpw';
const OLD = 'SHA256:umzOe6wHUYDhVRsekb/9h7QlQLgdlzWfA+1QoqDPogE';
const END = '. The connection was refused before the password was sent; trust the new key only if the device shows the same fingerprint.';
const REFUSAL = `Host key verification failed: the host key of 10.0.0.5:2222 has changed; the device now presents ssh-ed25519 ${NEW} instead of ecdsa-sha2-nistp256 ${OLD}${END}`;

describe('parseHostKeyChange', () => {
  it.each([
    [REFUSAL, { address: '10.0.0.5', port: '2222', newType: 'ssh-ed25519', newFingerprint: NEW, oldType: 'ecdsa-sha2-nistp256', oldFingerprint: OLD }],
    [
      `Host key verification failed: the host key of fe80::1:22 has changed; the device now presents ecdsa-sha2-nistp256 ${NEW}${END}`,
      { address: 'fe80::1', port: '22', newType: 'ecdsa-sha2-nistp256', newFingerprint: NEW, oldType: undefined, oldFingerprint: undefined },
    ],
    ['Authentication failed (username/password)', undefined],
    ['Host key check failed: cannot use /x/known_hosts: line 2 holds a key that is not valid base64; the file was left as it is', undefined],
  ])('%j', (text, expected) => {
    expect(parseHostKeyChange(text)).toStrictEqual(expected);
  });
});

describe('controller', () => {
  let backend: FakeBackend;
  let toast: ToastStore;
  const toasts = () => shownToasts(toast);

  beforeEach(() => {
    backend = new FakeBackend().install();
    toast = createToastStore();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    let refuse = true;
    backend.commands.connect = () => {
      if (refuse) throw REFUSAL;
      return 'SSH Session Created';
    };
    backend.commands.trust_host_key = () => {
      refuse = false;
      return 'Host key trusted';
    };
  });

  async function refused() {
    const setFormDisabled = vi.fn();
    const c = new PageController(toast);
    await c.handleOnClickConnectToDevice('dev.local', '2222', 'tech', 's3cret', false, setFormDisabled);
    return { c, setFormDisabled };
  }

  it('asks instead of notifying, keeping the form disabled', async () => {
    const { c, setFormDisabled } = await refused();
    expect(c.pendingHostKey?.change).toStrictEqual(parseHostKeyChange(REFUSAL));
    expect(setFormDisabled.mock.calls).toStrictEqual([[true]]);
    expect(toasts()).toStrictEqual([]);
    expect(c.connected).toBe(false);
  });

  it('cancel: nothing sent, the form usable again', async () => {
    const { c, setFormDisabled } = await refused();
    c.handleOnClickCancelHostKey();
    expect(c.pendingHostKey).toBeUndefined();
    expect(setFormDisabled.mock.calls).toStrictEqual([[true], [false]]);
    expect(backend.calls.map((x) => x.cmd)).toStrictEqual(['connect']);
  });

  it('trust: the fingerprint shown, then connect again with the typed values', async () => {
    const { c } = await refused();
    await c.handleOnClickTrustHostKey();
    const commands = backend.calls.filter((x) => !x.cmd.startsWith('__'));
    expect(commands).toStrictEqual([
      { cmd: 'connect', args: { host: 'dev.local', port: '2222', user: 'tech', pass: 's3cret' } },
      { cmd: 'trust_host_key', args: { host: 'dev.local', port: '2222', fingerprint: NEW } },
      { cmd: 'connect', args: { host: 'dev.local', port: '2222', user: 'tech', pass: 's3cret' } },
    ]);
    expect(c.connected).toBe(true);
    expect(c.pendingHostKey).toBeUndefined();
    expect(toasts()).toStrictEqual([{ message: 'SSH Session Created', error: false }]);
  });

  it('a refused trust is an error notification and the form comes back', async () => {
    const refusal = `Host key not trusted: 10.0.0.5:2222 now presents ssh-ed25519 ${OLD}, not the key that was confirmed; nothing was changed`;
    backend.commands.trust_host_key = () => {
      throw refusal;
    };
    const { c, setFormDisabled } = await refused();
    await c.handleOnClickTrustHostKey();
    expect(toasts()).toStrictEqual([{ message: refusal, error: true }]);
    expect(setFormDisabled.mock.calls).toStrictEqual([[true], [false]]);
    expect(c.connected).toBe(false);
    expect(backend.calls.filter((x) => x.cmd === 'connect')).toHaveLength(1);
  });
});

describe('dialog', () => {
  function show(text = REFUSAL) {
    const cancel = vi.fn();
    const trust = vi.fn();
    render(HostKeyDialog, { change: parseHostKeyChange(text)!, handleOnClickCancel: cancel, handleOnClickTrust: trust });
    return { cancel, trust, dialog: screen.getByRole('dialog', { name: hostKeyTexts.title }) };
  }

  it('shows the device, both keys and the check, with Cancel focused', () => {
    const { dialog } = show();
    expect(dialog).toHaveAccessibleDescription(hostKeyTexts.meaning);
    expect(dialog.querySelector('.device')).toHaveTextContent('10.0.0.5 port 2222');
    expect(dialog.querySelector('.old-key')).toHaveTextContent(`ecdsa-sha2-nistp256 ${OLD}`);
    expect(dialog.querySelector('.new-key')).toHaveTextContent(`ssh-ed25519 ${NEW}`);
    expect(dialog.querySelector('.check-command')).toHaveTextContent('ssh-keygen -lf /etc/ssh/ssh_host_ed25519_key.pub');
    expect(dialog).toHaveTextContent(hostKeyTexts.keyPreferred);
    expect(screen.getByRole('button', { name: 'Cancel' })).toHaveFocus();
  });

  it('without a known key it shows the new one only; ECDSA is checked in its own file', () => {
    const { dialog } = show(`Host key verification failed: the host key of h:22 has changed; the device now presents ecdsa-sha2-nistp256 ${NEW}${END}`);
    expect(dialog.querySelector('.old-key')).toBeNull();
    expect(dialog.querySelector('.check-command')).toHaveTextContent('ssh-keygen -lf /etc/ssh/ssh_host_ecdsa_key.pub');
  });

  it('Escape cancels; each button calls its handler', async () => {
    const { cancel, trust, dialog } = show();
    await fireEvent(dialog, new Event('cancel', { cancelable: true }));
    expect(cancel).toHaveBeenCalledTimes(1);
    await fireEvent.click(screen.getByRole('button', { name: 'Trust new key' }));
    expect(trust).toHaveBeenCalledTimes(1);
    await fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(cancel).toHaveBeenCalledTimes(2);
  });
});
