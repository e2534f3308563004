// A large text handed over in pieces without ever being built whole: a result of 256 MiB as
// one string would cost its size again and a pass of its own at every step.
import { PASSWORD_PLACEHOLDER } from '../record/history';

/** A text kept as lines in a tree, as the result view's document (CodeMirror's Text) is. */
export interface LineTree {
  readonly children: readonly LineTree[] | null;
  toJSON(): string[];
}

const isHigh = (code: number) => code >= 0xd800 && code <= 0xdbff;

/** `text` in slices of at most `size` UTF-16 units; a cut never splits a surrogate pair. */
export function* stringPieces(text: string, size: number): Generator<string> {
  for (let from = 0; from < text.length; ) {
    let to = Math.min(text.length, from + Math.max(size, 2));
    if (to < text.length && isHigh(text.charCodeAt(to - 1))) to--;
    yield text.slice(from, to);
    from = to;
  }
}

function* leaves(tree: LineTree): Generator<string[]> {
  if (tree.children === null) yield tree.toJSON();
  else for (const child of tree.children) yield* leaves(child);
}

/**
 * The tree's text (its lines joined by line breaks) in pieces of about `size` units: runs of
 * whole lines, a line longer than `size` cut as `stringPieces` cuts. Joining the lines of a
 * run natively is about twice as fast as slicing the document.
 */
export function* treePieces(tree: LineTree, size: number): Generator<string> {
  let run: string[] = [];
  let length = 0;
  let lineBefore = false; // a line went out already: the next one starts with its break
  const take = () => {
    const piece = (lineBefore ? '\n' : '') + run.join('\n');
    lineBefore = true;
    run = [];
    length = 0;
    return piece;
  };
  for (const lines of leaves(tree)) {
    for (const line of lines) {
      if (line.length > size) {
        if (run.length > 0) yield take();
        let first = true;
        for (const part of stringPieces(line, size)) {
          yield (first && lineBefore ? '\n' : '') + part;
          first = false;
        }
        lineBefore = true;
        continue;
      }
      run.push(line);
      length += line.length + 1;
      if (length >= size) yield take();
    }
  }
  if (run.length > 0) yield take();
}

/**
 * The pieces with the password written as its placeholder, exactly as `maskPassword` masks
 * the whole text (left to right, an occurrence across a cut included): a tail that may begin
 * an occurrence waits for the next piece. No piece ends inside a surrogate pair that the
 * input kept whole; empty pieces are left out.
 */
export function* maskedPieces(pieces: Iterable<string>, password: string | undefined): Generator<string> {
  if (!password) {
    for (const piece of pieces) if (piece) yield piece;
    return;
  }
  let carry = '';
  for (const next of pieces) {
    const seen = carry + next;
    let piece = '';
    let at = 0;
    for (let i = seen.indexOf(password); i !== -1; i = seen.indexOf(password, at)) {
      piece += seen.slice(at, i) + PASSWORD_PLACEHOLDER;
      at = i + password.length;
    }
    let keep = Math.max(at, seen.length - (password.length - 1));
    if (keep > at && isHigh(seen.charCodeAt(keep - 1))) keep--;
    piece += seen.slice(at, keep);
    carry = seen.slice(keep);
    if (piece) yield piece;
  }
  if (carry) yield carry;
}
