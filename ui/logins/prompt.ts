// The logins' question dialog, fetched on its first opening (one chunk).
export { default as LoginPrompt } from './LoginPrompt.svelte';
