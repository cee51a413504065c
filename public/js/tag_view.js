// How the user wants the tags shown: display names (kept by the server in "tag_names.json", or
// in this browser when the server keeps none), hidden tags, the followed tag. Event "change".

import * as api from './api.js';
import { displayNames } from './display_names.js';
import { errorText, showError, showInfo } from './messages.js';
import { loadPref, savePref } from './prefs.js';

export class TagViewState extends EventTarget {
  constructor() {
    super();
    this.onServer = true;
    this.hidden = new Set(loadPref('hiddenTags', []));
    this.followed = null;
  }

  // The names live in display_names.js, which every view that names a tag reads.
  get names() {
    return displayNames.names;
  }

  set names(names) {
    displayNames.set(names);
  }

  async loadNames() {
    try {
      const answer = await api.getTagNames();
      this.names = answer.names && typeof answer.names === 'object' ? answer.names : {};
      this.onServer = true;
    } catch (error) {
      if (error?.status !== 404) throw error;
      this.onServer = false;
      this.names = loadPref('tagNames', {});
    }
    this.dispatchEvent(new Event('change'));
  }

  label(id) {
    return displayNames.label(id);
  }

  async rename(id, name) {
    const text = name.trim();
    try {
      if (this.onServer) {
        const answer = await api.setTagName(id, text);
        this.names = answer.names ?? this.names;
      } else {
        const names = { ...this.names };
        if (text === '') delete names[id];
        else names[id] = text;
        this.names = names;
        savePref('tagNames', this.names);
      }
      showInfo(text === '' ? `Tag ${id} shows its id again` : `Tag ${id} is now shown as "${text}"`);
    } catch (error) {
      if (error.body?.names) this.names = error.body.names;
      showError(`Naming tag ${id} failed: ${errorText(error)}`);
    }
    this.dispatchEvent(new Event('change'));
  }

  isHidden(id) {
    return this.hidden.has(id);
  }

  setHidden(id, hidden) {
    if (hidden) this.hidden.add(id);
    else this.hidden.delete(id);
    if (hidden && this.followed === id) this.followed = null;
    savePref('hiddenTags', [...this.hidden]);
    this.dispatchEvent(new Event('change'));
  }

  // `id` null stops following.
  follow(id) {
    if (this.followed === id) return;
    this.followed = id;
    this.dispatchEvent(new CustomEvent('follow', { detail: id }));
    this.dispatchEvent(new Event('change'));
  }
}
