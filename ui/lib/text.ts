// Texts as the record and the saves handle them: UTF-16 surrogates, UTF-8 sizes, a text read in
// pieces, the password masked, and an output cut to a size. A result of hundreds of MiB is never
// built whole: every step here works on pieces, so nothing costs the result's size again.

export const PASSWORD_PLACEHOLDER = '${CONNECTION_PASS}';

export const isHigh = (code: number) => code >= 0xd800 && code <= 0xdbff;
export const isLow = (code: number) => code >= 0xdc00 && code <= 0xdfff;

const ASCII = /^[\u0000-\u007f]*$/;

/** UTF-8 size of a text; a lone surrogate counts as the replacement character it becomes. */
export function utf8Length(text: string): number {
  if (ASCII.test(text)) return text.length;
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) bytes += 1;
    else if (c < 0x800) bytes += 2;
    else if (isHigh(c) && i + 1 < text.length && isLow(text.charCodeAt(i + 1))) {
      bytes += 4;
      i++;
    } else bytes += 3;
  }
  return bytes;
}

// ---- pieces --------------------------------------------------------------------------------

/** A text kept as lines in a tree, as the result view's document (CodeMirror's Text) is. */
export interface LineTree {
  readonly children: readonly LineTree[] | null;
  toJSON(): string[];
}

/** A leaf that keeps its lines as one block of text (the result view's own leaves). */
interface BlockLeaf extends LineTree {
  readonly block: string;
}

/** `text` in slices of at most `size` UTF-16 units; a cut never splits a surrogate pair. */
export function* stringPieces(text: string, size: number): Generator<string> {
  for (let from = 0; from < text.length; ) {
    let to = Math.min(text.length, from + Math.max(size, 2));
    if (to < text.length && isHigh(text.charCodeAt(to - 1))) to--;
    yield text.slice(from, to);
    from = to;
  }
}

