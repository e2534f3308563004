import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

export default {
  preprocess: vitePreprocess(),
  // No version marker on window: nothing reads it, and it costs bytes of the page.
  compilerOptions: { runes: true, discloseVersion: false },
};
