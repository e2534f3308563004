// The logins' dialogs, fetched together on the first opening of either (one chunk).
export { default as LoginPrompt } from './LoginPrompt.svelte';
export { default as SetUpKeyDialog } from './SetUpKeyDialog.svelte';
