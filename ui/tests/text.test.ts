import { Text } from '@codemirror/state';
import { describe, expect, it } from 'vitest';
import { capOutput, leftOutLine } from '../record/history';
import { capText, maskedPieces, maskPassword, PASSWORD_PLACEHOLDER as P, stringPieces, treePieces } from '../lib/text';

const endsInsidePair = (piece: string) => (piece.charCodeAt(piece.length - 1) & 0xfc00) === 0xd800;

// Where the password still stands outside a placeholder.
function exposed(text: string, password: string): number[] {
  const inside: [number, number][] = [];
  for (let i = text.indexOf(P); i !== -1; i = text.indexOf(P, i + P.length)) inside.push([i, i + P.length]);
  const found = [];
  for (let i = text.indexOf(password); i !== -1; i = text.indexOf(password, i + 1))
    if (!inside.some(([a, b]) => a <= i && i + password.length <= b)) found.push(i);
  return found;
}

describe('masking the password', () => {
  it.each([
    ['once', 'echo pw; pw', 'pw', `echo ${P}; ${P}`],
    ['until it no longer forms again with a placeholder', 'abcabc$', 'abc$', `${P}{CONNECTION_PASS}`],
    ['a run that keeps forming it', 'abcabcabc${x', 'abc${', `${P}CONNECTION_PASS}CONNECTION_PASS}x`],
    ['a password that is part of the placeholder: S', 'SOS', 'S', `${P}O${P}`],
    ['a password that is part of the placeholder: PASS', 'PASSPORT', 'PASS', `${P}PORT`],
    ['a password that is part of the placeholder: $', 'a$b$$', '$', `a${P}b${P}${P}`],
    ['a placeholder already in the text stays', `x${P}x`, 'S', `x${P}x`],
    ['an empty password masks nothing', 'abc', '', 'abc'],
  ])('%s', (_what, text, password, masked) => {
    expect(maskPassword(text, password)).toBe(masked);
    if (password) expect(exposed(masked, password)).toStrictEqual([]);
  });

  it('ends and leaves the password nowhere but inside placeholders, whatever the text (random texts of placeholder letters)', () => {
    const letters = ['a', 'b', '$', '{', 'S', '}', 'C', '\n', P];
    let seed = 7;
    const random = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2 ** 31), seed % n);
    for (let round = 0; round < 3000; round++) {
      const password = Array.from({ length: 1 + random(4) }, () => letters[random(7)]).join('');
      const text = Array.from({ length: random(12) }, () => (random(3) === 0 ? password : letters[random(letters.length)])).join('');
      const masked = maskPassword(text, password);
      expect(exposed(masked, password), JSON.stringify([text, password])).toStrictEqual([]);
      for (const size of [1, 3]) expect([...maskedPieces(stringPieces(text, size), password)].join('')).toBe(masked);
    }
  });
});

// Each case: the text and the password. Every way of cutting it (pieces of 1 to 7 units, from
// a string and from a document of lines) must give back exactly the text masked whole.
const cases: [string, string, string | undefined][] = [
  ['no password', 'abc\ndefghij\n', undefined],
  ['occurrences across cuts and lines', 'xxpwdxx\npwdxpwd\npw\nd', 'pwd'],
  ['a password that overlaps itself', 'aaaaaaa\naaa', 'aa'],
  ['a password longer than any piece', '0123secret-pw456\nsecret-pw', 'secret-pw'],
  ['a password at the very end', 'abc\npw', 'pw'],
  ['a password that forms again, across cuts', 'xabcab\nabcabc$abc\nabc$', 'abc$'],
  ['a password with a line break', 'a\nb\na\nb', 'a\nb'],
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

describe('an output cut to a size in pieces', () => {
  it('gives what cutting the whole text gives, for any pieces, and keeps only about the limit meanwhile', () => {
    const limit = 64;
    const texts = ['short', 'h'.repeat(40) + '€😀'.repeat(9) + 't'.repeat(40), 'x'.repeat(64), 'x'.repeat(65), '😀'.repeat(100), 'line\n'.repeat(50)];
    for (const text of texts) {
      const whole = capOutput(text, limit);
      for (const size of [1, 2, 5, 31, 1000]) {
        const cap = capText(limit, leftOutLine);
        for (const piece of stringPieces(text, size)) cap.add(piece);
        expect(cap.result(), `${text.slice(0, 8)}… in pieces of ${size}`).toStrictEqual(whole);
      }
    }
  });
});
