// The Zones view: draw a zone by clicking its corners on the map, rename one in a field of its
// own, delete one after a question, and see the tags inside each zone and the last zone events,
// tags by their display names.

import * as api from './api.js';
import { confirmAction } from './confirm_dialog.js';
import { element } from './map_overlay.js';
import { clockText } from './history_trace.js';

const LAST_EVENTS = 20;
const REFRESH_MS = 2000;

export class ZonesPanel {
  // `names`: label(id) for display names; `dialog`: the page's confirm dialog; `overlay`: the
  // canvas over the map that takes the clicks while a zone is drawn; `toPlan`: canvas pixels to
  // plan metres; `redraw`: asks the overlay to draw again.
  constructor(container, { names, dialog, overlay, toPlan, redraw }) {
    this.container = container;
    this.names = names;
    this.dialog = dialog;
    this.overlay = overlay;
    this.toPlan = toPlan;
    this.redraw = redraw;
    this.zones = [];
    this.events = [];
    this.drawing = null; // points [x, y] in metres while a zone is drawn
    this.renaming = null; // the id of the zone whose rename form is open
    this.build();
    overlay?.addEventListener('click', (e) => this.addPoint(e));
    this.refreshZones();
    this.loadEvents();
    this.openEvents();
    setInterval(() => this.refreshZones(), REFRESH_MS);
  }

  build() {
    this.drawButton = element('button', { type: 'button', id: 'zone-draw', class: 'primary', text: 'Draw a zone' });
    this.nameInput = element('input', { id: 'zone-name', autocomplete: 'off', placeholder: 'Name' });
    this.finishButton = element('button', { type: 'button', id: 'zone-finish', text: 'Save zone', disabled: '' });
    this.cancelButton = element('button', { type: 'button', id: 'zone-cancel', text: 'Cancel', disabled: '' });
    this.zoneState = element('p', { id: 'zone-state', class: 'result', role: 'status' });
    this.zoneList = element('ul', { id: 'zone-list', class: 'zone-list', 'aria-label': 'Zones' });
    this.eventList = element('ul', { id: 'zone-events', class: 'zone-events', 'aria-label': 'Last zone events' });
    this.container.append(
      element('div', { class: 'group' },
        element('h2', { text: 'New zone' }),
        element('div', { class: 'field' }, element('label', { for: 'zone-name', text: 'Zone name' }), this.nameInput),
        element('div', { class: 'button-row' }, this.drawButton, this.finishButton, this.cancelButton),
        this.zoneState),
      element('div', { class: 'group' }, element('h2', { text: 'Zones' }), this.zoneList),
      element('div', { class: 'group' }, element('h2', { text: 'Last events' }), this.eventList),
    );
    this.drawButton.addEventListener('click', () => this.startDrawing());
    this.finishButton.addEventListener('click', () => this.finishDrawing());
    this.cancelButton.addEventListener('click', () => this.stopDrawing('Drawing cancelled'));
    this.showZones();
    this.showEvents();
  }

  namesChanged() {
    this.showZones();
    this.showEvents();
  }

  addPoint(e) {
    if (!this.drawing) return;
    const point = this.toPlan(e.offsetX, e.offsetY);
    if (!point) return;
    this.drawing.push(point.map((v) => Math.round(v * 100) / 100));
    this.finishButton.disabled = this.drawing.length < 3;
    this.zoneState.textContent = `${this.drawing.length} points`;
    this.redraw();
  }

  async refreshZones() {
    try {
      const { zones } = await api.getZones();
      this.zones = zones;
      this.showZones();
      this.redraw();
    } catch {
      // The next refresh tries again; a failed change says so itself.
    }
  }

  showZones() {
    // An open rename form stays as it is (with what is typed) until it is saved or cancelled.
    if (this.renaming !== null && this.zones.some((z) => z.id === this.renaming)) return;
    this.renaming = null;
    if (this.zones.length === 0) {
      this.zoneList.replaceChildren(element('li', { class: 'empty', text: 'No zones yet: type a name, press "Draw a zone", click the corners on the map, then "Save zone".' }));
      return;
    }
    this.zoneList.replaceChildren(
      ...this.zones.map((zone) => {
        const rename = element('button', { type: 'button', text: 'Rename' });
        const remove = element('button', { type: 'button', class: 'danger', text: 'Delete…' });
        rename.addEventListener('click', () => this.openRename(zone));
        remove.addEventListener('click', () => this.deleteZone(zone));
        const inside = zone.tags.length ? zone.tags.map((t) => this.names.label(t)).join(', ') : 'no tags';
        return element('li', { 'data-zone': String(zone.id) },
          element('strong', { text: zone.name }), ` · ${inside} `, element('span', { class: 'button-row' }, rename, remove));
      }),
    );
  }

