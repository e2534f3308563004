import { readFileSync } from 'node:fs';
import { launch, startDevice } from './lib/harness.mjs';
import { connectTo } from './lib/page.mjs';
import { descendants } from './lib/processes.mjs';
const device = await startDevice();
const app = await launch({ keyring: false });
const rss = () => { const pid = descendants(app.driver.pid).find((p) => { try { return readFileSync(`/proc/${p}/comm`, 'utf8').startsWith('WebKitWebProces'); } catch { return false; } });
  const s = readFileSync(`/proc/${pid}/status`, 'utf8'); return Math.round(Number(/VmRSS:\s+(\d+)/.exec(s)[1]) / 1024); };
try {
  await connectTo(app, device);
  console.log('rss at console', rss());
  for (const mib of [1, 16, 64]) {
    const r = await app.execute(`
      const mib = arguments[0];
      const view = document.querySelector('.cm-content').cmTile.root.view;
      const t = [];
      let t0 = performance.now();
      const s = '0123456789abcdef\\n'.repeat(Math.ceil(mib * 1048576 / 17)).slice(0, mib * 1048576);
      const json = JSON.stringify({ id: 1, ok: { stdout: s, exitStatus: 0 } });
      t.push(['make', performance.now() - t0]); t0 = performance.now();
      const parsed = JSON.parse(json).ok.stdout;
      t.push(['parse', performance.now() - t0]); t0 = performance.now();
      const lines = parsed.split('\\n');
      t.push(['split', performance.now() - t0, lines.length]); t0 = performance.now();
      const Text = view.state.doc.constructor;
      view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: parsed } });
      t.push(['dispatch', performance.now() - t0]); t0 = performance.now();
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      t.push(['2 frames', performance.now() - t0]);
      window.__keep = parsed;
      return t.map((x) => x[0] + ' ' + x[1].toFixed(0) + (x[2] ? ' (' + x[2] + ')' : '')).join(', ');`, mib);
    console.log(mib, 'MiB:', r, '| rss', rss());
  }
  await app.execute('window.__keep = null; return null;');
  await new Promise((r) => setTimeout(r, 3000));
  console.log('rss after 3 s with 64 MiB in the view', rss());
} finally { await app.stop(); await device.stop(); }
