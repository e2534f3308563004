// The few WebDriver commands the tests need, over plain fetch.

export class WebDriverError extends Error {}

export async function request(base, method, path, body, timeoutMs = 60000) {
  const response = await fetch(base + path, {
    signal: AbortSignal.timeout(timeoutMs),
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await response.json().catch(() => ({}));
  if (!response.ok) {
    const v = json.value ?? {};
    throw new WebDriverError(`${method} ${path}: ${response.status} ${v.error ?? ''} ${v.message ?? ''}`);
  }
  return json.value;
}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  static async create(base, binary, args) {
    const value = await request(base, 'POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    });
    return new Session(base, value.sessionId);
  }

  cmd(method, path, body, timeoutMs) {
    return request(this.base, method, `/session/${this.id}${path}`, body, timeoutMs);
  }

  // Runs `script` (a function body using `arguments`) in the page; a returned promise is awaited.
  execute(script, ...args) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }

  async find(css) {
    const value = await this.cmd('POST', '/element', { using: 'css selector', value: css });
    return Object.values(value)[0];
  }

  click(element) {
    return this.cmd('POST', `/element/${element}/click`, {});
  }

  type(element, text) {
    return this.cmd('POST', `/element/${element}/value`, { text });
  }

  // Presses the keys together on whatever has the focus, e.g. chord('\uE009', 'a') for Ctrl+A.
  async chord(...keys) {
    const actions = [...keys.map((value) => ({ type: 'keyDown', value })), ...keys.reverse().map((value) => ({ type: 'keyUp', value }))];
    await this.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await this.cmd('DELETE', '/actions');
  }

  clear(element) {
    return this.cmd('POST', `/element/${element}/clear`, {});
  }

  async findXPath(xpath) {
    const value = await this.cmd('POST', '/element', { using: 'xpath', value: xpath });
    return Object.values(value)[0];
  }

  text(element) {
    return this.cmd('GET', `/element/${element}/text`);
  }

  // Presses the keys together (e.g. Alt and "c"), then lets them go in reverse order;
  // WebDriver key codes: Tab \uE004, Shift \uE008, Control \uE009, Alt \uE00A,
  // Enter \uE007, Space \uE00D, Backspace \uE003.
  chord(...keys) {
    const down = keys.map((value) => ({ type: 'keyDown', value }));
    const up = [...keys].reverse().map((value) => ({ type: 'keyUp', value }));
    return this.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: [...down, ...up] }] });
  }

  // Types text key by key into whatever has the focus.
  typeKeys(text) {
    const actions = [...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]);
    return this.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  }

  async active() {
    return Object.values(await this.cmd('GET', '/element/active'))[0];
  }

  // The role and name the webview gives the element in its accessibility tree.
  computedRole(element) {
    return this.cmd('GET', `/element/${element}/computedrole`);
  }

  computedLabel(element) {
    return this.cmd('GET', `/element/${element}/computedlabel`);
  }

  // Resizes the window (its minimum size still holds).
  setRect(rect) {
    return this.cmd('POST', '/window/rect', rect);
  }

  url() {
    return this.cmd('GET', '/url');
  }

  async screenshot(timeoutMs) {
    return Buffer.from(await this.cmd('GET', '/screenshot', undefined, timeoutMs), 'base64');
  }

  delete() {
    return request(this.base, 'DELETE', `/session/${this.id}`);
  }
}
