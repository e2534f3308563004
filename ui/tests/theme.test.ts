import { describe, expect, it } from 'vitest';
import { baseColours, colourScale, SHADES, shadeOf, themeCss } from '../lib/theme';

describe('colour scales', () => {
  it.each([
    ['error', 400, [191, 109, 85]],
    ['surface', 50, [220, 220, 220]],
    ['surface', 100, [208, 209, 208]],
    ['surface', 800, [12, 14, 12]],
    ['surface', 900, [10, 12, 10]],
    ['primary', 500, [81, 172, 58]],
    // 20 + 235 × 0.30 = 90.5 and 24 × 0.75 = 18: halves round upward.
    ['surface', 400, [91, 93, 91]],
    ['surface', 700, [15, 18, 15]],
  ] as const)('%s %i is %j', (name, shade, rgb) => {
    expect(shadeOf(baseColours[name], shade)).toStrictEqual(rgb);
  });

  it('gives ten shades for each of the seven colours, lighter above 500 and darker below', () => {
    for (const name of Object.keys(baseColours) as (keyof typeof baseColours)[]) {
      const scale = colourScale(name);
      expect(Object.keys(scale).map(Number)).toStrictEqual([...SHADES]);
      const sums = SHADES.map((s) => scale[s].reduce((a, b) => a + b, 0));
      expect([...sums].sort((a, b) => b - a)).toStrictEqual(sums);
    }
  });

  it('is served as custom properties', () => {
    const css = themeCss();
    expect(css).toContain('--color-error-400: 191 109 85;');
    expect(css).toContain('--color-surface-900: 10 12 10;');
    expect(css.match(/--color-/g)).toHaveLength(70);
    expect(themeCss((p) => p === '--color-error-400' || p === '--color-primary-500')).toBe(
      ':root {\n  --color-primary-500: 81 172 58;\n  --color-error-400: 191 109 85;\n}\n',
    );
  });
});
