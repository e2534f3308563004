import 'virtual:orvo-theme.css';
import './app.css';
import { hydrate, mount } from 'svelte';
import App from './App.svelte';
import { isMainRoute } from './routes';

function start() {
  const target = document.getElementById('app')!;
  const props = { path: location.pathname };
  // index.html carries the main page's first frame, rendered at build time: take it over.
  // Any other address renders its own content from scratch.
  if (isMainRoute(props.path) && target.firstChild) {
    hydrate(App, { target, props });
  } else {
    target.replaceChildren();
    mount(App, { target, props });
  }
}

// The entry script loads asynchronously (the first frame needs no script) and may run before
// the document is parsed whole.
if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start, { once: true });
else start();
