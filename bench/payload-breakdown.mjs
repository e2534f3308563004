// Where the page's script bytes go (diagnosis for benchmark 9): builds the page with source
// maps into a temporary folder, gives every byte of the minified script to the module it came
// from, and prints each module's share compressed on its own (brotli quality 11, as the build
// embeds the files). Shares compressed alone add up to more than the whole, which brotli
// compresses together; compare them with each other, and measure a change with payload.mjs.
// Bytes no mapping covers go with the mapping before them: a component's markup templates
// often land in the module built just before it.
//   node bench/payload-breakdown.mjs [ROWS]
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { brotliCompressSync, constants } from 'node:zlib';

const ui = resolve(import.meta.dirname, '../ui');
const rows = Number(process.argv[2] ?? 40);
const require = createRequire(join(ui, 'package.json'));
const { build } = await import(pathToFileURL(require.resolve('vite')).href);
const { SourceMapConsumer } = require('source-map-js');

const out = mkdtempSync(join(tmpdir(), 'orvo-payload-'));
try {
  await build({
    root: ui,
    configFile: join(ui, 'vite.config.ts'),
    logLevel: 'warn',
    build: { outDir: out, emptyOutDir: true, sourcemap: true },
  });
  const assets = join(out, 'assets');
  // Every script of the build: the first screen's and the chunks loaded on first use.
  const bytesOf = new Map();
  let whole = '';
  for (const script of readdirSync(assets).filter((f) => f.endsWith('.js'))) {
    const code = readFileSync(join(assets, script), 'utf8');
    whole += code;
    const map = new SourceMapConsumer(JSON.parse(readFileSync(join(assets, `${script}.map`), 'utf8')));
    // A mapping's bytes run to the next mapping on its line (or the line's end).
    const mappings = [];
    map.eachMapping((m) => mappings.push(m));
    mappings.sort((a, b) => a.generatedLine - b.generatedLine || a.generatedColumn - b.generatedColumn);
    const lines = code.split('\n');
    mappings.forEach((m, i) => {
      const next = mappings[i + 1];
      const line = lines[m.generatedLine - 1];
      const end = next && next.generatedLine === m.generatedLine ? next.generatedColumn : line.length;
      const module = (m.source ?? '(unmapped)').replace(/^.*node_modules\//, '').replace(/^.*\/ui\//, '');
      bytesOf.set(module, (bytesOf.get(module) ?? '') + line.slice(m.generatedColumn, end));
    });
  }

  const brotli = (text) =>
    brotliCompressSync(Buffer.from(text), { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  const table = [...bytesOf].map(([module, text]) => ({ module, raw: text.length, br: brotli(text) }));
  table.sort((a, b) => b.br - a.br);
  const groups = [
    ['CodeMirror and its helpers', /^(@codemirror|style-mod|@marijn|w3c-keyname|crelt)\//],
    ['Svelte runtime', /^svelte\//],
    ['the page\'s own modules', /^(app|lib|devices|files|logins|record)\//],
  ];
  const kib = (n) => (n / 1024).toFixed(1);
  console.log(`all scripts: ${kib(whole.length)} KiB minified, ${kib(brotli(whole))} KiB compressed as one`);
  for (const [name, pattern] of groups) {
    const part = table.filter((r) => pattern.test(r.module));
    console.log(`${name}: ${kib(part.reduce((n, r) => n + r.br, 0))} KiB compressed alone`);
  }
  console.log('\ncompressed alone (bytes)  minified (bytes)  module');
  for (const r of table.slice(0, rows)) console.log(`${String(r.br).padStart(24)}  ${String(r.raw).padStart(16)}  ${r.module}`);
} finally {
  rmSync(out, { recursive: true, force: true });
}
