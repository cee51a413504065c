// The live map: the floor plan drawn to scale on a canvas, the anchors with their headings and
// state dots, the tags with fading trails (faded when stale, hidden when lost or hidden by the
// user), optionally each anchor's measured ray towards each tag, and a scale bar. The view zooms
// (wheel, pinch, buttons) about the pointer and pans by a drag on empty space; "fit" shows the
// whole plan again. Anchors can be dragged to a new place; in placing mode a click puts the
// chosen anchor there; a measuring tool takes two clicks. The canvas is drawn only when its data
// changes, on interaction, and when a tag's state or trail changes with time: never in a loop.
// The floor-plan frame and its orientation are described in geometry.js. Labels keep off each
// other, the markers, the axis marks and the plan's own text (map_labels.js, plan_text.js); what
// was drawn where is published on the canvas as data-layout. Anchors move by a drag only while
// anchor editing is on (setEditing).

import { serverNow } from './clock.js';
import { clamp, distance, frameAt, headingVector, makeFrame, niceScaleLength, rayHeading, zoomFrame } from './geometry.js';
import { displayNames } from './display_names.js';
import { candidatesAround, LabelPlacer, markerBox, shortLabel } from './map_labels.js';
import { findTextBoxes } from './plan_text.js';
import { store } from './store.js';
import { TRAIL_LIFETIME_MS } from './tags.js';
import { units } from './units.js';

const ANCHOR_RADIUS = 9;
const STATE_DOT_RADIUS = 4;
const PROBLEM_DOT_RADIUS = 7;
const TAG_RADIUS = 6;
const HIT_RADIUS = 14;
const MARGIN = 36;
const MIN_ZOOM = 0.5;
const MAX_ZOOM = 40;
const CLICK_SLOP_PX = 4;
export const STATE_COLOURS = { online: '#1e9e3a', silent: '#e0a800', gone: '#d32f2f' };
// Axis marks stand this far outside the plan's edge, beyond an anchor marker (and its state dot)
// placed right on the edge.
const AXIS_GAP = ANCHOR_RADIUS + 5;
// With more tags on the map than this, the rays are drawn for the selected (or hovered) tag only:
// every anchor's ray to every tag is a tangle nobody can read.
export const RAYS_ALL_MAX = 3;
// The plan's text is looked for on a copy of the image at most this many pixels a side.
const PLAN_TEXT_SIDE = 1200;

function numberOr(value, fallback = NaN) {
  const n = typeof value === 'number' ? value : Number(String(value ?? '').trim());
  return Number.isFinite(n) && String(value ?? '').trim() !== '' ? n : fallback;
}

export function tagColour(id) {
  let hash = 0;
  for (const c of id) hash = (hash * 31 + c.charCodeAt(0)) >>> 0;
  return `hsl(${hash % 360} 80% 42%)`;
}

export function anchorPlace(anchor) {
  if (!anchor.config) return null;
  const x = numberOr(anchor.config.x);
  const y = numberOr(anchor.config.y);
  if (!Number.isFinite(x) || !Number.isFinite(y)) return null;
  return { x, y, heading: numberOr(anchor.config.azimuthAngle, 0) };
}

// Text with a light outline, readable on dark and light plans alike.
function outlinedText(ctx, text, x, y, colour = '#1d232a') {
  ctx.lineJoin = 'round';
  ctx.lineWidth = 3;
  ctx.strokeStyle = 'rgba(255,255,255,0.92)';
  ctx.strokeText(text, x, y);
  ctx.fillStyle = colour;
  ctx.fillText(text, x, y);
}

