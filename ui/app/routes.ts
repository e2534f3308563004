/** The page has one address; the entry document's own name is the same page. */
export function isMainRoute(path: string): boolean {
  return path === '/' || path === '/index.html';
}
