// History and zones: a panel of its own with a History part (tag picker, time range, a slider
// that replays the recorded trace on the map at 1x to 60x, CSV download) and a Zones part (draw a
// zone by clicking points on the map, name, rename, delete; the tags inside each zone and the
// last events). It draws on a transparent canvas laid over the live map, in the map's own frame
// (the map publishes it on its canvas as data-frame), so the map itself is not touched.
// The page hooks it in with one container element, id "history-zones".

import * as api from './api.js';
import { displayNames } from './display_names.js';
import { element, mapFrame, mapOverlay } from './map_overlay.js';

const REPLAY_SPEEDS = [1, 2, 5, 10, 30, 60];
const LAST_EVENTS = 20;
const REFRESH_MS = 2000;

// Milliseconds since the epoch from a datetime-local value (local time); NaN when empty.
export function localInputToMs(value) {
  return value ? new Date(value).getTime() : NaN;
}

export function msToLocalInput(ms) {
  const d = new Date(ms);
  const pad = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

// The index of the last row at or before `time` in rows ordered by time (-1 before the first).
export function rowAt(rows, time) {
  let low = 0;
  let high = rows.length - 1;
  let found = -1;
  while (low <= high) {
    const mid = (low + high) >> 1;
    if (rows[mid].time <= time) {
      found = mid;
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  return found;
}

class HistoryZones {
  constructor(container) {
    this.container = container;
    this.rows = [];
    this.replayTime = null;
    this.playing = false;
    this.zones = [];
    this.events = [];
    this.drawing = null; // points [x, y] in metres while a zone is drawn
    this.build();
    this.overlay = this.makeOverlay();
    this.refreshTags();
    this.refreshZones();
    this.loadEvents();
    this.openEvents();
    setInterval(() => this.refreshZones(), REFRESH_MS);
  }

  build() {
    const c = this.container;
    c.classList.add('group');
    c.append(element('h2', { text: 'History' }));
    this.tagSelect = element('select', { id: 'history-tag', 'aria-label': 'Tag' });
    this.fromInput = element('input', { id: 'history-from', type: 'datetime-local', step: '1' });
    this.toInput = element('input', { id: 'history-to', type: 'datetime-local', step: '1' });
    const load = element('button', { type: 'button', id: 'history-load', text: 'Load trace' });
    this.csvLink = element('a', { id: 'history-csv', href: '#', text: 'Download CSV' });
    this.slider = element('input', { id: 'history-slider', type: 'range', min: '0', max: '0', value: '0', 'aria-label': 'Replay time' });
    this.speed = element('select', { id: 'history-speed', 'aria-label': 'Replay speed' });
    for (const s of REPLAY_SPEEDS) this.speed.append(element('option', { value: String(s), text: `${s}x` }));
    this.playButton = element('button', { type: 'button', id: 'history-play', text: 'Play' });
    this.replayState = element('p', { id: 'history-state', class: 'result', role: 'status' });
    c.append(
      element('div', { class: 'field' }, element('label', { for: 'history-tag', text: 'Tag' }), this.tagSelect),
      element('div', { class: 'fields two' },
        element('div', { class: 'field' }, element('label', { for: 'history-from', text: 'From' }), this.fromInput),
        element('div', { class: 'field' }, element('label', { for: 'history-to', text: 'To' }), this.toInput)),
      element('div', { class: 'button-row' }, load, this.csvLink),
      this.slider,
      element('div', { class: 'button-row' }, this.playButton, this.speed),
      this.replayState,
    );
    load.addEventListener('click', () => this.loadTrace());
    this.slider.addEventListener('input', () => {
      this.replayTime = Number(this.slider.value);
      this.showReplay();
    });
    this.playButton.addEventListener('click', () => (this.playing ? this.pause() : this.play()));
    for (const input of [this.tagSelect, this.fromInput, this.toInput]) {
      input.addEventListener('change', () => this.updateCsvLink());
    }

    c.append(element('h2', { text: 'Zones' }));
    this.drawButton = element('button', { type: 'button', id: 'zone-draw', text: 'Draw a zone' });
    this.nameInput = element('input', { id: 'zone-name', autocomplete: 'off', placeholder: 'Name' });
    this.finishButton = element('button', { type: 'button', id: 'zone-finish', text: 'Save zone', disabled: '' });
    this.cancelButton = element('button', { type: 'button', id: 'zone-cancel', text: 'Cancel', disabled: '' });
    this.zoneState = element('p', { id: 'zone-state', class: 'result', role: 'status' });
    this.zoneList = element('ul', { id: 'zone-list', class: 'zone-list' });
    this.eventList = element('ul', { id: 'zone-events', class: 'zone-events', 'aria-label': 'Last zone events' });
    c.append(
      element('div', { class: 'field' }, element('label', { for: 'zone-name', text: 'Zone name' }), this.nameInput),
      element('div', { class: 'button-row' }, this.drawButton, this.finishButton, this.cancelButton),
      this.zoneState,
      this.zoneList,
      element('h3', { text: 'Last events' }),
      this.eventList,
    );
    this.drawButton.addEventListener('click', () => this.startDrawing());
    this.finishButton.addEventListener('click', () => this.finishDrawing());
    this.cancelButton.addEventListener('click', () => this.stopDrawing('Drawing cancelled'));
  }

  // A canvas over the map, the same size, that takes clicks only while a zone is drawn.
  makeOverlay() {
    const overlay = mapOverlay('zones-overlay', () => this.draw());
    overlay?.addEventListener('click', (e) => {
      if (!this.drawing) return;
      const point = this.toPlan(e.offsetX, e.offsetY);
      if (!point) return;
      this.drawing.push(point.map((v) => Math.round(v * 100) / 100));
      this.finishButton.disabled = this.drawing.length < 3;
      this.zoneState.textContent = `${this.drawing.length} points`;
      this.draw();
    });
    return overlay;
  }

  frame() {
    return mapFrame();
  }

  toScreen(x, y) {
    const f = this.frame();
    return f ? [f.left + x * f.scale, f.top + y * f.scale] : null;
  }

  toPlan(px, py) {
    const f = this.frame();
    return f ? [(px - f.left) / f.scale, (py - f.top) / f.scale] : null;
  }

  draw() {
    const overlay = this.overlay;
    if (!overlay) return;
    const ctx = overlay.getContext('2d');
    ctx.clearRect(0, 0, overlay.width, overlay.height);
    if (!this.frame()) return;
    const path = (points) => {
      ctx.beginPath();
      points.forEach(([x, y], i) => {
        const [sx, sy] = this.toScreen(x, y);
        if (i === 0) ctx.moveTo(sx, sy);
        else ctx.lineTo(sx, sy);
      });
    };
    ctx.font = '12px sans-serif';
    for (const zone of this.zones) {
      path(zone.polygon);
      ctx.closePath();
      ctx.fillStyle = 'rgba(30, 120, 220, 0.12)';
      ctx.fill();
      ctx.strokeStyle = 'rgba(30, 120, 220, 0.8)';
      ctx.stroke();
      const [lx, ly] = this.toScreen(...zone.polygon[0]);
      ctx.fillStyle = 'rgb(20, 80, 160)';
      ctx.fillText(`${zone.name} (${zone.tags.length})`, lx + 4, ly + 14);
    }
    if (this.drawing?.length) {
      path(this.drawing);
      ctx.strokeStyle = 'rgb(220, 90, 20)';
      ctx.setLineDash([5, 4]);
      ctx.stroke();
      ctx.setLineDash([]);
      for (const [x, y] of this.drawing) {
        const [sx, sy] = this.toScreen(x, y);
        ctx.fillStyle = 'rgb(220, 90, 20)';
        ctx.fillRect(sx - 3, sy - 3, 6, 6);
      }
    }
    if (this.rows.length > 0 && this.replayTime !== null) {
      const upTo = rowAt(this.rows, this.replayTime);
      if (upTo >= 0) {
        path(this.rows.slice(0, upTo + 1).map((r) => [r.x, r.y]));
        ctx.strokeStyle = 'rgba(120, 40, 160, 0.6)';
        ctx.stroke();
        const [sx, sy] = this.toScreen(this.rows[upTo].x, this.rows[upTo].y);
        ctx.beginPath();
        ctx.arc(sx, sy, 7, 0, 2 * Math.PI);
        ctx.fillStyle = 'rgb(120, 40, 160)';
        ctx.fill();
      }
    }
  }

  async refreshTags() {
    try {
      const { tags } = await api.getHistoryTags();
      const chosen = this.tagSelect.value;
      this.tagSelect.replaceChildren(...tags.map((t) => element('option', { value: t.tag, text: displayNames.full(t.tag) })));
      if (tags.some((t) => t.tag === chosen)) this.tagSelect.value = chosen;
      const span = tags.find((t) => t.tag === this.tagSelect.value);
      if (span && !this.fromInput.value) {
        this.fromInput.value = msToLocalInput(Math.max(span.first, span.last - 3600000));
        this.toInput.value = msToLocalInput(span.last + 1000);
      }
      this.updateCsvLink();
    } catch (error) {
      this.replayState.textContent = error.message;
    }
  }

  range() {
    const params = new URLSearchParams({ tag: this.tagSelect.value });
    const from = localInputToMs(this.fromInput.value);
    const to = localInputToMs(this.toInput.value);
    if (Number.isFinite(from)) params.set('from', String(from));
    if (Number.isFinite(to)) params.set('to', String(to));
    return params;
  }

  updateCsvLink() {
    this.csvLink.href = `/api/history.csv?${this.range()}`;
  }

  async loadTrace() {
    this.pause();
    if (!this.tagSelect.value) await this.refreshTags();
    if (!this.tagSelect.value) {
      this.replayState.textContent = 'No tag has been recorded yet';
      return;
    }
    const rows = [];
    try {
      let after = null;
      do {
        const params = this.range();
        if (after) params.set('after', after);
        const page = await api.getHistoryPage(params);
        rows.push(...page.rows);
        after = page.next;
      } while (after && rows.length < 200000);
    } catch (error) {
      this.replayState.textContent = error.message;
      return;
    }
    this.rows = rows;
    if (rows.length === 0) {
      this.replayState.textContent = 'No rows in this range';
      this.replayTime = null;
      this.draw();
      return;
    }
    this.slider.min = String(rows[0].time);
    this.slider.max = String(rows[rows.length - 1].time);
    this.slider.value = this.slider.min;
    this.replayTime = rows[0].time;
    this.showReplay();
  }

  showReplay() {
    const index = rowAt(this.rows, this.replayTime);
    if (index >= 0) {
      const row = this.rows[index];
      this.replayState.textContent = `${new Date(row.time).toLocaleString()}: x ${row.x.toFixed(2)} m, y ${row.y.toFixed(2)} m (${this.rows.length} rows)`;
      this.replayState.dataset.index = String(index);
    }
    this.draw();
  }

  play() {
    if (this.rows.length === 0) return;
    this.playing = true;
    this.playButton.textContent = 'Pause';
    let last = performance.now();
    const step = (now) => {
      if (!this.playing) return;
      this.replayTime += (now - last) * Number(this.speed.value);
      last = now;
      const end = Number(this.slider.max);
      if (this.replayTime >= end) {
        this.replayTime = end;
        this.pause();
      }
      this.slider.value = String(Math.round(this.replayTime));
      this.showReplay();
      if (this.playing) requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  }

  pause() {
    this.playing = false;
    this.playButton.textContent = 'Play';
  }

  async refreshZones() {
    try {
      const { zones } = await api.getZones();
      this.zones = zones;
      this.showZones();
      this.draw();
    } catch {
      // The next refresh tries again; a failed change says so itself.
    }
  }

  showZones() {
    this.zoneList.replaceChildren(
      ...this.zones.map((zone) => {
        const rename = element('button', { type: 'button', text: 'Rename' });
        const remove = element('button', { type: 'button', class: 'danger', text: 'Delete' });
        rename.addEventListener('click', () => this.renameZone(zone));
        remove.addEventListener('click', () => this.deleteZone(zone));
        const inside = zone.tags.length ? zone.tags.map((t) => displayNames.label(t)).join(', ') : 'no tags';
        return element('li', { 'data-zone': String(zone.id) },
          element('strong', { text: zone.name }), ` · ${inside} `, rename, remove);
      }),
    );
  }

  startDrawing() {
    this.drawing = [];
    this.overlay.style.pointerEvents = 'auto';
    this.overlay.style.cursor = 'crosshair';
    this.drawButton.disabled = true;
    this.cancelButton.disabled = false;
    this.zoneState.textContent = 'Click the corners of the zone on the map';
  }

  stopDrawing(message) {
    this.drawing = null;
    this.overlay.style.pointerEvents = 'none';
    this.overlay.style.cursor = '';
    this.drawButton.disabled = false;
    this.finishButton.disabled = true;
    this.cancelButton.disabled = true;
    this.zoneState.textContent = message;
    this.draw();
  }

  async finishDrawing() {
    const name = this.nameInput.value.trim();
    if (!name) {
      this.zoneState.textContent = 'Give the zone a name first';
      return;
    }
    try {
      const zone = await api.addZone({ name, polygon: this.drawing });
      this.nameInput.value = '';
      this.stopDrawing(`Zone "${zone.name}" saved`);
      await this.refreshZones();
    } catch (error) {
      this.zoneState.textContent = error.message;
    }
  }

  async renameZone(zone) {
    const name = this.nameInput.value.trim();
    if (!name) {
      this.zoneState.textContent = 'Type the new name in "Zone name" first';
      return;
    }
    try {
      await api.renameZone(zone.id, name);
      this.nameInput.value = '';
      this.zoneState.textContent = `Zone renamed to "${name}"`;
      await this.refreshZones();
    } catch (error) {
      this.zoneState.textContent = error.message;
    }
  }

  async deleteZone(zone) {
    try {
      await api.deleteZone(zone.id);
      this.zoneState.textContent = `Zone "${zone.name}" deleted`;
      await this.refreshZones();
    } catch (error) {
      this.zoneState.textContent = error.message;
    }
  }

  async loadEvents() {
    try {
      const { events } = await api.getEvents(Date.now() - 24 * 3600000);
      for (const event of events.slice(-LAST_EVENTS)) this.addEvent(event);
    } catch {
      // History may be off; live events still come.
    }
  }

  addEvent(event) {
    this.events.push(event);
    if (this.events.length > LAST_EVENTS) this.events.shift();
    this.eventList.replaceChildren(
      ...this.events
        .slice()
        .reverse()
        .map((e) => element('li', { text: `${new Date(e.time).toLocaleTimeString()} ${displayNames.label(e.tag)} ${e.event === 'enter' ? 'entered' : 'left'} ${e.zone_name}` })),
    );
  }

  openEvents() {
    const socket = new WebSocket(`${location.protocol === 'https:' ? 'wss' : 'ws'}://${location.host}/ws/events`);
    socket.addEventListener('message', (message) => {
      try {
        this.addEvent(JSON.parse(message.data));
        this.refreshZones();
      } catch {
        // Not an event.
      }
    });
    socket.addEventListener('close', () => setTimeout(() => this.openEvents(), REFRESH_MS));
  }
}

// Imported outside a page (the pure functions above, under node) it does nothing.
const container = typeof document === 'undefined' ? null : document.querySelector('#history-zones');
if (container) new HistoryZones(container);
