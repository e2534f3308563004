// The device book's views that are not on the first screen: each is its own chunk, fetched
// (from the program's embedded files) on its first opening.
import type { Component } from 'svelte';

let exportView: Promise<Component<{ onClose: () => void }>> | undefined;

export const loadAnsibleExport = () => (exportView ??= import('./AnsibleExport.svelte').then((m) => m.default));
