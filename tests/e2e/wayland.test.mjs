// The program under a Wayland compositor (weston, headless): the window is painted on the
// compositor's screen and a connect works. Under Wayland the compositor places the window.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { launch, startDevice } from './lib/harness.mjs';
import { countColour, readPng } from './lib/png.mjs';
import { connectTo, until, waitForForm, waitForToast } from './lib/page.mjs';

const PRIMARY_500 = [81, 172, 58]; // the buttons
const SURFACE_800 = [12, 14, 12]; // the header bar in dark mode

let app, device;
before(async () => {
  device = await startDevice();
  app = await launch({ wayland: true });
});
after(async () => {
  await app?.stop();
  await device?.stop();
});

// A picture of the compositor's whole screen, as weston-screenshooter takes it.
function screenOfCompositor() {
  const dir = mkdtempSync(join(tmpdir(), 'orvo-e2e-weston-shot-'));
  try {
    execFileSync('weston-screenshooter', [], { cwd: dir, env: app.env, timeout: 10000 });
    const file = readdirSync(dir).find((f) => f.endsWith('.png'));
    return readPng(readFileSync(join(dir, file)));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test('the compositor shows the painted page: header and buttons', async () => {
  // No X server at all: whatever is on the screen came through Wayland.
  assert.equal(app.env.DISPLAY, undefined);
  assert.equal(app.env.GDK_BACKEND, 'wayland');
  await waitForForm(app);
  const screen = await until(() => {
    const shot = screenOfCompositor();
    return countColour(shot, PRIMARY_500) > 2000 ? shot : null;
  }, 'the page on the compositor\'s screen', 20000);
  assert.ok(countColour(screen, SURFACE_800) > 900 * 50, 'the header bar is painted');
});

test('a connect works', async () => {
  await connectTo(app, device);
  await waitForToast(app, 'SSH Session Created');
});
