// The logins' views that are not on the first screen: the small question dialog comes in a
// chunk of its own, fetched (from the program's embedded files) on its first opening.
let promptChunk: Promise<typeof import('./prompt')> | undefined;

export const loadPrompt = () => (promptChunk ??= import('./prompt'));
export const loadLoginPrompt = () => loadPrompt().then((m) => m.LoginPrompt);
export const loadSetUpKeyDialog = () => loadPrompt().then((m) => m.SetUpKeyDialog);
export const loadGatewayField = () => loadPrompt().then((m) => m.GatewayField);
