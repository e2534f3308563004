#!/usr/bin/env bash
# Screenshots of each screen for the README (docs/*.png), taken from the real program under
# a private Xvfb with the simulated device, through the end-to-end harness.
# Usage: scripts/docs-screenshots.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
case "$build" in /*) ;; *) build="$(pwd)/$build" ;; esac
export ORVO_APP="$build/src/shell/orvo-support-app"
if [ ! -x "$ORVO_APP" ]; then
  echo "docs-screenshots: $ORVO_APP is not built (make build)" >&2
  exit 1
fi
export ORVO_DOCS="$(pwd)/docs"
mkdir -p "$ORVO_DOCS"
cd tests/e2e
node --input-type=module - <<'NODE'
import { copyFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { freePort, launch, sleep, startDevice } from './lib/harness.mjs';
import {
  CONSOLE, FORM, KEY, dismissToasts, fillForm, pick, press, send, until, waitForConsole, waitForForm, waitForToast,
} from './lib/page.mjs';

const docs = process.env.ORVO_DOCS;
const device = await startDevice();
const app = await launch({
  prepare: (dirs) => {
    mkdirSync(join(dirs.appData, 'data'), { recursive: true });
    writeFileSync(join(dirs.appData, 'data', 'config.json'), JSON.stringify({
      connectionState: { host: '127.0.0.1', port: String(device.port), user: device.user, pass: '' },
      updateConfigOnStart: true,
    }));
    // A small fleet in the device book, the simulated device the one last used.
    const at = (h) => new Date(Date.UTC(2026, 11, 15, h)).toISOString();
    writeFileSync(join(dirs.appData, 'data', 'devices.json'), JSON.stringify({ devices: [
      { address: '127.0.0.1', port: device.port, user: device.user, lastConnected: at(14), rememberPassword: true },
      { address: '10.20.0.11', port: 22, user: 'orvo', name: 'Depot North, rack 2', lastConnected: at(11) },
      { address: '10.20.0.12', port: 22, user: 'orvo', name: 'Depot North, rack 3', lastConnected: at(10) },
      { address: 'orvo-7f3a.local', port: 2222, user: 'service', lastConnected: at(9), rememberPassword: false },
    ] }));
  },
});
// Waits for animations to settle, then keeps the window's picture.
const shoot = async (name) => {
  await sleep(800);
  copyFileSync(await app.screenshot(name), join(docs, `${name}.png`));
  console.log(`docs/${name}.png`);
};
try {
  await waitForForm(app);
  await fillForm(app, { pass: device.password });
  await shoot('connection-form');

  await press(app, FORM.picker);
  await app.type(await app.find(FORM.picker), KEY.down);
  await shoot('device-book');
  await app.type(await app.find(FORM.picker), KEY.escape);

  await fillForm(app, { port: String(await freePort()) });
  await press(app, FORM.connect);
  await waitForToast(app, '111 : ConnectionRefused : Connection refused', { error: true });
  await shoot('error-notification');

  await dismissToasts(app);
  await fillForm(app, { port: String(device.port) });
  await press(app, FORM.connect);
  await waitForConsole(app);
  await dismissToasts(app);
  await pick(app, '#003:002');
  await send(app);
  await dismissToasts(app);
  await until(async () => (await app.execute(`return document.querySelector('${CONSOLE.result}').textContent`)) !== '', 'a result');
  await shoot('console');

  // The Files view on a folder of the device, a file picked.
  const folder = join(device.sandbox, 'srv');
  mkdirSync(join(folder, 'backups'), { recursive: true });
  writeFileSync(join(folder, 'app.conf'), 'port = 8080\n');
  writeFileSync(join(folder, 'syslog'), 'boot\n'.repeat(9000));
  await press(app, '.console button[accesskey="f"]');
  const path = await until(() => app.find('#files-path').catch(() => null), 'the Files view');
  await app.clear(path);
  await app.type(path, `${folder}${KEY.enter}`);
  await until(() => app.execute("return document.querySelectorAll('.console [role=option]').length === 3"), 'the listing');
  await app.execute("document.querySelectorAll('.console [role=option]')[2].click(); return null;");
  await dismissToasts(app);
  await shoot('console-files');
} finally {
  await app.stop();
  await device.stop();
}
NODE
