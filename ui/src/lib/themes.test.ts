import { beforeEach, describe, expect, test } from 'vitest';
import {
  COLOR_TOKENS,
  applyDensity,
  applyTheme,
  densityById,
  themeById,
  themeCardVariables,
  themes,
  tokenVariable,
} from './themes';

const root = document.documentElement;
const COLOUR = /^(#[0-9A-F]{6}|rgba\(\d{1,3}, \d{1,3}, \d{1,3}, (0|1|0?\.\d+)\))$/;

function rootVariables(): Record<string, string> {
  return Object.fromEntries(COLOR_TOKENS.map((t) => [tokenVariable(t), root.style.getPropertyValue(tokenVariable(t))]));
}

beforeEach(() => root.removeAttribute('style'));

test('the five themes in display order, each with a mode and every colour token', () => {
  expect(themes.map((t) => t.id)).toEqual(['early-gold', 'noon', 'orthodox', 'proof-mark', 'chartroom']);
  expect(new Set(COLOR_TOKENS).size).toBe(30);
  for (const theme of themes) {
    expect(Object.keys(theme.tokens).sort()).toEqual(['mode', ...COLOR_TOKENS].sort());
    for (const token of COLOR_TOKENS) expect(theme.tokens[token], `${theme.id}.${token}`).toMatch(COLOUR);
    expect(theme.blurb).not.toBe('');
  }
  expect(themes.map((t) => t.tokens.mode)).toEqual(['dark', 'light', 'light', 'dark', 'dark']);
});

describe('token variables', () => {
  const cases = [
    { token: 'bg', expected: '--bg' },
    { token: 'surfaceRaised', expected: '--surface-raised' },
    { token: 'onAccent', expected: '--on-accent' },
    { token: 'cursorBg', expected: '--cursor-bg' },
    { token: 'shadowStrong', expected: '--shadow-strong' },
  ] as const;
  for (const { token, expected } of cases) test(token, () => expect(tokenVariable(token)).toBe(expected));
});

describe('applyTheme', () => {
  test('writes every token of the theme and its colour scheme', () => {
    applyTheme('chartroom');
    applyTheme('noon');
    const noon = themes[1].tokens;
    expect(rootVariables()).toEqual(Object.fromEntries(COLOR_TOKENS.map((t) => [tokenVariable(t), noon[t]])));
    expect(root.style.colorScheme).toBe('light');
  });

  test('an unknown id applies Early Gold', () => {
    applyTheme('noon');
    applyTheme('no-such-theme');
    expect(rootVariables()[`--bg`]).toBe('#10131A');
    expect(root.style.colorScheme).toBe('dark');
    expect(themeById('no-such-theme').id).toBe('early-gold');
  });
});

describe('densities', () => {
  const cases = [
    { id: 'roomy', expected: { id: 'roomy', rowHeight: 28, font: '13.5px' } },
    { id: 'comfortable', expected: { id: 'comfortable', rowHeight: 24, font: '13px' } },
    { id: 'compact', expected: { id: 'compact', rowHeight: 20, font: '12px' } },
    { id: 'huge', expected: { id: 'comfortable', rowHeight: 24, font: '13px' } },
  ];
  for (const { id, expected } of cases) {
    test(id, () => {
      applyDensity(id);
      const { id: found, rowHeight, font } = densityById(id);
      expect({ id: found, rowHeight, font }).toEqual(expected);
      expect(root.style.getPropertyValue('--row-font')).toBe(expected.font);
    });
  }
});

test('a theme card carries its own theme colours, not the applied ones', () => {
  applyTheme('early-gold');
  const card = document.createElement('div');
  card.setAttribute('style', themeCardVariables(themeById('orthodox')));
  const read = (name: string) => card.style.getPropertyValue(name);
  expect(['--t-bg', '--t-surface', '--t-accent', '--t-text', '--t-border'].map(read)).toEqual([
    '#EDEFF1',
    '#F4F6F7',
    '#0E7A7A',
    '#1C2126',
    '#D5D9DD',
  ]);
});
