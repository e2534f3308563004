// The device book's views that are not on the first screen: the Ansible export comes in a
// chunk of its own, fetched (from the program's embedded files) on its first opening.
let exportChunk: Promise<typeof import('./export')> | undefined;

export const loadExport = () => (exportChunk ??= import('./export'));
export const loadAnsibleExport = () => loadExport().then((m) => m.AnsibleExport);
