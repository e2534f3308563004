// Benchmark 9: the page's own payload, its JavaScript and CSS (inline parts of the HTML
// included), each file brotli-compressed at the quality the build embeds it with; fonts
// and pictures excluded. Prints one table row.
//   node bench/payload.mjs ui/dist
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const root = process.argv[2] ?? 'ui/dist';
const limit = 90 * 1024;
// The page grew by the device book and the command history with a budget of its own.
const budget = 100 * 1024;

function* files(dir) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) yield* files(path);
    else yield path;
  }
}

const brotli = (bytes) =>
  brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;

let js = 0, css = 0, html = 0, raw = 0;
for (const path of files(root)) {
  if (path.split('/').includes('fonts')) continue;
  const bytes = readFileSync(path);
  if (/\.(m?js)$/.test(path)) (js += brotli(bytes)), (raw += bytes.length);
  else if (/\.css$/.test(path)) (css += brotli(bytes)), (raw += bytes.length);
  else if (/\.html$/.test(path)) {
    // Inline scripts and styles count as script and style.
    const inline = [...bytes.toString('utf8').matchAll(/<(script|style)\b[^>]*>([\s\S]*?)<\/\1>/g)]
      .map((m) => m[2]).join('');
    if (inline.length) (html += brotli(Buffer.from(inline))), (raw += inline.length);
  }
}
if (js === 0) {
  console.error(`payload: no JavaScript under ${relative(process.cwd(), root) || root}: build the page first`);
  process.exit(2);
}
const total = js + css + html;
const kib = (n) => (n / 1024).toFixed(1);
console.log(`| 9 | the page's JavaScript and CSS, brotli-compressed, fonts excluded | ${kib(total)} KiB ` +
  `(JS ${kib(js)}, CSS ${kib(css)}, inline ${kib(html)}; ${kib(raw)} KiB uncompressed) | ≤ 90 KiB (budget ≤ 100 KiB) | ` +
  `${total <= limit ? 'met' : '**missed**'} (budget: ${total <= budget ? 'met' : '**missed**'}) |`);
