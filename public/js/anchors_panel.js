// The anchors panel: scan for anchors, list them with port, MAC and configuration, edit each
// anchor's placement in a form (checked before it is sent), place an anchor by a click or a drag
// on the map, reload the saved configuration, and clear the list after a confirmation. Each card
// shows the anchor's state, report rate and last report. The configuration can be exported to and
// imported from a JSON file (anchor_file.js). Lengths show in the unit chosen for the page; the
// server always gets metres, and a length left as shown keeps its stored value exactly.

import { agoText } from './anchor_state.js';
import { exportAnchors, importAnchors } from './anchor_file.js';
import * as api from './api.js';
import { confirmAction } from './confirm_dialog.js';
import { errorText, guarded, showError, showInfo, showWarning } from './messages.js';
import { store } from './store.js';
import { FEET_PER_METRE, units } from './units.js';
import { ANCHOR_FIELDS, fieldLabel, formatLength, validateAnchorForm } from './validation.js';

const DEFAULTS = { x: '', y: '', z: '0', azimuthAngle: '0', tiltAngle: '0', angleMin: '-90', angleMax: '90' };

function fieldText(config, key) {
  if (!config || config[key] === undefined || config[key] === null) return DEFAULTS[key];
  return String(config[key]);
}

function lengthUnit() {
  return { name: units.unit, perMetre: units.unit === 'ft' ? FEET_PER_METRE : 1 };
}

// Shows `metres` (a number or text) in the length input in the page's unit and remembers both,
// so an untouched field saves the stored metres, not a rounded conversion of them.
function showLength(input, metres) {
  const n = Number(metres);
  const text = String(metres ?? '').trim();
  input.dataset.metres = text;
  input.value = units.unit === 'm' || text === '' || !Number.isFinite(n) ? text : String(+units.fromMetres(n).toFixed(2));
  input.dataset.shown = input.value;
}

function safeId(mac) {
  return `anchor-${mac.replace(/[^0-9A-Za-z]/g, '')}`;
}

// What an anchor without a serial port reports through, by the status's "link".
const LINK_TEXT = { udp: 'UDP', mqtt: 'MQTT' };

export class AnchorsPanel {
  constructor(root, { map, stream, dialog, anchorStates }) {
    this.root = root;
    this.anchorStates = anchorStates;
    this.map = map;
    this.stream = stream;
    this.dialog = dialog;
    this.list = root.querySelector('#anchor-list');
    this.summary = root.querySelector('#anchor-summary');
    this.progress = root.querySelector('#scan-progress');
    this.progressText = root.querySelector('#scan-progress-text');
    this.scanButton = root.querySelector('#scan-button');
    this.shownMacs = null;

    this.scanButton.addEventListener('click', () => this.scan());
    root.querySelector('#refresh-anchors').addEventListener('click', (e) => guarded(e.currentTarget, () => this.refresh(true)));
    root.querySelector('#load-saved-anchors').addEventListener('click', () => this.loadSaved());
    root.querySelector('#clear-anchors').addEventListener('click', () => this.clear());
    root.querySelector('#export-anchors').addEventListener('click', () => guarded(null, async () => exportAnchors()));
    root.querySelector('#import-anchors').addEventListener('change', (e) => {
      const input = e.currentTarget;
      const file = input.files[0];
      input.value = '';
      if (file) guarded(null, () => importAnchors(file, { dialog, save: (mac, config) => this.saveImported(mac, config) }));
    });
    anchorStates?.addEventListener('change', () => this.updateStates());
    store.addEventListener('anchors', () => this.render());
    store.addEventListener('plan', () => this.updateSummary());
    units.addEventListener('change', () => this.showUnits());
    document.addEventListener('keydown', (e) => {
      if (e.key === 'Escape' && this.map.placing) {
        this.map.setPlacing(null);
        showInfo('Placing cancelled');
      }
    });
  }

  async refresh(announce = false) {
    const answer = await api.getAnchors();
    store.setAnchors(answer.anchors);
    if (announce) showInfo(`The server lists ${store.anchors.length} anchor(s)`);
  }

