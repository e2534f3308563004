import { Text } from '@codemirror/state';
import { describe, expect, it } from 'vitest';
import { maskPassword } from '../record/history';
import { maskedPieces, stringPieces, treePieces } from '../lib/pieces';

const endsInsidePair = (piece: string) => (piece.charCodeAt(piece.length - 1) & 0xfc00) === 0xd800;

// Each case: the text and the password. Every way of cutting it (pieces of 1 to 7 units, from
// a string and from a document of lines) must give back exactly the text masked whole.
const cases: [string, string, string | undefined][] = [
  ['no password', 'abc\ndefghij\n', undefined],
  ['occurrences across cuts and lines', 'xxpwdxx\npwdxpwd\npw\nd', 'pwd'],
  ['a password that overlaps itself', 'aaaaaaa\naaa', 'aa'],
  ['a password longer than any piece', '0123secret-pw456\nsecret-pw', 'secret-pw'],
  ['a password at the very end', 'abc\npw', 'pw'],
  ['surrogate pairs, in long lines too', 'ab😀cd😀😀e\n😀😀😀😀\n\n', undefined],
  ['surrogate pairs beside the password', 'a😀pw😀pw😀😀😀pw', 'pw'],
  ['empty lines only', '\n\n\n', 'pw'],
  ['the empty text', '', 'pw'],
];

describe('a text handed over in pieces', () => {
  it.each(cases)('%s', (_what, text, password) => {
    const tree = Text.of(text.split('\n'));
    for (let size = 1; size <= 7; size++) {
      for (const source of [stringPieces(text, size), treePieces(tree, size)]) {
        const pieces = [...maskedPieces(source, password)];
        expect(pieces.join(''), `size ${size}`).toBe(maskPassword(text, password));
        expect(pieces.filter((p) => p === '' || endsInsidePair(p)), `size ${size}`).toStrictEqual([]);
      }
    }
  });

  it('reads a large document in runs of whole lines near the piece size', () => {
    const lines = Array.from({ length: 20000 }, (_, i) => `line ${i}`);
    const pieces = [...treePieces(Text.of(lines), 4096)];
    expect(pieces.join('')).toBe(lines.join('\n'));
    expect(Math.max(...pieces.map((p) => p.length))).toBeLessThan(4096 + 16);
    expect(pieces.slice(1).every((p) => p.startsWith('\nline '))).toBe(true);
  });
});
