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
  CONSOLE, FORM, dismissToasts, fillForm, pick, press, send, until, waitForConsole, waitForForm, waitForToast,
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
} finally {
  await app.stop();
  await device.stop();
}
NODE
