import { render, screen, within } from '@testing-library/svelte';
import userEvent from '@testing-library/user-event';
import { EditorState } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import CommandConsole from '../app/CommandConsole.svelte';
import { countMatches, countText } from '../app/find-panel';
import type { CommandResult } from '../app/controller.svelte';
import { buildEntry, historyDevice, type HistoryEntry } from '../record/history';
import { loadHistoryPanel, loadReportPanel } from '../record/lazy';
import { recordContext, RecordStore, type FinishedCommand, type RecordBackend } from '../record/store.svelte';
import type { LineTree } from '../lib/pieces';
import { FakeBackend } from '../dev/fake-backend';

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

type Send = (command: string, onOutput?: (text: string) => void) => Promise<CommandResult>;

function setup(currentRemoteConfig: unknown = CATALOGUE, send?: Send, history: HistoryEntry[] = []) {
  const backend = new FakeBackend().install();
  // The record as the console reaches it; what it does with a command is its own tests' business.
  const record = new RecordStore({} as RecordBackend);
  const recorder = {
    recordCommand: vi.spyOn(record, 'recordCommand').mockImplementation(async (_run: FinishedCommand) => void record.recorded++),
    history: vi.spyOn(record, 'history').mockImplementation(async () => history),
    clearHistory: vi.spyOn(record, 'clearHistory').mockImplementation(async () => {}),
    saveResult: vi.spyOn(record, 'saveResult').mockImplementation(async (_text: string | LineTree) => {}),
    saveReport: vi.spyOn(record, 'saveReport').mockImplementation(async (_range?: { from: string; to: string }) => {}),
  };
  const handlers = {
    handleOnClickDisconnectFromDevice: vi.fn(async () => {}),
    handleSendSshCommand: vi.fn(
      send ?? (async (command: string, _onOutput?: (text: string) => void) => ({ stdout: `out of ${command}`, exitStatus: 0 })),
    ),
    handleOnClickAbortCommand: vi.fn(async () => {}),
  };
  const view = render(CommandConsole, { props: { ...handlers, currentRemoteConfig: currentRemoteConfig as never }, context: recordContext(record) });
  return {
    ...handlers,
    ...recorder,
    backend,
    view,
    user: userEvent.setup(),
    list: () => screen.getByLabelText('Select Command') as HTMLSelectElement,
    command: () => screen.getByLabelText('Command') as HTMLTextAreaElement,
    result: () => screen.getByLabelText('Command Result'),
    resultText: () => EditorView.findFromDOM(screen.getByLabelText('Command Result'))!.state.doc.toString(),
    disconnect: () => screen.getByRole('button', { name: 'Disconnect' }),
    send: () => screen.getByRole('button', { name: 'Send command' }),
    copy: () => screen.getByRole('button', { name: 'Copy result' }),
    abort: () => screen.getByRole('button', { name: 'Abort' }),
    errorLines: () => [...screen.getByLabelText('Command Result').querySelectorAll('.cm-errorLine')].map((l) => l.textContent),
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
    expect(c.result()).toHaveAttribute('aria-readonly', 'true');
    expect(c.command().rows).toBe(4);
    expect(c.send()).toBeDisabled();
    expect(c.copy()).toBeDisabled();
    expect(c.disconnect()).toBeEnabled();
    expect(c.disconnect().innerHTML).toBe('<strong><u>D</u></strong>isconnect');
    expect(c.abort()).toBeDisabled();
    expect(c.abort().innerHTML).toBe('<strong><u>A</u></strong>bort');
    expect([c.disconnect(), c.send(), c.copy(), c.abort()].map((b) => b.getAttribute('accesskey'))).toStrictEqual(['d', 's', 'c', 'a']);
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
    expect(c.handleSendSshCommand).toHaveBeenCalledWith('uptime', expect.any(Function));
    expect(c.resultText()).toBe('out of uptime');
  });

  it('picking fills the command exactly and empties the result; typing returns the list to None', async () => {
    const c = setup();
    await c.user.selectOptions(c.list(), '#001:001 : a');
    await c.user.click(c.send());
    expect(c.resultText()).toBe('out of echo a');

    await c.user.selectOptions(c.list(), '#001:002 : multi');
    expect(c.command().value).toBe('one\n\ttwo\nthree');
    expect(c.resultText()).toBe('');

    await c.user.click(c.send());
    await c.user.type(c.command(), '!');
    expect(c.list().value).toBe('');
    expect(c.command().value).toBe('one\n\ttwo\nthree!');
    expect(c.resultText()).toBe('out of one\n\ttwo\nthree');

    await c.user.selectOptions(c.list(), '#001:002 : multi');
    expect(c.command().value).toBe('one\n\ttwo\nthree');

    await c.user.selectOptions(c.list(), '-- None --');
    expect([c.command().value, c.resultText()]).toStrictEqual(['', '']);
    expect(c.send()).toBeDisabled();
    expect(c.copy()).toBeDisabled();
  });

  it('is busy while a command runs, shows its output as it arrives, and can abort it', async () => {
    let answer!: (r: CommandResult) => void;
    let output!: (text: string) => void;
    const c = setup(CATALOGUE, (_, onOutput) => {
      output = onOutput!;
      return new Promise((r) => (answer = r));
    });
    await c.user.type(c.command(), 'first');
    c.handleSendSshCommand.mockResolvedValueOnce({ stdout: 'previous', exitStatus: 0 });
    await c.user.click(c.send());
    expect(c.resultText()).toBe('previous');
    expect(c.abort()).toBeDisabled();

    await c.user.click(c.send());
    for (const control of [c.list(), c.command(), c.send(), c.disconnect()]) expect(control).toBeDisabled();
    // The previous result is gone; the view stays readable, and Copy result copies what came.
    await vi.waitFor(() => expect(c.resultText()).toBe(''));
    expect(c.result()).not.toHaveAttribute('aria-disabled', 'true');
    output('one\n');
    output('tw');
    await vi.waitFor(() => expect(c.resultText()).toBe('one\ntw'));
    await c.user.click(c.copy());
    expect(c.backend.clipboard).toBe('one\ntw');

    expect(c.abort()).toBeEnabled();
    await c.user.click(c.abort());
    expect(c.handleOnClickAbortCommand).toHaveBeenCalledOnce();

    const cancelled = 'Command cancelled: its channel was closed';
    answer({ stdout: cancelled, error: cancelled });
    await vi.waitFor(() => expect(c.send()).toBeEnabled());
    for (const control of [c.list(), c.command(), c.disconnect()]) expect(control).toBeEnabled();
    expect(c.abort()).toBeDisabled();
    // The output stays; the error follows on its own line, styled as an error, and is copied too.
    expect(c.resultText()).toBe(`one\ntw\n${cancelled}`);
    expect(c.errorLines()).toStrictEqual([cancelled]);
    await c.user.click(c.copy());
    expect(c.backend.clipboard).toBe(`one\ntw\n${cancelled}`);

    // A command that printed nothing shows its error alone, unstyled; an empty success shows nothing.
    c.handleSendSshCommand.mockResolvedValueOnce({ stdout: 'Timed out waiting on socket', error: 'Timed out waiting on socket' });
    await c.user.click(c.send());
    await vi.waitFor(() => expect(c.resultText()).toBe('Timed out waiting on socket'));
    expect(c.errorLines()).toStrictEqual([]);
    c.handleSendSshCommand.mockResolvedValueOnce({ stdout: '', exitStatus: 0 });
    await c.user.click(c.send());
    await vi.waitFor(() => expect(c.send()).toBeEnabled());
    expect(c.resultText()).toBe('');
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

  it.each([
    ['markup', '<b>bold</b> <img src=x onerror="alert(1)"> &amp;\n'],
    ['NUL and control characters', 'a\u0000b\u0007c\u001b[31mred\u001b[0m\u007f\n'],
    ['carriage returns and a missing last line break', 'one\r\ntwo\rthree'],
    ['the replacement character of bytes that were not UTF-8', 'caf\ufffd \ufffd\ufffd\n'],
    ['a long line', 'x'.repeat(200_000)],
    ['a long line with a surrogate pair across a slice edge', `${'x'.repeat((1 << 16) - 1)}😀${'y'.repeat(3 << 20)}`],
    ['many short lines', '0123456789abcdef\n'.repeat(5000)],
  ])('shows %s as plain text and copies it exactly', async (_, stdout) => {
    const c = setup(CATALOGUE, async () => ({ stdout, exitStatus: 0 }));
    await c.user.type(c.command(), 'cat out');
    await c.user.click(c.send());
    // A long text fills the view in slices; the console is usable again once all is in.
    await vi.waitFor(() => expect(c.send()).toBeEnabled());
    expect(c.resultText()).toBe(stdout);
    expect(c.result().querySelector('b, img[src]')).toBeNull();
    await c.user.click(c.copy());
    expect(c.backend.clipboard).toBe(stdout);
  });

  it('Ctrl+A in the result selects the whole text, not only the lines on screen', async () => {
    const stdout = Array.from({ length: 2000 }, (_, i) => `line ${i}`).join('\n');
    const c = setup(CATALOGUE, async () => ({ stdout, exitStatus: 0 }));
    await c.user.type(c.command(), 'seq');
    await c.user.click(c.send());
    c.result().focus();
    await c.user.keyboard('{Control>}a{/Control}');
    const { from, to } = EditorView.findFromDOM(c.result())!.state.selection.main;
    expect([from, to]).toStrictEqual([0, stdout.length]);
  });

  it('Ctrl+F from the command box opens find; Next and Previous walk the matches round and count them', async () => {
    const c = setup(CATALOGUE, async () => ({ stdout: 'eth0\nlo\nETH1\n', exitStatus: 0 }));
    await c.user.type(c.command(), 'ls');
    await c.user.click(c.send());
    c.command().focus();
    await c.user.keyboard('{Control>}f{/Control}');
    const field = screen.getByRole('textbox', { name: 'Find' });
    expect(field).toHaveFocus();
    await c.user.keyboard('eth');
    const count = within(screen.getByRole('search')).getByRole('status');
    expect(count).toHaveTextContent('2 matches');
    await c.user.keyboard('{Enter}');
    expect(count).toHaveTextContent('1 of 2');
    await c.user.click(screen.getByRole('button', { name: 'Next' }));
    expect(count).toHaveTextContent('2 of 2');
    await c.user.click(screen.getByRole('button', { name: 'Next' }));
    expect(count).toHaveTextContent('1 of 2');
    await c.user.type(field, '{Shift>}{Enter}{/Shift}');
    expect(count).toHaveTextContent('2 of 2');
    await c.user.type(field, '{Shift>}{Enter}{/Shift}');
    expect(count).toHaveTextContent('1 of 2');
    await c.user.clear(field);
    await c.user.type(field, 'wlan');
    expect(count).toHaveTextContent('No matches');
    // Typing in the command box leaves the result; picking an entry empties it.
    await c.user.keyboard('{Escape}');
    expect(screen.queryByRole('search')).toBeNull();
    await c.user.type(c.command(), ' -1');
    expect(c.resultText()).toBe('eth0\nlo\nETH1\n');
  });
});

