import './app.css';
import { mount } from 'svelte';
import App from './App.svelte';
import { askStartAnswers } from './lib/client';
import { bookmarks } from './lib/bookmarks.svelte';
import { preferences } from './lib/preferences.svelte';

bookmarks.loadBookmarks();
preferences.loadPreferences();
askStartAnswers(preferences.loadSessionPaths()?.left ?? null);

mount(App, { target: document.getElementById('app')! });
