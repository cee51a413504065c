// The settings panel: floor-plan upload (with a preview and the server's out-of-range warnings),
// the floor plan's real size, the anchor link (UDP with its port, or serial), the dump-log
// switch, local or cloud mode (shown in the header's badge at all times) with the cloud service's
// URLs, and a restart, confirmed first, after which the page reconnects by itself. Field errors
// appear next to their field.

import { linkStateText } from './link_text.js';
import * as api from './api.js';
import { confirmAction } from './confirm_dialog.js';
import { errorText, guarded, setFieldError, showError, showInfo, showWarning } from './messages.js';
import { store } from './store.js';
import { formatLength, validatePlanSize, validatePort } from './validation.js';

const ASPECT_TOLERANCE = 0.05;
const MODE_TEXT = { local: 'Mode: local positioning', orvane: 'Mode: cloud positioning' };

const RESTART_GONE_MS = 8000;
const RESTART_BACK_MS = 60000;
const POLL_MS = 300;

function formatNumber(value, digits = 2) {
  const n = Number(value);
  if (!Number.isFinite(n)) return String(value);
  return digits === 3 ? String(+n.toFixed(3)) : formatLength(n);
}

function aspectDiffers(a, b) {
  return Number.isFinite(a) && Number.isFinite(b) && a > 0 && b > 0 && Math.abs(a / b - 1) > ASPECT_TOLERANCE;
}

async function waitFor(condition, timeoutMs) {
  const deadline = performance.now() + timeoutMs;
  while (performance.now() < deadline) {
    if (await condition()) return true;
    await new Promise((resolve) => setTimeout(resolve, POLL_MS));
  }
  return false;
}

async function serverAnswers() {
  try {
    await api.getTime(1500);
    return true;
  } catch {
    return false;
  }
}

// The floor plan's size and image, from the server, into the store.
export async function loadPlan() {
  const size = await api.getFloorplanSize();
  const [imageWidth, imageHeight] = Array.isArray(size.image_size) ? size.image_size : [0, 0];
  store.setPlan({ sizeX: Number(size.floor_plan_size_x), sizeY: Number(size.floor_plan_size_y), imageWidth, imageHeight });
  const image = await api.getMapImage();
  store.setPlan({ image, loaded: true, imageWidth: image.width, imageHeight: image.height });
  return size;
}

export class SettingsPanel {
  constructor(root, { stream, anchors, onReconnected, dialog, modeBadge }) {
    this.root = root;
    this.dialog = dialog;
    this.modeBadge = modeBadge;
    this.uiState = null;
    this.scaleTool = null;
    this.stream = stream;
    this.anchors = anchors;
    this.onReconnected = onReconnected;
    this.$ = (selector) => root.querySelector(selector);

    this.$('#plan-file').addEventListener('change', () => this.preview());
    this.$('#plan-upload-form').addEventListener('submit', (e) => {
      e.preventDefault();
      guarded(this.$('#plan-upload'), () => this.upload());
    });
    this.$('#size-form').addEventListener('submit', (e) => {
      e.preventDefault();
      guarded(this.$('#size-apply'), () => this.applySize());
    });
    this.$('#cloud-urls-form').addEventListener('submit', (e) => {
      e.preventDefault();
      guarded(this.$('#cloud-urls-apply'), () => this.saveCloudUrls());
    });
    this.$('#link-form').addEventListener('submit', (e) => {
      e.preventDefault();
      guarded(this.$('#link-apply'), () => this.applyLink());
    });
    for (const radio of root.querySelectorAll('input[name=link]')) radio.addEventListener('change', () => this.linkChoiceChanged());
    this.$('#logging').addEventListener('change', (e) => guarded(null, () => this.setLogging(e.currentTarget)));
    this.$('#mode-local').addEventListener('click', (e) => guarded(e.currentTarget, () => this.switchMode('local')));
    this.$('#mode-cloud').addEventListener('click', (e) => guarded(e.currentTarget, () => this.switchMode('orvane')));
    this.$('#restart').addEventListener('click', (e) => guarded(e.currentTarget, () => this.restart()));
    store.addEventListener('plan', () => this.showPlanSize());
  }

