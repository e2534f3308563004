// Helpers the unit tests share.

/** Lets pending promise chains and zero-delay timers run. */
export async function settle(rounds = 20): Promise<void> {
  for (let i = 0; i < rounds; i++) await new Promise((r) => setTimeout(r, 0));
}

/** The notifications queued so far, as the tests compare them. */
export function shownToasts(store: { queue: readonly { message: string; background?: string }[] }) {
  return store.queue.map((t) => ({ message: t.message, error: t.background === 'bg-error-400' }));
}
