// Find in the result: one field, Previous, Next, the number of matches (and which one is
// selected) and a close button. Searching itself is CodeMirror's (case-insensitive plain text,
// matches highlighted on screen); this panel only adds the count, which it takes in slices of
// the text so that a search through tens of MiB never holds up the page.
import type { EditorState } from '@codemirror/state';
import type { EditorView, Panel, ViewUpdate } from '@codemirror/view';
import { closeSearchPanel, findNext, findPrevious, getSearchQuery, SearchQuery, setSearchQuery } from '@codemirror/search';
import { consoleTexts } from '../lib/constants';

// Characters of text searched per slice, and the most match positions kept for "n of N".
const SLICE = 1 << 20;
const MAX_POSITIONS = 1 << 20;

interface Count {
  query: SearchQuery;
  total: number;
  // Start of every match, in order, while there are at most MAX_POSITIONS of them.
  starts: number[] | null;
  done: boolean;
}

export function countText(count: Count | null, state: EditorState): string {
  if (!count || !count.query.valid) return '';
  if (!count.done) return consoleTexts.findCounting;
  if (count.total === 0) return consoleTexts.findNoMatches;
  const { from, to } = state.selection.main;
  if (count.starts && from !== to) {
    const index = lowerBound(count.starts, from);
    if (count.starts[index] === from) return consoleTexts.findMatchOf(index + 1, count.total);
  }
  return consoleTexts.findMatches(count.total);
}

function lowerBound(list: number[], value: number): number {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (list[mid] < value) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// Counts the matches of `query` in `state`, one slice at a time; `report` is called after
// each slice. The returned function stops the count.
export function countMatches(state: EditorState, query: SearchQuery, report: (count: Count) => void): () => void {
  const count: Count = { query, total: 0, starts: [], done: false };
  const length = state.doc.length;
  // A match may run past its slice's end by up to the query's length.
  const overlap = query.search.length * 2 + 16;
  let from = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const step = () => {
    const until = Math.min(length, from + SLICE);
    const cursor = query.getCursor(state, from, Math.min(length, until + overlap));
    for (let next = cursor.next(); !next.done; next = cursor.next()) {
      if (next.value.from >= until && until < length) break;
      count.total++;
      if (count.starts) {
        if (count.starts.length < MAX_POSITIONS) count.starts.push(next.value.from);
        else count.starts = null;
      }
    }
    from = until;
    count.done = from >= length;
    report(count);
    if (!count.done) timer = setTimeout(step, 0);
  };
  if (query.valid) step();
  else {
    count.done = true;
    report(count);
  }
  return () => clearTimeout(timer);
}

export function createFindPanel(view: EditorView): Panel {
  const field = document.createElement('input');
  field.type = 'text';
  field.className = 'find-field';
  field.setAttribute('aria-label', consoleTexts.findLabel);
  field.placeholder = consoleTexts.findLabel;
  field.setAttribute('main-field', 'true');
  field.value = getSearchQuery(view.state).search;

  const button = (text: string, run: () => void, label?: string) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'find-button';
    b.textContent = text;
    if (label) b.setAttribute('aria-label', label);
    b.addEventListener('click', run);
    return b;
  };
  const previous = button(consoleTexts.findPrevious, () => findPrevious(view));
  const next = button(consoleTexts.findNext, () => findNext(view));
  const close = button(consoleTexts.findCloseMark, () => closeFind(), consoleTexts.findClose);
  const status = document.createElement('span');
  status.className = 'find-count';
  status.setAttribute('role', 'status');

  const dom = document.createElement('div');
  dom.className = 'find';
  dom.setAttribute('role', 'search');
  dom.append(field, previous, next, status, close);

  let count: Count | null = null;
  let stop = () => {};
  const show = () => {
    status.textContent = countText(count, view.state);
  };
  const recount = () => {
    stop();
    count = null;
    stop = countMatches(view.state, getSearchQuery(view.state), (c) => {
      count = c;
      show();
    });
  };

  function closeFind() {
    closeSearchPanel(view);
    view.focus();
  }

  field.addEventListener('input', () => {
    const query = new SearchQuery({ search: field.value });
    if (!query.eq(getSearchQuery(view.state))) view.dispatch({ effects: setSearchQuery.of(query) });
  });
  dom.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && event.target === field) {
      event.preventDefault();
      (event.shiftKey ? findPrevious : findNext)(view);
    } else if (event.key === 'Escape') {
      event.preventDefault();
      closeFind();
    }
  });

  return {
    dom,
    top: true,
    mount() {
      field.focus();
      field.select();
      recount();
    },
    update(update: ViewUpdate) {
      const query = getSearchQuery(update.state);
      if (query.search !== field.value) field.value = query.search;
      if (update.docChanged || !query.eq(getSearchQuery(update.startState))) recount();
      else if (update.selectionSet) show();
    },
    destroy() {
      stop();
    },
  };
}

