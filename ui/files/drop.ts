// Files dragged from the desktop onto the Files view. The window's host takes the drop (the page
// never gets a path from the webview), grants a single regular file for one push, and tells the
// page with an "orvo-drop" event what fell where. Comes with the view's chunk.
import type { FilesStore } from './store.svelte';

/** The detail of an "orvo-drop" event: where it fell in the window, and what it was. */
export interface Drop {
  x: number;
  y: number;
  kind: 'file' | 'other' | 'several';
  name?: string;
  /** The path the host granted for one push (a single regular file only). */
  path?: string;
}

export const dropTexts = Object.freeze({
  several: 'Drop one file at a time to push it',
  notFile: (name: string) => `Only a file can be pushed: \u201c${name}\u201d is not one`,
  busy: 'Not pushed: wait until the view is idle, then drop the file again',
});

/** The drop's detail, or undefined for an event that is not one. */
export function dropOf(event: Event): Drop | undefined {
  try {
    const drop = JSON.parse(String((event as CustomEvent<unknown>).detail)) as Drop;
    return typeof drop?.x === 'number' && typeof drop.y === 'number' ? drop : undefined;
  } catch {
    return undefined;
  }
}

/** One file dropped is pushed into the folder shown, as one chosen with Push… is; anything else says why not. */
export async function pushDropped(store: FilesStore, drop: Drop, idle: boolean): Promise<void> {
  if (drop.kind === 'several') return store.notifyError(dropTexts.several);
  if (drop.kind !== 'file' || !drop.path) return store.notifyError(dropTexts.notFile(drop.name ?? ''));
  if (!idle || store.busy || store.pendingReplace || store.folder === undefined) return store.notifyError(dropTexts.busy);
  await store.pushFile(drop.path);
}