export class MapView {
  // `tags`: the tag list's view state (names, hidden, followed); `anchorStates`: AnchorStates.
  constructor({ canvas, tooltip, tracker, tags, anchorStates, onAnchorDragged, onAnchorPlaced, onTagClicked }) {
    this.canvas = canvas;
    this.ctx = canvas.getContext('2d');
    this.tooltip = tooltip;
    this.tracker = tracker;
    this.tagView = tags;
    this.anchorStates = anchorStates;
    this.onAnchorDragged = onAnchorDragged;
    this.onAnchorPlaced = onAnchorPlaced;
    this.onTagClicked = onTagClicked;
    this.showRays = false;
    this.placing = null; // MAC of the anchor a click will place
    this.measuring = null; // {points: [[x, y]...], done(p1, p2)} while the measuring tool runs
    this.drag = null; // {mac, x, y, moved}
    this.pan = null; // {startX, startY, left, top, moved}
    this.pointers = new Map(); // pointerId -> [px, py], for pinching
    this.pinch = null;
    this.draft = new Map(); // MAC -> {x, y} shown instead of the stored place while editing
    this.hoverTag = null;
    this.pointer = null;
    this.frame = null;
    this.view = null; // {left, top, scale} once zoomed or panned; null: the plan fitted
    this.pending = false;
    this.timer = null;
    this.frames = 0;
    this.layers = [];
    this.filter = null;
    this.editing = false;
    this.tagLabels = true;
    this.viewBeforeFollow = undefined; // the view to go back to when following ends
    this.planText = []; // boxes of the plan image's own text, in plan metres
    this.planTextOf = null;

    new ResizeObserver(() => this.resize()).observe(canvas.parentElement);
    store.addEventListener('plan', () => {
      this.view = null;
      this.findPlanText();
      this.requestDraw();
    });
    displayNames.addEventListener('change', () => this.requestDraw());
    store.addEventListener('anchors', () => this.requestDraw());
    tracker.addEventListener('change', () => this.tagsChanged());
    units.addEventListener('change', () => this.requestDraw());
    tags?.addEventListener('change', () => this.tagsChanged());
    anchorStates?.addEventListener('change', () => this.anchorStatesChanged());
    canvas.addEventListener('pointerdown', (e) => this.pointerDown(e));
    canvas.addEventListener('pointermove', (e) => this.pointerMove(e));
    canvas.addEventListener('pointerup', (e) => this.pointerUp(e));
    canvas.addEventListener('pointercancel', (e) => this.cancelPointer(e));
    canvas.addEventListener('wheel', (e) => this.wheel(e), { passive: false });
    canvas.addEventListener('pointerleave', () => {
      this.pointer = null;
      if (this.hoverTag) {
        this.hoverTag = null;
        this.updateTooltip();
      }
    });
    this.resize();
  }

  // Another module's drawing on the map (zones, tracks, history): `layer.draw(ctx, frame, now)`
  // runs on every redraw, under the tags and anchors; call requestDraw() when its data changes.
  addLayer(layer) {
    this.layers.push(layer);
    this.requestDraw();
  }

  // Which anchors and tags the map shows (a building shows one floor at a time):
  // {anchor(anchor) -> bool, tag(tag) -> bool}; null shows all.
  setFilter(filter) {
    this.filter = filter;
    this.requestDraw();
  }

  isTagShown(tag) {
    return !this.filter || this.filter.tag(tag);
  }

  // While off, a drag that starts on an anchor pans the view like any other: an anchor moves
  // only when the user has asked to edit them.
  setEditing(on) {
    this.editing = Boolean(on);
    this.canvas.classList.toggle('editing', this.editing);
    if (!this.editing && this.drag) this.drag = null;
    this.requestDraw();
  }

  // Off while the tracked marks carry the tags' names: one name per tag on the map.
  setTagLabels(on) {
    this.tagLabels = Boolean(on);
    this.requestDraw();
  }

  setShowRays(on) {
    this.showRays = on;
    this.requestDraw();
  }

  setPlacing(mac) {
    this.placing = mac;
    this.canvas.classList.toggle('placing', mac !== null);
    this.requestDraw();
  }

  // Two clicks on the map, then done([x1, y1], [x2, y2]) in plan metres; cancel() ends it.
  startMeasuring(done) {
    this.measuring = { points: [], done };
    this.canvas.classList.add('placing');
    this.requestDraw();
  }

  stopMeasuring() {
    this.measuring = null;
    this.canvas.classList.toggle('placing', this.placing !== null);
    this.requestDraw();
  }

  setDraft(mac, x, y) {
    if (Number.isFinite(x) && Number.isFinite(y)) this.draft.set(mac, { x, y });
    else this.draft.delete(mac);
    this.requestDraw();
  }

  clearDraft(mac) {
    this.draft.delete(mac);
    this.requestDraw();
  }

  // Zoom by `factor` about a canvas point (default: the centre).
  zoomBy(factor, px = this.cssWidth / 2, py = this.cssHeight / 2) {
    const frame = this.currentFrame();
    if (!frame) return;
    const base = this.baseFrame();
    const scale = clamp(frame.scale * factor, base.scale * MIN_ZOOM, base.scale * MAX_ZOOM);
    const zoomed = zoomFrame(frame, scale / frame.scale, px, py);
    this.view = { left: zoomed.left, top: zoomed.top, scale: zoomed.scale };
    this.viewMovedByHand();
    this.keepFollowedInView();
    this.requestDraw();
  }

  fit() {
    this.view = null;
    this.viewMovedByHand();
    this.requestDraw();
  }

  baseFrame() {
    const { sizeX, sizeY } = store.plan;
    if (!(sizeX > 0 && sizeY > 0)) return null;
    return makeFrame(sizeX, sizeY, this.cssWidth, this.cssHeight, MARGIN);
  }

  currentFrame() {
    const base = this.baseFrame();
    if (!base || !this.view) return base;
    return frameAt(base.sizeX, base.sizeY, this.view.left, this.view.top, this.view.scale);
  }