describe('counting matches', () => {
  it('counts every match once, also those across the edge of a slice, and finishes in later turns', async () => {
    // Matches at the very start, across the first slice edge (1 MiB) and at the very end.
    const edge = 1 << 20;
    const text = 'abc' + '.'.repeat(edge - 5) + 'ABCabc' + '.'.repeat(edge) + 'abc';
    const state = EditorState.create({ doc: text });
    const reports: Array<{ total: number; done: boolean }> = [];
    await new Promise<void>((finish) => {
      countMatches(state.doc, 'abc', (count) => {
        reports.push({ total: count.total, done: count.done });
        if (count.done) {
          expect(countText(count, state)).toBe('4 matches');
          finish();
        }
      });
    });
    expect(reports.length).toBeGreaterThan(1);
    expect(reports.at(-1)).toStrictEqual({ total: 4, done: true });
  });
});

describe('history, saving and reports in the console', () => {
  // The panels come in chunks of their own; fetched once here, they show at the next turn.
  beforeAll(() => Promise.all([loadHistoryPanel(), loadReportPanel()]));
  const device = historyDevice('10.0.0.5', '22', 'orvo');
  const at = (minute: number) => new Date(2026, 11, 15, 14, minute, 0);
  // Newest first, as the controller gives them.
  const HISTORY = [
    buildEntry({ device, started: at(5), ended: at(5), command: 'exit 3\nmore', shown: 'x\nCommand error, exited with status 3', error: 'Command error, exited with status 3' }),
    buildEntry({ device, started: at(1), ended: at(1), command: 'uptime', shown: 'up 3 days\n' }),
  ];

  it('records every command it ran with what it showed', async () => {
    const c = setup(CATALOGUE, async (command) => ({ stdout: `x of ${command}`, error: `x of ${command}` }));
    await c.user.type(c.command(), 'false');
    await c.user.click(c.send());
    await vi.waitFor(() => expect(c.recordCommand).toHaveBeenCalledOnce());
    const run = c.recordCommand.mock.calls[0][0];
    expect(run).toMatchObject({ command: 'false', shown: 'x of false', error: 'x of false' });
    expect(run.ended.getTime()).toBeGreaterThanOrEqual(run.started.getTime());
  });

  it('History lists newest first; picking shows the output and fills the command; Send runs it again', async () => {
    const c = setup(CATALOGUE, undefined, HISTORY);
    const button = screen.getByRole('button', { name: 'History' });
    expect(button.innerHTML).toBe('<strong><u>H</u></strong>istory');
    expect(button).toHaveAttribute('accesskey', 'h');
    await c.user.click(button);
    const list = (await screen.findByLabelText('History')) as HTMLSelectElement;
    expect(button).toHaveAttribute('aria-pressed', 'true');
    expect(screen.queryByLabelText('Select Command')).toBeNull();
    await vi.waitFor(() => expect(document.activeElement).toBe(list));
    const off = HISTORY[0].time.slice(-6);
    expect(optionTexts(list)).toStrictEqual([
      `2026-12-15 14:05:00 ${off} · Exited with status 3 · exit 3`,
      `2026-12-15 14:01:00 ${off} · Success · uptime`,
    ]);
    await c.user.selectOptions(list, '1');
    expect(c.command().value).toBe('uptime');
    expect(c.resultText()).toBe('up 3 days\n');
    expect(c.handleSendSshCommand).not.toHaveBeenCalled();
    await c.user.click(c.send());
    expect(c.handleSendSshCommand).toHaveBeenCalledWith('uptime', expect.any(Function));
    // Escape closes the view and gives the focus back to its button.
    await vi.waitFor(() => expect(c.history).toHaveBeenCalledTimes(2));
    (await screen.findByLabelText('History')).focus();
    await c.user.keyboard('{Escape}');
    await vi.waitFor(() => expect(document.activeElement).toBe(button));
    expect(c.list()).toBeInTheDocument();
  });

  it('clears the history only after the confirmation', async () => {
    const c = setup(CATALOGUE, undefined, HISTORY);
    await c.user.click(screen.getByRole('button', { name: 'History' }));
    await c.user.click(await screen.findByRole('button', { name: 'Clear history' }));
    expect(screen.getByRole('alert')).toHaveTextContent('Clear the history of this device?');
    await c.user.click(screen.getByRole('button', { name: 'Keep' }));
    expect(c.clearHistory).not.toHaveBeenCalled();
    await c.user.click(screen.getByRole('button', { name: 'Clear history' }));
    await c.user.click(screen.getByRole('button', { name: 'Clear' }));
    expect(c.clearHistory).toHaveBeenCalledOnce();
  });

  it('saves exactly the result shown, and a report of the visit or of a range of days', async () => {
    const c = setup();
    const save = screen.getByRole('button', { name: 'Save result…' });
    expect(save.innerHTML).toBe('Save <strong><u>r</u></strong>esult…');
    expect(save).toHaveAttribute('accesskey', 'r');
    expect(save).toBeDisabled();
    await c.user.type(c.command(), 'ls');
    await c.user.click(c.send());
    await c.user.click(save);
    // The view's document, read in pieces by the controller.
    const saved = c.saveResult.mock.calls[0][0];
    expect(typeof saved === 'string' ? saved : saved.toJSON().join('\n')).toBe('out of ls');

    const report = screen.getByRole('button', { name: 'Save report…' });
    expect(report.innerHTML).toBe('Save re<strong><u>p</u></strong>ort…');
    expect(report).toHaveAttribute('accesskey', 'p');
    await c.user.click(report);
    await c.user.click(await screen.findByRole('button', { name: 'Save' }));
    expect(c.saveReport).toHaveBeenLastCalledWith(undefined);
    await c.user.click(report);
    await c.user.click(await screen.findByRole('radio', { name: 'Days' }));
    const [from, to] = [...c.view.container.querySelectorAll('input[type=date]')] as HTMLInputElement[];
    await c.user.clear(from);
    await c.user.type(from, '2026-12-20');
    await c.user.clear(to);
    await c.user.type(to, '2026-12-01');
    await c.user.click(screen.getByRole('button', { name: 'Save' }));
    expect(c.saveReport).toHaveBeenLastCalledWith({ from: '2026-12-01', to: '2026-12-20' });
  });
});
