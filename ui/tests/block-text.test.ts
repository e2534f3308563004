import { EditorState, Text } from '@codemirror/state';
import { describe, expect, it } from 'vitest';
import { BlockLeaf, blockText } from '../app/block-text';
import { maskedPieces, treePieces } from '../lib/text';

// Every way the editor reads a document, compared with CodeMirror's own document of the same text.
function expectSameDocument(doc: Text, text: string) {
  const own = Text.of(text.split('\n'));
  expect(doc.length).toBe(own.length);
  expect(doc.lines).toBe(own.lines);
  expect(doc.toString()).toBe(text);
  expect(doc.toJSON()).toStrictEqual(own.toJSON());
  expect([...doc.iter()]).toStrictEqual([...own.iter()]);
  expect([...doc.iter(-1)]).toStrictEqual([...own.iter(-1)]);
  expect([...doc.iterLines()]).toStrictEqual([...own.iterLines()]);
  expect(doc.eq(own)).toBe(true);
  const step = Math.max(1, Math.floor(text.length / 97));
  for (let pos = 0; pos <= text.length; pos += step) {
    const [a, b] = [doc.lineAt(pos), own.lineAt(pos)];
    expect([a.from, a.to, a.number, a.text]).toStrictEqual([b.from, b.to, b.number, b.text]);
    expect(doc.sliceString(pos, pos + 2 * step, '\r\n')).toBe(own.sliceString(pos, pos + 2 * step, '\r\n'));
    expect([...doc.iterRange(pos, Math.min(text.length, pos + 3 * step))]).toStrictEqual([...own.iterRange(pos, Math.min(text.length, pos + 3 * step))]);
  }
  for (let n = 1; n <= doc.lines; n += Math.max(1, Math.floor(doc.lines / 50))) expect(doc.line(n).text).toBe(own.line(n).text);
}

function leavesOf(doc: Text): Text[] {
  return doc.children === null ? [doc] : doc.children.flatMap(leavesOf);
}

describe('the result view\'s document of text blocks', () => {
  const lines = (n: number, from = 0) => Array.from({ length: n }, (_, i) => `0123456789abcde ${from + i}`).join('\n');

  it.each([
    ['the empty text', ''],
    ['one short line', 'abc'],
    ['short lines, many blocks', lines(5000)],
    ['a line longer than a block', 'x'.repeat(40000) + '\n' + lines(10)],
    ['line breaks only', '\n'.repeat(3000)],
    ['a text that ends with a line break', lines(2000) + '\n'],
    ['surrogate pairs and carriage returns', '😀\r\n'.repeat(4000)],
  ])('reads as CodeMirror\'s own document does: %s', (_what, text) => {
    expectSameDocument(blockText(text), text);
  });

  it('stays blocks when output is appended in slices, replaced and followed by an error line', () => {
    let state = EditorState.create({ extensions: EditorState.lineSeparator.of('\n') });
    let text = '';
    const apply = (from: number, to: number, insert: string, asBlocks = true) => {
      state = state.update({ changes: { from, to, insert: asBlocks ? blockText(insert) : insert } }).state;
      text = text.slice(0, from) + insert + text.slice(to);
    };
    // Slices that end inside a line, as live output does, a small one after a large one too.
    for (let i = 0; i < 40; i++) apply(text.length, text.length, lines(300, i * 300).slice(i % 7) + (i % 3 ? '\npartial' : ''));
    apply(text.length, text.length, 'x');
    apply(text.length, text.length, '\nCommand error, exited with status 1', false);
    expectSameDocument(state.doc, text);
    const leaves = leavesOf(state.doc);
    const lineStrings = leaves.filter((leaf) => !(leaf instanceof BlockLeaf)).reduce((sum, leaf) => sum + leaf.lines, 0);
    // CodeMirror's own leaves only where it joins a few lines: never most of the text.
    expect(lineStrings).toBeLessThan(state.doc.lines / 10);
    // Replacing the whole text, as a new result does.
    apply(0, text.length, lines(100));
    expectSameDocument(state.doc, text);
  });

  it('is read in pieces by whole blocks, the password masked as in any other document', () => {
    const text = lines(3000).replaceAll('7', 'pw7');
    const pieces = [...maskedPieces(treePieces(blockText(text), 1 << 12), 'pw')];
    expect(pieces.join('')).toBe(text.replaceAll('pw', '${CONNECTION_PASS}'));
  });
});
