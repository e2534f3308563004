// Build-time rendering of the page's first frame (header and empty connection form), so
// that the window shows it before any script has run; main.ts then hydrates it.
import { render } from 'svelte/server';
import App from './App.svelte';

export function prerenderMainPage(): string {
  return render(App, { props: { path: '/' } }).body;
}