  // A followed tag stays in the middle of a zoomed view.
  keepFollowedInView() {
    const id = this.tagView?.followed;
    const tag = id && this.tracker.tags.get(id);
    if (!tag || !this.view) return;
    this.view.left = this.cssWidth / 2 - tag.x * this.view.scale;
    this.view.top = this.cssHeight / 2 - tag.y * this.view.scale;
  }

  // Starts following `id`: a fitted view zooms in twice about the tag. Following ends (`id`
  // null) with the view it started from, unless the user has moved the view by hand since.
  follow(id) {
    const tag = id && this.tracker.tags.get(id);
    if (tag) {
      if (this.viewBeforeFollow === undefined) this.viewBeforeFollow = this.view ? { ...this.view } : null;
      if (!this.view) {
        const frame = this.currentFrame();
        if (frame) this.view = { left: frame.left, top: frame.top, scale: frame.scale * 2 };
      }
    } else if (!id) {
      if (this.viewBeforeFollow !== undefined && !this.pan?.moved) this.view = this.viewBeforeFollow;
      this.viewBeforeFollow = undefined;
    }
    this.keepFollowedInView();
    this.requestDraw();
  }

  // The user moved or zoomed the view: ending the follow keeps it where it is.
  viewMovedByHand() {
    this.viewBeforeFollow = undefined;
  }

  // The plan image's text, found once per image (plan_text.js), for the labels to keep off.
  findPlanText() {
    const image = store.plan.image;
    if (image === this.planTextOf) return;
    this.planTextOf = image;
    this.planText = [];
    if (!image || !(image.width > 0 && image.height > 0)) return;
    try {
      const factor = Math.min(1, PLAN_TEXT_SIDE / Math.max(image.width, image.height));
      const w = Math.max(1, Math.round(image.width * factor));
      const h = Math.max(1, Math.round(image.height * factor));
      const copy = document.createElement('canvas');
      copy.width = w;
      copy.height = h;
      const ctx = copy.getContext('2d', { willReadFrequently: true });
      ctx.drawImage(image, 0, 0, w, h);
      const boxes = findTextBoxes(ctx.getImageData(0, 0, w, h));
      const { sizeX, sizeY } = store.plan;
      this.planText = boxes.map((b) => ({ x: (b.x / w) * sizeX, y: (b.y / h) * sizeY, w: (b.w / w) * sizeX, h: (b.h / h) * sizeY }));
    } catch (error) {
      console.error('reading the plan image failed', error);
    }
  }

  tagsChanged() {
    this.keepFollowedInView();
    this.requestDraw();
  }

  // Anchor state dots change rarely; the 1 s tick of the states redraws only when one did.
  anchorStatesChanged() {
    const key = store.anchors.map((a) => `${a.mac}:${this.anchorStates.of(a.mac).state}`).join(',');
    if (key === this.anchorStateKey) return;
    this.anchorStateKey = key;
    this.requestDraw();
  }

  resize() {
    const box = this.canvas.parentElement.getBoundingClientRect();
    const ratio = window.devicePixelRatio || 1;
    const width = Math.max(100, Math.floor(box.width));
    const height = Math.max(100, Math.floor(box.height));
    if (width === this.cssWidth && height === this.cssHeight && this.ratio === ratio) return;
    this.cssWidth = width;
    this.cssHeight = height;
    this.ratio = ratio;
    this.canvas.width = Math.round(width * ratio);
    this.canvas.height = Math.round(height * ratio);
    this.canvas.style.width = `${width}px`;
    this.canvas.style.height = `${height}px`;
    this.ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    // Setting the size blanked the canvas: draw again at once, not on the next frame.
    this.draw();
  }

  requestDraw() {
    if (this.pending) return;
    this.pending = true;
    requestAnimationFrame(() => {
      this.pending = false;
      this.draw();
    });
  }

  // The next redraw that time alone asks for: a tag going stale or lost, a trail point expiring.
  scheduleTimedDraw(now) {
    clearTimeout(this.timer);
    const next = this.tracker.nextChange(now);
    if (Number.isFinite(next)) this.timer = setTimeout(() => this.requestDraw(), Math.max(50, next - now));
  }

  anchorPlaces() {
    const places = [];
    for (const anchor of store.anchors) {
      if (this.filter && !this.filter.anchor(anchor)) continue;
      const stored = anchorPlace(anchor);
      const draft = this.draft.get(anchor.mac);
      if (this.drag && this.drag.mac === anchor.mac) places.push({ anchor, x: this.drag.x, y: this.drag.y, heading: stored?.heading ?? 0 });
      else if (draft) places.push({ anchor, x: draft.x, y: draft.y, heading: stored?.heading ?? 0 });
      else if (stored) places.push({ anchor, ...stored });
    }
    return places;
  }

  // Tags drawn on the map: neither lost nor hidden.
  visibleTags(now) {
    return this.tracker.list().filter((t) => this.tracker.state(t, now) !== 'lost' && !this.tagView?.isHidden(t.id) && this.isTagShown(t));
  }

