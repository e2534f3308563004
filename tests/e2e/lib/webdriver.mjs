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
