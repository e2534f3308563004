// Page services through the real bridge: files in the application-data folder, the
// clipboard, protected storage, links to the default program, persistent local storage.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';

import { App, launch, sleep } from './lib/harness.mjs';
import { until } from './lib/page.mjs';

let app;
let linkLog;
before(async () => {
  app = await launch({ prepare: (dirs) => { linkLog = App.recordLinks(dirs); } });
});
after(async () => {
  await app?.stop();
});

const fs = (cmd, path, extra = {}) => app.service('Fs', { cmd, path, options: { dir: 22, ...extra.options }, ...extra.message });
const bytes = (text) => [...Buffer.from(text, 'utf8')];

test('a file written through the page services appears in the application-data folder', async () => {
  // The page creates "data" itself at start, so the folder life cycle uses another folder in it.
  assert.equal((await fs('exists', 'data/e2e/a')).ok, false);
  assert.equal((await fs('createDir', 'data/e2e/a', { options: { recursive: true } })).ok, null);
  assert.equal((await fs('exists', 'data/e2e/a')).ok, true);
  assert.equal((await fs('createDir', 'data/e2e/a', { options: { recursive: true } })).ok, null);
  assert.match((await fs('createDir', 'data/e2e/a')).err, / \(non recursive\): File exists/);
  assert.equal((await fs('createDir', 'data', { options: { recursive: true } })).ok, null);
  const config = join(app.dirs.appData, 'data', 'config.json');
  const long = '{"host":"10.0.0.1","port":"22","user":"orvo"}';
  const short = '{"h":"é"}';
  assert.equal((await fs('writeFile', 'data/config.json', { message: { contents: bytes(long) } })).ok, null);
  assert.equal((await fs('writeFile', 'data/config.json', { message: { contents: bytes(short) } })).ok, null);
  assert.equal(readFileSync(config, 'utf8'), short);
  assert.equal((await fs('readTextFile', 'data/config.json')).ok, short);
});

test('text appended through the page services lands in a file of the user alone', async () => {
  assert.equal((await fs('createDir', 'data/e2e/log', { options: { recursive: true } })).ok, null);
  const appended = await Promise.all(['one ☃\n', 'two\n', 'three\n'].map((text) =>
    fs('appendTextFile', 'data/e2e/log/a.jsonl', { message: { contents: text } })));
  assert.deepEqual(appended.map((a) => a.ok), [null, null, null]);
  const file = join(app.dirs.appData, 'data/e2e/log/a.jsonl');
  assert.deepEqual(readFileSync(file, 'utf8').split('\n').sort(), ['', 'one ☃', 'three', 'two']);
  assert.equal(statSync(file).mode & 0o777, 0o600);
  // Beyond the cap the oldest lines go.
  for (const text of ['one\n', 'two\n', 'three\n']) await fs('appendTextFile', 'data/e2e/log/b.jsonl', { message: { contents: text } });
  assert.equal((await fs('appendTextFile', 'data/e2e/log/b.jsonl', { message: { contents: 'four\n' }, options: { maxBytes: 12 } })).ok, null);
  assert.equal(readFileSync(join(app.dirs.appData, 'data/e2e/log/b.jsonl'), 'utf8'), 'three\nfour\n');
  assert.equal((await fs('appendTextFile', 'data/e2e/../../x', { message: { contents: 'x' } })).err,
    'cannot traverse directory, rewrite the path without the use of `../`');
});

test('file paths outside the folder are refused with the exact texts', async () => {
  assert.equal((await fs('readTextFile', '../x')).err,
    'cannot traverse directory, rewrite the path without the use of `../`');
  assert.equal((await fs('exists', '/etc/passwd')).err, 'path not allowed on the configured scope: /etc/passwd');
  const missing = await fs('readTextFile', 'data/none.json');
  assert.equal(missing.err, `path: ${join(app.dirs.appData, 'data', 'none.json')}: No such file or directory (os error 2)`);
  assert.equal((await app.service('Shell', { cmd: 'execute' })).err, 'service `Shell.execute` is not in the allow-list');
  // The page changes only what is in data/: known_hosts, beside it, is read but never moved.
  const pins = join(app.dirs.appData, 'known_hosts');
  assert.equal((await fs('rename', 'known_hosts', { message: { newPath: 'data/known_hosts' } })).err,
    `path not allowed on the configured scope: ${pins}`);
  assert.equal((await fs('appendTextFile', 'known_hosts', { message: { contents: 'x' } })).err,
    `path not allowed on the configured scope: ${pins}`);
});

test('clipboard text is readable by other programs', async () => {
  for (const text of ['ssh output ✓ ünïcode', '']) {
    assert.equal((await app.service('Clipboard', { cmd: 'writeText', data: text })).ok, null);
    assert.equal(app.x('xclip', ['-o', '-selection', 'clipboard']), text);
  }
});

test('protected storage keeps the password in the Secret Service, not in files', async () => {
  const secret = (cmd, extra = {}) => app.service('Secret', { cmd, key: 'connection-password', ...extra });
  assert.equal((await secret('get')).ok, null);
  assert.equal((await secret('set', { value: 'kelp-e2e' })).ok, null);
  assert.equal((await secret('get')).ok, 'kelp-e2e');
  const stored = execFileSync('secret-tool', ['lookup', 'key', 'connection-password'], { env: app.env, encoding: 'utf8' });
  assert.equal(stored, 'kelp-e2e');
  assert.equal((await secret('clear')).ok, null);
  assert.equal((await secret('get')).ok, null);
});