  // The zone's line becomes a small form: its own field, filled with the current name.
  openRename(zone) {
    const item = this.zoneList.querySelector(`li[data-zone="${zone.id}"]`);
    if (!item) return;
    this.renaming = zone.id;
    const id = `zone-rename-${zone.id}`;
    const input = element('input', { id, autocomplete: 'off', maxlength: '100' });
    input.value = zone.name;
    const save = element('button', { type: 'submit', class: 'primary', text: 'Save name' });
    const cancel = element('button', { type: 'button', text: 'Cancel' });
    const form = element('form', { class: 'zone-rename' },
      element('div', { class: 'field' }, element('label', { for: id, text: `New name for zone "${zone.name}"` }), input),
      element('div', { class: 'button-row' }, save, cancel));
    const close = () => {
      this.renaming = null;
      this.showZones();
    };
    form.addEventListener('submit', async (e) => {
      e.preventDefault();
      const name = input.value.trim();
      if (!name) {
        this.zoneState.textContent = 'A zone needs a name';
        input.focus();
        return;
      }
      try {
        await api.renameZone(zone.id, name);
        this.zoneState.textContent = `Zone renamed to "${name}"`;
        this.renaming = null;
        await this.refreshZones();
      } catch (error) {
        this.zoneState.textContent = error.message;
      }
    });
    cancel.addEventListener('click', close);
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') close();
    });
    item.replaceChildren(form);
    input.focus();
    input.select();
  }

  async deleteZone(zone) {
    const inside = zone.tags.length ? ` The ${zone.tags.length === 1 ? 'tag' : `${zone.tags.length} tags`} inside leave it with an exit event.` : '';
    const sure = await confirmAction(this.dialog, {
      title: `Delete zone "${zone.name}"?`,
      text: `The zone is removed for good.${inside}`,
      confirmLabel: 'Delete zone',
    });
    if (!sure) return;
    try {
      await api.deleteZone(zone.id);
      this.zoneState.textContent = `Zone "${zone.name}" deleted`;
      await this.refreshZones();
    } catch (error) {
      this.zoneState.textContent = error.message;
    }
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
    this.redraw();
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
    this.showEvents();
  }

  showEvents() {
    if (this.events.length === 0) {
      this.eventList.replaceChildren(element('li', { class: 'empty', text: 'No zone events yet: a tag entering or leaving a zone shows here.' }));
      return;
    }
    this.eventList.replaceChildren(
      ...this.events
        .slice()
        .reverse()
        .map((e) => element('li', { text: `${clockText(e.time)} ${this.names.label(e.tag)} ${e.event === 'enter' ? 'entered' : 'left'} ${e.zone_name}` })),
    );
  }

  openEvents() {
    const socket = new WebSocket(`${location.protocol === 'https:' ? 'wss' : 'ws'}://${location.host}/ws/events`);
    socket.addEventListener('message', (message) => {
      try {
        const event = JSON.parse(message.data);
        // Alerts share the stream; this list is of zone events.
        if (event?.event !== 'enter' && event?.event !== 'exit') return;
        this.addEvent(event);
        this.refreshZones();
      } catch {
        // Not an event.
      }
    });
    socket.addEventListener('close', () => setTimeout(() => this.openEvents(), REFRESH_MS));
  }

  // The zones, their names and the tag count, and the polygon being drawn.
  draw(ctx, toScreen) {
    const path = (points) => {
      ctx.beginPath();
      points.forEach(([x, y], i) => {
        const [sx, sy] = toScreen(x, y);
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
      const [lx, ly] = toScreen(...zone.polygon[0]);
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
        const [sx, sy] = toScreen(x, y);
        ctx.fillStyle = 'rgb(220, 90, 20)';
        ctx.fillRect(sx - 3, sy - 3, 6, 6);
      }
    }
  }
}
