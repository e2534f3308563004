// A technician's first day with the program: the first start on a new laptop, the
// catalogue from the maker's download site, Update remote config, the start-up preference,
// and a start where the download site cannot be reached.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';

import { launch, sleep, startDevice } from './lib/harness.mjs';
import { startDownloadSite } from './lib/download-site.mjs';
import {
  FORM, connectTo, disconnect, dismissToasts, press, restart, until, waitForForm, waitForToast,
} from './lib/page.mjs';

const catalogue = (label, ...entries) => ({
  preDefinedCommands: {
    checks: { label, commands: entries.map(([l, command]) => ({ label: l, command })) },
  },
  publishedBy: 'e2e',
});
const FIRST = catalogue('Site Checks', ['Uptime', 'uptime'], ['Disk usage', 'df -h /']);
const NEWER = catalogue('Newer Checks', ['Kernel <b>release</b>', 'uname -r']);
const LATER = catalogue('Never Used', ['Date', 'date']);

let app;
let device;
let site;
const file = (name) => join(app.dirs.appData, 'data', name);
const read = (name) => readFileSync(file(name), 'utf8');
const catalogueShown = (state) => state.groups.map((g) => [g.label, ...g.options]);

before(async () => {
  device = await startDevice();
  site = await startDownloadSite({ catalogue: FIRST });
  app = await launch({ env: { ORVO_DOWNLOAD_BASE_URL: site.url } });
});
after(async () => {
  await app?.stop();
  await device?.stop();
  await site?.stop();
});

test('first start: "data" is created, the form shows the defaults, the downloaded catalogue is used and stored', async () => {
  const form = await waitForForm(app);
  assert.deepEqual(
    { host: form.host, port: form.port, user: form.user, pass: form.pass, passType: form.passType, update: form.update },
    { host: 'orvo.local', port: '22', user: 'orvo', pass: 'kelp', passType: 'password', update: true },
  );
  await until(() => existsSync(file('remote-config.json')), 'the stored catalogue');
  assert.equal(read('remote-config.json'), JSON.stringify(FIRST));
  // Start-up writes no local configuration.
  assert.equal(existsSync(file('config.json')), false);

  const [request] = site.catalogueRequests();
  assert.match(request.r, /^[0-9A-Za-z]{10}$/);
  assert.equal(request.accept, 'application/json');
  assert.equal(request.origin, 'app://localhost');

  const shown = await connectTo(app, device);
  assert.deepEqual(catalogueShown(shown), [['Site Checks', '#001:001 : Uptime', '#001:002 : Disk usage']]);
  assert.equal(shown.selected, '-- None --');
  await disconnect(app);
});

test('Update remote config: the new catalogue in the next console; a 500 answer changes nothing', async () => {
  await dismissToasts(app);
  site.answer({ catalogue: NEWER });
  await press(app, FORM.updateRemoteConfig);
  await waitForToast(app, 'Update remote config executed successfully');
  assert.equal(read('remote-config.json'), JSON.stringify(NEWER));

  site.answer({ status: 500 });
  await press(app, FORM.updateRemoteConfig);
  await waitForToast(app, 'Error: HTTP Response Code: 500', { error: true });
  assert.equal(read('remote-config.json'), JSON.stringify(NEWER));

  const shown = await connectTo(app, device);
  assert.deepEqual(catalogueShown(shown), [['Newer Checks', '#001:001 : Kernel <b>release</b>']]);
  await disconnect(app);

  const values = site.catalogueRequests().map((r) => r.r);
  assert.equal(values.length, 3);
  assert.equal(new Set(values).size, 3, `every download asks with a fresh r: ${values}`);
});

test('with the start-up preference off, the stored catalogue stays although the download works', async () => {
  await press(app, FORM.update);
  await until(() => existsSync(file('config.json')) && JSON.parse(read('config.json')).updateConfigOnStart === false,
    'the preference stored');
  site.answer({ catalogue: LATER });
  const asked = site.catalogueRequests().length;
  await restart(app);
  assert.equal((await waitForForm(app)).update, false);
  await until(() => site.catalogueRequests().length > asked, 'the start-up download');
  await sleep(1000); // the page reads the stored file after the download answered

  const shown = await connectTo(app, device);
  assert.deepEqual(catalogueShown(shown), [['Newer Checks', '#001:001 : Kernel <b>release</b>']]);
  assert.equal(read('remote-config.json'), JSON.stringify(NEWER));
  await disconnect(app);
});

test('a first start without the download site uses the built-in catalogue and stores nothing', async () => {
  site.answer({ status: 404 });
  const asked = site.catalogueRequests().length;
  await restart(app, () => rmSync(app.dirs.appData, { recursive: true, force: true }));
  const form = await waitForForm(app);
  assert.deepEqual([form.host, form.port, form.update], ['orvo.local', '22', true]);
  await until(() => existsSync(join(app.dirs.appData, 'data')), 'the folder "data"');
  await until(() => site.catalogueRequests().length > asked, 'the start-up download');
  await sleep(1000);

  const shown = await connectTo(app, device);
  assert.deepEqual(shown.groups.map((g) => [g.label, g.options.length]),
    [['Orvo Device', 14], ['Network Tunnel Tools', 4], ['Network Diagnostics', 8], ['Orvo Apps', 2]]);
  assert.equal(shown.groups[0].options[0], '#001:001 : Orvo version');
  assert.equal(existsSync(file('remote-config.json')), false);
  await disconnect(app);
});
