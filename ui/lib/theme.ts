// Colour scales of the theme: ten shades per colour, derived from shade 500.
export type Rgb = [number, number, number];

export const baseColours = {
  primary: [81, 172, 58],
  secondary: [79, 89, 189],
  tertiary: [245, 20, 168],
  success: [15, 165, 111],
  warning: [234, 179, 8],
  error: [163, 47, 12],
  surface: [20, 24, 20],
} as const satisfies Record<string, Rgb>;

export type ColourName = keyof typeof baseColours;
export const SHADES = [50, 100, 200, 300, 400, 500, 600, 700, 800, 900] as const;
export type Shade = (typeof SHADES)[number];

// Factors in hundredths, so that rounding works on exact integers (halves upward).
const TINT: Partial<Record<Shade, number>> = { 50: 85, 100: 80, 200: 75, 300: 60, 400: 30 };
const SHADE: Partial<Record<Shade, number>> = { 600: 90, 700: 75, 800: 60, 900: 49 };

const roundHalfUp = (hundredths: number) => Math.floor((hundredths * 2 + 100) / 200);

export function shadeOf(base: Rgb | readonly number[], shade: Shade): Rgb {
  const t = TINT[shade];
  const k = SHADE[shade];
  return base.map((c) => {
    if (t !== undefined) return roundHalfUp(100 * c + (255 - c) * t);
    if (k !== undefined) return roundHalfUp(c * k);
    return c;
  }) as Rgb;
}

export function colourScale(name: ColourName): Record<Shade, Rgb> {
  return Object.fromEntries(SHADES.map((s) => [s, shadeOf(baseColours[name], s)])) as Record<Shade, Rgb>;
}

/**
 * Custom properties "--color-<name>-<shade>: r g b" for use as rgb(var(...) / alpha); only
 * those `keep` names when given (the build keeps the ones the page's sources use).
 */
export function themeCss(keep: (property: string) => boolean = () => true): string {
  const lines: string[] = [];
  for (const name of Object.keys(baseColours) as ColourName[]) {
    const scale = colourScale(name);
    for (const s of SHADES) if (keep(`--color-${name}-${s}`)) lines.push(`  --color-${name}-${s}: ${scale[s].join(' ')};`);
  }
  return `:root {\n${lines.join('\n')}\n}\n`;
}