  // The reload may fall back to a scan, which takes seconds: both show the progress bar.
  async loadSaved() {
    await this.withProgress('Loading the saved anchor configuration', async () => {
      const answer = await api.getConfigure();
      store.setAnchors(answer.anchors);
      const total = store.anchors.length;
      const placed = store.anchors.filter((a) => a.config).length;
      // Without a saved configuration the server scans instead: say which of the two happened.
      if (total === 0) showWarning('No saved anchor configuration, and a scan found no anchors.');
      else if (placed === 0) showWarning(`No saved anchor configuration: the server scanned instead and found ${total} anchor(s), none configured yet.`);
      else showInfo(`Loaded the anchor configuration: ${placed} of ${total} anchor(s) configured`);
    });
  }

  async scan() {
    await this.withProgress('Scanning for anchors', async () => {
      const result = await api.rescan();
      store.setAnchors(result.anchors);
      showInfo(`Scan finished: ${store.anchors.length} anchor(s) found`);
    });
  }

  async withProgress(what, action) {
    const buttons = [this.scanButton, this.root.querySelector('#load-saved-anchors')];
    if (buttons.some((b) => b.disabled)) return;
    for (const b of buttons) b.disabled = true;
    this.root.setAttribute('aria-busy', 'true');
    this.progress.hidden = false;
    const started = performance.now();
    const tick = () => {
      this.progressText.textContent = `${what}… ${Math.floor((performance.now() - started) / 1000)} s`;
    };
    tick();
    const timer = setInterval(tick, 250);
    try {
      await action();
      // The reading loop has to start again for the new anchor list.
      this.stream.restart();
    } catch (error) {
      showError(`${what} failed: ${errorText(error)}`);
    } finally {
      clearInterval(timer);
      this.progress.hidden = true;
      this.root.removeAttribute('aria-busy');
      for (const b of buttons) b.disabled = false;
    }
  }

  async clear() {
    const yes = await confirmAction(this.dialog, {
      title: 'Clear all anchors?',
      text: 'The server forgets every anchor and deletes the saved anchor configuration. A new scan finds the anchors again, unplaced.',
      confirmLabel: 'Clear anchors',
    });
    if (!yes) return;
    await guarded(null, async () => {
      try {
        await api.clearAnchors();
      } catch (error) {
        // The server forgot the anchors even when it could not delete their saved file.
        if (error.body?.success === false) store.setAnchors([]);
        throw error;
      }
      store.setAnchors([]);
      showInfo('Anchors cleared');
    });
  }

  updateSummary() {
    const total = store.anchors.length;
    const placed = store.anchors.filter((a) => a.config).length;
    this.summary.textContent = total === 0
      ? 'No anchors yet. Choose the link in Settings, then scan.'
      : `${total} anchor(s), ${placed} configured. Floor plan ${formatLength(units.fromMetres(store.plan.sizeX))} × ${formatLength(units.fromMetres(store.plan.sizeY))} ${units.unit}.`;
  }

  render() {
    this.updateSummary();
    const macs = store.anchors.map((a) => `${a.com}|${a.mac}`).join(',');
    if (macs === this.shownMacs) {
      for (const anchor of store.anchors) this.updateBadge(anchor);
      this.updateStates();
      return;
    }
    this.shownMacs = macs;
    this.list.replaceChildren(...store.anchors.map((anchor, index) => this.card(anchor, index)));
    this.updateStates();
  }

  updateStates() {
    if (!this.anchorStates) return;
    for (const form of this.list.querySelectorAll('form.anchor-card')) {
      const { state, rate, lastAgoMs, parseErrors, source, alignment, link } = this.anchorStates.of(form.dataset.mac);
      const badge = form.querySelector('.anchor-state');
      badge.textContent = state;
      badge.dataset.state = state;
      const port = form.querySelector('.port');
      if (port.dataset.serial !== 'true') port.textContent = LINK_TEXT[link] ?? 'UDP';
      const what = source === 'status' ? 'reports' : 'results';
      // The rate is over the last ten seconds: a silent anchor's would still read as if it reported.
      const rateText = state === 'online' ? `${rate.toFixed(1)} ${what}/s` : `no ${what} now`;
      let text = `${rateText} · last ${source === 'status' ? 'report' : 'result'} ${agoText(lastAgoMs)}`;
      if (parseErrors) text += ` · ${parseErrors} unreadable report(s)`;
      // Its bearings disagree with the tracks by more than "calibration_alert_deg".
      const misaligned = alignment === 'check alignment';
      if (misaligned) text += ' · check alignment';
      const figures = form.querySelector('.anchor-figures');
      figures.textContent = text;
      figures.classList.toggle('error-text', misaligned);
    }
  }

