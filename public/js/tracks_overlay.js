// The tracked positions over the live map: a switch between "filtered" (the map as it is, from the
// smoothed stream) and "tracked", which also draws each track of "/ws/tracks" with its accuracy
// circle (95 %) on a canvas laid over the map. Self-contained: it needs only an element with
// the id "tracks-overlay" inside the map's frame, next to the map canvas. The switch sits in the
// map's toolbar, off the plan; a track is a dark diamond, unlike any tag's coloured dot, named
// with the tag's display name where that covers nothing the map drew (its data-layout).
import { getFloorplanSize } from './api.js';
import { consoleReady } from './console_context.js';
import { displayNames } from './display_names.js';
import { makeFrame } from './geometry.js';
import { candidatesAround, LabelPlacer, shortLabel } from './map_labels.js';

// The map view keeps this margin around the plan; the overlay must use the same frame.
const MAP_MARGIN = 36;
const RECONNECT_MS = 2000;
// Dark ink: far from every tag colour, which are all saturated and of middle lightness.
export const TRACK_COLOUR = '#1d232a';
const TRACK_SIZE = 6;

class TracksOverlay {
  constructor(container) {
    this.container = container;
    this.tracks = [];
    this.socket = null;
    this.mode = 'filtered';
    this.plan = null;
    this.reconnectTimer = null;
    this.build();
  }

  build() {
    Object.assign(this.container.style, { position: 'absolute', inset: '0', pointerEvents: 'none' });
    this.canvas = document.createElement('canvas');
    this.canvas.className = 'tracks-canvas';
    this.canvas.setAttribute('aria-hidden', 'true');
    Object.assign(this.canvas.style, { position: 'absolute', inset: '0', display: 'block' });
    this.canvas.dataset.tracks = '0';

    const choice = document.createElement('fieldset');
    choice.className = 'tracks-switch';
    // In the map's toolbar where the page has one: over the map it would cover the axis marks.
    const toolbar = document.querySelector('.map-toolbar');
    if (!toolbar) {
      Object.assign(choice.style, {
        position: 'absolute', top: '6px', right: '6px', margin: '0', padding: '2px 8px',
        pointerEvents: 'auto', background: 'rgba(255,255,255,0.9)', border: '1px solid #999',
        borderRadius: '4px', font: '13px sans-serif',
      });
    }
    const legend = document.createElement('legend');
    legend.textContent = 'Positions';
    Object.assign(legend.style, { position: 'absolute', width: '1px', height: '1px', overflow: 'hidden', clip: 'rect(0 0 0 0)' });
    choice.append(legend);
    for (const mode of ['filtered', 'tracked']) {
      const label = document.createElement('label');
      label.style.marginRight = '8px';
      const input = document.createElement('input');
      input.type = 'radio';
      input.name = 'positions-mode';
      input.value = mode;
      input.id = `positions-mode-${mode}`;
      input.checked = mode === this.mode;
      input.addEventListener('change', () => { if (input.checked) this.setMode(mode); });
      label.append(input, ` ${mode}`);
      choice.append(label);
    }
    this.status = document.createElement('span');
    this.status.className = 'tracks-status';
    this.status.setAttribute('role', 'status');
    choice.append(this.status);
    this.container.append(this.canvas);
    if (toolbar) {
      const caption = toolbar.querySelector('.caption');
      if (caption) caption.before(choice);
      else toolbar.append(choice);
    } else {
      this.container.append(choice);
    }

    new ResizeObserver(() => this.draw()).observe(this.container);
    displayNames.addEventListener('change', () => this.draw());
  }

  async setMode(mode) {
    this.mode = mode;
    // The tracked marks carry the names then; the tag dots keep theirs otherwise.
    consoleReady.then(({ map }) => map.setTagLabels(mode !== 'tracked'));
    if (mode === 'tracked') {
      try {
        const size = await getFloorplanSize();
        this.plan = { sizeX: Number(size.floor_plan_size_x), sizeY: Number(size.floor_plan_size_y) };
      } catch (error) {
        this.status.textContent = `no plan size: ${error.message}`;
      }
      this.connect();
    } else {
      this.disconnect();
      this.tracks = [];
      this.status.textContent = '';
    }
    this.draw();
  }

  connect() {
    if (this.socket || this.mode !== 'tracked') return;
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    const socket = new WebSocket(`${scheme}//${location.host}/ws/tracks`);
    this.socket = socket;
    socket.addEventListener('open', () => { this.status.textContent = ''; });
    socket.addEventListener('message', (event) => {
      try {
        const tracks = JSON.parse(event.data);
        if (Array.isArray(tracks)) this.tracks = tracks;
      } catch {
        return;
      }
      this.draw();
    });
    socket.addEventListener('close', () => {
      if (this.socket !== socket) return;
      this.socket = null;
      if (this.mode !== 'tracked') return;
      this.status.textContent = 'tracks: reconnecting…';
      this.reconnectTimer = setTimeout(() => { this.reconnectTimer = null; this.connect(); }, RECONNECT_MS);
    });
  }

