// Colour themes and row densities, applied as style variables on the document's root
// so that a change restyles the open page at once.

export const COLOR_TOKENS = [
  'bg',
  'surface',
  'surfaceRaised',
  'surfaceControl',
  'scrim',
  'veil',
  'border',
  'borderStrong',
  'borderSubtle',
  'text',
  'textBright',
  'textMuted',
  'textDim',
  'textFaint',
  'accent',
  'accentText',
  'onAccent',
  'focus',
  'cursorBg',
  'info',
  'infoText',
  'infoBorder',
  'infoSoft',
  'danger',
  'dangerStrong',
  'dangerBg',
  'dangerText',
  'success',
  'shadow',
  'shadowStrong',
] as const;

export type ColorToken = (typeof COLOR_TOKENS)[number];

export type ThemeTokens = { mode: 'dark' | 'light' } & Record<ColorToken, string>;

export interface Theme {
  id: string;
  name: string;
  blurb: string;
  tokens: ThemeTokens;
}

/** "surfaceRaised" is written to "--surface-raised". */
export const tokenVariable = (token: ColorToken) =>
  `--${token.replace(/[A-Z]/g, (capital) => `-${capital.toLowerCase()}`)}`;

// One row per token, one column per theme in display order: the same layout as
// the design table, so a wrong value is easy to spot side by side.
// prettier-ignore
const PALETTE: Record<ColorToken, [string, string, string, string, string]> = {
  bg:             ['#10131A', '#EEF0F4', '#EDEFF1', '#15181D', '#101316'],
  surface:        ['#151922', '#FFFFFF', '#FFFFFF', '#1A1E24', '#14171A'],
  surfaceRaised:  ['#1B2028', '#F5F7FA', '#F4F6F7', '#21262D', '#191D21'],
  surfaceControl: ['#242B36', '#E7EBF0', '#E4E7EA', '#2A303A', '#1E2429'],
  scrim:          ['rgba(6, 8, 12, 0.62)', 'rgba(28, 33, 41, 0.34)', 'rgba(28, 33, 38, 0.34)', 'rgba(6, 8, 10, 0.62)', 'rgba(4, 6, 8, 0.64)'],
  veil:           ['rgba(16, 19, 26, 0.74)', 'rgba(255, 255, 255, 0.76)', 'rgba(255, 255, 255, 0.78)', 'rgba(21, 24, 29, 0.74)', 'rgba(16, 19, 22, 0.76)'],
  border:         ['#272E3A', '#D8DDE4', '#D5D9DD', '#2C333C', '#2A3138'],
  borderStrong:   ['#39424F', '#BFC7D1', '#B8BFC5', '#414954', '#3C4650'],
  borderSubtle:   ['#1D222B', '#E6EAEF', '#E5E8EA', '#22272E', '#1E2429'],
  text:           ['#DDE2EA', '#1D2430', '#1C2126', '#DEDBD5', '#D6D3C8'],
  textBright:     ['#F4F6F9', '#0C0F15', '#000000', '#F6F4F0', '#E8E4D8'],
  textMuted:      ['#8B94A3', '#5D6875', '#626A73', '#868E99', '#8B9299'],
  textDim:        ['#7E8795', '#6B7683', '#6E777F', '#828A94', '#7C838A'],
  textFaint:      ['#4A525E', '#A2ABB6', '#A5ADB4', '#4C525A', '#4E555C'],
  accent:         ['#FFC735', '#E0A007', '#0E7A7A', '#CE1F73', '#46E38C'],
  accentText:     ['#FFD766', '#7A5600', '#0A5E5E', '#F565AB', '#5FEA9D'],
  onAccent:       ['#231A03', '#241A03', '#FFFFFF', '#FFFFFF', '#052314'],
  focus:          ['#FFC735', '#C98A00', '#148F8F', '#EB2B88', '#46E38C'],
  cursorBg:       ['#2A3140', '#DCE4EE', '#D5E7E7', '#33222C', '#1C2C24'],
  info:           ['#7FA8D8', '#3A6FA8', '#2F6E8F', '#7C97C4', '#6FA8B8'],
  infoText:       ['#9DC0E8', '#2C5A8C', '#245775', '#9BB2D8', '#8FC2D0'],
  infoBorder:     ['#3C536F', '#A9C2DC', '#A6C4D4', '#3E4C66', '#36505A'],
  infoSoft:       ['#1C2533', '#E6EEF7', '#E5EFF4', '#1F252F', '#172227'],
  danger:         ['#E8836F', '#C2402B', '#C4392C', '#E8654B', '#E8654B'],
  dangerStrong:   ['#B4523F', '#9C3020', '#9C2A20', '#B34632', '#B34632'],
  dangerBg:       ['#4A241C', '#F8E2DD', '#F8E1DE', '#452019', '#3E1E17'],
  dangerText:     ['#F6DED8', '#6B2116', '#68201A', '#F7DDD6', '#F5DBD4'],
  success:        ['#7FC49A', '#2E7D52', '#2C7A4B', '#6FBE8E', '#46E38C'],
  shadow:         ['rgba(0, 0, 0, 0.45)', 'rgba(28, 33, 41, 0.14)', 'rgba(28, 33, 38, 0.14)', 'rgba(0, 0, 0, 0.45)', 'rgba(0, 0, 0, 0.5)'],
  shadowStrong:   ['rgba(0, 0, 0, 0.6)', 'rgba(28, 33, 41, 0.22)', 'rgba(28, 33, 38, 0.22)', 'rgba(0, 0, 0, 0.6)', 'rgba(0, 0, 0, 0.65)'],
};

