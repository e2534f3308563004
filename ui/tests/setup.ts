import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/svelte';
import { afterEach, vi } from 'vitest';
import { setTransport } from '../lib/transport';

// jsdom has no Web Animations; transitions only need an animation that finishes on time.
if (!Element.prototype.animate) {
  Element.prototype.animate = function (_keyframes: unknown, options?: number | KeyframeAnimationOptions) {
    const duration = Number(typeof options === 'number' ? options : (options?.duration ?? 0));
    const animation = {
      onfinish: null as null | (() => void),
      currentTime: 0,
      playState: 'running',
      effect: null,
      cancel() {
        this.playState = 'idle';
        clearTimeout(timer);
      },
    };
    const timer = setTimeout(() => {
      animation.playState = 'finished';
      animation.onfinish?.();
    }, duration);
    return animation as unknown as Animation;
  };
}

if (!Element.prototype.getAnimations) Element.prototype.getAnimations = () => [];

// jsdom lays nothing out: no resize observations, and ranges without boxes (the result view
// measures its text through them).
if (!globalThis.ResizeObserver) {
  globalThis.ResizeObserver = class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
}
if (!Range.prototype.getClientRects) {
  Range.prototype.getClientRects = () => Object.assign([], { item: () => null }) as unknown as DOMRectList;
  Range.prototype.getBoundingClientRect = () => new DOMRect();
}

afterEach(() => {
  cleanup();
  setTransport(undefined);
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  vi.useRealTimers();
  localStorage.clear();
  document.documentElement.className = '';
});
