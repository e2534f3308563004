// The logins' views off the first screen, fetched together on the first need of one (one chunk):
// the dialogs and the form's Gateway field.
export { default as LoginPrompt } from './LoginPrompt.svelte';
export { default as SetUpKeyDialog } from './SetUpKeyDialog.svelte';
export { default as GatewayField } from './GatewayField.svelte';
