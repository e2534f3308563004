import { render, screen } from '@testing-library/svelte';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import App from '../app/App.svelte';
import { FakeBackend, fakeFetch } from '../dev/fake-backend';
import { settle } from './helpers';

beforeEach(() => {
  new FakeBackend().install();
  vi.stubGlobal('fetch', fakeFetch(404, ''));
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

const mode = () => ({
  dark: document.documentElement.classList.contains('dark'),
  modeCurrent: localStorage.getItem('modeCurrent'),
  modeUserPrefers: localStorage.getItem('modeUserPrefers'),
});

describe('frame', () => {
  it('starts dark whatever was recorded before, and the switch toggles both ways', async () => {
    localStorage.setItem('modeCurrent', 'true');
    localStorage.setItem('modeUserPrefers', 'true');
    render(App, { path: '/' });
    expect(mode()).toStrictEqual({ dark: true, modeCurrent: 'false', modeUserPrefers: 'false' });

    const toggle = screen.getByRole('switch', { name: 'Light Switch' });
    expect(toggle).toHaveAttribute('title', 'Toggle light or dark mode.');
    expect(toggle).toHaveAttribute('aria-checked', 'false');

    const user = userEvent.setup();
    await user.click(toggle);
    expect(mode()).toStrictEqual({ dark: false, modeCurrent: 'true', modeUserPrefers: 'true' });
    expect(toggle).toHaveAttribute('aria-checked', 'true');

    await user.keyboard('{Enter}');
    expect(mode().dark).toBe(true);
    await user.keyboard(' ');
    expect(mode()).toStrictEqual({ dark: false, modeCurrent: 'true', modeUserPrefers: 'true' });
    await settle();
  });

  it('links the logo and the name to the maker\'s site in a new window without referrer', async () => {
    render(App, { path: '/' });
    const links = screen.getAllByRole('link');
    expect(links).toHaveLength(2);
    for (const link of links) {
      expect(link).toHaveAttribute('href', 'https://www.velmora.com');
      expect(link).toHaveAttribute('target', '_blank');
      expect(link).toHaveAttribute('rel', 'noreferrer');
    }
    expect(links[1]).toHaveTextContent('Orvo Support App');
    expect(links[0].querySelector('svg')).not.toBeNull();
    // The logo's name holds the word mark it shows; the application's name is the page's heading.
    expect(links[0]).toHaveAccessibleName('Orvo by Velmora');
    expect(screen.getByRole('heading', { level: 1 })).toContainElement(links[1]);
    await settle();
  });

  it('shows 404 Not Found for any other address and logs it', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(App, { path: '/about' });
    expect(screen.getByRole('heading', { level: 1, name: '404' })).toBeInTheDocument();
    expect(screen.getByText('Not Found')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Connect' })).toBeNull();
    expect(error).toHaveBeenCalled();
  });
});
