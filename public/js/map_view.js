// The live map: the floor plan drawn to scale on a canvas, the anchors with their headings, the
// tags with fading trails, optionally each anchor's measured ray towards each tag, and a scale
// bar. Anchors can be dragged to a new place; in placing mode a click puts the chosen anchor
// there. The floor-plan frame and its orientation are described in geometry.js.

import { clamp, distance, headingVector, makeFrame, niceScaleLength, rayHeading } from './geometry.js';
import { store } from './store.js';
import { TRAIL_LIFETIME_MS } from './tags.js';

const ANCHOR_RADIUS = 9;
const TAG_RADIUS = 6;
const HIT_RADIUS = 14;

function numberOr(value, fallback = NaN) {
  const n = typeof value === 'number' ? value : Number(String(value ?? '').trim());
  return Number.isFinite(n) && String(value ?? '').trim() !== '' ? n : fallback;
}

function tagColour(id) {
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

export class MapView {
  constructor({ canvas, tooltip, tracker, onAnchorDragged, onAnchorPlaced }) {
    this.canvas = canvas;
    this.ctx = canvas.getContext('2d');
    this.tooltip = tooltip;
    this.tracker = tracker;
    this.onAnchorDragged = onAnchorDragged;
    this.onAnchorPlaced = onAnchorPlaced;
    this.showRays = false;
    this.placing = null; // MAC of the anchor a click will place
    this.drag = null; // {mac, x, y, moved}
    this.draft = new Map(); // MAC -> {x, y} shown instead of the stored place while editing
    this.hoverTag = null;
    this.pointer = null;
    this.frame = null;
    this.pending = false;

    new ResizeObserver(() => this.resize()).observe(canvas.parentElement);
    store.addEventListener('plan', () => this.requestDraw());
    store.addEventListener('anchors', () => this.requestDraw());
    tracker.addEventListener('change', () => this.requestDraw());
    canvas.addEventListener('pointerdown', (e) => this.pointerDown(e));
    canvas.addEventListener('pointermove', (e) => this.pointerMove(e));
    canvas.addEventListener('pointerup', (e) => this.pointerUp(e));
    canvas.addEventListener('pointercancel', () => this.cancelDrag());
    canvas.addEventListener('pointerleave', () => {
      this.pointer = null;
      this.hoverTag = null;
      this.updateTooltip();
    });
    this.resize();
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

  setDraft(mac, x, y) {
    if (Number.isFinite(x) && Number.isFinite(y)) this.draft.set(mac, { x, y });
    else this.draft.delete(mac);
    this.requestDraw();
  }

  clearDraft(mac) {
    this.draft.delete(mac);
    this.requestDraw();
  }

  resize() {
    const box = this.canvas.parentElement.getBoundingClientRect();
    const ratio = window.devicePixelRatio || 1;
    this.cssWidth = Math.max(100, Math.floor(box.width));
    this.cssHeight = Math.max(100, Math.floor(box.height));
    this.canvas.width = Math.round(this.cssWidth * ratio);
    this.canvas.height = Math.round(this.cssHeight * ratio);
    this.canvas.style.width = `${this.cssWidth}px`;
    this.canvas.style.height = `${this.cssHeight}px`;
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
      // Trails fade with time, so keep drawing while any tag has one.
      if (this.tracker.list().some((t) => t.trail.length > 1)) this.requestDraw();
    });
  }

  anchorPlaces() {
    const places = [];
    for (const anchor of store.anchors) {
      const stored = anchorPlace(anchor);
      const draft = this.draft.get(anchor.mac);
      if (this.drag && this.drag.mac === anchor.mac) places.push({ anchor, x: this.drag.x, y: this.drag.y, heading: stored?.heading ?? 0 });
      else if (draft) places.push({ anchor, x: draft.x, y: draft.y, heading: stored?.heading ?? 0 });
      else if (stored) places.push({ anchor, ...stored });
    }
    return places;
  }

  draw() {
    const { ctx } = this;
    const plan = store.plan;
    const width = this.cssWidth;
    const height = this.cssHeight;
    ctx.clearRect(0, 0, width, height);
    ctx.fillStyle = '#eef1f4';
    ctx.fillRect(0, 0, width, height);
    if (!(plan.sizeX > 0 && plan.sizeY > 0)) return;
    const frame = makeFrame(plan.sizeX, plan.sizeY, width, height, 36);
    this.frame = frame;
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
    this.drawAxes(frame);
    if (this.showRays) this.drawRays(frame);
    this.drawTags(frame);
    this.drawAnchors(frame);
    this.drawScaleBar(frame);
    this.updateTooltip();
  }

  drawAxes(frame) {
    const { ctx } = this;
    const step = niceScaleLength(frame.scale, 60);
    ctx.fillStyle = '#3c4650';
    ctx.font = '11px system-ui, sans-serif';
    ctx.textAlign = 'center';
    ctx.textBaseline = 'bottom';
    for (let x = 0; x <= frame.sizeX + 1e-9; x += step) {
      const [px, py] = frame.toScreen(x, 0);
      ctx.fillRect(px - 0.5, py - 4, 1, 4);
      ctx.fillText(`${+x.toFixed(2)}`, px, py - 5);
    }
    ctx.textAlign = 'right';
    ctx.textBaseline = 'middle';
    for (let y = 0; y <= frame.sizeY + 1e-9; y += step) {
      const [px, py] = frame.toScreen(0, y);
      ctx.fillRect(px - 4, py - 0.5, 4, 1);
      ctx.fillText(`${+y.toFixed(2)}`, px - 6, py);
    }
    // The axes' directions, so the orientation of the frame is never a guess.
    ctx.textAlign = 'left';
    ctx.textBaseline = 'top';
    ctx.fillText('x (m) →   y (m) ↓', 4, 3);
  }

  drawAnchors(frame) {
    const { ctx } = this;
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
      ctx.fillStyle = '#1d232a';
      ctx.font = '11px system-ui, sans-serif';
      ctx.textAlign = 'center';
      ctx.textBaseline = 'top';
      const label = anchor.mac.length > 5 ? anchor.mac.slice(-5) : anchor.mac;
      const below = py + ANCHOR_RADIUS + 3 + 12 < frame.top + frame.sizeY * frame.scale + 24;
      ctx.fillText(label, px, below ? py + ANCHOR_RADIUS + 3 : py - ANCHOR_RADIUS - 15);
    }
  }

  drawRays(frame) {
    const { ctx } = this;
    const length = Math.hypot(frame.sizeX, frame.sizeY) * frame.scale;
    const now = performance.now();
    ctx.save();
    ctx.setLineDash([6, 4]);
    ctx.lineWidth = 1.2;
    for (const tag of this.tracker.list()) {
      if (this.tracker.isStale(tag, now)) continue;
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
      }
    }
    ctx.restore();
  }

  drawTags(frame) {
    const { ctx } = this;
    const now = performance.now();
    for (const tag of this.tracker.list()) {
      const colour = tagColour(tag.id);
      const stale = this.tracker.isStale(tag, now);
      // Trail: older points fainter.
      for (let i = 1; i < tag.trail.length; i += 1) {
        const a = tag.trail[i - 1];
        const b = tag.trail[i];
        const age = (now - b.t) / TRAIL_LIFETIME_MS;
        ctx.globalAlpha = clamp(1 - age, 0, 1) * 0.8;
        ctx.strokeStyle = colour;
        ctx.lineWidth = 3;
        ctx.beginPath();
        ctx.moveTo(...frame.toScreen(a.x, a.y));
        ctx.lineTo(...frame.toScreen(b.x, b.y));
        ctx.stroke();
      }
      ctx.globalAlpha = 1;
      const [px, py] = frame.toScreen(tag.x, tag.y);
      ctx.beginPath();
      ctx.arc(px, py, TAG_RADIUS, 0, 2 * Math.PI);
      ctx.fillStyle = stale ? '#9aa3ad' : colour;
      ctx.fill();
      ctx.strokeStyle = '#ffffff';
      ctx.lineWidth = 2;
      ctx.stroke();
      ctx.fillStyle = stale ? '#6b737c' : '#1d232a';
      ctx.font = 'bold 12px system-ui, sans-serif';
      ctx.textAlign = 'left';
      ctx.textBaseline = 'middle';
      ctx.fillText(tag.id, px + TAG_RADIUS + 4, py);
    }
  }

  drawScaleBar(frame) {
    const { ctx } = this;
    const metres = niceScaleLength(frame.scale, 120);
    const pixels = metres * frame.scale;
    const x0 = this.cssWidth - pixels - 62;
    const y0 = this.cssHeight - 12;
    ctx.fillStyle = 'rgba(255,255,255,0.85)';
    ctx.fillRect(x0 - 6, y0 - 22, pixels + 12 + 50, 28);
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
    ctx.fillText(`${metres >= 1 ? metres : metres.toPrecision(1)} m`, x0 + pixels + 6, y0);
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
    for (const tag of this.tracker.list()) {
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
    if (!this.frame || event.button !== 0) return;
    const [px, py] = this.localPoint(event);
    if (this.placing) {
      const [x, y] = this.planPoint(px, py);
      const mac = this.placing;
      this.setPlacing(null);
      this.onAnchorPlaced?.(mac, x, y);
      return;
    }
    const mac = this.anchorAt(px, py);
    if (!mac) return;
    const [x, y] = this.planPoint(px, py);
    this.drag = { mac, x, y, moved: false };
    this.canvas.setPointerCapture(event.pointerId);
    this.canvas.classList.add('dragging');
    event.preventDefault();
  }

  pointerMove(event) {
    const [px, py] = this.localPoint(event);
    this.pointer = [px, py];
    if (this.drag && this.frame) {
      const [x, y] = this.planPoint(px, py);
      Object.assign(this.drag, { x, y, moved: true });
      this.onAnchorDragged?.(this.drag.mac, x, y, false);
      this.requestDraw();
      return;
    }
    this.canvas.classList.toggle('over-anchor', Boolean(this.anchorAt(px, py)));
    this.hoverTag = this.tagAt(px, py)?.id ?? null;
    this.updateTooltip();
  }

  pointerUp(event) {
    if (!this.drag) return;
    const { mac, x, y, moved } = this.drag;
    this.drag = null;
    this.canvas.classList.remove('dragging');
    if (this.canvas.hasPointerCapture(event.pointerId)) this.canvas.releasePointerCapture(event.pointerId);
    if (moved) {
      this.draft.set(mac, { x, y });
      this.onAnchorDragged?.(mac, x, y, true);
    }
    this.requestDraw();
  }

  cancelDrag() {
    this.drag = null;
    this.canvas.classList.remove('dragging');
    this.requestDraw();
  }

  updateTooltip() {
    const tag = this.hoverTag && this.tracker.tags.get(this.hoverTag);
    if (!tag || !this.frame || !this.pointer) {
      this.tooltip.hidden = true;
      return;
    }
    const lines = [`${tag.id}`, `x ${tag.x.toFixed(2)} m  y ${tag.y.toFixed(2)} m  z ${tag.z.toFixed(2)} m`];
    const vertical = new Map((tag.record?.anglesV ?? []).map((t) => [String(t[0]), Number(t[1])]));
    for (const triple of tag.record?.anglesH ?? []) {
      const mac = String(triple[0]);
      const h = Number(triple[1]);
      const v = vertical.get(mac);
      lines.push(`${mac}: H ${Number.isFinite(h) ? h.toFixed(1) : '?'}°  V ${Number.isFinite(v) ? v.toFixed(1) : '?'}°`);
    }
    this.tooltip.textContent = lines.join('\n');
    this.tooltip.hidden = false;
    const [px, py] = this.pointer;
    const left = Math.min(px + 14, this.cssWidth - this.tooltip.offsetWidth - 4);
    const top = Math.min(py + 14, this.cssHeight - this.tooltip.offsetHeight - 4);
    this.tooltip.style.left = `${Math.max(4, left)}px`;
    this.tooltip.style.top = `${Math.max(4, top)}px`;
  }
}
