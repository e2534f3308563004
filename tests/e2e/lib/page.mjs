// What a technician sees and does on the page, for the journey tests: the connection form,
// the command console and the notifications, read and driven through WebDriver.

import { alive, sleep } from './processes.mjs';

export const FORM = {
  host: 'input[title="SSH Address of Device"]',
  port: 'input[title="SSH Port of Device"]',
  user: 'input[title="Username to authenticate to device"]',
  pass: 'input[title="Password to authenticate to device"]',
  update: '.connection-form .update-on-start input',
  remember: '.connection-form .remember input',
  picker: '.connection-form input[role="combobox"]',
  connect: '.connection-form button[accesskey="c"]',
  updateRemoteConfig: '.connection-form button[accesskey="u"]',
};

export const CONSOLE = {
  list: '.console select',
  command: '.console textarea:not([readonly])',
  // The result view (CodeMirror): its text area, and the find bar above it.
  result: '.console .result .cm-content',
  find: '.console .result .find-field',
  findCount: '.console .result .find-count',
  disconnect: '.console button[accesskey="d"]',
  send: '.console button[accesskey="s"]',
  copy: '.console button[accesskey="c"]',
  abort: '.console button[accesskey="a"]',
};

// Resolves with the first truthy value of `check()`; fails naming `what` after the time.
export async function until(check, what, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await check();
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
    await sleep(100);
  }
}

// Notifications lie over the bottom of the page; a person dismisses the ones in the way.
export async function press(app, css) {
  try {
    await app.click(await app.find(css));
  } catch (error) {
    if (!/element click intercepted/.test(error.message)) throw error;
    await dismissToasts(app);
    await app.click(await app.find(css));
  }
}

// The form as shown: field values, the checkbox, and which controls can be used.
export function formState(app) {
  return app.execute(`
    const [sel] = arguments;
    const form = document.querySelector('.connection-form');
    if (!form) return null;
    const q = (css) => document.querySelector(css);
    return {
      host: q(sel.host).value, port: q(sel.port).value, user: q(sel.user).value, pass: q(sel.pass).value,
      passType: q(sel.pass).type, update: q(sel.update).checked,
      // The fields, both boxes and the two main buttons (the book's buttons follow the book).
      disabled: [...form.querySelectorAll('input, button[accesskey]')].filter((e) => e.disabled).length,
      remember: q(sel.remember).checked,
      connectDisabled: q(sel.connect).disabled,
    };`, FORM);
}

// The form once the stored values have arrived (Connect becomes usable, or `filled` is false).
export function waitForForm(app, { filled = true } = {}) {
  return until(async () => {
    const form = await formState(app);
    return form && (!filled || form.host !== '') ? form : null;
  }, 'the connection form');
}

// Replaces the given fields' contents by typing, as a person would.
export async function fillForm(app, values) {
  for (const [field, text] of Object.entries(values)) {
    const input = await app.find(FORM[field]);
    await app.clear(input);
    if (text !== '') await app.type(input, text);
    // Clearing alone may not tell the page; a person's last backspace would.
    else await app.execute("arguments[0].dispatchEvent(new Event('input', { bubbles: true })); return null;", { 'element-6066-11e4-a52e-4f735466cecf': input });
  }
}

export function consoleState(app) {
  return app.execute(`
    const [sel] = arguments;
    if (!document.querySelector('.console')) return null;
    const q = (css) => document.querySelector(css);
    const list = q(sel.list);
    return {
      // The lines laid out (all of them for a short result).
      command: q(sel.command).value, result: [...q(sel.result).querySelectorAll('.cm-line')].map((l) => l.textContent).join('\\n'),
      selected: list.selectedOptions[0]?.textContent ?? null,
      groups: [...list.querySelectorAll('optgroup')].map((g) => ({ label: g.label, options: [...g.querySelectorAll('option')].map((o) => o.textContent) })),
      sendDisabled: q(sel.send).disabled, copyDisabled: q(sel.copy).disabled, busy: q(sel.command).disabled,
    };`, CONSOLE);
}

export const waitForConsole = (app) => until(() => consoleState(app), 'the command console');

// Picks the catalogue entry whose text begins with `prefix`, e.g. "#003:002".
export async function pick(app, prefix) {
  await app.click(await app.find(CONSOLE.list));
  await app.click(await app.findXPath(`//select/optgroup/option[starts-with(normalize-space(.), "${prefix}")]`));
}

