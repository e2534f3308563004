import { render, screen, waitFor } from '@testing-library/svelte';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import ConnectionForm from '../app/ConnectionForm.svelte';
import { deviceBookTexts } from '../lib/constants';
import type { SetFormDisabled } from '../app/controller.svelte';
import { type DeviceBookFile } from '../devices/book-file';
import { DeviceStore, deviceContext, type DevicesBackend } from '../devices/store.svelte';
import { recordContext, RecordStore, type RecordBackend } from '../record/store.svelte';

const DEFAULTS = { connectionState: { host: 'orvo.local', port: '22', user: 'orvo', pass: 'kelp' }, updateConfigOnStart: true };

function setup(stored: () => Promise<unknown> = async () => DEFAULTS, keepHistory = true) {
  const handlers = {
    handleOnClickConnectToDevice: vi.fn(async (..._args: [string, string, string, string, boolean, SetFormDisabled]) => {}),
    HandleOnClickUpdateRemoteConfig: vi.fn(async () => {}),
    handleGetLocalConfigFile: vi.fn(stored),
    handleWriteLocalConfigFile: vi.fn(async (..._args: unknown[]) => {}),
  };
  // The homes of the added features, as the controller makes them: the book empty, the
  // history preference as the start-up read it.
  const writeKeepHistory = vi.fn(async (_keep: boolean) => {});
  const record = new RecordStore({ writeKeepHistory } as unknown as RecordBackend);
  record.keepHistory = keepHistory;
  const devices = new DeviceStore({} as DeviceBookFile, {} as DevicesBackend);
  const view = render(ConnectionForm, { props: handlers, context: new Map([...deviceContext(devices), ...recordContext(record)]) });
  const field = (name: string) => screen.getByLabelText(name) as HTMLInputElement;
  return {
    ...handlers,
    writeKeepHistory,
    view,
    user: userEvent.setup(),
    host: () => field('Device Address'),
    port: () => field('Device SSH Port'),
    username: () => field('Username'),
    pass: () => field('Password'),
    box: () => screen.getByRole('checkbox', { name: 'Update remote config on start app' }) as HTMLInputElement,
    keepHistory: () => screen.getByRole('checkbox', { name: 'Keep a history of commands' }) as HTMLInputElement,
    connect: () => screen.getByRole('button', { name: 'Connect' }),
    update: () => screen.getByRole('button', { name: 'Update remote config' }),
  };
}

