// The Ansible export's dialog and the files it writes, fetched together on its first opening
// (one chunk).
export { default as AnsibleExport } from './AnsibleExport.svelte';
export { buildExport } from './ansible-export';
