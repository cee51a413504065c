// The plan-size prompt and the scale tool. While the plan's size in metres equals its pixel
// count (a first start, or an upload of another aspect ratio, where the server falls back to it)
// the size is surely not the real one, and the prompt above the map says so. The scale tool takes
// two clicks on the map and the real distance between them; the size follows from the image's
// pixels, so it keeps the image's aspect ratio exactly.

import { setFieldError, showInfo } from './messages.js';
import { store } from './store.js';
import { units } from './units.js';
import { formatLength } from './validation.js';

const $ = (selector) => document.querySelector(selector);

// The plan size in metres for an image of `imageWidth` x `imageHeight` pixels when the plan points
// p1 and p2 (metres under the current size `sizeX` x `sizeY`) lie `metres` apart; null when the
// points coincide.
export function sizeFromScale({ imageWidth, imageHeight, sizeX, sizeY }, p1, p2, metres) {
  const dx = ((p2[0] - p1[0]) * imageWidth) / sizeX;
  const dy = ((p2[1] - p1[1]) * imageHeight) / sizeY;
  const pixels = Math.hypot(dx, dy);
  if (!(pixels > 0) || !(metres > 0)) return null;
  const perPixel = metres / pixels;
  return { x: imageWidth * perPixel, y: imageHeight * perPixel };
}

export function sizeIsPixelCount(plan) {
  return plan.loaded && plan.imageWidth > 0 && plan.sizeX === plan.imageWidth && plan.sizeY === plan.imageHeight;
}

export class ScaleTool {
  // `applySize(x, y)`: sets the plan's size at the server (resolves true when it took it).
  constructor({ map, applySize }) {
    this.map = map;
    this.applySize = applySize;
    this.points = null;
    this.prompt = $('#plan-prompt');
    this.text = $('#plan-prompt-text');
    this.form = $('#scale-form');
    this.distance = $('#scale-distance');
    this.startButton = $('#scale-start');
    this.cancelButton = $('#scale-cancel');
    this.startButton.addEventListener('click', () => this.start());
    this.cancelButton.addEventListener('click', () => this.cancel());
    this.form.addEventListener('submit', (e) => {
      e.preventDefault();
      this.apply();
    });
    document.addEventListener('keydown', (e) => {
      if (e.key === 'Escape' && this.points) this.cancel();
    });
    store.addEventListener('plan', () => this.showPrompt());
    units.addEventListener('change', () => {
      $('#scale-unit').textContent = units.unit;
    });
    $('#scale-unit').textContent = units.unit;
  }

  // Opens the prompt even when the size looks set (the Settings panel offers the tool as well).
  offer(reason) {
    this.reason = reason;
    this.showPrompt();
  }

  showPrompt() {
    if (this.points) return;
    const plan = store.plan;
    const guessed = sizeIsPixelCount(plan);
    if (!guessed && !this.reason) {
      this.prompt.hidden = true;
      return;
    }
    this.prompt.hidden = false;
    this.text.textContent = guessed
      ? `The floor plan's size is still its pixel count (${formatLength(plan.sizeX)} × ${formatLength(plan.sizeY)} m), so distances on the map are wrong. ` +
        'Set its real size: use the scale tool (click two points whose distance you know), or type the size in Settings.'
      : this.reason;
  }

  start() {
    this.points = [];
    this.form.hidden = true;
    this.cancelButton.hidden = false;
    this.startButton.hidden = true;
    this.text.textContent = 'Click the first point of a distance you know on the map (Esc cancels).';
    this.map.startMeasuring((p1, p2) => {
      this.points = [p1, p2];
      this.text.textContent = 'Now type the real distance between the two points.';
      this.form.hidden = false;
      this.distance.value = '';
      setFieldError(this.distance, '');
      this.distance.focus();
    });
    // The first click is acknowledged as it lands.
    const measuring = this.map.measuring;
    const watch = setInterval(() => {
      if (this.map.measuring !== measuring) clearInterval(watch);
      else if (measuring.points.length === 1) this.text.textContent = 'Click the second point (Esc cancels).';
    }, 100);
  }

  cancel() {
    this.finish();
    showInfo('Scale tool cancelled');
  }

  finish() {
    this.points = null;
    this.reason = null;
    this.map.stopMeasuring();
    this.form.hidden = true;
    this.cancelButton.hidden = true;
    this.startButton.hidden = false;
    this.showPrompt();
  }

  async apply() {
    const typed = Number(this.distance.value.trim());
    if (!this.points || this.points.length !== 2) return;
    if (this.distance.value.trim() === '' || !Number.isFinite(typed) || typed <= 0) {
      setFieldError(this.distance, `Enter the distance as a positive number of ${units.unit === 'ft' ? 'feet' : 'metres'}`);
      return;
    }
    const metres = units.unit === 'ft' ? typed * 0.3048 : typed;
    const size = sizeFromScale(store.plan, this.points[0], this.points[1], metres);
    if (!size) {
      setFieldError(this.distance, 'The two points are the same: click two points apart');
      return;
    }
    const round = (v) => Number(v.toPrecision(6));
    if (await this.applySize(round(size.x), round(size.y))) this.finish();
  }
}
