// The console's read-only result view: a CodeMirror editor in read-only mode, which lays out
// only the lines on screen (and only the visible part of a very long line), so outputs of
// tens of MiB show at once. Text always goes in as plain text: it is never parsed as markup.
// Its document keeps the text in blocks (block-text.ts), not a string per line.
import { EditorSelection, EditorState, StateEffect, StateField, type Extension } from '@codemirror/state';
import { Decoration, EditorView, highlightSpecialChars, type Command, type DecorationSet } from '@codemirror/view';
import { appConstants } from '../lib/constants';
import { nextTask } from '../lib/util';
import { blockText } from './block-text';
import { closeFind, find, findNext, findPrevious, openFind } from './find-panel';

export interface ResultView {
  readonly view: EditorView;
  /** The whole text shown: the console's result, as Copy result copies it. */
  text(): string;
  /** Replaces the whole text (and scrolls back to its start); resolves once all of it is in. */
  setText(text: string): Promise<void>;
  /**
   * Adds live output at the end, in slices like setText, and follows the end unless the
   * reader has scrolled up. Resolves once all of it is in.
   */
  appendLive(text: string): Promise<void>;
  /** After what was shown: the error text on a line of its own, styled as an error. */
  appendError(text: string): Promise<void>;
  openFind(): void;
  destroy(): void;
}

// A large text goes in as a first screenful and then in slices, one per task, so that the
// page never stops for longer than one slice takes (about 15 ms per MiB of short lines).
const FIRST_SLICE = 1 << 16;
const SLICE = 2 << 20;
// Live output comes in pieces of at most 256 KiB (the shell cuts larger ones). A piece is only
// queued in the task that brings it, so that the shell can hand on the next one at once; the
// view takes what has arrived in later tasks, at most this much in one (a MiB of short lines
// held the page's thread for about 40 ms).
const LIVE_SLICE = 1 << 19;

// The end of the slice that starts at `from`: after a line break where there is one, never
// between the two halves of a surrogate pair.
function sliceEnd(text: string, from: number, size: number): number {
  if (text.length - from <= size) return text.length;
  let end = from + size;
  const lineEnd = text.slice(from, end).lastIndexOf('\n');
  if (lineEnd > 0) return from + lineEnd + 1;
  const code = text.charCodeAt(end - 1);
  if (code >= 0xd800 && code <= 0xdbff) end--;
  return end;
}

const selectAll: Command = (view) => {
  view.dispatch({ selection: EditorSelection.range(0, view.state.doc.length), userEvent: 'select' });
  return true;
};

// Key bindings of a reader: select all (the whole text, not only the lines laid out), the
// ends of the text, and the next or previous match (Ctrl+F is the console's, so that it
// works from the command box too). Arrows, Page Up/Down and Shift selection are the webview's own.
// A plain handler rather than CodeMirror's keymap, whose key-name machinery costs the page
// about 1 KiB for these few keys.
function readerKey(event: KeyboardEvent, view: EditorView): boolean {
  if (event.altKey || event.metaKey) return false;
  const mod = event.ctrlKey;
  const shift = event.shiftKey;
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  let command: Command | undefined;
  if (mod && !shift && key === 'a') command = selectAll;
  else if (mod && key === 'Home') command = (v) => moveTo(v, 0, shift);
  else if (mod && key === 'End') command = (v) => moveTo(v, v.state.doc.length, shift);
  else if ((!mod && key === 'F3') || (mod && key === 'g')) command = shift ? findPrevious : findNext;
  else if (!mod && !shift && key === 'Escape') command = closeFind;
  if (!command?.(view)) return false;
  event.preventDefault();
  return true;
}

function moveTo(view: EditorView, pos: number, extend: boolean): boolean {
  const anchor = extend ? view.state.selection.main.anchor : pos;
  view.dispatch({ selection: EditorSelection.range(anchor, pos), scrollIntoView: true, userEvent: 'select' });
  return true;
}

// The error line after live output: every line from a position to the end of the text.
const markErrorFrom = StateEffect.define<number>();
const clearErrors = StateEffect.define<null>();
const errorLine = Decoration.line({ class: 'cm-errorLine' });
const errorLines = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(lines, tr) {
    lines = lines.map(tr.changes);
    for (const effect of tr.effects) {
      if (effect.is(clearErrors)) lines = Decoration.none;
      if (!effect.is(markErrorFrom)) continue;
      const ranges = [];
      for (let pos = effect.value; pos <= tr.state.doc.length; ) {
        const line = tr.state.doc.lineAt(pos);
        ranges.push(errorLine.range(line.from));
        pos = line.to + 1;
      }
      lines = lines.update({ add: ranges });
    }
    return lines;
  },
  provide: (field) => EditorView.decorations.from(field),
});

// Colours, face and spacing of the page's other text boxes (app.css). Rules for classes that
// CodeMirror's own theme leaves alone (the find bar, matches, error lines) are in app.css.
const boxTheme = EditorView.theme({
  '&': { height: '100%', color: 'inherit', backgroundColor: 'transparent' },
  '&.cm-focused': { outline: 'none' },
  '.cm-scroller': {
    fontFamily: "'FiraCode', ui-monospace, monospace",
    fontWeight: '500',
    fontSize: '0.875rem',
    lineHeight: '1.25rem',
  },
  '.cm-content': { padding: '1rem 0', caretColor: 'currentColor' },
  '.cm-line': { padding: '0 1rem' },
  '.cm-specialChar': { color: 'rgb(var(--color-error-400))' },
});

