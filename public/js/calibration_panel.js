// Calibrate: the anchors' poses fitted from a tag at known points. Choose the tag, then "The tag
// stands here" and a click on the map where it stands; the panel records the time span until
// "Moved on" (or the next stand). Or "The tag walks this path": clicks on the map draw the path's
// corners, Start when the tag sets off from the first corner, Stop when it reaches the last; the
// tag is taken to walk the path at constant speed between the two moments. Solve shows each
// anchor's residual before and after and its proposed change, also on the map (a line from the
// placed to the proposed position, and the proposed heading); Apply asks first; Undo puts the
// replaced poses back. It draws on a transparent canvas over the live map, in the map's own
// frame, so the map itself is not touched.
// The page hooks it in with one container element, id "calibration".

import * as api from './api.js';
import { serverNow } from './clock.js';
import { confirmAction } from './confirm_dialog.js';
import { element, mapFrame, mapOverlay } from './map_overlay.js';

// A stand's first and last moments are left out: the tag is still on its way.
const SETTLE_MS = 300;
const LEAVE_MS = 100;
// A walk's truth is sampled this often (the server joins samples up to 2 s apart).
const WALK_STEP_MS = 250;

// The truth of a solve from the stands {x, y, z, from, to}: two samples per stand at the same
// point, which the server holds between them.
export function truthOf(stands) {
  const truth = [];
  for (const s of stands) {
    const from = s.from + SETTLE_MS;
    const to = s.to - LEAVE_MS;
    if (to <= from) continue;
    truth.push({ time: from, x: s.x, y: s.y, z: s.z }, { time: to, x: s.x, y: s.y, z: s.z });
  }
  return truth;
}

// The truth of a walk {path: [{x, y}], z, from, to}: the tag at constant speed along the path, from
// its first corner at `from` to its last at `to`, sampled every WALK_STEP_MS and at each corner.
export function truthOfWalk(walk) {
  const { path, z, from, to } = walk;
  if (path.length < 2 || !(to > from)) return [];
  const reached = [0]; // the distance walked at each corner
  for (let i = 1; i < path.length; i++) {
    reached.push(reached[i - 1] + Math.hypot(path[i].x - path[i - 1].x, path[i].y - path[i - 1].y));
  }
  const length = reached[reached.length - 1];
  if (!(length > 0)) return [];
  const times = new Set([from, to]);
  for (let t = from + WALK_STEP_MS; t < to; t += WALK_STEP_MS) times.add(t);
  for (const d of reached) times.add(Math.round(from + ((to - from) * d) / length));
  const truth = [];
  let leg = 1;
  for (const time of [...times].sort((a, b) => a - b)) {
    const walked = (length * (time - from)) / (to - from);
    while (leg < path.length - 1 && reached[leg] < walked) leg++;
    const a = path[leg - 1];
    const b = path[leg];
    const span = reached[leg] - reached[leg - 1];
    const share = span > 0 ? Math.min(1, Math.max(0, (walked - reached[leg - 1]) / span)) : 0;
    const round = (v) => Math.round(v * 1000) / 1000;
    truth.push({ time, x: round(a.x + share * (b.x - a.x)), y: round(a.y + share * (b.y - a.y)), z });
  }
  return truth;
}

function signed(value, digits) {
  return `${value >= 0 ? '+' : ''}${value.toFixed(digits)}`;
}

class CalibrationPanel {
  constructor(container) {
    this.container = container;
    this.stands = [];
    this.current = null; // the stand under way {x, y, z, from}
    this.walks = []; // {path, z, from, to}
    this.drawing = null; // the walk being drawn or walked {path, z, from?}
    this.picking = false; // a click places a stand
    this.pathing = false; // a click adds a corner to the path
    this.solution = null;
    this.build();
    this.overlay = this.makeOverlay();
  }