  async load() {
    const results = await Promise.allSettled([this.loadSize(), this.loadLink(), this.loadLogging(), this.loadUiState()]);
    for (const r of results) if (r.status === 'rejected') showError(errorText(r.reason));
  }

  // `force`: also into a focused field (after a refusal the size in use is shown again).
  showPlanSize(force = false) {
    const { sizeX, sizeY } = store.plan;
    const x = this.$('#size-x');
    const y = this.$('#size-y');
    if (force || document.activeElement !== x) x.value = formatLength(sizeX);
    if (force || document.activeElement !== y) y.value = formatLength(sizeY);
  }

  // `announce`: also as messages, after the user changed something.
  showOutOfRange(entries, announce = true) {
    const list = this.$('#out-of-range');
    const items = (entries ?? []).map((entry) => {
      const li = document.createElement('li');
      li.textContent = entry.message ?? `Anchor ${entry.com} is outside the floor plan`;
      return li;
    });
    list.replaceChildren(...items);
    list.hidden = items.length === 0;
    if (announce) for (const item of items) showWarning(item.textContent);
  }

  async loadSize() {
    const size = await api.getFloorplanSize();
    this.showOutOfRange(size.anchors_out_of_range, false);
  }

  preview() {
    const file = this.$('#plan-file').files[0];
    const img = this.$('#plan-preview');
    const info = this.$('#plan-preview-info');
    if (img.dataset.url) URL.revokeObjectURL(img.dataset.url);
    if (!file) {
      img.hidden = true;
      info.textContent = '';
      return;
    }
    const url = URL.createObjectURL(file);
    img.dataset.url = url;
    img.onload = () => {
      info.textContent = `${file.name}: ${img.naturalWidth} × ${img.naturalHeight} px`;
      this.previewAspect = img.naturalWidth / img.naturalHeight;
      if (aspectDiffers(this.previewAspect, store.plan.sizeX / store.plan.sizeY)) {
        info.textContent += `. Its aspect ratio differs from the current plan's (${formatLength(store.plan.sizeX)} × ${formatLength(store.plan.sizeY)} m): ` +
          'the server will set the size to the image\'s pixel count, and anchors may end outside the plan. Set the real size afterwards.';
        info.classList.add('warnings');
      } else {
        info.classList.remove('warnings');
      }
    };
    this.previewAspect = null;
    img.onerror = () => {
      info.textContent = `${file.name}: this browser cannot show a preview (the server may still accept TIFF or PPM files)`;
    };
    img.src = url;
    img.hidden = false;
  }

  async upload() {
    const file = this.$('#plan-file').files[0];
    const result = this.$('#plan-result');
    if (!file) {
      showError('Choose an image file to upload first');
      return;
    }
    if (aspectDiffers(this.previewAspect, store.plan.sizeX / store.plan.sizeY)) {
      const yes = await confirmAction(this.dialog, {
        title: 'Upload a plan of another shape?',
        text: "This image's aspect ratio differs from the current plan's. The server then sets the plan's size to the image's pixel count, and placed anchors may end outside it. Set the real size after the upload with the scale tool.",
        confirmLabel: 'Upload',
      });
      if (!yes) return;
    }
    result.textContent = 'Uploading…';
    try {
      const answer = await api.uploadFloorplan(file);
      const [w, h] = answer.image_size ?? ['?', '?'];
      result.textContent =
        `New floor plan ${w} × ${h} px, ${formatNumber(answer.floor_plan_size_x)} × ${formatNumber(answer.floor_plan_size_y)} m ` +
        `(aspect ratio ${formatNumber(answer.floor_plan_aspect_ratio, 3)}); before: ` +
        `${formatNumber(answer['floor_plan_prev_size_x '])} × ${formatNumber(answer['floor_plan_prev_size_y '])} m ` +
        `(aspect ratio ${formatNumber(answer.floor_plan_prev_aspect_ratio, 3)}).`;
      showInfo('Floor plan uploaded');
      this.showOutOfRange(answer.anchors_out_of_range);
      await loadPlan();
      if (aspectDiffers(Number(answer.floor_plan_aspect_ratio), Number(answer.floor_plan_prev_aspect_ratio))) {
        const text = `The new plan has another aspect ratio, so its size was reset to ${formatLength(answer.floor_plan_size_x)} × ${formatLength(answer.floor_plan_size_y)} m (its pixel count). Set its real size with the scale tool or in the size fields.`;
        showWarning(text);
        this.scaleTool?.offer(text);
      }
    } catch (error) {
      result.textContent = `Upload failed: ${errorText(error)}`;
      throw error;
    }
  }

