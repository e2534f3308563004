import { EditorView } from '@codemirror/view';
// The whole page against the fake shell: form, connect, console, send, copy, disconnect.
import { render, screen, waitFor } from '@testing-library/svelte';
import userEvent from '@testing-library/user-event';
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import MainPage from '../app/MainPage.svelte';
import { loadConsole } from '../app/lazy';
import { createToastStore, toastContextKey, type ToastStore } from '../lib/toast.svelte';
import { FakeBackend, fakeFetch } from '../dev/fake-backend';

let backend: FakeBackend;
let toast: ToastStore;

beforeEach(() => {
  backend = new FakeBackend().install();
  toast = createToastStore();
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

const show = () => render(MainPage, { context: new Map([[toastContextKey, toast]]) });
const messages = () => toast.queue.map((t) => t.message);

describe('main page', () => {
  // The console comes in a chunk of its own; fetched here once, so that the notifications'
  // five seconds are not spent importing it.
  beforeAll(async () => void (await loadConsole()));
  it('connects, runs a catalogue command, copies its output and disconnects', async () => {
    vi.stubGlobal('fetch', fakeFetch(404, ''));
    backend.commands.send_ssh_command = ({ command }) => ({ stdout: command === 'ls /sys/class/net/' ? 'eth0\nlo\n' : '', exitStatus: 0 });
    const user = userEvent.setup();
    show();

    const connect = screen.getByRole('button', { name: 'Connect' });
    await waitFor(() => expect(connect).toBeEnabled());
    await user.clear(screen.getByLabelText('Device Address'));
    await user.type(screen.getByLabelText('Device Address'), '127.0.0.1');
    await user.click(connect);

    const list = (await screen.findByLabelText('Select Command')) as HTMLSelectElement;
    expect(messages()).toStrictEqual(['SSH Session Created']);
    expect(backend.json('data/config.json')).toStrictEqual({
      connectionState: { host: '127.0.0.1', port: '22', user: 'orvo', pass: '' },
      updateConfigOnStart: true,
    });
    // The built-in catalogue was chosen at start-up (the download failed, nothing stored).
    await user.selectOptions(list, '#003:002 : Find Network Card Name on Linux');
    await user.click(screen.getByRole('button', { name: 'Send command' }));
    expect(EditorView.findFromDOM(screen.getByLabelText('Command Result'))!.state.doc.toString()).toBe('eth0\nlo\n');
    await user.click(screen.getByRole('button', { name: 'Copy result' }));
    expect(backend.clipboard).toBe('eth0\nlo\n');

    await user.click(screen.getByRole('button', { name: 'Disconnect' }));
    const host = (await screen.findByLabelText('Device Address')) as HTMLInputElement;
    await waitFor(() => expect(host.value).toBe('127.0.0.1'));
    expect((screen.getByLabelText('Password') as HTMLInputElement).value).toBe('kelp');
    expect(messages()).toStrictEqual(['SSH Session Created', 'Command executed successfully', 'SSH Session Disconnected']);
  });

  it('with a local configuration that is not JSON: two error notifications, empty form, empty catalogue', async () => {
    backend.files.set('data/config.json', '{broken');
    vi.stubGlobal('fetch', fakeFetch(200, { preDefinedCommands: { x: { label: 'X', commands: [] } } }));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const user = userEvent.setup();
    show();
    await waitFor(() => expect(toast.queue).toHaveLength(2));
    expect(toast.queue.every((t) => t.background === 'bg-error-400')).toBe(true);
    const connect = screen.getByRole('button', { name: 'Connect' });
    expect(connect).toBeDisabled();
    for (const [name, text] of [['Device Address', 'h'], ['Device SSH Port', '22'], ['Username', 'u'], ['Password', 'p']]) {
      expect((screen.getByLabelText(name) as HTMLInputElement).value).toBe('');
      await user.type(screen.getByLabelText(name), text);
    }
    expect(connect).toBeEnabled();
    // The broken file blocks storing the connection, but the session opens.
    await user.click(connect);
    const list = (await screen.findByLabelText('Select Command')) as HTMLSelectElement;
    expect([...list.options].map((o) => o.text)).toStrictEqual(['-- None --']);
    expect(backend.files.get('data/config.json')).toBe('{broken');
  });

  it('shows a progress indicator while the device answers', async () => {
    vi.stubGlobal('fetch', fakeFetch(404, ''));
    let answer!: (v: string) => void;
    backend.commands.connect = () => new Promise((r) => (answer = r));
    const user = userEvent.setup();
    show();
    const connect = screen.getByRole('button', { name: 'Connect' });
    await waitFor(() => expect(connect).toBeEnabled());
    expect(screen.queryByRole('progressbar')).toBeNull();
    await user.click(connect);
    expect(await screen.findByRole('progressbar')).toBeInTheDocument();
    expect(screen.getByLabelText('Device Address')).toBeDisabled();
    answer('SSH Session Created');
    await screen.findByLabelText('Select Command');
    expect(screen.queryByRole('progressbar')).toBeNull();
  });
});