  build() {
    const c = this.container;
    c.classList.add('group');
    c.append(element('h2', { text: 'Calibrate' }));
    this.tagInput = element('input', { id: 'calibration-tag', autocomplete: 'off', placeholder: 'FACE00000001' });
    this.heightInput = element('input', { id: 'calibration-height', type: 'number', step: '0.1', value: '0' });
    this.standButton = element('button', { type: 'button', id: 'calibration-stand', text: 'The tag stands here' });
    this.movedButton = element('button', { type: 'button', id: 'calibration-moved', text: 'Moved on', disabled: '' });
    this.walkButton = element('button', { type: 'button', id: 'calibration-walk', text: 'The tag walks this path' });
    this.walkStartButton = element('button', { type: 'button', id: 'calibration-walk-start', text: 'Start', disabled: '' });
    this.walkStopButton = element('button', { type: 'button', id: 'calibration-walk-stop', text: 'Stop', disabled: '' });
    this.clearButton = element('button', { type: 'button', id: 'calibration-clear', text: 'Clear' });
    this.standList = element('ol', { id: 'calibration-stands', 'aria-label': 'Stands' });
    this.fits = {};
    const fitRow = element('div', { class: 'button-row', role: 'group', 'aria-label': 'Fit' });
    for (const name of ['heading', 'tilt', 'position']) {
      const box = element('input', { type: 'checkbox', id: `calibration-fit-${name}` });
      box.checked = name !== 'tilt';
      this.fits[name] = box;
      fitRow.append(element('label', {}, box, ` ${name}`));
    }
    this.solveButton = element('button', { type: 'button', id: 'calibration-solve', class: 'primary', text: 'Solve' });
    this.applyButton = element('button', { type: 'button', id: 'calibration-apply', text: 'Apply', disabled: '' });
    this.undoButton = element('button', { type: 'button', id: 'calibration-undo', text: 'Undo' });
    this.state = element('p', { id: 'calibration-state', class: 'result', role: 'status' });
    this.results = element('table', { id: 'calibration-results', class: 'tag-table' });
    c.append(
      element('div', { class: 'fields two' },
        element('div', { class: 'field' }, element('label', { for: 'calibration-tag', text: 'Tag' }), this.tagInput),
        element('div', { class: 'field' }, element('label', { for: 'calibration-height', text: 'Tag height (m)' }), this.heightInput)),
      element('div', { class: 'button-row' }, this.standButton, this.movedButton, this.clearButton),
      element('div', { class: 'button-row' }, this.walkButton, this.walkStartButton, this.walkStopButton),
      this.standList,
      fitRow,
      element('div', { class: 'button-row' }, this.solveButton, this.applyButton, this.undoButton),
      this.state,
      this.results,
    );
    this.standButton.addEventListener('click', () => this.startPicking());
    this.movedButton.addEventListener('click', () => this.endStand());
    this.walkButton.addEventListener('click', () => this.startPath());
    this.walkStartButton.addEventListener('click', () => this.startWalk());
    this.walkStopButton.addEventListener('click', () => this.stopWalk());
    this.clearButton.addEventListener('click', () => {
      this.current = null;
      this.stands = [];
      this.walks = [];
      this.drawing = null;
      this.setPicking(false, false);
      this.walkStartButton.disabled = true;
      this.walkStopButton.disabled = true;
      this.showStands();
    });
    this.solveButton.addEventListener('click', () => this.solve());
    this.applyButton.addEventListener('click', () => this.apply());
    this.undoButton.addEventListener('click', () => this.undo());
  }

  say(text) {
    this.state.textContent = text;
  }

  setPicking(stand, path) {
    this.picking = stand;
    this.pathing = path;
    this.overlay.style.pointerEvents = stand || path ? 'auto' : 'none';
  }

  startPicking() {
    this.endStand();
    this.stopWalk();
    this.drawing = null;
    this.setPicking(true, false);
    this.say('Click where the tag stands');
  }