  draw() {
    const { ctx } = this;
    const plan = store.plan;
    const width = this.cssWidth;
    const height = this.cssHeight;
    const now = serverNow();
    this.frames += 1;
    this.canvas.dataset.frames = String(this.frames);
    this.tracker.prune(now);
    ctx.clearRect(0, 0, width, height);
    ctx.fillStyle = '#eef1f4';
    ctx.fillRect(0, 0, width, height);
    const frame = this.currentFrame();
    this.frame = frame;
    if (!frame) return;
    // Where the plan sits on the canvas, for anyone who needs to map pixels back (the tests do).
    this.canvas.dataset.frame = JSON.stringify({ left: frame.left, top: frame.top, scale: frame.scale });
    const planW = plan.sizeX * frame.scale;
    const planH = plan.sizeY * frame.scale;

    if (plan.image) {
      ctx.imageSmoothingQuality = 'high';
      ctx.drawImage(plan.image, frame.left, frame.top, planW, planH);
    } else {
      ctx.fillStyle = '#ffffff';
      ctx.fillRect(frame.left, frame.top, planW, planH);
    }
    ctx.strokeStyle = '#5a6470';
    ctx.lineWidth = 1;
    ctx.strokeRect(frame.left + 0.5, frame.top + 0.5, planW - 1, planH - 1);
    const placer = new LabelPlacer({ x: 0, y: 0, w: width, h: height });
    const layout = { axis: this.drawAxes(frame), scaleBar: null, anchors: [], anchorLabels: [], dots: [], tags: [], planText: [], rays: 0 };
    // The scale bar goes first, so nothing on the plan is ever hidden under its box.
    layout.scaleBar = this.drawScaleBar(frame);
    for (const layer of this.layers) {
      ctx.save();
      try {
        layer.draw(ctx, frame, now);
      } catch (error) {
        console.error('map layer failed', error);
      }
      ctx.restore();
    }
    const tags = this.visibleTags(now);
    if (this.showRays) layout.rays = this.drawRays(frame, now, tags);
    layout.dots = this.drawTags(frame, now, tags);
    layout.anchors = this.drawAnchors(frame);
    for (const box of [...layout.axis.map((a) => a.box), layout.scaleBar, ...layout.dots.map((d) => d.box), ...layout.anchors.flatMap((a) => [a.box, ...a.parts])]) placer.block(box);
    layout.planText = this.planText
      .map((b) => ({ x: frame.left + b.x * frame.scale, y: frame.top + b.y * frame.scale, w: b.w * frame.scale, h: b.h * frame.scale }))
      .filter((b) => b.x + b.w > 0 && b.y + b.h > 0 && b.x < width && b.y < height);
    layout.anchorLabels = this.drawAnchorLabels(frame, placer, layout.planText);
    for (const box of layout.planText) placer.block(box);
    layout.tags = this.tagLabels ? this.drawTagLabels(frame, now, tags, placer) : [];
    // What the map shows (the floor's anchors and tags), for anyone who cannot read pixels.
    this.canvas.dataset.shown = JSON.stringify({ anchors: this.anchorPlaces().map((p) => p.anchor.mac), tags: tags.map((t) => t.id) });
    this.canvas.dataset.layout = JSON.stringify(layout);
    this.drawMeasurement(frame);
    this.updateTooltip();
    this.scheduleTimedDraw(now);
  }

  // The metre (or foot) marks along the top and left edges, outside the plan, and the axes'
  // names; returns {text, box} of each.
  drawAxes(frame) {
    const { ctx } = this;
    const boxes = [];
    const perUnit = frame.scale / units.fromMetres(1);
    const step = niceScaleLength(perUnit, 60);
    ctx.font = '11px system-ui, sans-serif';
    ctx.textAlign = 'center';
    ctx.textBaseline = 'bottom';
    const extentX = units.fromMetres(frame.sizeX);
    const extentY = units.fromMetres(frame.sizeY);
    for (let v = 0; v <= extentX + 1e-9; v += step) {
      const px = frame.left + v * perUnit;
      if (px < -20 || px > this.cssWidth + 20) continue;
      const py = clamp(frame.top, AXIS_GAP + 14, this.cssHeight);
      const text = `${+v.toFixed(2)}`;
      ctx.fillStyle = '#3c4650';
      ctx.fillRect(px - 0.5, py - 4, 1, 4);
      outlinedText(ctx, text, px, py - AXIS_GAP, '#3c4650');
      const w = ctx.measureText(text).width + 4;
      boxes.push({ text, box: { x: px - w / 2, y: py - AXIS_GAP - 13, w, h: 13 } });
    }
    ctx.textAlign = 'right';
    ctx.textBaseline = 'middle';
    for (let v = 0; v <= extentY + 1e-9; v += step) {
      const py = frame.top + v * perUnit;
      if (py < -20 || py > this.cssHeight + 20) continue;
      const text = `${+v.toFixed(2)}`;
      const w = ctx.measureText(text).width + 4;
      const px = clamp(frame.left, AXIS_GAP + w, this.cssWidth);
      ctx.fillStyle = '#3c4650';
      ctx.fillRect(px - 4, py - 0.5, 4, 1);
      outlinedText(ctx, text, px - AXIS_GAP, py, '#3c4650');
      boxes.push({ text, box: { x: px - AXIS_GAP - w + 2, y: py - 7, w, h: 14 } });
    }
    // The axes' directions, so the orientation of the frame is never a guess: in the bottom-left
    // corner, clear of the marks.
    ctx.textAlign = 'left';
    ctx.textBaseline = 'bottom';
    const title = `x (${units.unit}) →   y (${units.unit}) ↓`;
    outlinedText(ctx, title, 8, this.cssHeight - 6, '#3c4650');
    boxes.push({ text: title, box: { x: 6, y: this.cssHeight - 21, w: ctx.measureText(title).width + 4, h: 16 } });
    return boxes;
  }