/** `onEmpty` hears whether the text is empty, whenever that changes. */
export function createResultView(parent: HTMLElement, onEmpty?: (empty: boolean) => void): ResultView {
  const extensions: Extension = [
    // Only "\n" ends a line, so the text (with any "\r") is kept and copied exactly.
    EditorState.lineSeparator.of('\n'),
    EditorState.readOnly.of(true),
    EditorView.editable.of(true),
    // An explicit tab stop: the text is where the keyboard reaches the scrolled region (an
    // editable element alone is not counted as focusable by assistive checks).
    EditorView.contentAttributes.of({ 'aria-label': appConstants.commandResultLabel, 'aria-readonly': 'true', tabindex: '0' }),
    // A control character shows as a placeholder titled "Control character" and its name
    // (CodeMirror's own English text).
    highlightSpecialChars(),
    errorLines,
    find,
    EditorView.domEventHandlers({ keydown: readerKey }),
    boxTheme,
    EditorView.updateListener.of((update) => {
      const empty = update.state.doc.length === 0;
      if (update.docChanged && empty !== (update.startState.doc.length === 0)) onEmpty?.(empty);
    }),
  ];
  const view = new EditorView({ parent, state: EditorState.create({ extensions }) });
  // Each setText supersedes the slices of the one before.
  let generation = 0;
  const append = (text: string) => {
    if (text !== '') view.dispatch({ changes: { from: view.state.doc.length, insert: blockText(text) } });
  };

  // Live output waits here and goes in one slice per task, in order.
  let live: Promise<void> = Promise.resolve();
  const atEnd = () => {
    const s = view.scrollDOM;
    return s.scrollHeight - s.scrollTop - s.clientHeight < 8;
  };
  const appendFollowing = (text: string) => {
    if (text === '') return;
    const follow = atEnd();
    const end = view.state.doc.length + text.length;
    view.dispatch({
      changes: { from: view.state.doc.length, insert: blockText(text) },
      effects: follow ? EditorView.scrollIntoView(end, { y: 'end' }) : [],
    });
  };
  const queueLive = (mine: number, work: () => void | Promise<void>) => {
    live = live.then(() => (mine === generation ? work() : undefined));
    return live;
  };
  // Pieces not yet in the view, and whether a drain of them is under way.
  let arrived: string[] = [];
  let draining = false;
  // What has arrived, up to about LIVE_SLICE, ending after a line break where it can.
  const take = () => {
    let size = 0;
    let count = 0;
    while (count < arrived.length && size < LIVE_SLICE) size += arrived[count++].length;
    const text = count === 1 ? arrived[0] : arrived.slice(0, count).join('');
    arrived = arrived.slice(count);
    const end = sliceEnd(text, 0, LIVE_SLICE);
    if (end < text.length) arrived.unshift(text.slice(end));
    return end < text.length ? text.slice(0, end) : text;
  };
  const drain = (mine: number) =>
    new Promise<void>((resolve) => {
      const next = () => {
        if (mine !== generation) return resolve();
        if (arrived.length === 0) {
          draining = false;
          return resolve();
        }
        appendFollowing(take());
        nextTask(next);
      };
      nextTask(next);
    });

  return {
    view,
    text: () => view.state.doc.toString(),
    appendLive(text) {
      if (text === '') return live;
      arrived.push(text);
      if (!draining) {
        draining = true;
        const mine = generation;
        live = live.then(() => drain(mine));
      }
      return live;
    },
    appendError(text) {
      const mine = generation;
      return queueLive(mine, () => {
        const doc = view.state.doc;
        const lead = doc.length > 0 && doc.sliceString(doc.length - 1) !== '\n' ? '\n' : '';
        const from = doc.length + lead.length;
        const follow = atEnd();
        view.dispatch({
          changes: { from: doc.length, insert: blockText(lead + text) },
          effects: [markErrorFrom.of(from), ...(follow ? [EditorView.scrollIntoView(from + text.length, { y: 'end' })] : [])],
        });
      });
    },
    setText(text) {
      const mine = ++generation;
      arrived = [];
      draining = false;
      let at = sliceEnd(text, 0, FIRST_SLICE);
      view.dispatch({
        changes: { from: 0, to: view.state.doc.length, insert: blockText(text.slice(0, at)) },
        selection: EditorSelection.cursor(0),
        effects: [EditorView.scrollIntoView(0), clearErrors.of(null)],
      });
      return new Promise((resolve) => {
        const next = () => {
          if (mine !== generation || at >= text.length) return resolve();
          const end = sliceEnd(text, at, SLICE);
          append(text.slice(at, end));
          at = end;
          setTimeout(next, 0);
        };
        next();
      });
    },
    openFind() {
      openFind(view);
    },
    destroy() {
      view.destroy();
    },
  };
}
