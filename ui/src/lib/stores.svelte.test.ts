import { afterEach, beforeEach, expect, test } from 'vitest';
import { flushSync } from 'svelte';
import { BookmarkList } from './bookmarks.svelte';
import { Preferences } from './preferences.svelte';

let stopEffects = () => {};
beforeEach(() => localStorage.clear());
afterEach(() => stopEffects());

test('readers of the stores see every change', () => {
  const bookmarks = new BookmarkList();
  const preferences = new Preferences();
  const seen: string[] = [];
  stopEffects = $effect.root(() => {
    $effect(() => {
      seen.push(`${preferences.theme} ${preferences.showHidden} [${bookmarks.list.join(',')}]`);
    });
  });
  flushSync();
  preferences.setPreference('theme', 'noon');
  flushSync();
  bookmarks.toggleBookmark('/a');
  flushSync();
  localStorage.setItem('qv-prefs', '{"theme":"noon","showHidden":true}');
  preferences.loadPreferences();
  flushSync();
  expect(seen).toEqual(['early-gold false []', 'noon false []', 'noon false [/a]', 'noon true [/a]']);
});