  // The anchors' markers (dot, heading arrow, state dot); returns {mac, box} per anchor.
  drawAnchors(frame) {
    const { ctx } = this;
    const drawn = [];
    for (const { anchor, x, y, heading } of this.anchorPlaces()) {
      const [px, py] = frame.toScreen(x, y);
      const [dx, dy] = headingVector(heading);
      const dragging = this.drag?.mac === anchor.mac || this.draft.has(anchor.mac);
      ctx.strokeStyle = '#8a2b06';
      ctx.fillStyle = '#8a2b06';
      ctx.lineWidth = 2;
      ctx.beginPath();
      ctx.moveTo(px, py);
      const tipX = px + dx * 30;
      const tipY = py + dy * 30;
      ctx.lineTo(tipX, tipY);
      ctx.stroke();
      ctx.beginPath();
      ctx.moveTo(tipX, tipY);
      ctx.lineTo(tipX - dx * 9 - dy * 5, tipY - dy * 9 + dx * 5);
      ctx.lineTo(tipX - dx * 9 + dy * 5, tipY - dy * 9 - dx * 5);
      ctx.closePath();
      ctx.fill();
      ctx.beginPath();
      ctx.arc(px, py, ANCHOR_RADIUS, 0, 2 * Math.PI);
      ctx.fillStyle = dragging ? '#f6b26b' : '#e8590c';
      ctx.fill();
      ctx.stroke();
      if (this.anchorStates) {
        const { state } = this.anchorStates.of(anchor.mac);
        ctx.beginPath();
        // A problem must be seen across the room: a silent or gone anchor's dot is larger.
        const dot = state === 'online' ? STATE_DOT_RADIUS : PROBLEM_DOT_RADIUS;
        ctx.arc(px + ANCHOR_RADIUS * 0.75, py - ANCHOR_RADIUS * 0.75, dot, 0, 2 * Math.PI);
        ctx.fillStyle = STATE_COLOURS[state] ?? '#8a939c';
        ctx.fill();
        ctx.strokeStyle = '#ffffff';
        ctx.lineWidth = 1.5;
        ctx.stroke();
      }
      // The dot with its state dot, and small boxes along the arrow: one box round a slanted
      // arrow would take a whole quadrant from the labels.
      const parts = [0.55, 0.8, 1].map((f) => markerBox(px + dx * 30 * f, py + dy * 30 * f, 6));
      drawn.push({ mac: anchor.mac, at: [px, py], box: markerBox(px, py, ANCHOR_RADIUS + 2), parts });
    }
    return drawn;
  }

  // Each anchor's short name beside its marker, where it covers no axis mark, marker or label;
  // over the plan's text only when there is no other place.
  drawAnchorLabels(frame, placer, planText) {
    const { ctx } = this;
    const placed = [];
    ctx.font = '11px system-ui, sans-serif';
    for (const { anchor, x, y } of this.anchorPlaces()) {
      const [px, py] = frame.toScreen(x, y);
      const text = anchor.mac.length > 5 ? anchor.mac.slice(-5) : anchor.mac;
      const w = ctx.measureText(text).width + 4;
      const candidates = candidatesAround(px, py, ANCHOR_RADIUS + 2, w, 14);
      const order = [candidates[2], candidates[3], candidates[0], candidates[1], ...candidates.slice(4)];
      const clear = order.filter((c) => !planText.some((t) => c.x < t.x + t.w && t.x < c.x + c.w && c.y < t.y + t.h && t.y < c.y + c.h));
      const box = placer.place(clear) ?? placer.place(order);
      if (!box) continue;
      ctx.textAlign = 'left';
      ctx.textBaseline = 'middle';
      outlinedText(ctx, text, box.x + 2, box.y + box.h / 2);
      placed.push({ mac: anchor.mac, box });
    }
    return placed;
  }