  disconnect() {
    clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
    const socket = this.socket;
    this.socket = null;
    if (socket) socket.close();
  }

  // What the map drew where (its labels, markers and axis marks): the tracks' names keep off it.
  mapLayout() {
    try {
      return JSON.parse(document.getElementById('map')?.dataset.layout ?? 'null');
    } catch {
      return null;
    }
  }

  // The map's own frame when it shows it, so that both always agree.
  mapFrame() {
    const map = document.getElementById('map');
    try {
      const frame = JSON.parse(map?.dataset.frame ?? 'null');
      if (frame && Number.isFinite(frame.scale) && Number.isFinite(frame.left) && Number.isFinite(frame.top)) {
        return { scale: frame.scale, toScreen: (x, y) => [frame.left + x * frame.scale, frame.top + y * frame.scale] };
      }
    } catch {
      // A frame that does not parse: compute our own.
    }
    return null;
  }

  draw() {
    const box = this.container.getBoundingClientRect();
    const ratio = window.devicePixelRatio || 1;
    const width = Math.max(100, Math.floor(box.width));
    const height = Math.max(100, Math.floor(box.height));
    this.canvas.width = Math.round(width * ratio);
    this.canvas.height = Math.round(height * ratio);
    this.canvas.style.width = `${width}px`;
    this.canvas.style.height = `${height}px`;
    const ctx = this.canvas.getContext('2d');
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, width, height);
    const shown = this.mode === 'tracked' && this.plan && this.plan.sizeX > 0 && this.plan.sizeY > 0 ? this.tracks : [];
    this.canvas.dataset.tracks = String(shown.length);
    const labels = [];
    this.canvas.dataset.labels = '[]';
    if (shown.length === 0) return;
    const frame = this.mapFrame() ?? makeFrame(this.plan.sizeX, this.plan.sizeY, width, height, MAP_MARGIN);
    const marks = [];
    for (const track of shown) {
      const [px, py] = frame.toScreen(Number(track.x), Number(track.y));
      if (!Number.isFinite(px) || !Number.isFinite(py)) continue;
      const radius = Math.max(0, Number(track.accuracy) || 0) * frame.scale;
      ctx.beginPath();
      ctx.arc(px, py, radius, 0, 2 * Math.PI);
      ctx.fillStyle = 'rgba(29, 35, 42, 0.08)';
      ctx.fill();
      ctx.setLineDash([4, 3]);
      ctx.strokeStyle = TRACK_COLOUR;
      ctx.lineWidth = 1;
      ctx.stroke();
      ctx.setLineDash([]);
      marks.push({ track, px, py });
    }
    const placer = new LabelPlacer({ x: 0, y: 0, w: width, h: height });
    const layout = this.mapLayout();
    if (layout) {
      for (const box of [...(layout.axis ?? []).map((a) => a.box), layout.scaleBar, ...(layout.anchors ?? []).flatMap((a) => [a.box, ...(a.parts ?? [])]), ...(layout.anchorLabels ?? []).map((a) => a.box), ...(layout.dots ?? []).map((d) => d.box), ...(layout.tags ?? []).map((t) => t.box), ...(layout.planText ?? [])]) {
        if (box) placer.block(box);
      }
    }
    for (const { px, py } of marks) {
      // A diamond with a white rim, the tag dots' shape's opposite.
      ctx.beginPath();
      ctx.moveTo(px, py - TRACK_SIZE);
      ctx.lineTo(px + TRACK_SIZE, py);
      ctx.lineTo(px, py + TRACK_SIZE);
      ctx.lineTo(px - TRACK_SIZE, py);
      ctx.closePath();
      ctx.fillStyle = TRACK_COLOUR;
      ctx.fill();
      ctx.strokeStyle = '#ffffff';
      ctx.lineWidth = 1.5;
      ctx.stroke();
      placer.block({ x: px - TRACK_SIZE - 1, y: py - TRACK_SIZE - 1, w: 2 * TRACK_SIZE + 2, h: 2 * TRACK_SIZE + 2 });
    }
    ctx.font = '12px system-ui, sans-serif';
    ctx.textAlign = 'left';
    ctx.textBaseline = 'middle';
    for (const { track, px, py } of marks) {
      const text = shortLabel(displayNames.label(String(track.tag)));
      const w = ctx.measureText(text).width + 6;
      const box = placer.place(candidatesAround(px, py, TRACK_SIZE + 1, w, 16));
      labels.push({ tag: String(track.tag), text, box, at: [px, py] });
      if (!box) continue;
      ctx.lineJoin = 'round';
      ctx.lineWidth = 3;
      ctx.strokeStyle = 'rgba(255,255,255,0.92)';
      ctx.strokeText(text, box.x + 3, box.y + box.h / 2);
      ctx.fillStyle = TRACK_COLOUR;
      ctx.fillText(text, box.x + 3, box.y + box.h / 2);
    }
    this.canvas.dataset.labels = JSON.stringify(labels);
  }
}

const container = document.getElementById('tracks-overlay');
if (container) new TracksOverlay(container);
