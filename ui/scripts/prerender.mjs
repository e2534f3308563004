// Puts the pre-rendered first frame into dist/index.html (see app/prerender.ts) and lets the
// entry script load without delaying the first paint.
//   node scripts/prerender.mjs SERVER_BUNDLE_DIR
import { readFile, rm, writeFile } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const ui = resolve(import.meta.dirname, '..');
const bundle = resolve(ui, process.argv[2]);
const { prerenderMainPage } = await import(pathToFileURL(join(bundle, 'prerender.js')).href);

const indexPath = join(ui, 'dist', 'index.html');
const index = await readFile(indexPath, 'utf8');
const mountPoint = '<div id="app"></div>';
if (index.split(mountPoint).length !== 2) throw new Error(`${indexPath}: expected one ${mountPoint}`);
const body = prerenderMainPage();
if (!body.includes('<header')) throw new Error('the pre-rendered frame has no header');
// With the frame in the document the entry script need not hold back its first paint, as a
// deferred script would (the parser waits for it before the document counts as loaded).
const entry = /<script type="module" crossorigin src="[^"]+"><\/script>/;
if (!entry.test(index)) throw new Error(`${indexPath}: expected one module entry script`);
// The stylesheet goes into the document as well: the first paint then waits for no request.
const sheet = /<link rel="stylesheet" crossorigin href="\/(assets\/[^"]+\.css)">/;
const sheetMatch = index.match(sheet);
if (!sheetMatch) throw new Error(`${indexPath}: expected one stylesheet link`);
const sheetPath = join(ui, 'dist', sheetMatch[1]);
const css = await readFile(sheetPath, 'utf8');
if (css.includes('</style')) throw new Error(`${sheetPath}: cannot be inlined`);
const page = index
  .replace(mountPoint, `<div id="app">${body}</div>`)
  .replace(entry, (tag) => tag.replace('<script type="module"', '<script type="module" async'))
  .replace(sheet, () => `<style>${css}</style>`);
await writeFile(indexPath, page);
await rm(sheetPath);
await rm(bundle, { recursive: true, force: true });