  async applySize() {
    const { x, y, fieldErrors } = validatePlanSize(this.$('#size-x').value, this.$('#size-y').value);
    setFieldError(this.$('#size-x'), fieldErrors.x);
    setFieldError(this.$('#size-y'), fieldErrors.y);
    if (fieldErrors.x || fieldErrors.y) {
      this.$('#size-result').textContent = 'Not set: correct the marked fields.';
      return false;
    }
    return this.setSize(x, y);
  }

  // Sets the plan's size at the server; true when it took it. A refusal shows the size in use
  // again in the fields and says why next to them.
  async setSize(x, y) {
    const result = this.$('#size-result');
    let answer;
    try {
      answer = await api.setFloorplanSize(x, y);
    } catch (error) {
      // A size the server holds but could not save is still the size in use.
      const held = error.body;
      if (held?.floor_plan_size_x !== undefined) {
        store.setPlan({ sizeX: Number(held.floor_plan_size_x), sizeY: Number(held.floor_plan_size_y) });
      }
      this.showPlanSize(true);
      result.textContent = `Not set: ${errorText(error)}`;
      result.classList.add('error-text');
      throw error;
    }
    store.setPlan({ sizeX: Number(answer.floor_plan_size_x), sizeY: Number(answer.floor_plan_size_y) });
    this.showPlanSize(true);
    const text = `Floor plan size set to ${formatLength(answer.floor_plan_size_x)} × ${formatLength(answer.floor_plan_size_y)} m`;
    result.textContent = text;
    result.classList.remove('error-text');
    showInfo(text);
    this.showOutOfRange(answer.anchors_out_of_range);
    return true;
  }

  linkChoiceChanged() {
    const udp = this.$('#link-udp').checked;
    this.$('#udp-port').disabled = !udp;
  }

  async loadLink() {
    const state = await api.getUdp();
    const port = String(state.port ?? '');
    if (document.activeElement !== this.$('#udp-port')) this.$('#udp-port').value = port;
    this.$('#link-udp').checked = Boolean(state.running);
    this.$('#link-serial').checked = !state.running;
    this.linkChoiceChanged();
    this.$('#link-state').textContent = linkStateText(state);
  }

  async applyLink() {
    let answer;
    if (this.$('#link-udp').checked) {
      const problem = validatePort(this.$('#udp-port').value);
      setFieldError(this.$('#udp-port'), problem);
      if (problem) {
        this.$('#udp-port').focus();
        return;
      }
      answer = await this.afterLinkChange(api.setUdp(this.$('#udp-port').value.trim()));
    } else {
      answer = await this.afterLinkChange(api.useUart());
    }
    showInfo(answer.message ?? 'Link changed');
    await this.loadLink();
    // A link change empties the server's anchor list and stops its reading loop.
    await this.anchors.refresh();
    this.stream.restart();
  }

  // A link change the server made but could not save still changed the link: show the state.
  async afterLinkChange(change) {
    try {
      return await change;
    } catch (error) {
      if (error.body?.success === false) await this.loadLink().catch(() => {});
      throw error;
    }
  }

  async loadLogging() {
    const answer = await api.getLogging();
    this.$('#logging').checked = Boolean(answer.logging);
  }

