// The settings panel: floor-plan upload (with a preview and the server's out-of-range warnings),
// the floor plan's real size, the anchor link (UDP with its port, or serial), the dump-log
// switch, local or cloud mode, and a restart after which the page reconnects by itself.

import * as api from './api.js';
import { errorText, guarded, showError, showInfo, showWarning } from './messages.js';
import { store } from './store.js';
import { validatePlanSize, validatePort } from './validation.js';

const RESTART_GONE_MS = 8000;
const RESTART_BACK_MS = 60000;
const POLL_MS = 300;

function formatNumber(value, digits = 2) {
  const n = Number(value);
  return Number.isFinite(n) ? String(+n.toFixed(digits)) : String(value);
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
  constructor(root, { stream, anchors, onReconnected }) {
    this.root = root;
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
    const results = await Promise.allSettled([this.loadSize(), this.loadLink(), this.loadLogging()]);
    for (const r of results) if (r.status === 'rejected') showError(errorText(r.reason));
  }

  showPlanSize() {
    const { sizeX, sizeY } = store.plan;
    const x = this.$('#size-x');
    const y = this.$('#size-y');
    if (document.activeElement !== x) x.value = formatNumber(sizeX, 3);
    if (document.activeElement !== y) y.value = formatNumber(sizeY, 3);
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
    };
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
    } catch (error) {
      result.textContent = `Upload failed: ${errorText(error)}`;
      throw error;
    }
  }

  async applySize() {
    const { x, y, errors } = validatePlanSize(this.$('#size-x').value, this.$('#size-y').value);
    if (errors.length) {
      showError(errors.join('; '));
      return;
    }
    let answer;
    try {
      answer = await api.setFloorplanSize(x, y);
    } catch (error) {
      // A size the server holds but could not save is still the size in use.
      const held = error.body;
      if (held?.floor_plan_size_x !== undefined) {
        store.setPlan({ sizeX: Number(held.floor_plan_size_x), sizeY: Number(held.floor_plan_size_y) });
      }
      throw error;
    }
    store.setPlan({ sizeX: Number(answer.floor_plan_size_x), sizeY: Number(answer.floor_plan_size_y) });
    showInfo(`Floor plan size set to ${formatNumber(answer.floor_plan_size_x)} × ${formatNumber(answer.floor_plan_size_y)} m`);
    this.showOutOfRange(answer.anchors_out_of_range);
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
    this.$('#link-state').textContent = state.running
      ? `UDP receiver listening on port ${port}; server IP ${state.ip}. Point the anchors (or the simulator) at this address and port.`
      : `No UDP receiver is running (serial link). Server IP ${state.ip}.`;
  }

  async applyLink() {
    let answer;
    if (this.$('#link-udp').checked) {
      const problem = validatePort(this.$('#udp-port').value);
      if (problem) {
        showError(problem);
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

  async switchMode(ui) {
    const answer = await api.setUiMode(ui);
    this.$('#mode-result').textContent = answer.message ?? '';
    showInfo(answer.message ?? 'Mode switched');
    await this.anchors.refresh();
    this.stream.restart();
  }

  async restart() {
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
