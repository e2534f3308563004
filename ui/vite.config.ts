import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { svelteTesting } from '@testing-library/svelte/vite';
import { themeCss } from './lib/theme';

// The colour shades the page's own sources name (every folder of the page but its tests).
function shadesInUse(): Set<string> {
  const used = new Set<string>();
  const skipped = new Set(['node_modules', 'dist', 'tests', 'dev', 'static', 'scripts', 'licenses']);
  const dirs = readdirSync(__dirname, { withFileTypes: true }).filter((e) => e.isDirectory() && !skipped.has(e.name));
  for (const { name: dir } of dirs) {
    for (const entry of readdirSync(join(__dirname, dir), { recursive: true, withFileTypes: true })) {
      if (!entry.isFile()) continue;
      for (const [name] of readFileSync(join(entry.parentPath, entry.name), 'utf8').matchAll(/--color-[a-z]+-\d+/g)) used.add(name);
    }
  }
  return used;
}

// The colour scales are derived from the theme's base shades once, at build time,
// and served to the page as an ordinary stylesheet (the page's CSP forbids inline styles).
// Only the shades the page uses are served.
function orvoTheme(): Plugin {
  const id = 'virtual:orvo-theme.css';
  const resolved = '\0' + id;
  return {
    name: 'orvo-theme',
    resolveId: (source) => (source === id ? resolved : null),
    load(source) {
      if (source !== resolved) return null;
      const used = shadesInUse();
      return themeCss((property) => used.has(property));
    },
  };
}

// `npm run dev` only: the page talks to an in-memory shell (dev/fake-shell.ts).
function fakeShell(): Plugin {
  return {
    name: 'orvo-fake-shell',
    apply: 'serve',
    transformIndexHtml: () => [{ tag: 'script', attrs: { type: 'module', src: '/dev/fake-shell.ts' }, injectTo: 'head' }],
  };
}

export default defineConfig({
  root: __dirname,
  base: '/',
  publicDir: 'static',
  plugins: [orvoTheme(), fakeShell(), svelte(), svelteTesting()],
  server: { host: '127.0.0.1' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // Everything is served from the executable: one script for the first screen, a chunk for
    // each view that is not on it, and one stylesheet (a few hundred bytes of the chunks' own
    // rules cost less there than a file and a loader for each).
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    minify: 'terser',
    // The chunks are ES modules: their top-level names are theirs to shorten.
    terserOptions: { module: true, compress: { passes: 2 } },
    // A shared module of a few bytes costs more as a file of its own than where it is used.
    rollupOptions: { output: { experimentalMinChunkSize: 2048 } },
  },
  test: {
    environment: 'jsdom',
    include: ['tests/**/*.test.ts'],
    setupFiles: ['tests/setup.ts'],
  },
});