  startPath() {
    this.endStand();
    this.stopWalk();
    this.drawing = { path: [], z: Number(this.heightInput.value) || 0 };
    this.setPicking(false, true);
    this.walkStartButton.disabled = true;
    this.say("Click the path's corners, then Start when the tag sets off from the first");
    this.showStands();
  }

  startWalk() {
    if (!this.drawing || this.drawing.path.length < 2) return;
    this.setPicking(false, false);
    this.drawing.from = serverNow();
    this.walkStartButton.disabled = true;
    this.walkStopButton.disabled = false;
    this.say('Walking: Stop when the tag reaches the last corner');
    this.showStands();
  }

  stopWalk() {
    if (!this.drawing || this.drawing.from === undefined) return;
    this.walks.push({ ...this.drawing, to: serverNow() });
    this.drawing = null;
    this.walkStopButton.disabled = true;
    this.say('Walk recorded');
    this.showStands();
  }

  endStand() {
    if (!this.current) return;
    this.stands.push({ ...this.current, to: serverNow() });
    this.current = null;
    this.movedButton.disabled = true;
    this.showStands();
  }

  showStands() {
    this.standList.replaceChildren(
      ...this.stands.map((s) => element('li', { text: `(${s.x.toFixed(2)}, ${s.y.toFixed(2)}) m, ${((s.to - s.from) / 1000).toFixed(1)} s` })),
    );
    if (this.current) this.standList.append(element('li', { text: `(${this.current.x.toFixed(2)}, ${this.current.y.toFixed(2)}) m, standing…` }));
    const walkText = (w) => {
      const length = w.path.slice(1).reduce((sum, p, i) => sum + Math.hypot(p.x - w.path[i].x, p.y - w.path[i].y), 0);
      const time = w.to !== undefined ? `${((w.to - w.from) / 1000).toFixed(1)} s` : w.from !== undefined ? 'walking…' : 'drawing…';
      return `walk of ${w.path.length} corners, ${length.toFixed(2)} m, ${time}`;
    };
    for (const w of this.walks) this.standList.append(element('li', { class: 'calibration-walk', text: walkText(w) }));
    if (this.drawing) this.standList.append(element('li', { class: 'calibration-walk', text: walkText(this.drawing) }));
    this.draw();
  }

  // A canvas over the map that takes a click only while a stand is being placed; a detached one
  // on a page without a map, so the panel's other parts work alone.
  makeOverlay() {
    const overlay = mapOverlay('calibration-overlay', () => this.draw()) ?? element('canvas');
    overlay.addEventListener('click', (e) => {
      if (!this.picking && !this.pathing) return;
      const f = this.frame();
      if (!f) return;
      const x = Math.round(((e.offsetX - f.left) / f.scale) * 100) / 100;
      const y = Math.round(((e.offsetY - f.top) / f.scale) * 100) / 100;
      if (this.pathing) {
        this.drawing.path.push({ x, y });
        this.walkStartButton.disabled = this.drawing.path.length < 2;
        this.showStands();
        return;
      }
      this.setPicking(false, false);
      const z = Number(this.heightInput.value) || 0;
      this.current = { x, y, z, from: serverNow() };
      this.movedButton.disabled = false;
      this.say('Standing: "Moved on" when the tag leaves');
      this.showStands();
    });
    return overlay;
  }

  frame() {
    return mapFrame();
  }

