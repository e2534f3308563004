// Colour mode: true is light. Recorded for the frame's own use; never read back,
// so every start is dark.
export const MODE_KEYS = ['modeCurrent', 'modeUserPrefers'] as const;

export function applyMode(light: boolean, doc: Document = document): void {
  doc.documentElement.classList.toggle('dark', !light);
  try {
    for (const key of MODE_KEYS) localStorage.setItem(key, JSON.stringify(light));
  } catch (e) {
    // Storage may be switched off; the mode still applies for this page load.
    console.warn(e);
  }
}
