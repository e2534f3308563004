// The result view's document kept as blocks of text with a line index, instead of one string
// per line. CodeMirror's own leaves hold every line as a string of its own, which for short
// lines costs several times the text (a 17-byte line takes about 70 bytes in the web process);
// a block leaf holds up to BLOCK code units as one string and where each line starts, and hands
// out line strings only for the lines asked for (the few on screen, or a search's cursor).
//
// A block leaf is one of CodeMirror's text leaves to every part of the editor: it answers the
// same calls (line lookups, slices, cursors, replacing, splitting and joining in the document's
// tree), so the view, the selection, the find bar and copying work on it unchanged.
import { Text, type Line } from '@codemirror/state';

// Code units per block: a few milliseconds to cut, a few thousand short lines.
const BLOCK = 1 << 14;

type LeafClass = new (text: string[], length?: number) => Text;
type NodeClass = new (children: readonly Text[], length: number) => Text;
type LineClass = new (from: number, to: number, number: number, text: string) => Line;

// CodeMirror's leaf, node and line classes, found through its public values.
const Leaf = Text.empty.constructor as LeafClass;
const Node = Text.of(Array.from({ length: 33 }, () => '')).constructor as NodeClass;
const LineOf = Text.empty.lineAt(0).constructor as LineClass;
const genericReplace = Text.prototype.replace;

// The lines of the leaf last read line by line (a cursor reads one leaf's lines many times).
let recentLeaf: BlockLeaf | undefined;
let recentLines: string[] = [];

/** Where each line of `block` starts. */
function lineStarts(block: string): Uint32Array {
  let count = 1;
  for (let i = block.indexOf('\n'); i !== -1; i = block.indexOf('\n', i + 1)) count++;
  const starts = new Uint32Array(count);
  for (let i = block.indexOf('\n'), n = 1; i !== -1; i = block.indexOf('\n', i + 1)) starts[n++] = i + 1;
  return starts;
}

const blockOf = (leaf: Text): string => (leaf instanceof BlockLeaf ? leaf.block : (leaf as unknown as { text: string[] }).text.join('\n'));

export class BlockLeaf extends Leaf {
  // Set by the leaf's own constructor; a leaf has no children.
  declare readonly length: number;
  get children(): null {
    return null;
  }
  readonly block: string;
  readonly #starts: Uint32Array;

  constructor(block: string, starts = lineStarts(block)) {
    super([], block.length);
    this.block = block;
    this.#starts = starts;
  }

  // CodeMirror's cursors, its leaves' own joins and `flatten` read a leaf's lines as `text`.
  get text(): string[] {
    if (recentLeaf !== this) [recentLeaf, recentLines] = [this, this.block.split('\n')];
    return recentLines;
  }
  set text(_lines: string[]) {
    // The leaf's own constructor sets it; a block leaf's lines come from its block.
  }

  get lines(): number {
    return this.#starts.length;
  }

  #end(i: number): number {
    return i + 1 < this.#starts.length ? this.#starts[i + 1] - 1 : this.block.length;
  }

  lineInner(target: number, isLine: boolean, line: number, offset: number): Line {
    let i: number;
    if (isLine) i = target - line;
    else {
      // The last line that starts at or before the position.
      const pos = target - offset;
      let lo = 0;
      let hi = this.#starts.length - 1;
      while (lo < hi) {
        const mid = (lo + hi + 1) >> 1;
        if (this.#starts[mid] <= pos) lo = mid;
        else hi = mid - 1;
      }
      i = lo;
    }
    const from = this.#starts[i];
    const to = this.#end(i);
    return new LineOf(offset + from, offset + to, line + i, this.block.slice(from, to));
  }

  sliceString(from: number, to = this.length, lineSep = '\n'): string {
    from = Math.max(0, Math.min(this.length, from));
    to = Math.max(from, Math.min(this.length, to));
    const text = this.block.slice(from, to);
    return lineSep === '\n' ? text : text.split('\n').join(lineSep);
  }

  // Joining and cutting: the parts stay blocks (see `decompose`).
  replace(from: number, to: number, text: Text): Text {
    return genericReplace.call(this, from, to, text);
  }

  decompose(from: number, to: number, target: Text[], open: number): void {
    const part = from <= 0 && to >= this.length ? this.block : this.block.slice(Math.max(0, from), Math.min(this.length, to));
    // Open at its start: the part continues the line the part before it ends with.
    if (open & 1) target.push(...blockLeaves(blockOf(target.pop()!) + part));
    else target.push(part === this.block ? this : new BlockLeaf(part));
  }
}

/** `text` as block leaves: runs of whole lines of about BLOCK units (a longer line alone). */
function blockLeaves(text: string): BlockLeaf[] {
  const leaves: BlockLeaf[] = [];
  let from = 0;
  while (text.length - from > BLOCK) {
    // Cut at the last line break within BLOCK, else after the long line.
    let cut = text.lastIndexOf('\n', from + BLOCK);
    if (cut < from) cut = text.indexOf('\n', from + BLOCK);
    if (cut === -1) break;
    leaves.push(new BlockLeaf(text.slice(from, cut)));
    from = cut + 1;
  }
  leaves.push(new BlockLeaf(from === 0 ? text : text.slice(from)));
  return leaves;
}

/**
 * `text` as a document of block leaves, to be inserted into the result view. It is always a
 * node, even for one block, and its last line is a leaf of its own: where a change ends in one
 * of CodeMirror's own leaves, that leaf joins the inserted leaf before it (or the inserted leaf
 * itself, were it one) to its lines as strings, and that should be one line, not a block.
 */
export function blockText(text: string): Text {
  const lastBreak = text.lastIndexOf('\n');
  const leaves = lastBreak < 0 ? [new BlockLeaf(text)] : [...blockLeaves(text.slice(0, lastBreak)), new BlockLeaf(text.slice(lastBreak + 1))];
  return fromLeaves(leaves, text.length);
}

// A balanced tree of the leaves, as CodeMirror builds its own (its nodes hold 32 children or so).
function fromLeaves(children: Text[], length: number): Text {
  while (children.length > 32) {
    const next: Text[] = [];
    for (let i = 0; i < children.length; i += 32) {
      const group = children.slice(i, i + 32);
      next.push(new Node(group, group.reduce((sum, child) => sum + child.length + 1, -1)));
    }
    children = next;
  }
  return new Node(children, length);
}
