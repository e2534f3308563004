// The Files view, fetched on its first opening (one chunk).
export { default as FilesPanel } from './FilesPanel.svelte';