// Sends the command box's text and waits for the answer in the result box.
// The press may reach the page after the first look at the console, so "not busy" alone
// could be read before the send began: wait for the answer of this very call as well.
// `strict`: the click must reach the button as it is (no notification cleared away first).
export async function send(app, { strict = false, timeoutMs = 20000 } = {}) {
  await app.execute(`
    const watch = (window.__orvoSendWatch = { id: null, answered: false });
    const onCall = (event) => {
      const call = JSON.parse(event.detail);
      if (call.cmd !== 'send_ssh_command') return;
      watch.id = call.id;
      document.removeEventListener('orvo-call', onCall);
    };
    const onAnswer = (event) => {
      if (watch.id === null || JSON.parse(event.detail).id !== watch.id) return;
      watch.answered = true;
      document.removeEventListener('orvo-answer', onAnswer);
    };
    document.addEventListener('orvo-call', onCall);
    document.addEventListener('orvo-answer', onAnswer);
    return null;`);
  if (strict) await app.click(await app.find(CONSOLE.send));
  else await press(app, CONSOLE.send);
  return until(async () => {
    const answered = await app.execute('return window.__orvoSendWatch.answered;');
    const state = answered && (await consoleState(app));
    return state && !state.busy ? state : null;
  }, 'the command answer', timeoutMs);
}

// Notifications on screen, oldest first.
export function toasts(app) {
  return app.execute(`
    return [...document.querySelectorAll('.toast-area .toast')].map((t) => ({
      message: t.querySelector('.message').textContent,
      error: t.classList.contains('bg-error-400'),
      markup: t.querySelector('.message').children.length > 0,
    }));`);
}

export function waitForToast(app, message, { error = false } = {}) {
  return until(async () => (await toasts(app)).find((t) => t.message === message && t.error === error),
    `the notification ${JSON.stringify(message)}${error ? ' (error style)' : ''}`);
}

// The usable controls of the page that a notification lies over (by their boxes on screen),
// each as its tag and accessible name or text.
export function coveredControls(app) {
  return app.execute(`
    const boxes = [...document.querySelectorAll('.toast-area .toast')].map((t) => t.getBoundingClientRect());
    const controls = [...document.querySelectorAll('input, select, textarea, button, a[href], [contenteditable="true"], label')]
      .filter((c) => !c.closest('.toast-area') && !c.disabled && c.getClientRects().length > 0);
    const over = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    // What is on screen of a control: its box clipped by every ancestor that hides overflow
    // (the result view's text runs on below its frame).
    const visible = (c) => {
      let r = c.getBoundingClientRect();
      r = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
      for (let a = c.parentElement; a; a = a.parentElement) {
        if (getComputedStyle(a).overflow === 'visible') continue;
        const b = a.getBoundingClientRect();
        r = { left: Math.max(r.left, b.left), top: Math.max(r.top, b.top), right: Math.min(r.right, b.right), bottom: Math.min(r.bottom, b.bottom) };
      }
      return r;
    };
    return controls.filter((c) => boxes.some((b) => over(b, visible(c))))
      .map((c) => \`\${c.tagName.toLowerCase()} \${c.getAttribute('aria-label') || c.title || c.textContent.trim()}\`);`);
}

// The technician clears the notifications away before the next step.
// Waiting ones move up as the visible ones close.
export async function dismissToasts(app) {
  await until(async () => {
    await app.execute("document.querySelectorAll('.toast .dismiss').forEach((b) => b.click()); return null;");
    return (await toasts(app)).length === 0;
  }, 'the notifications to go');
}

// Closes the window and starts the program again on the same desktop and files;
// `meanwhile` runs while the program is down.
export async function restart(app, meanwhile) {
  const pid = await app.closeSession();
  await until(() => !pid || !alive(pid), 'the program to end');
  await meanwhile?.();
  await app.newSession();
}

// Types the device's login into the form, presses Connect and waits for the console.
export async function connectTo(app, device, { host = '127.0.0.1' } = {}) {
  await waitForForm(app);
  await fillForm(app, { host, port: String(device.port), user: device.user, pass: device.password });
  await press(app, FORM.connect);
  return waitForConsole(app);
}

export async function disconnect(app) {
  await press(app, CONSOLE.disconnect);
  return waitForForm(app);
}

// The host-key dialog while it is open: its label and which of its buttons has the focus.
export const HOST_KEY_DIALOG = 'dialog.host-key-dialog';
export function hostKeyDialog(app) {
  return app.execute(`
    const dialog = document.querySelector(arguments[0]);
    if (!dialog || !dialog.open) return null;
    return { label: document.getElementById(dialog.getAttribute('aria-labelledby'))?.textContent,
      focused: dialog.contains(document.activeElement) ? document.activeElement.textContent : null };`, HOST_KEY_DIALOG);
}

// WebDriver key codes for the keyboard journeys.
export const KEY = {
  tab: '\uE004', shift: '\uE008', control: '\uE009', alt: '\uE00A',
  enter: '\uE007', space: '\uE00D', backspace: '\uE003', escape: '\uE00C', down: '\uE015',
};

// The focused element as assistive technology sees it: its role and accessible name.
export async function focused(app) {
  const element = await app.session.active().catch(() => null);
  if (!element) return null;
  return { role: await app.session.computedRole(element), name: await app.session.computedLabel(element) };
}

// Waits until no transition or animation runs (mode switch, notifications sliding in).
export const settle = (app) =>
  until(() => app.execute('return document.getAnimations().length === 0'), 'the page to stand still');