  // Returns the number of rays drawn.
  drawRays(frame, now, visible) {
    const { ctx } = this;
    const length = Math.hypot(frame.sizeX, frame.sizeY) * frame.scale;
    const chosen = this.tagView?.followed ?? this.hoverTag;
    const tags = visible.length <= RAYS_ALL_MAX ? visible : visible.filter((t) => t.id === chosen);
    let count = 0;
    ctx.save();
    ctx.setLineDash([6, 4]);
    ctx.lineWidth = 1.2;
    for (const tag of tags) {
      if (this.tracker.state(tag, now) !== 'live') continue;
      const anglesH = Array.isArray(tag.record?.anglesH) ? tag.record.anglesH : [];
      ctx.strokeStyle = tagColour(tag.id);
      ctx.globalAlpha = 0.7;
      for (const triple of anglesH) {
        if (!Array.isArray(triple) || triple.length < 3) continue;
        const anchor = store.anchorByMac(String(triple[0]));
        const place = anchor && anchorPlace(anchor);
        const meanH = Number(triple[1]);
        const azimuth = numberOr(triple[2], place?.heading ?? NaN);
        if (!place || !Number.isFinite(meanH) || !Number.isFinite(azimuth)) continue;
        const [dx, dy] = headingVector(rayHeading(azimuth, meanH));
        const [px, py] = frame.toScreen(place.x, place.y);
        ctx.beginPath();
        ctx.moveTo(px, py);
        ctx.lineTo(px + dx * length, py + dy * length);
        ctx.stroke();
        count += 1;
      }
    }
    ctx.restore();
    return count;
  }

  // Trails and dots; returns {id, box} per dot.
  drawTags(frame, now, visible) {
    const { ctx } = this;
    const followed = this.tagView?.followed ?? null;
    const dots = [];
    for (const tag of visible) {
      const colour = tagColour(tag.id);
      const stale = this.tracker.state(tag, now) === 'stale';
      // Trail: older points fainter.
      for (let i = 1; i < tag.trail.length; i += 1) {
        const a = tag.trail[i - 1];
        const b = tag.trail[i];
        const age = (now - b.t) / TRAIL_LIFETIME_MS;
        ctx.globalAlpha = clamp(1 - age, 0, 1) * (stale ? 0.3 : 0.8);
        ctx.strokeStyle = colour;
        ctx.lineWidth = 3;
        ctx.beginPath();
        ctx.moveTo(...frame.toScreen(a.x, a.y));
        ctx.lineTo(...frame.toScreen(b.x, b.y));
        ctx.stroke();
      }
      ctx.globalAlpha = stale ? 0.4 : 1;
      const [px, py] = frame.toScreen(tag.x, tag.y);
      if (tag.id === followed) {
        ctx.beginPath();
        ctx.arc(px, py, TAG_RADIUS + 6, 0, 2 * Math.PI);
        ctx.strokeStyle = '#0b5cad';
        ctx.lineWidth = 3;
        ctx.stroke();
      }
      ctx.beginPath();
      ctx.arc(px, py, TAG_RADIUS, 0, 2 * Math.PI);
      ctx.fillStyle = colour;
      ctx.fill();
      ctx.strokeStyle = '#ffffff';
      ctx.lineWidth = 2;
      ctx.stroke();
      ctx.globalAlpha = 1;
      dots.push({ id: tag.id, at: [px, py], box: markerBox(px, py, TAG_RADIUS + 1) });
    }
    return dots;
  }

  // The tags' display names, the followed and the hovered tag's first; a name that finds no free
  // place is left out (its tooltip names it). Returns {id, text, box} per tag, box null when left
  // out.
  drawTagLabels(frame, now, visible, placer) {
    const { ctx } = this;
    const first = [this.tagView?.followed, this.hoverTag];
    const ordered = [...visible].sort((a, b) => (first.includes(b.id) ? 1 : 0) - (first.includes(a.id) ? 1 : 0));
    const labels = [];
    ctx.font = 'bold 12px system-ui, sans-serif';
    ctx.textAlign = 'left';
    ctx.textBaseline = 'middle';
    for (const tag of ordered) {
      const text = shortLabel(this.tagView?.label(tag.id) ?? displayNames.label(tag.id));
      const [px, py] = frame.toScreen(tag.x, tag.y);
      const w = ctx.measureText(text).width + 6;
      const box = placer.place(candidatesAround(px, py, TAG_RADIUS + (tag.id === first[0] ? 6 : 1), w, 16));
      labels.push({ id: tag.id, text, box });
      if (!box) continue;
      ctx.globalAlpha = this.tracker.state(tag, now) === 'stale' ? 0.4 : 1;
      outlinedText(ctx, text, box.x + 3, box.y + box.h / 2);
      ctx.globalAlpha = 1;
    }
    return labels;
  }

