// The anchors panel: scan for anchors, list them with port, MAC and configuration, edit each
// anchor's placement in a form (checked before it is sent), place an anchor by a click or a drag
// on the map, reload the saved configuration, and clear the list after a confirmation. Each card
// shows the anchor's state, report rate and last report. The configuration can be exported to and
// imported from a JSON file (anchor_file.js).

import { agoText } from './anchor_state.js';
import { exportAnchors, importAnchors } from './anchor_file.js';
import * as api from './api.js';
import { confirmAction } from './confirm_dialog.js';
import { errorText, guarded, showError, showInfo, showWarning } from './messages.js';
import { store } from './store.js';
import { ANCHOR_FIELDS, validateAnchorForm } from './validation.js';

const DEFAULTS = { x: '', y: '', z: '0', azimuthAngle: '0', tiltAngle: '0', angleMin: '-90', angleMax: '90' };

function fieldText(config, key) {
  if (!config || config[key] === undefined || config[key] === null) return DEFAULTS[key];
  return String(config[key]);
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
      : `${total} anchor(s), ${placed} configured. Floor plan ${store.plan.sizeX} × ${store.plan.sizeY} m.`;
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
    const form = this.formOf(mac);
    if (form) for (const key of Object.keys(config)) if (form.elements[key]) form.elements[key].value = String(config[key]);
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
      label.textContent = field.label;
      const input = document.createElement('input');
      input.id = `${id}-${field.key}`;
      input.name = field.key;
      input.inputMode = 'decimal';
      input.autocomplete = 'off';
      input.value = fieldText(anchor.config, field.key);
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

  previewDraft(form) {
    const x = Number(form.elements.x.value);
    const y = Number(form.elements.y.value);
    if (form.elements.x.value.trim() !== '' && form.elements.y.value.trim() !== '') this.map.setDraft(form.dataset.mac, x, y);
  }

  // The map moved an anchor: show the place in its form; save when the drag ends.
  setPosition(mac, x, y, save) {
    const form = this.formOf(mac);
    if (!form) return;
    form.elements.x.value = x.toFixed(2);
    form.elements.y.value = y.toFixed(2);
    if (save) this.save(form);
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
    const { config, errors } = validateAnchorForm(this.values(form), store.plan);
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
      this.status(form, `Saved: (${config.x}, ${config.y}, ${config.z}) m, heading ${config.azimuthAngle}°.`);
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