// Each leaf's lines: a block leaf hands its text over whole, as one line.
function* leaves(tree: LineTree): Generator<string[]> {
  if (tree.children !== null) for (const child of tree.children) yield* leaves(child);
  else if (typeof (tree as Partial<BlockLeaf>).block === 'string') yield [(tree as BlockLeaf).block];
  else yield tree.toJSON();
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

/** A string or a document in pieces of about `size` units. */
export const documentPieces = (source: string | LineTree, size: number) =>
  typeof source === 'string' ? stringPieces(source, size) : treePieces(source, size);

// ---- masking -------------------------------------------------------------------------------

// One left-to-right pass: every occurrence of the password that is not wholly inside a
// placeholder becomes one (a placeholder never overlaps another). Undefined when there was none.
function maskOnce(text: string, password: string): string | undefined {
  const inside = (i: number) => {
    for (let s = Math.max(0, i + password.length - PASSWORD_PLACEHOLDER.length); s <= i; s++) if (text.startsWith(PASSWORD_PLACEHOLDER, s)) return true;
    return false;
  };
  const parts: string[] = [];
  let at = 0;
  for (let i = text.indexOf(password); i !== -1; ) {
    if (inside(i)) {
      i = text.indexOf(password, i + 1);
      continue;
    }
    parts.push(text.slice(at, i), PASSWORD_PLACEHOLDER);
    at = i + password.length;
    i = text.indexOf(password, at);
  }
  if (parts.length === 0) return undefined;
  parts.push(text.slice(at));
  return parts.join('');
}

/**
 * The password, wherever it stands, as its placeholder. The replacement is repeated until the
 * password occurs nowhere but inside placeholders: with the password `abc$`, `abcabc$` first
 * becomes `abc${CONNECTION_PASS}`, in which the password has formed again. A password that is
 * part of the placeholder itself (`S`, `PASS`, `$`) leaves the placeholders alone. An empty
 * password masks nothing.
 */
export function maskPassword(text: string, password: string | undefined): string {
  if (!password || !text.includes(password)) return text;
  for (let masked = maskOnce(text, password); masked !== undefined; masked = maskOnce(text, password)) text = masked;
  return text;
}

// A character that is neither in the password nor in its placeholder is never part of an
// occurrence nor of a placeholder, however often the replacement runs: masking never reaches
// across it. (A line break, unless the password holds one.)
function isSeparator(code: number, password: string): boolean {
  return !isHigh(code) && !isLow(code) && !password.includes(String.fromCharCode(code)) && !PASSWORD_PLACEHOLDER.includes(String.fromCharCode(code));
}

/** The position after the last separator in `text`, or -1. */
function lastCut(text: string, password: string): number {
  for (let i = text.length - 1; i >= 0; i--) if (isSeparator(text.charCodeAt(i), password)) return i + 1;
  return -1;
}

/**
 * The pieces with the password written as its placeholder, exactly as `maskPassword` masks the
 * whole text, an occurrence across a cut included: each piece is masked up to its last
 * separator, and what follows waits for the next piece (a text without separators waits
 * whole). No piece ends inside a surrogate pair that the input kept whole; empty pieces are
 * left out.
 */
export function* maskedPieces(pieces: Iterable<string>, password: string | undefined): Generator<string> {
  if (!password) {
    for (const piece of pieces) if (piece) yield piece;
    return;
  }
  let carry = '';
  for (const next of pieces) {
    // The carry has no separator, so the last one is in the new piece if anywhere.
    const cut = lastCut(next, password);
    if (cut < 0) {
      carry += next;
      continue;
    }
    const piece = maskPassword(carry + next.slice(0, cut), password);
    carry = next.slice(cut);
    if (piece) yield piece;
  }
  if (carry) yield maskPassword(carry, password);
}

// ---- cutting to a size ---------------------------------------------------------------------

/** The longest start of `text` of at most `limit` UTF-8 bytes, never ending inside a character. */
function headOf(text: string, limit: number): string {
  const buffer = new Uint8Array(limit);
  // A character never takes fewer bytes than code units, so `limit` units are enough.
  const { read } = new TextEncoder().encodeInto(text.slice(0, limit), buffer);
  return text.slice(0, read);
}

/** The longest end of `text` of at most `limit` UTF-8 bytes, never starting inside a character. */
function tailOf(text: string, limit: number): string {
  let start = Math.max(0, text.length - limit);
  if (start > 0 && isLow(text.charCodeAt(start))) start++;
  const tail = text.slice(start);
  let bytes = utf8Length(tail);
  let drop = 0;
  while (bytes > limit) {
    const c = tail.charCodeAt(drop);
    const pair = isHigh(c) && drop + 1 < tail.length && isLow(tail.charCodeAt(drop + 1));
    bytes -= c < 0x80 ? 1 : c < 0x800 ? 2 : pair ? 4 : 3;
    drop += pair ? 2 : 1;
  }
  return drop ? tail.slice(drop) : tail;
}

export interface CappedText {
  /** The text, or its first and last half of the limit with the line `leftOutLine` between. */
  output: string;
  /** UTF-8 size of the whole text. */
  bytes: number;
  /** UTF-8 bytes left out in the middle; 0 when nothing was. */
  leftOut: number;
}

export interface TextCap {
  add(piece: string): void;
  result(): CappedText;
}

/**
 * Takes a text in pieces (none ending inside a surrogate pair) and keeps at most `limit`
 * UTF-8 bytes of it: beyond that, its first and last half with a line between them that says
 * how much was left out. Holds at most about `limit` bytes and the last piece meanwhile.
 */
export function capText(limit: number, leftOutLine: (bytes: number) => string): TextCap {
  const half = Math.floor(limit / 2);
  let bytes = 0;
  // Every piece while the text fits; once it does not, the pieces of the tail.
  const kept: string[] = [];
  let keptBytes = 0;
  let head: string | undefined;
  return {
    add(piece) {
      const size = utf8Length(piece);
      bytes += size;
      kept.push(piece);
      keptBytes += size;
      if (head === undefined) {
        if (bytes <= limit) return;
        // Too long now: its first half is known, and the kept pieces become the tail's.
        head = headOf(kept.join(''), half);
      }
      // Drop pieces from the tail's front while the rest still holds its half.
      while (kept.length > 1 && keptBytes - utf8Length(kept[0]) >= half) keptBytes -= utf8Length(kept.shift()!);
    },
    result() {
      const text = kept.join('');
      if (head === undefined) return { output: text, bytes, leftOut: 0 };
      const tail = tailOf(text, half);
      const leftOut = bytes - utf8Length(head) - utf8Length(tail);
      return { output: (head.endsWith('\n') ? head : head + '\n') + leftOutLine(leftOut) + '\n' + tail, bytes, leftOut };
    },
  };
}