const THEME_HEADS: Omit<Theme, 'tokens'>[] = [
  {
    id: 'early-gold',
    name: 'Early Gold',
    blurb: 'The brand. Cool blue-black desk, one true gold arriving across it.',
  },
  { id: 'noon', name: 'Noon', blurb: 'Early Gold at midday. The same world, lit from above.' },
  {
    id: 'orthodox',
    name: 'Orthodox',
    blurb: 'The classic two-pane ledger. Ink on paper, fine rules, one teal accent.',
  },
  {
    id: 'proof-mark',
    name: 'Proof Mark',
    blurb: 'The stamp struck once a thing has passed testing. Slate and magenta.',
  },
  {
    id: 'chartroom',
    name: 'Chartroom',
    blurb: 'An instrument, not an app. Graphite, fine grid, one phosphor accent.',
  },
];

const MODES: ThemeTokens['mode'][] = ['dark', 'light', 'light', 'dark', 'dark'];

export const themes: readonly Theme[] = THEME_HEADS.map((head, column) => {
  const colours = Object.fromEntries(COLOR_TOKENS.map((token) => [token, PALETTE[token][column]]));
  return { ...head, tokens: { mode: MODES[column], ...colours } as ThemeTokens };
});

export function themeById(id: string): Theme {
  return themes.find((theme) => theme.id === id) ?? themes[0];
}

export function applyTheme(id: string, root: HTMLElement = document.documentElement): void {
  const { tokens } = themeById(id);
  for (const token of COLOR_TOKENS) root.style.setProperty(tokenVariable(token), tokens[token]);
  root.style.colorScheme = tokens.mode;
}

export interface Density {
  id: string;
  name: string;
  rowHeight: number;
  font: string;
}

export const densities: readonly Density[] = [
  { id: 'roomy', name: 'Roomy', rowHeight: 28, font: '13.5px' },
  { id: 'comfortable', name: 'Comfortable', rowHeight: 24, font: '13px' },
  { id: 'compact', name: 'Compact', rowHeight: 20, font: '12px' },
];

export function densityById(id: string): Density {
  return densities.find((density) => density.id === id) ?? densities[1];
}

// The row height is handed to the lists directly; only the font is a style variable.
export function applyDensity(id: string, root: HTMLElement = document.documentElement): void {
  root.style.setProperty('--row-font', densityById(id).font);
}

/** A settings card previews its own theme, whatever theme the page wears. */
export function themeCardVariables({ tokens }: Theme): string {
  return [
    `--t-bg: ${tokens.bg}`,
    `--t-surface: ${tokens.surfaceRaised}`,
    `--t-accent: ${tokens.accent}`,
    `--t-text: ${tokens.text}`,
    `--t-border: ${tokens.border}`,
  ].join('; ');
}
