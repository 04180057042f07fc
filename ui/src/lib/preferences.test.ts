import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { Preferences, defaultPreferences, type PreferenceValues } from './preferences.svelte';

const root = document.documentElement;

beforeEach(() => {
  localStorage.clear();
  root.removeAttribute('style');
});
afterEach(() => vi.restoreAllMocks());

function storeWith(stored: Record<string, string>): Preferences {
  for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
  const preferences = new Preferences();
  preferences.loadPreferences();
  return preferences;
}

describe('loadPreferences', () => {
  const defaults: PreferenceValues = { ...defaultPreferences };
  const cases: { name: string; stored: Record<string, string>; expected: PreferenceValues }[] = [
    { name: 'nothing stored', stored: {}, expected: defaults },
    {
      name: 'every key stored',
      stored: {
        'qv-prefs': JSON.stringify({
          theme: 'proof-mark', restorePaths: false, deleteToTrash: false, confirmDelete: false, showHidden: true,
          dirsFirst: false, density: 'compact', showHints: false, autoRefresh: false, terminalApp: 'wt',
        }),
      },
      expected: {
        theme: 'proof-mark', restorePaths: false, deleteToTrash: false, confirmDelete: false, showHidden: true,
        dirsFirst: false, density: 'compact', showHints: false, autoRefresh: false, terminalApp: 'wt',
      },
    },
    {
      name: 'unknown theme, density as a number, showHidden as a text',
      stored: { 'qv-prefs': '{"theme":"sepia","density":20,"showHidden":"true"}' },
      expected: defaults,
    },
    {
      name: 'wrong types ignored key by key, unknown keys ignored',
      stored: { 'qv-prefs': '{"theme":"noon","dirsFirst":"false","showHints":false,"terminalApp":7,"extra":1}' },
      expected: { ...defaults, theme: 'noon', showHints: false },
    },
    { name: 'unknown density', stored: { 'qv-prefs': '{"density":"tiny"}' }, expected: defaults },
    { name: 'malformed JSON', stored: { 'qv-prefs': '{"theme":' }, expected: defaults },
    { name: 'JSON that is not an object', stored: { 'qv-prefs': '["noon"]' }, expected: defaults },
    { name: 'JSON null', stored: { 'qv-prefs': 'null' }, expected: defaults },
    { name: 'older key "false" alone', stored: { 'qv-restore-paths': 'false' }, expected: { ...defaults, restorePaths: false } },
    { name: 'older key "true" alone', stored: { 'qv-restore-paths': 'true' }, expected: defaults },
    { name: 'older key neither', stored: { 'qv-restore-paths': 'yes' }, expected: { ...defaults, restorePaths: false } },
    {
      name: 'older key with an empty qv-prefs',
      stored: { 'qv-prefs': '', 'qv-restore-paths': 'false' },
      expected: { ...defaults, restorePaths: false },
    },
    {
      name: 'older key ignored once qv-prefs is there',
      stored: { 'qv-prefs': '{"showHidden":true}', 'qv-restore-paths': 'false' },
      expected: { ...defaults, showHidden: true },
    },
  ];
  for (const { name, stored, expected } of cases) {
    test(name, () => expect(storeWith(stored).values()).toEqual(expected));
  }

  const applied = [
    { name: 'a stored theme and density', stored: '{"theme":"noon","density":"compact"}', bg: '#EEF0F4', font: '12px' },
    { name: 'defaults after malformed JSON', stored: '{', bg: '#10131A', font: '13px' },
  ];
  for (const { name, stored, bg, font } of applied) {
    test(`applies ${name}`, () => {
      storeWith({ 'qv-prefs': stored });
      expect({ bg: root.style.getPropertyValue('--bg'), font: root.style.getPropertyValue('--row-font') }).toEqual({ bg, font });
    });
  }

  test('applies the defaults when storage cannot be read', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    const preferences = storeWith({});
    expect(preferences.values()).toEqual(defaults);
    expect(root.style.getPropertyValue('--bg')).toBe('#10131A');
  });
});

describe('setPreference', () => {
  test('writes all ten keys in their order at once', () => {
    const preferences = storeWith({});
    preferences.setPreference('showHidden', true);
    const stored = localStorage.getItem('qv-prefs')!;
    expect(Object.keys(JSON.parse(stored))).toEqual([
      'theme', 'restorePaths', 'deleteToTrash', 'confirmDelete', 'showHidden',
      'dirsFirst', 'density', 'showHints', 'autoRefresh', 'terminalApp',
    ]);
    expect(JSON.parse(stored)).toEqual({ ...defaultPreferences, showHidden: true });
  });

  test('a theme or density change is applied at once', () => {
    const preferences = storeWith({});
    preferences.setPreference('theme', 'chartroom');
    preferences.setPreference('density', 'roomy');
    expect({ bg: root.style.getPropertyValue('--bg'), font: root.style.getPropertyValue('--row-font') }).toEqual({
      bg: '#101316',
      font: '13.5px',
    });
  });

  test('a storage failure keeps the value for this run', () => {
    const preferences = storeWith({});
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(() => preferences.setPreference('autoRefresh', false)).not.toThrow();
    expect(preferences.autoRefresh).toBe(false);
  });
});

describe('session paths', () => {
  test('round-trip while restorePaths is on', () => {
    const preferences = storeWith({});
    preferences.saveSessionPaths('/home/me', 'qv://c1/dir/');
    expect(JSON.parse(localStorage.getItem('qv-session-paths')!)).toEqual({ left: '/home/me', right: 'qv://c1/dir/' });
    expect(preferences.loadSessionPaths()).toEqual({ left: '/home/me', right: 'qv://c1/dir/' });
  });

  test('turning restorePaths off forgets them at once, and nothing is saved or loaded while off', () => {
    const preferences = storeWith({ 'qv-session-paths': '{"left":"/a","right":"/b"}' });
    preferences.setPreference('restorePaths', false);
    expect(localStorage.getItem('qv-session-paths')).toBeNull();
    preferences.saveSessionPaths('/c', '/d');
    expect(localStorage.getItem('qv-session-paths')).toBeNull();
    localStorage.setItem('qv-session-paths', '{"left":"/a","right":"/b"}');
    expect(preferences.loadSessionPaths()).toBeNull();
  });

  test('turning restorePaths on keeps the stored paths', () => {
    const preferences = storeWith({ 'qv-session-paths': '{"left":"/a","right":"/b"}' });
    preferences.setPreference('restorePaths', true);
    expect(preferences.loadSessionPaths()).toEqual({ left: '/a', right: '/b' });
  });

  const stored = [
    { name: 'missing', text: null, expected: null },
    { name: 'malformed', text: '{"left":', expected: null },
    { name: 'right is a number', text: '{"left":"/a","right":3}', expected: null },
    { name: 'left missing', text: '{"right":"/b"}', expected: null },
    { name: 'an array', text: '["/a","/b"]', expected: null },
    { name: 'extra keys', text: '{"left":"/a","right":"","x":1}', expected: { left: '/a', right: '' } },
  ];
  for (const { name, text, expected } of stored) {
    test(`load: ${name}`, () => {
      const preferences = storeWith(text === null ? {} : { 'qv-session-paths': text });
      expect(preferences.loadSessionPaths()).toEqual(expected);
    });
  }
});