test('new-window links open in the default program; the page stays', async () => {
  const clickLink = async (href) => {
    await app.execute(`
      const a = document.createElement('a');
      a.id = 'e2e-link'; a.href = arguments[0]; a.target = '_blank'; a.rel = 'noreferrer'; a.textContent = 'link';
      document.getElementById('e2e-link')?.remove();
      document.body.prepend(a);`, href);
    await app.click(await app.find('#e2e-link'));
  };
  await clickLink('https://www.velmora.com/support');
  await clickLink('mailto:support@velmora.com');
  await clickLink('ftp://files.velmora.com/x');  // not a mail, phone or web address
  const deadline = Date.now() + 5000;
  const opened = () => (existsSync(linkLog) ? readFileSync(linkLog, 'utf8').trim().split('\n') : []);
  while (opened().length < 2 && Date.now() < deadline) await sleep(100);
  // The clicks are decided in order: once the last one is refused, nothing more is opened.
  await until(() => app.stderr.includes('link refused: ftp://files.velmora.com/x'), 'the refusal of the last link');
  assert.deepEqual(opened().sort(), ['https://www.velmora.com/support', 'mailto:support@velmora.com']);
  assert.equal(await app.session.url(), 'app://localhost/');
});

// The hidden temporaries of saves under way (or left behind) in a folder.
const temporaries = (folder) => readdirSync(folder).filter((name) => name.startsWith('.orvo-write-'));

// A text saved the way the page saves a result: asked for first, then handed over in pieces
// of about 1 MiB, then committed. Answers the last call's answer (null when not begun).
const saveInPieces = (name, pieces, lines) => app.execute(`
  const [name, pieces, lines] = arguments;
  let next = 90001;
  const dialog = (message) => new Promise((resolve) => {
    const id = next++;
    const onAnswer = (e) => { const a = JSON.parse(e.detail); if (a.id === id) { document.removeEventListener('orvo-answer', onAnswer); resolve(a); } };
    document.addEventListener('orvo-answer', onAnswer);
    document.dispatchEvent(new CustomEvent('orvo-call', { detail: JSON.stringify({ id, cmd: '__orvo_module',
      args: { module: 'Dialog', message } }) }));
  });
  return (async () => {
    const begun = await dialog({ cmd: 'beginText', suggestedName: name });
    if (!begun.ok) return begun;
    const piece = 'line of output ✓\\n'.repeat(lines);
    for (let n = 0; n < pieces; n++) {
      const added = await dialog({ cmd: 'appendText', id: begun.ok.id, piece: n, text: piece });
      if ('err' in added) return added;
    }
    return dialog({ cmd: 'commitText', id: begun.ok.id });
  })();`, name, pieces, lines);

test('the dialog service writes a large text where the user chose, and asks before replacing', async () => {
  const target = join(app.dirs.root, 'saved', 'result.txt');
  execFileSync('mkdir', ['-p', join(app.dirs.root, 'saved')]);
  // 32 MiB built inside the page, in 32 pieces, as the console's result would be.
  const save = () => saveInPieces('result.txt', 32, 64 * 1024);
  assert.equal((await app.service('Dialog', { cmd: 'preset', answers: [target] })).ok, null);
  assert.equal((await save()).ok, target);
  const expected = 'line of output ✓\n'.repeat(2 * 1024 * 1024);
  assert.equal(readFileSync(target, 'utf8').length, expected.length);
  assert.ok(readFileSync(target, 'utf8') === expected);
  assert.deepEqual(temporaries(join(app.dirs.root, 'saved')), []);
  // The file exists now: "Replace?" declined leaves it, then a cancelled chooser answers null too.
  execFileSync('truncate', ['-s', '3', target]);
  assert.equal((await app.service('Dialog', { cmd: 'preset', answers: [target, false, null] })).ok, null);
  assert.equal((await save()).ok, null);
  assert.equal((await save()).ok, null);
  assert.equal(readFileSync(target, 'utf8').length, 3);
  // A text goes in pieces only.
  assert.equal((await app.service('Dialog', { cmd: 'saveText', suggestedName: 'x.txt', text: 'x' })).err,
    'service `Dialog.saveText` is not in the allow-list');
});

test('a save in pieces that the page left is dropped when the page loads again', async () => {
  const target = join(app.dirs.root, 'saved', 'left.txt');
  execFileSync('mkdir', ['-p', join(app.dirs.root, 'saved')]);
  assert.equal((await app.service('Dialog', { cmd: 'preset', answers: [target] })).ok, null);
  const { id } = (await app.service('Dialog', { cmd: 'beginText', suggestedName: 'left.txt' })).ok;
  assert.equal((await app.service('Dialog', { cmd: 'appendText', id, piece: 0, text: 'half' })).ok, null);
  await app.execute('window.__e2eBefore = true; location.reload(); return null;');
  const deadline = Date.now() + 20000;
  while (await app.execute('return window.__e2eBefore === true || document.readyState !== "complete"').catch(() => true)) {
    assert.ok(Date.now() < deadline, 'the page did not load again');
    await sleep(100);
  }
  assert.equal((await app.service('Dialog', { cmd: 'commitText', id })).err,
    `invalid dialog call: no text is being saved under id ${id}`);
  assert.ok(!existsSync(target));
  // The piece went to a hidden temporary beside the file; it went with the save.
  assert.deepEqual(temporaries(join(app.dirs.root, 'saved')), []);
});

test('local storage persists across runs in the website data folder', async () => {
  await app.execute("localStorage.setItem('e2e-kept', 'yes'); return null;");
  await app.closeSession();
  await app.newSession();
  assert.equal(await app.execute("return localStorage.getItem('e2e-kept')"), 'yes');
  assert.ok(existsSync(join(app.dirs.appData, 'webview')), 'website data inside the application-data folder');
});
