// Benchmark 9: the page's own payload, its JavaScript and CSS (inline parts of the HTML
// included), each file brotli-compressed at the quality the build embeds it with; fonts
// and pictures excluded. Two figures: what the first paint needs (index.html, the files it
// names and those they import statically) against 90 KiB, and everything, the chunks loaded
// on first use included, against the budget. Prints one table row.
//   node bench/payload.mjs ui/dist
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const root = process.argv[2] ?? 'ui/dist';
const limit = 90 * 1024;
// The page grew by the device book and the command history with a budget of its own.
const budget = 100 * 1024;

// The files of the first paint: those index.html names, and the static imports of its scripts
// (a dynamic `import("…")` is a chunk loaded on first use, not counted here).
function firstPaintFiles() {
  const html = readFileSync(join(root, 'index.html'), 'utf8');
  const named = [...html.matchAll(/<(?:script|link)\b[^>]*?(?:src|href)="\/?([^"]+\.(?:m?js|css))"/g)].map((m) => resolve(root, m[1]));
  const seen = new Set();
  const visit = (path) => {
    if (seen.has(path) || !existsSync(path)) return;
    seen.add(path);
    if (!/\.m?js$/.test(path)) return;
    const code = readFileSync(path, 'utf8').replace(/import\(\s*"[^"]*"\s*\)/g, '');
    for (const m of code.matchAll(/(?:\bfrom|\bimport)\s*"(\.{1,2}\/[^"]+)"/g)) visit(resolve(dirname(path), m[1]));
  };
  named.forEach(visit);
  return seen;
}

function* files(dir) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) yield* files(path);
    else yield path;
  }
}

const brotli = (bytes) =>
  brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;

const first = existsSync(join(root, 'index.html')) ? firstPaintFiles() : new Set();
let js = 0, css = 0, html = 0, raw = 0, firstPaint = 0;
for (const path of files(root)) {
  if (path.split('/').includes('fonts')) continue;
  const bytes = readFileSync(path);
  let size = 0;
  if (/\.(m?js)$/.test(path)) (size = brotli(bytes)), (js += size), (raw += bytes.length);
  else if (/\.css$/.test(path)) (size = brotli(bytes)), (css += size), (raw += bytes.length);
  else if (/\.html$/.test(path)) {
    // Inline scripts and styles count as script and style.
    const inline = [...bytes.toString('utf8').matchAll(/<(script|style)\b[^>]*>([\s\S]*?)<\/\1>/g)]
      .map((m) => m[2]).join('');
    if (inline.length) (size = brotli(Buffer.from(inline))), (html += size), (raw += inline.length);
    if (path === join(root, 'index.html') || resolve(path) === resolve(root, 'index.html')) firstPaint += size;
    continue;
  }
  if (first.has(resolve(path))) firstPaint += size;
}
if (js === 0) {
  console.error(`payload: no JavaScript under ${relative(process.cwd(), root) || root}: build the page first`);
  process.exit(2);
}
const total = js + css + html;
const kib = (n) => (n / 1024).toFixed(1);
console.log(`| 9 | the page's JavaScript and CSS, brotli-compressed, fonts excluded | first paint ${kib(firstPaint)} KiB; ` +
  `all ${kib(total)} KiB (JS ${kib(js)}, CSS ${kib(css)}, inline ${kib(html)}; ${kib(raw)} KiB uncompressed) | ` +
  `first paint ≤ 90 KiB, all ≤ 100 KiB | ` +
  `${firstPaint <= limit ? 'met' : '**missed**'} (all: ${total <= budget ? 'met' : '**missed**'}) |`);
