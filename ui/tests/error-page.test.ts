import { render, screen } from '@testing-library/svelte';
import { expect, it, vi } from 'vitest';
import App from '../app/App.svelte';

vi.mock('../app/MainPage.svelte', async () => ({ default: (await import('./fixtures/Broken.svelte')).default }));

it('shows 500 Internal Error when the main page fails while loading, and logs the error', () => {
  const error = vi.spyOn(console, 'error').mockImplementation(() => {});
  render(App, { path: '/' });
  expect(screen.getByRole('heading', { level: 1, name: '500' })).toBeInTheDocument();
  expect(screen.getByText('Internal Error')).toBeInTheDocument();
  expect(error).toHaveBeenCalledWith(expect.objectContaining({ message: 'main page failed to load' }));
  // The frame itself stays.
  expect(screen.getByRole('switch', { name: 'Light Switch' })).toBeInTheDocument();
});
