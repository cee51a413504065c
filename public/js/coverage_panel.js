// Which anchors hear which tag, above the panels: for the selected (followed) tag, the anchors whose
// angles went into its position (the lean stream's "anchor_ids"), drawn as lines from the tag to
// them; the placed anchors that hear nothing at all (no reports: their state is not "online"),
// ringed in grey; and the tags the server hears but cannot place, listed as "unlocated" with the
// reason (from "/api/status": fewer anchors than "min_anchors" hear them).

import { serverNow } from './clock.js';
import { anchorFloor, DEFAULT_MIN_ANCHORS, unlocatedTags } from './coverage.js';
import { anchorPlace } from './map_view.js';
import { store } from './store.js';

// The lean stream's MACs and the anchor list's may differ in case or separators.
function macKey(mac) {
  return String(mac).replaceAll(':', '').toUpperCase();
}

function anchorByAnyForm(mac) {
  const key = macKey(mac);
  return store.anchors.find((a) => macKey(a.mac) === key) ?? null;
}

const HEARING_COLOUR = '#1e7b34';
const SILENT_COLOUR = '#7a838c';

export class CoveragePanel {
  constructor({ root, map, tracker, tagView, status, anchorStates, floors, lean }) {
    this.root = root;
    this.map = map;
    this.tracker = tracker;
    this.tagView = tagView;
    this.status = status;
    this.anchorStates = anchorStates;
    this.floors = floors;
    this.lean = lean;
    this.$ = (selector) => root.querySelector(selector);
    map.addLayer({ draw: (ctx, frame) => this.draw(ctx, frame) });
    const update = () => this.render();
    for (const source of [tracker, tagView, floors]) source.addEventListener('change', update);
    status.addEventListener('status', update);
    store.addEventListener('anchors', update);
    // States and ages move on with time.
    setInterval(update, 1000);
    this.render();
  }

  minAnchors() {
    const n = Number(this.status.latest?.server?.min_anchors);
    return Number.isInteger(n) && n > 0 ? n : DEFAULT_MIN_ANCHORS;
  }

  placed() {
    return store.anchors.filter((a) => anchorPlace(a) !== null);
  }

  silent() {
    return this.placed().filter((a) => this.anchorStates.of(a.mac).state !== 'online');
  }

  selected() {
    const id = this.tagView.followed;
    return id ? (this.tracker.tags.get(id) ?? null) : null;
  }

  hearing(tag) {
    return this.lean.of(tag.id)?.anchorIds ?? tag.anchors ?? [];
  }

  floorText(level) {
    return this.floors.available ? ` (${this.floors.name(level)})` : '';
  }

  render() {
    const now = serverNow();
    const tag = this.selected();
    const hearingLine = this.$('#tag-hearing');
    if (tag) {
      const macs = this.hearing(tag);
      const label = this.tagView.label(tag.id);
      hearingLine.textContent = macs.length > 0 ? `${label} is heard by ${macs.length} anchor${macs.length === 1 ? '' : 's'}: ${macs.join(', ')}` : `${label}: no anchors in its latest position`;
    } else {
      hearingLine.textContent = '';
    }
    hearingLine.hidden = !tag;

    const silent = this.silent();
    const silentList = this.$('#silent-anchors');
    silentList.replaceChildren(
      ...silent.map((a) => {
        const li = document.createElement('li');
        li.dataset.mac = a.mac;
        li.textContent = `${a.mac}${this.floorText(anchorFloor(a))} hears nothing`;
        return li;
      }),
    );
    this.$('#silent-anchors-group').hidden = silent.length === 0;

    const positioned = new Set(this.tracker.list().filter((t) => this.tracker.state(t, now) === 'live').map((t) => t.id));
    const unlocated = unlocatedTags(this.status.latest?.tags, positioned, this.minAnchors());
    const list = this.$('#unlocated-list');
    list.replaceChildren(
      ...unlocated.map((u) => {
        const li = document.createElement('li');
        li.dataset.tag = u.tag;
        li.textContent = `${this.tagView.label(u.tag)}: unlocated, ${u.reason}`;
        return li;
      }),
    );
    this.$('#unlocated-group').hidden = unlocated.length === 0;
    // The map redraws for what it draws only: the rings and the selected tag's anchors.
    const key = `${silent.map((a) => a.mac).join(',')}|${tag?.id ?? ''}:${tag ? this.hearing(tag).join(',') : ''}`;
    if (key !== this.drawnKey) {
      this.drawnKey = key;
      this.map.requestDraw();
    }
  }

  // Under the tags and anchors: the selected tag's lines to the anchors that hear it, and a grey
  // ring round every anchor on the shown floor that hears nothing.
  draw(ctx, frame) {
    const shown = (a) => !this.floors.available || anchorFloor(a) === this.floors.chosen;
    ctx.strokeStyle = SILENT_COLOUR;
    ctx.lineWidth = 2;
    ctx.setLineDash([3, 3]);
    for (const anchor of this.silent()) {
      const place = anchorPlace(anchor);
      if (!place || !shown(anchor)) continue;
      const [px, py] = frame.toScreen(place.x, place.y);
      ctx.beginPath();
      ctx.arc(px, py, 16, 0, 2 * Math.PI);
      ctx.stroke();
    }
    const tag = this.selected();
    if (!tag || !this.map.isTagShown(tag)) return;
    const [tx, ty] = frame.toScreen(tag.x, tag.y);
    ctx.strokeStyle = HEARING_COLOUR;
    ctx.lineWidth = 2;
    ctx.setLineDash([]);
    ctx.globalAlpha = 0.8;
    for (const mac of this.hearing(tag)) {
      const anchor = anchorByAnyForm(mac);
      const place = anchor && anchorPlace(anchor);
      if (!place || !shown(anchor)) continue;
      const [px, py] = frame.toScreen(place.x, place.y);
      ctx.beginPath();
      ctx.moveTo(tx, ty);
      ctx.lineTo(px, py);
      ctx.stroke();
    }
  }
}
