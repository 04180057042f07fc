import './app.css';
import { mount } from 'svelte';
import App from './App.svelte';
import { bookmarks } from './lib/bookmarks.svelte';
import { preferences } from './lib/preferences.svelte';

bookmarks.loadBookmarks();
preferences.loadPreferences();

mount(App, { target: document.getElementById('app')! });
