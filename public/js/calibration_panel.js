// Calibrate: the anchors' poses fitted from a tag at known points. Choose the tag, then "The tag
// stands here" and a click on the map where it stands; the panel records the time span until
// "Moved on" (or the next stand). Solve shows each anchor's residual before and after and its
// proposed change, also on the map (a line from the placed to the proposed position, and the
// proposed heading); Apply asks first; Undo puts the replaced poses back. It draws on a
// transparent canvas over the live map, in the map's own frame, so the map itself is not touched.
// The page hooks it in with one container element, id "calibration".

import * as api from './api.js';
import { serverNow } from './clock.js';
import { confirmAction } from './confirm_dialog.js';
import { element, mapFrame, mapOverlay } from './map_overlay.js';

// A stand's first and last moments are left out: the tag is still on its way.
const SETTLE_MS = 300;
const LEAVE_MS = 100;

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

function signed(value, digits) {
  return `${value >= 0 ? '+' : ''}${value.toFixed(digits)}`;
}

class CalibrationPanel {
  constructor(container) {
    this.container = container;
    this.stands = [];
    this.current = null; // the stand under way {x, y, z, from}
    this.picking = false;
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
      this.standList,
      fitRow,
      element('div', { class: 'button-row' }, this.solveButton, this.applyButton, this.undoButton),
      this.state,
      this.results,
    );
    this.standButton.addEventListener('click', () => this.startPicking());
    this.movedButton.addEventListener('click', () => this.endStand());
    this.clearButton.addEventListener('click', () => {
      this.current = null;
      this.stands = [];
      this.showStands();
    });
    this.solveButton.addEventListener('click', () => this.solve());
    this.applyButton.addEventListener('click', () => this.apply());
    this.undoButton.addEventListener('click', () => this.undo());
  }

  say(text) {
    this.state.textContent = text;
  }

  startPicking() {
    this.endStand();
    this.picking = true;
    this.overlay.style.pointerEvents = 'auto';
    this.say('Click where the tag stands');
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
    this.draw();
  }

  // A canvas over the map that takes a click only while a stand is being placed; a detached one
  // on a page without a map, so the panel's other parts work alone.
  makeOverlay() {
    const overlay = mapOverlay('calibration-overlay', () => this.draw()) ?? element('canvas');
    overlay.addEventListener('click', (e) => {
      if (!this.picking) return;
      const f = this.frame();
      if (!f) return;
      this.picking = false;
      overlay.style.pointerEvents = 'none';
      const x = Math.round(((e.offsetX - f.left) / f.scale) * 100) / 100;
      const y = Math.round(((e.offsetY - f.top) / f.scale) * 100) / 100;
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
    const fit = Object.entries(this.fits).filter(([, box]) => box.checked).map(([name]) => name);
    const tag = this.tagInput.value.trim();
    this.solution = null;
    this.applyButton.disabled = true;
    this.results.replaceChildren();
    try {
      const answer = await api.solveCalibration({ tag, truth: truthOf(this.stands), fit });
      this.solution = answer.anchors;
      this.showResults();
      this.applyButton.disabled = false;
      this.say(`Solved ${answer.anchors.length} anchors`);
    } catch (error) {
      this.say(error.message);
    }
    this.draw();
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