  drawMeasurement(frame) {
    if (!this.measuring) return;
    const { ctx } = this;
    const points = this.measuring.points.map(([x, y]) => frame.toScreen(x, y));
    ctx.save();
    ctx.strokeStyle = '#0b5cad';
    ctx.fillStyle = '#0b5cad';
    ctx.lineWidth = 2;
    if (points.length === 2) {
      ctx.beginPath();
      ctx.moveTo(...points[0]);
      ctx.lineTo(...points[1]);
      ctx.stroke();
    }
    for (const [px, py] of points) {
      ctx.beginPath();
      ctx.arc(px, py, 5, 0, 2 * Math.PI);
      ctx.fill();
    }
    ctx.restore();
  }

  // In the bottom-right corner of the canvas, in the margin below the fitted plan.
  drawScaleBar(frame) {
    const { ctx } = this;
    const perUnit = frame.scale / units.fromMetres(1);
    const length = niceScaleLength(perUnit, 120);
    const pixels = length * perUnit;
    const x0 = this.cssWidth - pixels - 56;
    const y0 = this.cssHeight - 8;
    const box = { x: x0 - 6, y: y0 - 16, w: pixels + 12 + 44, h: 22 };
    ctx.fillStyle = 'rgba(255,255,255,0.7)';
    ctx.fillRect(box.x, box.y, box.w, box.h);
    ctx.strokeStyle = '#1d232a';
    ctx.lineWidth = 2;
    ctx.beginPath();
    ctx.moveTo(x0, y0 - 8);
    ctx.lineTo(x0, y0);
    ctx.lineTo(x0 + pixels, y0);
    ctx.lineTo(x0 + pixels, y0 - 8);
    ctx.stroke();
    ctx.fillStyle = '#1d232a';
    ctx.font = '12px system-ui, sans-serif';
    ctx.textAlign = 'left';
    ctx.textBaseline = 'alphabetic';
    ctx.fillText(`${length >= 1 ? length : length.toPrecision(1)} ${units.unit}`, x0 + pixels + 6, y0);
    return box;
  }

  localPoint(event) {
    const box = this.canvas.getBoundingClientRect();
    return [event.clientX - box.left, event.clientY - box.top];
  }

  anchorAt(px, py) {
    if (!this.frame) return null;
    let best = null;
    for (const place of this.anchorPlaces()) {
      const [ax, ay] = this.frame.toScreen(place.x, place.y);
      const d = distance(px, py, ax, ay);
      if (d <= HIT_RADIUS && (!best || d < best.d)) best = { d, mac: place.anchor.mac };
    }
    return best?.mac ?? null;
  }

  tagAt(px, py) {
    if (!this.frame) return null;
    let best = null;
    for (const tag of this.visibleTags(serverNow())) {
      const [tx, ty] = this.frame.toScreen(tag.x, tag.y);
      const d = distance(px, py, tx, ty);
      if (d <= HIT_RADIUS && (!best || d < best.d)) best = { d, tag };
    }
    return best?.tag ?? null;
  }

  planPoint(px, py) {
    const [x, y] = this.frame.toPlan(px, py);
    return [clamp(x, 0, this.frame.sizeX), clamp(y, 0, this.frame.sizeY)];
  }

  pointerDown(event) {
    if (!this.frame) return;
    const [px, py] = this.localPoint(event);
    this.pointers.set(event.pointerId, [px, py]);
    if (this.pointers.size === 2) {
      // A second finger: pinch instead of whatever the first one started.
      this.drag = null;
      this.pan = null;
      const [a, b] = [...this.pointers.values()];
      this.pinch = { distance: Math.max(1, distance(...a, ...b)) };
      this.canvas.setPointerCapture(event.pointerId);
      return;
    }
    if (event.button !== 0) return;
    if (this.measuring) {
      if (this.measuring.points.length >= 2) return;
      const point = this.planPoint(px, py);
      this.measuring.points.push(point);
      if (this.measuring.points.length === 2) {
        const { points, done } = this.measuring;
        this.requestDraw();
        done(points[0], points[1]);
      }
      this.requestDraw();
      return;
    }
    if (this.placing) {
      const [x, y] = this.planPoint(px, py);
      const mac = this.placing;
      this.setPlacing(null);
      this.onAnchorPlaced?.(mac, x, y);
      return;
    }
    const mac = this.editing ? this.anchorAt(px, py) : null;
    this.canvas.setPointerCapture(event.pointerId);
    event.preventDefault();
    if (!mac) {
      const frame = this.currentFrame();
      this.pan = { startX: px, startY: py, left: frame.left, top: frame.top, scale: frame.scale, moved: false };
      return;
    }
    const [x, y] = this.planPoint(px, py);
    this.drag = { mac, x, y, moved: false };
    this.canvas.classList.add('dragging');
  }