  async setLogging(box) {
    const wanted = box.checked;
    try {
      const answer = await api.setLogging(wanted);
      box.checked = Boolean(answer.logging);
      showInfo(`Dump log ${answer.logging ? 'on' : 'off'}`);
    } catch (error) {
      // An answer that carries "logging" tells the switch's state, saved or not.
      box.checked = typeof error.body?.logging === 'boolean' ? error.body.logging : !wanted;
      throw error;
    }
  }

  // The mode and the cloud URLs; a server without GET "/api/ui" leaves the badge unknown.
  async loadUiState() {
    try {
      this.uiState = await api.getUiState();
    } catch (error) {
      this.uiState = null;
      this.showMode();
      if (error?.status === 404) return;
      throw error;
    }
    this.showMode();
    for (const [id, key] of [['#cloud-url', 'kivotra_url'], ['#cloud-service-url', 'kivotra_service_url']]) {
      if (document.activeElement !== this.$(id)) this.$(id).value = this.uiState[key] ?? '';
    }
  }

  showMode() {
    const mode = this.uiState?.ui ?? 'unknown';
    this.modeBadge.dataset.mode = mode;
    this.modeBadge.textContent = MODE_TEXT[mode] ?? 'Mode: unknown';
    this.$('#mode-local').setAttribute('aria-pressed', String(mode === 'local'));
    this.$('#mode-cloud').setAttribute('aria-pressed', String(mode === 'orvane'));
  }

  async saveCloudUrls() {
    const fields = [['#cloud-url', 'kivotra_url'], ['#cloud-service-url', 'kivotra_service_url']];
    const urls = {};
    let bad = false;
    for (const [id, key] of fields) {
      const value = this.$(id).value.trim();
      const ok = value === '' || /^https?:\/\/[^\s]+$/.test(value);
      setFieldError(this.$(id), ok ? '' : 'Enter an http:// or https:// URL, or leave it empty');
      bad ||= !ok;
      urls[key] = value;
    }
    if (bad) return;
    const answer = await api.setCloudUrls(urls);
    this.uiState = answer;
    this.$('#cloud-urls-result').textContent = answer.message ?? 'Saved';
    showInfo(answer.message ?? 'Cloud URLs saved');
  }

  async switchMode(ui) {
    if (ui === 'orvane' && this.uiState && this.uiState.ui !== 'orvane' && !this.uiState.kivotra_url) {
      const yes = await confirmAction(this.dialog, {
        title: 'Switch to cloud positioning?',
        text: 'No cloud service URL is set (Settings, Cloud service), so every cloud call will fail. In cloud mode the local anchor list is emptied and no positions are computed here.',
        confirmLabel: 'Switch anyway',
      });
      if (!yes) return;
    }
    const answer = await api.setUiMode(ui);
    this.$('#mode-result').textContent = answer.message ?? '';
    showInfo(answer.message ?? 'Mode switched');
    await this.loadUiState().catch(() => {});
    await this.anchors.refresh();
    this.stream.restart();
  }

  async restart() {
    const yes = await confirmAction(this.dialog, {
      title: 'Restart the server?',
      text: 'Positioning stops for a few seconds while the server starts again; the page reconnects by itself.',
      confirmLabel: 'Restart',
    });
    if (!yes) return;
    const state = this.$('#restart-state');
    const answer = await api.restartServer();
    state.textContent = `${answer.message ?? 'Server is restarting'}…`;
    showInfo(answer.message ?? 'Server is restarting');
    await waitFor(async () => !(await serverAnswers()), RESTART_GONE_MS);
    state.textContent = 'Waiting for the server to come back…';
    if (!(await waitFor(serverAnswers, RESTART_BACK_MS))) {
      state.textContent = 'The server has not come back.';
      throw new Error('The server did not come back after the restart; start it again and reload this page');
    }
    state.textContent = 'The server is back.';
    showInfo('The server is back');
    await this.onReconnected();
  }
}
