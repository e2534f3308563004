import { describe, expect, it } from 'vitest';
import { splitErrorText, type SplitError } from '../lib/util';

// The rule written out without regular expressions: for each line, the leading text runs
// to the last "{ code: " from which the rest still fits, the code to the last ", kind: "
// after it from which the rest fits, the kind likewise to the last ', message: "', and the
// message to the last '" }' of the line. The last matching line gives the values, which
// count only when all three are non-empty.
const OPEN = '{ code: ';
const KIND = ', kind: ';
const MESSAGE = ', message: "';
const CLOSE = '" }';

function positions(text: string, part: string, from: number): number[] {
  const found: number[] = [];
  for (let i = text.indexOf(part, from); i !== -1; i = text.indexOf(part, i + 1)) found.push(i);
  return found.reverse(); // last first: greedy
}

function matchLine(line: string): SplitError | undefined {
  for (const open of positions(line, OPEN, 0)) {
    const codeStart = open + OPEN.length;
    for (const kind of positions(line, KIND, codeStart)) {
      const kindStart = kind + KIND.length;
      for (const message of positions(line, MESSAGE, kindStart)) {
        const messageStart = message + MESSAGE.length;
        const close = positions(line, CLOSE, messageStart)[0];
        if (close === undefined) continue;
        return {
          code: line.slice(codeStart, kind),
          kind: line.slice(kindStart, message),
          message: line.slice(messageStart, close),
        };
      }
    }
  }
  return undefined;
}

function reference(text: string): SplitError | undefined {
  let last: SplitError | undefined;
  for (const line of text.split('\n')) last = matchLine(line) ?? last;
  if (!last || !last.code || !last.kind || !last.message) return undefined;
  return last;
}

// A small seeded generator, so a failure names a text that can be replayed.
function generator(seed: number) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Pieces that make matches likely, overlap each other and stress line and character rules.
const PIECES = [
  OPEN, KIND, MESSAGE, CLOSE, 'Os ', '{ code', ', kind', ', message: ', '"', ' }', '}', '{', ',', ' ',
  '111', 'ConnectionRefused', 'Connection refused', 'x', '\\"', '\n', '\r\n', '\r', '\u2028', '\u2029',
  '\u0085', '\t', '\0', 'é', '😀', '<b>',
];

function noise(next: () => number, most: number): string {
  const count = Math.floor(next() * (most + 1));
  let text = '';
  for (let i = 0; i < count; i++) text += PIECES[Math.floor(next() * PIECES.length)];
  return text;
}

// Mostly the shape with noise between and around its parts, else free noise.
function randomText(next: () => number): string {
  if (next() < 0.3) return noise(next, 14);
  return [noise(next, 3), OPEN, noise(next, 2), KIND, noise(next, 2), MESSAGE, noise(next, 2), CLOSE, noise(next, 3)].join('');
}

describe('splitErrorText against a reference of the rule', () => {
  it('agrees on the cases the backend produces', () => {
    const cases = [
      'Failed to connect: Os { code: 111, kind: ConnectionRefused, message: "Connection refused" }',
      'Failed to connect: Os { code: -2, kind: Uncategorized, message: "Name or service not known" }',
      'Failed to connect: Error { kind: InvalidInput, message: "invalid port value" }',
      'Failed to create channel: Error { code: Session(-9), msg: "Timed out waiting on socket" }',
      'Authentication failed (username/password)',
      'first\r\nOs { code: 1, kind: A, message: "one" }\r\nrest',
      'Os { code: 1, kind: A, message: "carriage\rreturn" }',
    ];
    for (const text of cases) expect(splitErrorText(text)).toStrictEqual(reference(text));
  });

  it('agrees on 20000 generated texts', () => {
    const next = generator(0x0badcafe);
    let matched = 0;
    for (let i = 0; i < 20000; i++) {
      const text = randomText(next);
      const expected = reference(text);
      if (expected) matched++;
      expect(splitErrorText(text), JSON.stringify(text)).toStrictEqual(expected);
    }
    // The generator must actually reach the interesting side.
    expect(matched).toBeGreaterThan(200);
  });
});
