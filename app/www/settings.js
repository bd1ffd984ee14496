// The settings kept between runs, in the page's local storage. Each panel reads and updates its
// own group (cut, export, subtitles) and calls saveSettings() after a change.
import { mergeSettings } from './format.js';

const STORE_KEY = 'marloft.settings';

export const settings = loadSettings();

function loadSettings() {
  try {
    return mergeSettings(JSON.parse(localStorage.getItem(STORE_KEY)));
  } catch {
    return mergeSettings(null);
  }
}

export function saveSettings() {
  try {
    localStorage.setItem(STORE_KEY, JSON.stringify(settings));
  } catch {
    // Private mode or a full store: the settings then last for this run only.
  }
}