  pointerMove(event) {
    const [px, py] = this.localPoint(event);
    this.pointer = [px, py];
    if (this.pointers.has(event.pointerId)) this.pointers.set(event.pointerId, [px, py]);
    if (this.pinch && this.pointers.size === 2) {
      const [a, b] = [...this.pointers.values()];
      const now = Math.max(1, distance(...a, ...b));
      this.zoomBy(now / this.pinch.distance, (a[0] + b[0]) / 2, (a[1] + b[1]) / 2);
      this.pinch.distance = now;
      return;
    }
    if (this.drag && this.frame) {
      const [x, y] = this.planPoint(px, py);
      Object.assign(this.drag, { x, y, moved: true });
      this.onAnchorDragged?.(this.drag.mac, x, y, false);
      this.requestDraw();
      return;
    }
    if (this.pan) {
      const dx = px - this.pan.startX;
      const dy = py - this.pan.startY;
      if (!this.pan.moved && Math.hypot(dx, dy) < CLICK_SLOP_PX) return;
      if (!this.pan.moved) {
        this.pan.moved = true;
        this.canvas.classList.add('dragging');
        // Moving the view by hand ends following a tag, and the view stays where it was moved.
        this.viewMovedByHand();
        this.tagView?.follow(null);
      }
      this.view = { left: this.pan.left + dx, top: this.pan.top + dy, scale: this.pan.scale };
      this.requestDraw();
      return;
    }
    this.canvas.classList.toggle('over-anchor', this.editing && Boolean(this.anchorAt(px, py)));
    const hover = this.tagAt(px, py)?.id ?? null;
    if (hover !== this.hoverTag) {
      this.hoverTag = hover;
      this.updateTooltip();
      // The hovered tag's label goes first, and its rays show when there are too many for all.
      this.requestDraw();
    }
  }

  pointerUp(event) {
    this.pointers.delete(event.pointerId);
    if (this.canvas.hasPointerCapture(event.pointerId)) this.canvas.releasePointerCapture(event.pointerId);
    if (this.pinch) {
      if (this.pointers.size < 2) this.pinch = null;
      return;
    }
    if (this.pan) {
      const { moved } = this.pan;
      this.pan = null;
      this.canvas.classList.remove('dragging');
      if (!moved) {
        const [px, py] = this.localPoint(event);
        const tag = this.tagAt(px, py);
        if (tag) this.onTagClicked?.(tag.id);
      }
      return;
    }
    if (!this.drag) return;
    const { mac, x, y, moved } = this.drag;
    this.drag = null;
    this.canvas.classList.remove('dragging');
    if (moved) {
      this.draft.set(mac, { x, y });
      this.onAnchorDragged?.(mac, x, y, true);
    }
    this.requestDraw();
  }

  cancelPointer(event) {
    this.pointers.delete(event.pointerId);
    this.pinch = null;
    this.pan = null;
    this.drag = null;
    this.canvas.classList.remove('dragging');
    this.requestDraw();
  }

  wheel(event) {
    event.preventDefault();
    const [px, py] = this.localPoint(event);
    const step = event.deltaMode === 1 ? event.deltaY * 16 : event.deltaY;
    this.zoomBy(Math.exp(-clamp(step, -200, 200) * 0.002), px, py);
  }

  // The tooltip stays next to the tag it tells of, also while the tag moves.
  updateTooltip() {
    const tag = this.hoverTag && this.tracker.tags.get(this.hoverTag);
    if (!tag || !this.frame) {
      this.tooltip.hidden = true;
      return;
    }
    const name = this.tagView?.label(tag.id) ?? tag.id;
    const lines = [name === tag.id ? tag.id : `${name} (${tag.id})`, `x ${units.format(tag.x)}  y ${units.format(tag.y)}  z ${units.format(tag.z)}`];
    const vertical = new Map((tag.record?.anglesV ?? []).map((t) => [String(t[0]), Number(t[1])]));
    for (const triple of tag.record?.anglesH ?? []) {
      const mac = String(triple[0]);
      const h = Number(triple[1]);
      const v = vertical.get(mac);
      lines.push(`${mac}: H ${Number.isFinite(h) ? h.toFixed(1) : '?'}°  V ${Number.isFinite(v) ? v.toFixed(1) : '?'}°`);
    }
    this.tooltip.textContent = lines.join('\n');
    this.tooltip.hidden = false;
    const [px, py] = this.frame.toScreen(tag.x, tag.y);
    const left = Math.min(px + 14, this.cssWidth - this.tooltip.offsetWidth - 4);
    const top = Math.min(py + 14, this.cssHeight - this.tooltip.offsetHeight - 4);
    this.tooltip.style.left = `${Math.max(4, left)}px`;
    this.tooltip.style.top = `${Math.max(4, top)}px`;
  }
}
