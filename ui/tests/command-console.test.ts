import { render, screen, within } from '@testing-library/svelte';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import CommandConsole from '../app/CommandConsole.svelte';
import type { CommandResult } from '../app/controller.svelte';
import { FakeBackend } from './fake-backend';

const CATALOGUE = {
  preDefinedCommands: {
    first: {
      label: 'First',
      commands: [
        { label: 'a', command: 'echo a' },
        { label: 'multi', command: 'one\n\ttwo\nthree' },
        { label: 'c', command: 'echo c' },
      ],
    },
    second: { label: 'Second', commands: [{ label: 'd', command: 'echo d' }, { label: 'e', command: 'echo e' }] },
  },
};

function setup(currentRemoteConfig: unknown = CATALOGUE, send?: (command: string) => Promise<CommandResult>) {
  const backend = new FakeBackend().install();
  const handlers = {
    handleOnClickDisconnectFromDevice: vi.fn(async () => {}),
    handleSendSshCommand: vi.fn(send ?? (async (command: string) => ({ stdout: `out of ${command}`, exitStatus: 0 }))),
  };
  const view = render(CommandConsole, { ...handlers, currentRemoteConfig: currentRemoteConfig as never });
  return {
    ...handlers,
    backend,
    view,
    user: userEvent.setup(),
    list: () => screen.getByLabelText('Select Command') as HTMLSelectElement,
    command: () => screen.getByLabelText('Command') as HTMLTextAreaElement,
    result: () => screen.getByLabelText('Command Result') as HTMLTextAreaElement,
    disconnect: () => screen.getByRole('button', { name: 'Disconnect' }),
    send: () => screen.getByRole('button', { name: 'Send command' }),
    copy: () => screen.getByRole('button', { name: 'Copy result' }),
  };
}

const optionTexts = (list: HTMLSelectElement) => [...list.options].map((o) => o.text);

describe('command console', () => {
  it('lists None, then one bold group per category with numbered entries', () => {
    const c = setup();
    expect(optionTexts(c.list())).toStrictEqual([
      '-- None --',
      '#001:001 : a',
      '#001:002 : multi',
      '#001:003 : c',
      '#002:001 : d',
      '#002:002 : e',
    ]);
    expect([...c.list().querySelectorAll('optgroup')].map((g) => g.label)).toStrictEqual(['First', 'Second']);
    expect(c.list().value).toBe('');
    expect(c.command().value).toBe('');
    expect(c.result()).toHaveAttribute('readonly');
    expect([c.command().rows, c.result().rows]).toStrictEqual([4, 8]);
    expect(c.send()).toBeDisabled();
    expect(c.copy()).toBeDisabled();
    expect(c.disconnect()).toBeEnabled();
    expect(c.disconnect().innerHTML).toBe('<strong><u>D</u></strong>isconnect');
    expect([c.disconnect(), c.send(), c.copy()].map((b) => b.getAttribute('accesskey'))).toStrictEqual(['d', 's', 'c']);
  });

  it('writes numbers of four digits in full', () => {
    const commands = Array.from({ length: 1000 }, (_, i) => ({ label: `n${i + 1}`, command: 'x' }));
    const c = setup({ preDefinedCommands: { big: { label: 'Big', commands } } });
    expect(optionTexts(c.list()).slice(-2)).toStrictEqual(['#001:999 : n999', '#001:1000 : n1000']);
  });

  it.each([
    ['an absent configuration', undefined],
    ['a document without preDefinedCommands', {}],
    ['entries that are not entries', { preDefinedCommands: { x: { label: 'X', commands: [null, { label: 'only label' }] }, y: { label: 'Y' } } }],
  ])('opens with %s; typing and sending still work', async (_, config) => {
    const c = setup(config);
    expect(optionTexts(c.list())[0]).toBe('-- None --');
    await c.user.type(c.command(), 'uptime');
    await c.user.click(c.send());
    expect(c.handleSendSshCommand).toHaveBeenCalledWith('uptime');
    expect(c.result().value).toBe('out of uptime');
  });

  it('picking fills the command exactly and empties the result; typing returns the list to None', async () => {
    const c = setup();
    await c.user.selectOptions(c.list(), '#001:001 : a');
    await c.user.click(c.send());
    expect(c.result().value).toBe('out of echo a');

    await c.user.selectOptions(c.list(), '#001:002 : multi');
    expect(c.command().value).toBe('one\n\ttwo\nthree');
    expect(c.result().value).toBe('');

    await c.user.click(c.send());
    await c.user.type(c.command(), '!');
    expect(c.list().value).toBe('');
    expect(c.command().value).toBe('one\n\ttwo\nthree!');
    expect(c.result().value).toBe('out of one\n\ttwo\nthree');

    await c.user.selectOptions(c.list(), '#001:002 : multi');
    expect(c.command().value).toBe('one\n\ttwo\nthree');

    await c.user.selectOptions(c.list(), '-- None --');
    expect([c.command().value, c.result().value]).toStrictEqual(['', '']);
    expect(c.send()).toBeDisabled();
    expect(c.copy()).toBeDisabled();
  });

  it('is busy while a command runs, except Copy result, and usable again after', async () => {
    let answer!: (r: CommandResult) => void;
    const c = setup(CATALOGUE, () => new Promise((r) => (answer = r)));
    await c.user.type(c.command(), 'first');
    // A previous result first.
    c.handleSendSshCommand.mockResolvedValueOnce({ stdout: 'previous' });
    await c.user.click(c.send());
    expect(c.result().value).toBe('previous');

    await c.user.click(c.send());
    for (const control of [c.list(), c.command(), c.result(), c.send(), c.disconnect()]) expect(control).toBeDisabled();
    expect(c.copy()).toBeEnabled();
    await c.user.click(c.copy());
    expect(c.backend.clipboard).toBe('previous');

    answer({ stdout: '' });
    await vi.waitFor(() => expect(c.send()).toBeEnabled());
    for (const control of [c.list(), c.command(), c.result(), c.disconnect()]) expect(control).toBeEnabled();
    // Empty output: nothing to copy.
    expect(c.result().value).toBe('');
    expect(c.copy()).toBeDisabled();
  });

  it('counts blanks and line breaks as a command', async () => {
    const c = setup();
    await c.user.type(c.command(), ' {Enter}');
    expect(c.send()).toBeEnabled();
  });

  it('copies exactly the result through the clipboard, silently, and disconnects through the controller', async () => {
    const c = setup(CATALOGUE, async () => ({ stdout: 'eth0\nlo\n', exitStatus: 0 }));
    await c.user.type(c.command(), 'ls /sys/class/net/');
    await c.user.click(c.send());
    await c.user.click(c.copy());
    expect(c.backend.clipboard).toBe('eth0\nlo\n');

    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    c.backend.failing['Clipboard.writeText'] = 'clipboard unavailable';
    await c.user.click(c.copy());
    await vi.waitFor(() => expect(error).toHaveBeenCalledWith('clipboard unavailable'));

    await c.user.click(c.disconnect());
    expect(c.handleOnClickDisconnectFromDevice).toHaveBeenCalledOnce();
  });

  it('keeps the catalogue it opened with', async () => {
    const c = setup();
    await c.view.rerender({ currentRemoteConfig: { preDefinedCommands: {} } as never });
    expect(within(c.list()).getAllByRole('option')).toHaveLength(6);
  });
});
