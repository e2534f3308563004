// The Files view is not on the first screen: it comes in a chunk of its own, fetched (from the
// program's embedded files) on its first opening.
let panel: Promise<typeof import('./panel')> | undefined;

export const loadPanel = () => (panel ??= import('./panel'));
export const loadFilesPanel = () => loadPanel().then((m) => m.FilesPanel);
