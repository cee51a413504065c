// The browser's own choices kept across reloads (rays shown, units, hidden tags, sort order,
// names when the server keeps none). A browser that refuses storage simply forgets them.

const PREFIX = 'aoa.';

export function loadPref(key, fallback) {
  try {
    const text = localStorage.getItem(PREFIX + key);
    return text === null ? fallback : JSON.parse(text);
  } catch {
    return fallback;
  }
}

export function savePref(key, value) {
  try {
    localStorage.setItem(PREFIX + key, JSON.stringify(value));
  } catch {
    // storage full or refused: the choice lasts for this page only
  }
}
