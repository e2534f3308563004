// The command console is not on the first screen: it comes, with the result view and its
// editor, in a chunk of its own. The main page fetches it (from the program's embedded files)
// when a connect begins, so that the connect finds it ready.
let consoleChunk: Promise<typeof import('./CommandConsole.svelte').default> | undefined;

export const loadConsole = () => (consoleChunk ??= import('./CommandConsole.svelte').then((m) => m.default));