  // An imported configuration for an anchor of the list, saved as the form saves it.
  async saveImported(mac, config) {
    const anchor = store.anchorByMac(mac);
    const record = { ...(anchor?.config ?? {}), ...config };
    await api.setAnchor(mac, record);
    store.setAnchorConfig(mac, record);
    if (this.formOf(mac)) this.showConfig(mac, record);
  }

  formOf(mac) {
    return [...this.list.querySelectorAll('form.anchor-card')].find((f) => f.dataset.mac === mac) ?? null;
  }

  updateBadge(anchor) {
    const form = this.formOf(anchor.mac);
    if (!form) return;
    const badge = form.querySelector('.badge');
    badge.textContent = anchor.config ? 'configured' : 'not configured';
    badge.classList.toggle('badge-ok', Boolean(anchor.config));
  }

  card(anchor, index) {
    const id = `${safeId(anchor.mac)}-${index}`;
    const form = document.createElement('form');
    form.className = 'anchor-card';
    form.noValidate = true;
    form.dataset.mac = anchor.mac;
    form.setAttribute('aria-labelledby', `${id}-title`);

    const head = document.createElement('h3');
    head.id = `${id}-title`;
    const mac = document.createElement('span');
    mac.className = 'mac';
    mac.textContent = anchor.mac || '(no MAC)';
    const port = document.createElement('span');
    port.className = 'port';
    port.textContent = anchor.com ? `port ${anchor.com}` : 'UDP';
    port.dataset.serial = String(Boolean(anchor.com));
    const badge = document.createElement('span');
    badge.className = 'badge';
    const state = document.createElement('span');
    state.className = 'anchor-state';
    head.append(mac, port, badge, state);
    const figures = document.createElement('p');
    figures.className = 'anchor-figures';

    const fields = document.createElement('div');
    fields.className = 'fields';
    for (const field of ANCHOR_FIELDS) {
      const wrap = document.createElement('div');
      wrap.className = 'field';
      const label = document.createElement('label');
      label.htmlFor = `${id}-${field.key}`;
      label.textContent = fieldLabel(field, units.unit);
      const input = document.createElement('input');
      input.id = `${id}-${field.key}`;
      input.name = field.key;
      input.inputMode = 'decimal';
      input.autocomplete = 'off';
      if (field.length) showLength(input, fieldText(anchor.config, field.key));
      else input.value = fieldText(anchor.config, field.key);
      input.setAttribute('aria-describedby', `${id}-${field.key}-error`);
      if (field.key === 'x' || field.key === 'y') {
        input.addEventListener('input', () => this.previewDraft(form));
      }
      const error = document.createElement('span');
      error.className = 'field-error';
      error.id = `${id}-${field.key}-error`;
      wrap.append(label, input, error);
      fields.append(wrap);
    }

    const actions = document.createElement('div');
    actions.className = 'actions';
    const save = document.createElement('button');
    save.type = 'submit';
    save.textContent = 'Save';
    const place = document.createElement('button');
    place.type = 'button';
    place.textContent = 'Place on map';
    place.addEventListener('click', () => {
      this.map.setPlacing(anchor.mac);
      this.status(form, 'Click on the map where this anchor is (Esc cancels).');
    });
    actions.append(save, place);

    const status = document.createElement('p');
    status.className = 'form-status';
    status.setAttribute('role', 'status');

    form.append(head, figures, fields, actions, status);
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      this.save(form);
    });
    queueMicrotask(() => this.updateBadge(anchor));
    return form;
  }

  status(form, text, isError = false) {
    const status = form.querySelector('.form-status');
    status.textContent = text;
    status.classList.toggle('error-text', isError);
  }

  values(form) {
    const values = {};
    for (const field of ANCHOR_FIELDS) values[field.key] = form.elements[field.key].value;
    return values;
  }

  // The length fields a user left as shown: their stored metres, by key.
  untouchedLengths(form) {
    const kept = {};
    for (const field of ANCHOR_FIELDS) {
      const input = form.elements[field.key];
      if (field.length && input.dataset.shown !== undefined && input.value === input.dataset.shown && input.dataset.metres !== '') kept[field.key] = Number(input.dataset.metres);
    }
    return kept;
  }

  // The chosen unit changed: labels and lengths follow; a length being typed is converted.
  showUnits() {
    this.updateSummary();
    for (const form of this.list.querySelectorAll('form.anchor-card')) {
      for (const field of ANCHOR_FIELDS) {
        if (!field.length) continue;
        const input = form.elements[field.key];
        const label = form.querySelector(`label[for="${CSS.escape(input.id)}"]`);
        if (label) label.textContent = fieldLabel(field, units.unit);
        if (input.value === input.dataset.shown) {
          showLength(input, input.dataset.metres);
          continue;
        }
        // Typed in the other unit: into metres, then shown in this one.
        const typed = Number(input.value);
        if (input.value.trim() === '' || !Number.isFinite(typed)) continue;
        const metres = units.unit === 'ft' ? typed : typed * 0.3048;
        input.value = String(+units.fromMetres(metres).toFixed(2));
      }
    }
  }

  // A place typed in the form, in metres, shown on the map before it is saved.
  previewDraft(form) {
    const { x, y } = { ...validateAnchorForm(this.values(form), { sizeX: Infinity, sizeY: Infinity }, lengthUnit()).config, ...this.untouchedLengths(form) };
    if (Number.isFinite(x) && Number.isFinite(y)) this.map.setDraft(form.dataset.mac, x, y);
  }

  // The map moved an anchor: show the place in its form; save when the drag ends. Resolves to
  // whether it was saved.
  async setPosition(mac, x, y, save) {
    const form = this.formOf(mac);
    if (!form) return false;
    showLength(form.elements.x, x.toFixed(2));
    showLength(form.elements.y, y.toFixed(2));
    return save ? this.save(form) : false;
  }

  // Shows a configuration that was saved elsewhere (an undo) in the anchor's form.
  showConfig(mac, config) {
    const form = this.formOf(mac);
    if (!form) return;
    for (const field of ANCHOR_FIELDS) {
      const input = form.elements[field.key];
      if (field.length) showLength(input, fieldText(config, field.key));
      else input.value = fieldText(config, field.key);
    }
    this.map.clearDraft(mac);
  }

  showErrors(form, errors) {
    let first = null;
    for (const field of ANCHOR_FIELDS) {
      const input = form.elements[field.key];
      const error = form.querySelector(`#${CSS.escape(input.id)}-error`);
      const text = errors[field.key] ?? '';
      error.textContent = text;
      input.setAttribute('aria-invalid', text ? 'true' : 'false');
      if (text && !first) first = input;
    }
    return first;
  }

  async save(form) {
    const mac = form.dataset.mac;
    const anchor = store.anchorByMac(mac);
    const checked = validateAnchorForm(this.values(form), store.plan, lengthUnit());
    const errors = checked.errors;
    const config = { ...checked.config, ...this.untouchedLengths(form) };
    const firstBad = this.showErrors(form, errors);
    if (firstBad) {
      this.status(form, 'Not saved: correct the marked fields.', true);
      firstBad.focus();
      return false;
    }
    // Keys the server keeps but this form does not know stay as they were.
    const record = { ...(anchor?.config ?? {}), ...config };
    const button = form.querySelector('button[type=submit]');
    button.disabled = true;
    try {
      await api.setAnchor(mac, record);
      store.setAnchorConfig(mac, record);
      this.map.clearDraft(mac);
      for (const field of ANCHOR_FIELDS) if (field.length) showLength(form.elements[field.key], String(config[field.key]));
      const shown = (m) => (units.unit === 'm' ? formatLength(m) : units.fromMetres(m).toFixed(2));
      this.status(form, `Saved: (${shown(config.x)}, ${shown(config.y)}, ${shown(config.z)}) ${units.unit}, heading ${config.azimuthAngle}°.`);
      return true;
    } catch (error) {
      this.status(form, `Not saved: ${errorText(error)}`, true);
      showError(`Saving anchor ${mac} failed: ${errorText(error)}`);
      return false;
    } finally {
      button.disabled = false;
    }
  }
}
