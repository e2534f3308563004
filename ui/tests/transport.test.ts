import { describe, expect, it } from 'vitest';
import { appendTextFile, createDir, exists, invoke, readTextFile, secretGet, writeFile, writeText } from '../lib/backend';
import { documentTransport, NO_SHELL_ERROR, setTransport } from '../lib/transport';

// A stand-in for the shell's relay: it sees the page's calls and answers later, in any order.
function relay(doc: Document) {
  const calls: { id: number; cmd: string; args: Record<string, unknown> }[] = [];
  doc.addEventListener('orvo-call', (e) => calls.push(JSON.parse((e as CustomEvent<string>).detail)));
  const answer = (body: object) => doc.dispatchEvent(new CustomEvent('orvo-answer', { detail: JSON.stringify(body) }));
  return { calls, answer };
}

describe('document transport', () => {
  it('sends JSON texts and settles each call from its own answer', async () => {
    const doc = document.implementation.createHTMLDocument();
    const { calls, answer } = relay(doc);
    setTransport(documentTransport(doc));

    const connect = invoke('connect', { host: 'h', port: '22', user: 'u', pass: 'p' });
    const send = invoke('send_ssh_command', { command: 'ls' });
    expect(calls.map((c) => c.cmd)).toStrictEqual(['connect', 'send_ssh_command']);
    expect(calls[0].args).toStrictEqual({ host: 'h', port: '22', user: 'u', pass: 'p' });
    expect(calls[0].id).not.toBe(calls[1].id);

    answer({ id: calls[1].id, ok: { stdout: 'x', exitStatus: 0 } });
    doc.dispatchEvent(new CustomEvent('orvo-answer', { detail: 'not json' }));
    answer({ id: 9999, ok: 'stray' });
    answer({ id: calls[0].id, err: 'Failed to connect: refused' });

    await expect(send).resolves.toStrictEqual({ stdout: 'x', exitStatus: 0 });
    await expect(connect).rejects.toBe('Failed to connect: refused');
  });

  it('asks for live output only with a receiver, and hands each piece of its own call to it', async () => {
    const doc = document.implementation.createHTMLDocument();
    const { calls, answer } = relay(doc);
    setTransport(documentTransport(doc));
    const event = (id: number, data: string) => doc.dispatchEvent(new CustomEvent('orvo-event', { detail: `${id}\n${data}` }));

    const pieces: string[] = [];
    const live = invoke('send_ssh_command', { command: 'ping' }, (text) => pieces.push(text));
    const plain = invoke('send_ssh_command', { command: 'ls' });
    expect(calls.map((c) => 'stream' in c)).toStrictEqual([true, false]);
    expect((calls[0] as { stream?: unknown }).stream).toBe(true);

    event(calls[0].id, 'one\n');
    event(calls[1].id, 'not asked for');
    for (const detail of ['not ours', `\n${calls[0].id}`, `x${calls[0].id}\nx`, { id: calls[0].id, data: 'x' }])
      doc.dispatchEvent(new CustomEvent('orvo-event', { detail }));
    event(calls[0].id, '');
    event(calls[0].id, '\n\ntwo\n\0\u2028');
    answer({ id: calls[0].id, ok: { exitStatus: 0 } });
    event(calls[0].id, 'after the answer');
    answer({ id: calls[1].id, ok: { stdout: 'x', exitStatus: 0 } });

    await expect(live).resolves.toStrictEqual({ exitStatus: 0 });
    await expect(plain).resolves.toStrictEqual({ stdout: 'x', exitStatus: 0 });
    expect(pieces).toStrictEqual(['one\n', '', '\n\ntwo\n\0\u2028']);
  });

  it('carries page services under the reserved command name', async () => {
    const doc = document.implementation.createHTMLDocument();
    const { calls, answer } = relay(doc);
    setTransport(documentTransport(doc));

    const pending = [exists('data'), createDir('data', { recursive: true }), readTextFile('data/config.json'), writeFile('data/x.json', 'é{}'), writeText(''), secretGet('connection-password')];
    expect(calls.map((c) => c.cmd)).toStrictEqual(Array(6).fill('__orvo_module'));
    expect(calls.map((c) => c.args)).toStrictEqual([
      { module: 'Fs', message: { cmd: 'exists', path: 'data', options: { dir: 22 } } },
      { module: 'Fs', message: { cmd: 'createDir', path: 'data', options: { dir: 22, recursive: true } } },
      { module: 'Fs', message: { cmd: 'readTextFile', path: 'data/config.json', options: { dir: 22 } } },
      { module: 'Fs', message: { cmd: 'writeFile', path: 'data/x.json', contents: [0xc3, 0xa9, 0x7b, 0x7d], options: { dir: 22 } } },
      { module: 'Clipboard', message: { cmd: 'writeText', data: '' } },
      { module: 'Secret', message: { cmd: 'get', key: 'connection-password' } },
    ]);
    const oks = [false, null, '{"a":1}', null, null, null];
    calls.forEach((c, i) => answer({ id: c.id, ok: oks[i] }));
    expect(await Promise.all(pending)).toStrictEqual([false, undefined, '{"a":1}', undefined, undefined, null]);
  });

  it("puts a service message's text after the call's JSON line, as it is", async () => {
    const doc = document.implementation.createHTMLDocument();
    const details: string[] = [];
    doc.addEventListener('orvo-call', (e) => details.push((e as CustomEvent<string>).detail));
    setTransport(documentTransport(doc));

    const text = 'line\n{"id":1}\n\0 \u2028 é 🙂\\"';
    void invoke('__orvo_module', { module: 'Dialog', message: { cmd: 'appendText', id: 2, piece: 0, text } });
    void appendTextFile('h.jsonl', '{"v":1}\n');
    // Only a service message's text or contents moves; other members, and a command's
    // arguments, stay in the JSON.
    void invoke('__orvo_module', { module: 'Clipboard', message: { cmd: 'writeText', data: 'x\ny' } });
    void invoke('greet', { message: { text: 'x\ny' } });
    const [first, ...rest] = details;
    const end = first.indexOf('\n');
    expect(JSON.parse(first.slice(0, end))).toStrictEqual({
      id: expect.any(Number),
      cmd: '__orvo_module',
      args: { module: 'Dialog', message: { cmd: 'appendText', id: 2, piece: 0 } },
      textFollows: 'text',
    });
    expect(first.slice(end + 1)).toBe(text);
    const [line, ...others] = rest;
    expect(JSON.parse(line.slice(0, line.indexOf('\n')))).toMatchObject({
      args: { module: 'Fs', message: { cmd: 'appendTextFile', path: 'h.jsonl', options: { dir: 22 } } },
      textFollows: 'contents',
    });
    expect(line.slice(line.indexOf('\n') + 1)).toBe('{"v":1}\n');
    expect(others.map((d) => JSON.parse(d).args)).toStrictEqual([
      { module: 'Clipboard', message: { cmd: 'writeText', data: 'x\ny' } },
      { message: { text: 'x\ny' } },
    ]);
  });

  it('fails at once outside the program, where no shell would answer', async () => {
    await expect(invoke('disconnect')).rejects.toBe(NO_SHELL_ERROR);
  });
});
