// Find in the result: a bar above the text with one field, Previous, Next, the number of
// matches (and which one is selected) and a close button. Matching is CodeMirror's search
// cursor (plain text, case-insensitive) walking the document tree, so nothing copies the text;
// matches are marked on the visible lines only, and the count is taken in slices of the text
// so that a search through tens of MiB never holds up the page. (The ready-made search panel
// package would add about 6 KiB of compressed script for options this view does not offer.)
import { EditorSelection, StateEffect, StateField, type EditorState, type Extension, type Text } from '@codemirror/state';
import { Decoration, EditorView, ViewPlugin, type DecorationSet, type ViewUpdate } from '@codemirror/view';
import { SearchCursor } from '@codemirror/search';
import { consoleTexts } from '../lib/constants';

// Characters of text searched per slice, and the most match positions kept for "n of N".
const SLICE = 1 << 20;
const MAX_POSITIONS = 1 << 20;
// How far back a search for the previous match looks at a time.
const BACK_CHUNK = 1 << 16;

interface Find {
  open: boolean;
  query: string;
}

const setFind = StateEffect.define<Partial<Find>>();

const findState = StateField.define<Find>({
  create: () => ({ open: false, query: '' }),
  update(value, tr) {
    for (const effect of tr.effects) if (effect.is(setFind)) value = { ...value, ...effect.value };
    return value;
  },
});

const normalize = (text: string) => text.toLowerCase();

function cursor(doc: Text, query: string, from = 0, to = doc.length) {
  return new SearchCursor(doc, query, from, to, normalize);
}

/** The match of the query at or after `from`, wrapping to the start of the text. */
export function matchAfter(doc: Text, query: string, from: number): { from: number; to: number } | null {
  for (const [start, end] of [[from, doc.length], [0, Math.min(doc.length, from + query.length)]]) {
    const found = cursor(doc, query, start, end).next();
    if (!found.done) return found.value;
  }
  return null;
}

/** The last match that ends at or before `to`, wrapping to the end of the text. */
export function matchBefore(doc: Text, query: string, to: number): { from: number; to: number } | null {
  const lastIn = (from: number, end: number) => {
    let last: { from: number; to: number } | null = null;
    for (const c = cursor(doc, query, from, end); !c.next().done; ) last = { ...c.value };
    return last;
  };
  for (const [stop, start] of [[0, to], [Math.max(0, to - query.length), doc.length]]) {
    for (let end = start; end > stop; end = Math.max(stop, end - BACK_CHUNK)) {
      // Each chunk reaches back by the query's length more, so no match is cut in two.
      const found = lastIn(Math.max(stop, end - BACK_CHUNK - query.length), end);
      if (found) return found;
    }
  }
  return null;
}

function go(view: EditorView, forward: boolean): boolean {
  const { query } = view.state.field(findState);
  if (query === '') return openFind(view);
  const { from, to } = view.state.selection.main;
  const doc = view.state.doc;
  const match = forward ? matchAfter(doc, query, from === to ? from : from + 1) : matchBefore(doc, query, from === to ? from : to - 1);
  if (match) {
    view.dispatch({ selection: EditorSelection.range(match.from, match.to), scrollIntoView: true, userEvent: 'select.search' });
  }
  return true;
}

export const findNext = (view: EditorView) => go(view, true);
export const findPrevious = (view: EditorView) => go(view, false);

export function openFind(view: EditorView): boolean {
  if (!view.state.field(findState).open) view.dispatch({ effects: setFind.of({ open: true }) });
  const field = view.dom.querySelector<HTMLInputElement>('.find-field');
  field?.focus();
  field?.select();
  return true;
}

export function closeFind(view: EditorView): boolean {
  if (!view.state.field(findState).open) return false;
  view.dispatch({ effects: setFind.of({ open: false }) });
  view.focus();
  return true;
}

interface Count {
  query: string;
  total: number;
  // Start of every match, in order, while there are at most MAX_POSITIONS of them.
  starts: number[] | null;
  done: boolean;
}