describe('connection form', () => {
  it('has its controls in order with captions, tooltips and access keys', async () => {
    const f = setup();
    const controls = [...f.view.container.querySelectorAll('input, button, select, textarea')];
    const picker = screen.getByRole('combobox', { name: 'Device book' });
    const remember = screen.getByRole('checkbox', { name: deviceBookTexts.rememberPasswordLabel });
    const bookButtons = ['Rename…', 'Forget…', 'Export for Ansible…'].map((name) => screen.getByRole('button', { name }));
    expect(controls).toStrictEqual([picker, ...bookButtons, f.host(), f.port(), f.username(), f.pass(), remember, f.box(), f.keepHistory(), f.connect(), f.update()]);
    expect(controls.slice(4).map((c) => c.getAttribute('title'))).toStrictEqual([
      'SSH Address of Device',
      'SSH Port of Device',
      'Username to authenticate to device',
      'Password to authenticate to device',
      null,
      null,
      null,
      null,
      null,
    ]);
    expect(controls.slice(4).map((c) => c.getAttribute('type'))).toStrictEqual(['text', 'text', 'text', 'password', 'checkbox', 'checkbox', 'checkbox', 'button', 'button']);
    expect(controls.some((c) => c.hasAttribute('placeholder'))).toBe(false);
    expect(f.connect().innerHTML).toBe('<strong><u>C</u></strong>onnect');
    expect(f.connect()).toHaveAttribute('accesskey', 'c');
    expect(f.update().innerHTML).toBe('<strong><u>U</u></strong>pdate remote config');
    expect(f.update()).toHaveAttribute('accesskey', 'u');
    // Alt+B, which no other control of the program uses.
    expect(picker).toHaveAttribute('accesskey', 'b');
    expect(remember).toBeChecked();
    await waitFor(() => expect(f.host().value).toBe('orvo.local'));
  });

  it('starts empty with Connect disabled, then shows the stored values', async () => {
    let answer!: (v: unknown) => void;
    const f = setup(() => new Promise((r) => (answer = r)));
    await f.user.type(f.host(), 'typed early');
    expect(f.connect()).toBeDisabled();
    expect(f.box().checked).toBe(false);
    answer({ connectionState: { host: 'h', port: 22, user: 'u', pass: 'p' }, updateConfigOnStart: true });
    await waitFor(() => expect(f.host().value).toBe('h'));
    // A port stored as a number still travels as text.
    expect([f.port().value, f.username().value, f.pass().value, f.box().checked]).toStrictEqual(['22', 'u', 'p', true]);
    expect(f.connect()).toBeEnabled();
  });

  it.each([
    ['a missing connectionState', async () => ({ updateConfigOnStart: true })],
    ['a failed read', async () => Promise.reject(new SyntaxError('bad'))],
  ])('leaves everything empty after %s and logs it', async (_, stored) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const f = setup(stored);
    await waitFor(() => expect(error).toHaveBeenCalled());
    expect([f.host().value, f.port().value, f.username().value, f.pass().value, f.box().checked]).toStrictEqual(['', '', '', '', false]);
    expect(f.connect()).toBeDisabled();
  });

  it.each(['Device Address', 'Device SSH Port', 'Username', 'Password'])('clearing %s disables Connect; one character enables it', async (name) => {
    const f = setup();
    await waitFor(() => expect(f.connect()).toBeEnabled());
    const input = screen.getByLabelText(name);
    await f.user.clear(input);
    expect(f.connect()).toBeDisabled();
    await f.user.type(input, ' ');
    expect(f.connect()).toBeEnabled();
  });

  it('writes the flag with the current field values when the box changes, absent ones left out', async () => {
    const f = setup(async () => ({ connectionState: { host: 'h' }, updateConfigOnStart: false }));
    await waitFor(() => expect(f.host().value).toBe('h'));
    await f.user.type(f.port(), '2');
    await f.user.clear(f.port());
    await f.user.click(f.box());
    expect(f.handleWriteLocalConfigFile).toHaveBeenLastCalledWith('h', '', undefined, undefined, true);
    await f.user.click(screen.getByText('Update remote config on start app'));
    expect(f.handleWriteLocalConfigFile).toHaveBeenLastCalledWith('h', '', undefined, undefined, false);
    expect(f.box().checked).toBe(false);
  });

  it('shows the history preference as the record holds it, and writes each change of it', async () => {
    const on = setup(async () => DEFAULTS);
    await waitFor(() => expect(on.host().value).toBe('orvo.local'));
    expect(on.keepHistory().checked).toBe(true);
    await on.user.click(on.keepHistory());
    expect(on.writeKeepHistory).toHaveBeenLastCalledWith(false);
    expect(on.handleWriteLocalConfigFile).not.toHaveBeenCalled();
    on.view.unmount();

    const off = setup(async () => DEFAULTS, false);
    await waitFor(() => expect(off.host().value).toBe('orvo.local'));
    expect(off.keepHistory().checked).toBe(false);
  });

  it('connects with the typed values; setFormDisabled switches every control', async () => {
    const f = setup();
    await waitFor(() => expect(f.connect()).toBeEnabled());
    await f.user.clear(f.pass());
    await f.user.type(f.pass(), 'secret');
    await f.user.click(f.connect());
    expect(f.handleOnClickConnectToDevice).toHaveBeenCalledOnce();
    const [host, port, user, pass, flag, setFormDisabled] = f.handleOnClickConnectToDevice.mock.calls[0];
    expect([host, port, user, pass, flag]).toStrictEqual(['orvo.local', '22', 'orvo', 'secret', true]);

    const all = () => [f.host(), f.port(), f.username(), f.pass(), f.box(), f.keepHistory(), f.connect(), f.update()];
    setFormDisabled(true);
    await waitFor(() => all().forEach((c) => expect(c).toBeDisabled()));
    setFormDisabled(false);
    await waitFor(() => all().forEach((c) => expect(c).toBeEnabled()));
    expect(f.pass().value).toBe('secret');
  });

  it('Enter in a field neither connects nor submits; Update remote config is a plain call', async () => {
    const submit = vi.fn((e: Event) => e.preventDefault());
    document.addEventListener('submit', submit);
    const f = setup();
    await waitFor(() => expect(f.connect()).toBeEnabled());
    await f.user.type(f.host(), '{Enter}');
    await f.user.type(f.pass(), '{Enter}');
    expect(f.handleOnClickConnectToDevice).not.toHaveBeenCalled();
    expect(submit).not.toHaveBeenCalled();
    document.removeEventListener('submit', submit);

    f.HandleOnClickUpdateRemoteConfig.mockRejectedValueOnce('Error: HTTP Response Code: 500');
    await f.user.click(f.update());
    await f.user.click(f.update());
    expect(f.HandleOnClickUpdateRemoteConfig).toHaveBeenCalledTimes(2);
    expect(f.update()).toBeEnabled();
  });
});
