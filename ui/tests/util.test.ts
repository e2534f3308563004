import { afterEach, describe, expect, it, vi } from 'vitest';
import { errorText, RANDOM_ALPHABET, randomString, splitErrorText } from '../lib/util';

describe('splitErrorText', () => {
  it.each([
    [
      'Failed to connect: Os { code: 111, kind: ConnectionRefused, message: "Connection refused" }',
      { code: '111', kind: 'ConnectionRefused', message: 'Connection refused' },
    ],
    [
      'first\nOs { code: 1, kind: A, message: "one" }\nOs { code: 2, kind: B, message: "two" } tail\nlast',
      { code: '2', kind: 'B', message: 'two' },
    ],
    // Greedy: each part runs to the last separator that still lets the rest fit.
    [
      'x { code: 1 { code: 7, kind: K, kind: L, message: "a" }, message: "b" } end',
      { code: '7, kind: K', kind: 'L, message: "a" }', message: 'b' },
    ],
    ['Os { code: 110, kind: TimedOut, message: "say \\"hi\\"" }', { code: '110', kind: 'TimedOut', message: 'say \\"hi\\"' }],
    ['Os { code: 5, kind: X, message: "" }', undefined],
    ['Os { code: , kind: X, message: "m" }', undefined],
    ['Authentication failed (username/password)', undefined],
    ['Os { code: 1, kind: A,\n message: "split over lines" }', undefined],
  ])('%j', (text, expected) => {
    expect(splitErrorText(text)).toStrictEqual(expected);
  });
});

describe('randomString', () => {
  afterEach(() => vi.restoreAllMocks());

  it('gives 10 characters of the alphabet by default, or the length asked for', () => {
    const value = randomString();
    expect(value).toMatch(/^[0-9A-Za-z]{10}$/);
    expect(randomString(3)).toHaveLength(3);
    expect(randomString(0)).toBe('');
  });

  it('maps the generator uniformly onto the 62 characters in order', () => {
    const draws = [0, 0.999999, 10 / 62, 36 / 62];
    vi.spyOn(Math, 'random').mockImplementation(() => draws.shift()!);
    expect(randomString(4)).toBe('0zAa');
    expect(RANDOM_ALPHABET).toHaveLength(62);
  });
});

describe('errorText', () => {
  it('keeps backend texts and gives kind and message of page failures', () => {
    expect(errorText('Failed to create session: x')).toBe('Failed to create session: x');
    expect(errorText(new SyntaxError('Unexpected token'))).toBe('SyntaxError: Unexpected token');
    expect(errorText(new TypeError('Failed to fetch'))).toBe('TypeError: Failed to fetch');
  });
});
