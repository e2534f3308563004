import { act, fireEvent, render, screen } from '@testing-library/svelte';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import Toasts from '../app/Toasts.svelte';
import { createToastStore, toastContextKey, type ToastStore } from '../lib/toast.svelte';

let store: ToastStore;

function show(reducedMotion = true) {
  render(Toasts, { props: { reducedMotion }, context: new Map([[toastContextKey, store]]) });
}
const shown = () => screen.queryAllByRole('alertdialog').map((t) => t.textContent?.replace('✕', '').trim());

beforeEach(() => {
  vi.useFakeTimers();
  store = createToastStore();
});

describe('notifications', () => {
  it('shows the three oldest, oldest on top; all five time out together', async () => {
    show();
    await act(() => ['1', '2', '3', '4', '5'].forEach((message) => store.trigger({ message })));
    expect(shown()).toStrictEqual(['1', '2', '3']);
    await act(() => vi.advanceTimersByTime(4999));
    expect(shown()).toHaveLength(3);
    await act(() => vi.advanceTimersByTime(1));
    expect(shown()).toStrictEqual([]);
  });

  it('moves a waiting one up when the first is dismissed; its timer runs from queueing', async () => {
    show();
    await act(() => ['1', '2', '3'].forEach((message) => store.trigger({ message })));
    await act(() => vi.advanceTimersByTime(2000));
    await act(() => store.trigger({ message: '4' }));
    expect(shown()).toStrictEqual(['1', '2', '3']);
    await fireEvent.click(screen.getAllByRole('button', { name: 'Dismiss toast' })[0]);
    await act(() => vi.advanceTimersByTime(0));
    expect(shown()).toStrictEqual(['2', '3', '4']);
    await act(() => vi.advanceTimersByTime(3000));
    expect(shown()).toStrictEqual(['4']);
    await act(() => vi.advanceTimersByTime(2000));
    expect(shown()).toStrictEqual([]);
  });

  it('uses the defaults, shows markup literally and styles errors', async () => {
    show();
    await act(() => {
      store.trigger();
      store.trigger({ message: '<b>bold</b> & <i>', background: 'bg-error-400' });
      store.trigger({ message: 'stays', autohide: false });
    });
    const [missing, markup, stays] = screen.getAllByRole('alertdialog');
    expect(missing).toHaveTextContent('Missing Toast Message');
    expect(missing).toHaveClass('toast-ordinary');
    expect(markup.querySelector('.message')!.textContent).toBe('<b>bold</b> & <i>');
    expect(markup.querySelector('b')).toBeNull();
    expect(markup).toHaveClass('bg-error-400');
    expect(markup).not.toHaveClass('toast-ordinary');
    expect(stays).toHaveAttribute('aria-live', 'polite');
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
