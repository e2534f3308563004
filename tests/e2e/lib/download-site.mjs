// The maker's download site, played on 127.0.0.1: serves the command catalogue at
// /orvo-support-app/remote-config.json (or answers a chosen status or body) to the page's
// cross-origin fetch, and records every request so a test can check what the page sent.
//
//   const site = await startDownloadSite({ catalogue });
//   launch({ env: { ORVO_DOWNLOAD_BASE_URL: site.url } });
//   site.answer({ status: 500 });          // later answers (delayMs: answer late)
//   site.requests                          // [{ method, path, r, accept, origin }]
//   await site.stop();

import { createServer } from 'node:http';

export const CATALOGUE_PATH = '/orvo-support-app/remote-config.json';

const CORS = { 'Access-Control-Allow-Origin': '*' };

export async function startDownloadSite({ catalogue = { preDefinedCommands: {} }, status = 200, body } = {}) {
  const site = {
    requests: [],
    reply: { catalogue, status, body },
    // Changes what the following requests get: a catalogue, a status, or a raw body.
    answer(reply) {
      site.reply = { catalogue: site.reply.catalogue, status: 200, body: undefined, delayMs: 0, ...reply };
    },
    // Requests for the catalogue only (the webview may also ask for other things).
    catalogueRequests() {
      return site.requests.filter((r) => r.path === CATALOGUE_PATH && r.method === 'GET');
    },
  };

  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    site.requests.push({
      method: req.method,
      path: url.pathname,
      r: url.searchParams.get('r'),
      accept: req.headers.accept,
      origin: req.headers.origin,
    });
    if (req.method === 'OPTIONS') {
      res.writeHead(204, { ...CORS, 'Access-Control-Allow-Methods': 'GET', 'Access-Control-Allow-Headers': '*' });
      res.end();
      return;
    }
    if (url.pathname !== CATALOGUE_PATH) {
      res.writeHead(404, { ...CORS, 'Content-Type': 'text/plain' });
      res.end('not found\n');
      return;
    }
    const { catalogue: doc, status: code, body: raw, delayMs } = site.reply;
    if (delayMs) await new Promise((resolve) => setTimeout(resolve, delayMs));
    const text = raw ?? (code >= 200 && code < 300 ? JSON.stringify(doc) : `status ${code}\n`);
    res.writeHead(code, {
      ...CORS,
      'Content-Type': raw === undefined && code < 300 ? 'application/json' : 'text/html',
      'Cache-Control': 'no-store',
    });
    res.end(text);
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  site.url = `http://127.0.0.1:${server.address().port}`;
  site.stop = () => new Promise((resolve) => {
    server.closeAllConnections();
    server.close(() => resolve());
  });
  return site;
}
