// The building's floors on the map: one tab per floor (GET "/api/floors"; a server without it has
// floor 0 only and shows no tabs), the chosen floor's plan and size, and only the anchors and
// tags of that floor. Floor 0's plan is today's ("/api/floorplan_size", "/map"); another floor's
// comes from its record and "/map?floor=N". Event "change" when the chosen floor or the list did.

import * as api from './api.js';
import { anchorFloor, tagFloor } from './coverage.js';
import { errorText, showError } from './messages.js';
import { loadPref, savePref } from './prefs.js';
import { loadPlan } from './settings_panel.js';
import { store } from './store.js';

export class Floors extends EventTarget {
  // `tabs`: the tab bar's element; `lean`: the lean stream's facts, for the tags' floors.
  constructor({ tabs, map, lean }) {
    super();
    this.tabs = tabs;
    this.map = map;
    this.lean = lean;
    this.available = false;
    this.list = [{ level: 0, name: 'Floor 0' }];
    this.chosen = 0;
    this.loading = 0;
    map.setFilter({
      anchor: (anchor) => !this.available || anchorFloor(anchor) === this.chosen,
      tag: (tag) => !this.available || tagFloor(tag, this.lean) === this.chosen,
    });
  }

  async load() {
    try {
      const answer = await api.getFloors();
      const floors = (Array.isArray(answer.floors) ? answer.floors : []).filter((f) => Number.isInteger(Number(f?.level)));
      this.list = floors.length > 0 ? floors.map((f) => ({ ...f, level: Number(f.level) })).sort((a, b) => a.level - b.level) : [{ level: 0, name: 'Floor 0' }];
      this.available = true;
    } catch (error) {
      if (error?.status !== 404) throw error;
      this.available = false;
      this.list = [{ level: 0, name: 'Floor 0' }];
    }
    const wanted = loadPref('floor', 0);
    const level = this.list.some((f) => f.level === wanted) ? wanted : this.list[0].level;
    this.render();
    if (level !== this.chosen || level !== 0) await this.choose(level);
    else this.dispatchEvent(new Event('change'));
  }

  name(level) {
    const floor = this.list.find((f) => f.level === level);
    return floor?.name || `Floor ${level}`;
  }

  render() {
    this.tabs.hidden = !this.available;
    this.tabs.replaceChildren(
      ...this.list.map((floor) => {
        const button = document.createElement('button');
        button.type = 'button';
        button.setAttribute('role', 'tab');
        button.dataset.level = String(floor.level);
        button.setAttribute('aria-selected', String(floor.level === this.chosen));
        button.textContent = this.name(floor.level);
        button.addEventListener('click', () => this.choose(floor.level).catch((error) => showError(errorText(error))));
        return button;
      }),
    );
  }

  // Shows `level`'s plan, anchors and tags.
  async choose(level) {
    this.chosen = level;
    savePref('floor', level);
    this.render();
    this.dispatchEvent(new Event('change'));
    this.map.requestDraw();
    // A later choice wins over a plan still loading.
    const ticket = ++this.loading;
    if (level === 0 || !this.available) {
      await loadPlan();
      return;
    }
    const floor = this.list.find((f) => f.level === level);
    store.setPlan({ sizeX: Number(floor?.size_x) || 6, sizeY: Number(floor?.size_y) || 6, image: null, loaded: false, imageWidth: 0, imageHeight: 0 });
    let image = null;
    try {
      image = await api.getMapImage(level);
    } catch {
      // A floor without a plan shows a blank one.
    }
    if (ticket !== this.loading) return;
    if (image) store.setPlan({ image, loaded: true, imageWidth: image.width, imageHeight: image.height });
  }
}