  draw() {
    const overlay = this.overlay;
    const ctx = overlay?.getContext?.('2d');
    if (!ctx) return;
    ctx.clearRect(0, 0, overlay.width, overlay.height);
    const f = this.frame();
    if (!f) return;
    const at = (x, y) => [f.left + x * f.scale, f.top + y * f.scale];
    ctx.fillStyle = 'rgba(200, 90, 0, 0.9)';
    for (const s of [...this.stands, ...(this.current ? [this.current] : [])]) {
      const [sx, sy] = at(s.x, s.y);
      ctx.beginPath();
      ctx.arc(sx, sy, 5, 0, 2 * Math.PI);
      ctx.fill();
    }
    ctx.strokeStyle = 'rgba(200, 90, 0, 0.9)';
    ctx.lineWidth = 2;
    for (const w of [...this.walks, ...(this.drawing ? [this.drawing] : [])]) {
      ctx.beginPath();
      w.path.forEach((p, i) => (i === 0 ? ctx.moveTo : ctx.lineTo).call(ctx, ...at(p.x, p.y)));
      ctx.stroke();
    }
    // Each anchor's proposed change: from the placed position to the proposed one, and the
    // proposed heading.
    ctx.strokeStyle = 'rgba(140, 0, 160, 0.9)';
    ctx.lineWidth = 2;
    for (const a of this.solution ?? []) {
      const [bx, by] = at(a.before.x, a.before.y);
      const [ax, ay] = at(a.after.x, a.after.y);
      const heading = (a.after.azimuthAngle * Math.PI) / 180;
      ctx.beginPath();
      ctx.moveTo(bx, by);
      ctx.lineTo(ax, ay);
      ctx.moveTo(ax, ay);
      ctx.lineTo(ax + 40 * Math.cos(heading), ay + 40 * Math.sin(heading));
      ctx.stroke();
    }
  }

  async solve() {
    this.endStand();
    this.stopWalk();
    const fit = Object.entries(this.fits).filter(([, box]) => box.checked).map(([name]) => name);
    const tag = this.tagInput.value.trim();
    this.solution = null;
    this.applyButton.disabled = true;
    this.results.replaceChildren();
    try {
      const answer = await api.solveCalibration({ tag, truth: this.truth(), fit });
      this.solution = answer.anchors;
      this.showResults();
      this.applyButton.disabled = false;
      this.say(`Solved ${answer.anchors.length} anchors`);
    } catch (error) {
      this.say(error.message);
    }
    this.draw();
  }

  // Stands and walks, in time order.
  truth() {
    const truth = [...truthOf(this.stands), ...this.walks.flatMap((w) => truthOfWalk(w))];
    return truth.map((t) => ({ ...t, time: Math.round(t.time) })).sort((a, b) => a.time - b.time);
  }

  showResults() {
    const head = element('tr', {}, ...['Anchor', 'rms before', 'rms after', 'heading', 'position', 'samples'].map((t) => element('th', { text: t })));
    const rows = this.solution.map((a) => {
      const moved = Math.hypot(a.after.x - a.before.x, a.after.y - a.before.y, a.after.z - a.before.z);
      return element('tr', { 'data-mac': a.mac },
        element('td', { text: a.mac }),
        element('td', { text: `${a.rms_deg_before.toFixed(2)}°` }),
        element('td', { text: `${a.rms_deg_after.toFixed(2)}°` }),
        element('td', { text: `${signed(a.after.azimuthAngle - a.before.azimuthAngle, 2)}°` }),
        element('td', { text: `${moved.toFixed(3)} m` }),
        element('td', { text: String(a.samples) }));
    });
    this.results.replaceChildren(element('thead', {}, head), element('tbody', {}, ...rows));
  }

  async apply() {
    if (!this.solution) return;
    const dialog = document.querySelector('#confirm-dialog');
    const yes = await confirmAction(dialog, {
      title: 'Apply the calibration?',
      text: `The proposed poses of ${this.solution.length} anchors replace their placed ones (Undo puts them back).`,
      confirmLabel: 'Apply',
    });
    if (!yes) return;
    try {
      await api.applyCalibration();
      this.solution = null;
      this.applyButton.disabled = true;
      this.say('Applied');
    } catch (error) {
      this.say(error.message);
    }
    this.draw();
  }

  async undo() {
    try {
      await api.undoCalibration();
      this.say('The replaced poses are back');
    } catch (error) {
      this.say(error.message);
    }
  }
}

const container = typeof document === 'undefined' ? null : document.querySelector('#calibration');
if (container) new CalibrationPanel(container);