export function countText(count: Count | null, state: EditorState): string {
  if (!count || count.query === '') return '';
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

// Counts the matches of `query` in `doc`, one slice at a time; `report` is called after each
// slice. The returned function stops the count.
export function countMatches(doc: Text, query: string, report: (count: Count) => void): () => void {
  const count: Count = { query, total: 0, starts: [], done: query === '' };
  let from = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const step = () => {
    const until = Math.min(doc.length, from + SLICE);
    // A match may run past its slice's end by up to the query's length (more once lowered).
    const c = cursor(doc, query, from, Math.min(doc.length, until + query.length * 2 + 16));
    while (!c.next().done && (c.value.from < until || until === doc.length)) {
      count.total++;
      if (count.starts) {
        if (count.starts.length < MAX_POSITIONS) count.starts.push(c.value.from);
        else count.starts = null;
      }
    }
    from = until;
    count.done = from >= doc.length;
    report(count);
    if (!count.done) timer = setTimeout(step, 0);
  };
  if (count.done) report(count);
  else step();
  return () => clearTimeout(timer);
}

const matchMark = Decoration.mark({ class: 'cm-searchMatch' });

// Marks the matches on the lines laid out, and nowhere else.
const highlighter = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(view: EditorView) {
      this.decorations = this.marks(view);
    }
    update(update: ViewUpdate) {
      const changed = update.state.field(findState) !== update.startState.field(findState);
      if (changed || update.docChanged || update.viewportChanged) this.decorations = this.marks(update.view);
    }
    marks(view: EditorView): DecorationSet {
      const { open, query } = view.state.field(findState);
      if (!open || query === '') return Decoration.none;
      const ranges = [];
      for (const { from, to } of view.visibleRanges) {
        const c = cursor(view.state.doc, query, Math.max(0, from - query.length), Math.min(view.state.doc.length, to + query.length));
        while (!c.next().done) ranges.push(matchMark.range(c.value.from, c.value.to));
      }
      return Decoration.set(ranges, true);
    }
  },
  { decorations: (plugin) => plugin.decorations },
);

interface FindBar {
  dom: HTMLElement;
  update(update: ViewUpdate): void;
  destroy(): void;
}

function createFindBar(view: EditorView): FindBar {
  const field = document.createElement('input');
  field.type = 'text';
  field.className = 'find-field';
  field.setAttribute('aria-label', consoleTexts.findLabel);
  field.placeholder = consoleTexts.findLabel;
  field.value = view.state.field(findState).query;

  const button = (text: string, run: () => void, label?: string) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'find-button';
    b.textContent = text;
    if (label) b.setAttribute('aria-label', label);
    b.addEventListener('click', run);
    return b;
  };
  const status = document.createElement('span');
  status.className = 'find-count';
  status.setAttribute('role', 'status');

  const dom = document.createElement('div');
  dom.className = 'find';
  dom.setAttribute('role', 'search');
  dom.append(
    field,
    button(consoleTexts.findPrevious, () => findPrevious(view)),
    button(consoleTexts.findNext, () => findNext(view)),
    status,
    button(consoleTexts.findCloseMark, () => closeFind(view), consoleTexts.findClose),
  );

  let count: Count | null = null;
  let stop = () => {};
  const show = () => {
    status.textContent = countText(count, view.state);
  };
  const recount = () => {
    stop();
    count = null;
    stop = countMatches(view.state.doc, view.state.field(findState).query, (c) => {
      count = c;
      show();
    });
  };

  field.addEventListener('input', () => view.dispatch({ effects: setFind.of({ query: field.value }) }));
  dom.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && event.target === field) {
      event.preventDefault();
      (event.shiftKey ? findPrevious : findNext)(view);
    } else if (event.key === 'Escape') {
      event.preventDefault();
      closeFind(view);
    }
  });

  recount();
  return {
    dom,
    update(update: ViewUpdate) {
      const queryChanged = update.state.field(findState).query !== update.startState.field(findState).query;
      if (update.docChanged || queryChanged) recount();
      else if (update.selectionSet) show();
    },
    destroy() {
      stop();
    },
  };
}

// The bar sits above the text while find is open: the editor's first child, before its
// scrolled region (CodeMirror's own panel mechanism would cost the page about 1 KiB more).
const bar = ViewPlugin.fromClass(
  class {
    bar: FindBar | null = null;
    constructor(readonly view: EditorView) {
      this.sync();
    }
    update(update: ViewUpdate) {
      const shown = this.bar;
      this.sync();
      if (shown && this.bar === shown) shown.update(update);
    }
    sync() {
      const open = this.view.state.field(findState).open;
      if (open && !this.bar) {
        this.bar = createFindBar(this.view);
        this.view.dom.insertBefore(this.bar.dom, this.view.scrollDOM);
      } else if (!open && this.bar) {
        this.destroy();
      }
    }
    destroy() {
      this.bar?.dom.remove();
      this.bar?.destroy();
      this.bar = null;
    }
  },
);

/** Find in the view: the state, the bar and the marks. */
export const find: Extension = [findState, highlighter, bar];
