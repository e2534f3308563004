import { act, fireEvent, render, screen } from '@testing-library/svelte';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import Toasts from '../app/Toasts.svelte';
import { createToastStore, toastContextKey, type ToastStore } from '../lib/toast.svelte';

let store: ToastStore;

function show(reducedMotion = true) {
  render(Toasts, { props: { reducedMotion }, context: new Map([[toastContextKey, store]]) });
}
const shown = () => screen.queryAllByRole('alertdialog').map((t) => t.querySelector('.message')!.textContent);
const more = () => document.querySelector('.toast .more')?.textContent ?? null;

beforeEach(() => {
  vi.useFakeTimers();
  store = createToastStore();
});

describe('notifications', () => {
  it('stacks them: the newest on top with the count of the others; all five time out together', async () => {
    show();
    await act(() => ['1', '2', '3', '4', '5'].forEach((message) => store.trigger({ message })));
    expect(shown()).toStrictEqual(['5']);
    expect(more()).toBe('+4 more');
    await act(() => vi.advanceTimersByTime(4999));
    expect(shown()).toStrictEqual(['5']);
    await act(() => vi.advanceTimersByTime(1));
    expect(shown()).toStrictEqual([]);
  });

  it('shows the next newest when the top one is dismissed; each timer runs from its queueing', async () => {
    show();
    await act(() => ['1', '2', '3'].forEach((message) => store.trigger({ message })));
    await act(() => vi.advanceTimersByTime(2000));
    await act(() => store.trigger({ message: '4' }));
    expect([shown(), more()]).toStrictEqual([['4'], '+3 more']);
    await fireEvent.click(screen.getByRole('button', { name: 'Dismiss toast' }));
    await act(() => vi.advanceTimersByTime(0));
    expect([shown(), more()]).toStrictEqual([['3'], '+2 more']);
    await act(() => vi.advanceTimersByTime(3000));
    expect([shown(), more()]).toStrictEqual([[], null]);
    expect(store.queue).toHaveLength(0);
  });

  it('uses the defaults, shows markup literally and styles errors', async () => {
    show();
    await act(() => {
      store.trigger();
      store.trigger({ message: '<b>bold</b> & <i>', background: 'bg-error-400' });
      store.trigger({ message: 'stays', autohide: false });
    });
    const top = () => screen.getByRole('alertdialog');
    expect(top()).toHaveAttribute('aria-live', 'polite');
    expect(shown()).toStrictEqual(['stays']);
    await fireEvent.click(screen.getByRole('button', { name: 'Dismiss toast' }));
    await act(() => vi.advanceTimersByTime(0));
    expect(top().querySelector('.message')!.textContent).toBe('<b>bold</b> & <i>');
    expect(top().querySelector('b')).toBeNull();
    expect(top()).toHaveClass('bg-error-400');
    expect(top()).not.toHaveClass('toast-ordinary');
    await fireEvent.click(screen.getByRole('button', { name: 'Dismiss toast' }));
    await act(() => vi.advanceTimersByTime(0));
    expect(top()).toHaveTextContent('Missing Toast Message');
    expect(top()).toHaveClass('toast-ordinary');
    await act(() => store.trigger({ message: 'stays', autohide: false }));
    await act(() => vi.advanceTimersByTime(60_000));
    expect(shown()).toStrictEqual(['stays']);
  });

  it('close with an unknown id does nothing; close stops the timer', () => {
    const seen: number[] = [store.queue.length];
    const id = store.trigger({ message: 'a', timeout: 100 });
    expect(id).toMatch(/^0\.[0-9a-v]+$/);
    seen.push(store.queue.length);
    store.close('nope');
    seen.push(store.queue.length);
    store.close(id);
    seen.push(store.queue.length);
    expect(vi.getTimerCount()).toBe(0);
    vi.advanceTimersByTime(1000);
    expect(seen).toStrictEqual([0, 1, 1, 0]);
  });

  it.each([
    [true, []],
    [false, [250, 250]],
  ])('with reduced motion %s, comes and goes in %j ms', async (reducedMotion, durations) => {
    const animate = vi.spyOn(Element.prototype, 'animate');
    show(reducedMotion);
    const id = await act(() => store.trigger({ message: 'hello' }));
    await act(() => vi.advanceTimersByTime(0));
    await act(() => store.close(id));
    await act(() => vi.advanceTimersByTime(300));
    expect(shown()).toStrictEqual([]);
    const used = animate.mock.calls.map(([, o]) => (o as KeyframeAnimationOptions).duration).filter((d) => d);
    expect(used).toStrictEqual(durations);
  });
});
