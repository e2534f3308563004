// Notifications: a queue the controller adds to and the notification area shows, shared
// through the frame's context.
import { getContext, setContext } from 'svelte';
import { frameTexts } from './constants';

export interface ToastSettings {
  message?: string;
  /** Style class of the box; absent means the ordinary style. */
  background?: string;
  autohide?: boolean;
  timeout?: number;
}

export interface Toast {
  id: string;
  message: string;
  background?: string;
  autohide: boolean;
  timeout: number;
}

export interface ToastStore {
  /** Oldest first; replaced as a whole on every change. */
  readonly queue: readonly Toast[];
  trigger(settings?: ToastSettings): string;
  close(id: string): void;
}

/** How many notifications are on screen at once: the newest, with the count of the others. */
export const VISIBLE_TOASTS = 1;

export function createToastStore(): ToastStore {
  let queue = $state.raw<Toast[]>([]);
  const timers = new Map<string, ReturnType<typeof setTimeout>>();

  function close(id: string): void {
    clearTimeout(timers.get(id));
    timers.delete(id);
    queue = queue.filter((t) => t.id !== id);
  }

  function trigger(settings: ToastSettings = {}): string {
    const id = Math.random().toString(32);
    const toast: Toast = {
      message: frameTexts.missingToastMessage,
      autohide: true,
      timeout: 5000,
      ...Object.fromEntries(Object.entries(settings).filter(([, v]) => v !== undefined)),
      id,
    };
    // The timer runs from queueing, not from becoming visible.
    if (toast.autohide) timers.set(id, setTimeout(() => close(id), toast.timeout));
    queue = [...queue, toast];
    return id;
  }

  return {
    get queue() {
      return queue;
    },
    trigger,
    close,
  };
}

export const toastContextKey = Symbol('toastStore');

export function setToastStore(store: ToastStore): ToastStore {
  return setContext(toastContextKey, store);
}

export function getToastStore(): ToastStore {
  const store = getContext<ToastStore | undefined>(toastContextKey);
  if (!store) throw new Error('toast store missing: create it in the frame first');
  return store;
}
