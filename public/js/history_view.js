// The History view: pick a recorded tag and a time range, load its trace and replay it on the map
// with a slider at 1x to 60x, with the recording's gaps left open, a banner over the map while a
// trace is shown (the live tags go on moving underneath), a timeline of the tag's zone events, the
// range's CSV and a note when the server records only while a client is connected.

import * as api from './api.js';
import { element } from './map_overlay.js';
import { clockText, gapThreshold, localInputToMs, msToLocalInput, replayPoint, rowAt, timelineFraction, traceSpans } from './history_trace.js';

const REPLAY_SPEEDS = [1, 2, 5, 10, 30, 60];
// A trace beyond this many rows is cut (about two days at one row a second); so are its events.
const MAX_ROWS = 200000;
const MAX_EVENTS = 2000;
const TRACE_COLOUR = 'rgba(120, 40, 160, 0.6)';
const DOT_COLOUR = 'rgb(120, 40, 160)';

const eventVerb = (event) => (event.event === 'enter' ? 'entered' : 'left');

export class HistoryView {
  // `names`: label(id) for a tag's display name; `redraw`: asks the map overlay to draw again.
  constructor(container, { names, redraw }) {
    this.container = container;
    this.names = names;
    this.redraw = redraw;
    this.rows = [];
    this.spans = [];
    this.gapMs = 0;
    this.events = [];
    this.tag = null;
    this.replayTime = null;
    this.playing = false;
    this.build();
    this.banner = this.makeBanner();
    this.refreshTags();
    this.refreshNote();
    // The note follows the settings: look again each time the view is opened.
    new MutationObserver(() => {
      if (!container.hidden) {
        this.refreshNote();
        this.refreshTags();
      }
    }).observe(container, { attributes: true, attributeFilter: ['hidden'] });
  }

  build() {
    const c = this.container;
    this.note = element('p', { id: 'history-note', class: 'history-note', role: 'note', hidden: '' });
    this.tagSelect = element('select', { id: 'history-tag' });
    this.fromInput = element('input', { id: 'history-from', type: 'datetime-local', step: '1' });
    this.toInput = element('input', { id: 'history-to', type: 'datetime-local', step: '1' });
    const load = element('button', { type: 'button', id: 'history-load', class: 'primary', text: 'Load trace' });
    this.clearButton = element('button', { type: 'button', id: 'history-clear', text: 'Clear trace', disabled: '' });
    this.csvLink = element('a', { id: 'history-csv', href: '#', text: 'Download CSV' });
    this.slider = element('input', { id: 'history-slider', class: 'history-slider', type: 'range', min: '0', max: '0', value: '0', 'aria-label': 'Replay time', disabled: '' });
    this.timeline = element('div', { id: 'history-timeline', class: 'history-timeline', 'aria-hidden': 'true' });
    this.speed = element('select', { id: 'history-speed', 'aria-label': 'Replay speed' });
    for (const s of REPLAY_SPEEDS) this.speed.append(element('option', { value: String(s), text: `${s}x` }));
    this.playButton = element('button', { type: 'button', id: 'history-play', text: 'Play', disabled: '' });
    this.replayState = element('p', { id: 'history-state', class: 'result', role: 'status' });
    this.eventList = element('ol', { id: 'history-events', class: 'history-events', 'aria-label': 'Zone events of the trace' });
    c.append(
      element('div', { class: 'group' },
        element('h2', { text: 'History' }),
        this.note,
        element('div', { class: 'field' }, element('label', { for: 'history-tag', text: 'Tag' }), this.tagSelect),
        element('div', { class: 'field' }, element('label', { for: 'history-from', text: 'From' }), this.fromInput),
        element('div', { class: 'field' }, element('label', { for: 'history-to', text: 'To' }), this.toInput),
        element('div', { class: 'button-row' }, load, this.clearButton, this.csvLink)),
      element('div', { class: 'group' },
        element('h2', { text: 'Replay' }),
        this.slider,
        this.timeline,
        element('div', { class: 'button-row' }, this.playButton, this.speed),
        this.replayState),
      element('div', { class: 'group' },
        element('h2', { text: 'Zone events of the trace' }),
        this.eventList),
    );
    this.showEvents();
    load.addEventListener('click', () => this.loadTrace());
    this.clearButton.addEventListener('click', () => this.clear());
    this.slider.addEventListener('input', () => {
      this.replayTime = Number(this.slider.value);
      this.showReplay();
    });
    this.playButton.addEventListener('click', () => (this.playing ? this.pause() : this.play()));
    for (const input of [this.tagSelect, this.fromInput, this.toInput]) {
      input.addEventListener('change', () => this.updateCsvLink());
    }
  }

  // Over the map, so that whoever looks at the map knows the purple dot is the past.
  makeBanner() {
    const map = document.querySelector('#map');
    if (!map) return null;
    const text = element('span', { class: 'replay-banner-text' });
    const live = element('span', { class: 'replay-banner-live', text: 'the live tags go on moving' });
    const clear = element('button', { type: 'button', text: 'Back to live' });
    clear.addEventListener('click', () => this.clear());
    const banner = element('div', { id: 'replay-banner', class: 'replay-banner', role: 'status', hidden: '' }, element('span', {}, text, live), clear);
    map.parentElement.append(banner);
    banner.text = text;
    return banner;
  }

  label(id) {
    return this.names.label(id);
  }

  // A change of display names.
  namesChanged() {
    for (const option of this.tagSelect.options) option.textContent = this.optionText(option.value);
    this.showEvents();
    this.showReplay();
  }

  optionText(id) {
    const name = this.label(id);
    return name === id ? id : `${name} (${id})`;
  }

  async refreshNote() {
    const notes = [];
    try {
      const status = await api.getStatus();
      if (status.history && status.history.recording === false) {
        notes.push(`History is not recording${status.history.last_error ? `: ${status.history.last_error}` : ' (switched off in config.json)'}.`);
      }
    } catch {
      // Without the status the note says what the settings alone tell.
    }
    try {
      const response = await fetch('/api/mqtt', { cache: 'no-store', signal: AbortSignal.timeout(15000) });
      const answer = response.ok ? await response.json() : null;
      if (answer && answer.run_without_clients === false && !answer.mqtt?.enabled) {
        notes.push('History records only while a browser or stream client is connected: the gaps in a trace are times when none was. ' +
          'To record all the time, tick "Keep positioning without any browser or stream client" under Settings, MQTT broker.');
      }
    } catch {
      // No MQTT settings on this server: nothing to say about them.
    }
    this.note.textContent = notes.join(' ');
    this.note.hidden = notes.length === 0;
  }

  async refreshTags() {
    try {
      const { tags } = await api.getHistoryTags();
      const chosen = this.tagSelect.value;
      if (tags.length === 0) {
        this.tagSelect.replaceChildren(element('option', { value: '', text: 'No tag has been recorded yet' }));
      } else {
        this.tagSelect.replaceChildren(...tags.map((t) => element('option', { value: t.tag, text: this.optionText(t.tag) })));
      }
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

  range(tag = this.tagSelect.value) {
    const params = new URLSearchParams({ tag });
    const from = localInputToMs(this.fromInput.value);
    const to = localInputToMs(this.toInput.value);
    if (Number.isFinite(from)) params.set('from', String(from));
    if (Number.isFinite(to)) params.set('to', String(to));
    return params;
  }

  updateCsvLink() {
    this.csvLink.href = `/api/history.csv?${this.range()}`;
  }

  // Every page of `fetchPage` until there is no next one or `max` items came.
  static async allPages(params, fetchPage, key, max) {
    const items = [];
    let after = null;
    do {
      const query = new URLSearchParams(params);
      if (after) query.set('after', after);
      const page = await fetchPage(query);
      items.push(...page[key]);
      after = page.next;
    } while (after && items.length < max);
    return items.slice(0, max);
  }

  async loadTrace() {
    this.pause();
    if (!this.tagSelect.value) await this.refreshTags();
    const tag = this.tagSelect.value;
    if (!tag) {
      this.replayState.textContent = 'No tag has been recorded yet';
      return;
    }
    let rows;
    try {
      rows = await HistoryView.allPages(this.range(tag), api.getHistoryPage, 'rows', MAX_ROWS);
    } catch (error) {
      this.replayState.textContent = error.message;
      return;
    }
    this.clear();
    if (rows.length === 0) {
      this.replayState.textContent = 'No rows in this range';
      return;
    }
    this.tag = tag;
    this.rows = rows;
    this.gapMs = gapThreshold(rows);
    this.spans = traceSpans(rows, this.gapMs);
    this.slider.min = String(rows[0].time);
    this.slider.max = String(rows[rows.length - 1].time);
    this.slider.value = this.slider.min;
    this.slider.disabled = false;
    this.playButton.disabled = false;
    this.clearButton.disabled = false;
    this.replayTime = rows[0].time;
    this.showReplay();
    this.loadEvents(tag, rows[0].time, rows[rows.length - 1].time);
  }

  async loadEvents(tag, from, to) {
    try {
      const params = new URLSearchParams({ tag, from: String(from), to: String(to) });
      const events = await HistoryView.allPages(params, api.getEventsPage, 'events', MAX_EVENTS);
      if (this.tag !== tag) return;
      this.events = events;
    } catch (error) {
      this.events = [];
      this.eventList.replaceChildren(element('li', { class: 'empty', text: `Zone events not loaded: ${error.message}` }));
      return;
    }
    this.showEvents();
  }

  // The timeline under the slider: the recorded spans as bars, each zone event as a mark that
  // seeks the replay to it; the list below says the same in words.
  showEvents() {
    if (this.rows.length === 0) {
      this.timeline.replaceChildren();
      this.eventList.replaceChildren(element('li', { class: 'empty', text: 'Load a trace to see its zone events here.' }));
      return;
    }
    const from = this.rows[0].time;
    const to = this.rows[this.rows.length - 1].time;
    const at = (time) => `${(100 * timelineFraction(time, from, to)).toFixed(3)}%`;
    const bars = this.spans.map(([first, last]) => {
      const bar = element('span', { class: 'timeline-span' });
      bar.style.left = at(this.rows[first].time);
      bar.style.width = `max(2px, calc(${at(this.rows[last].time)} - ${at(this.rows[first].time)}))`;
      return bar;
    });
    const text = (e) => `${clockText(e.time)} ${this.label(e.tag)} ${eventVerb(e)} ${e.zone_name}`;
    const marks = this.events.map((e) => {
      const mark = element('span', { class: `timeline-mark ${e.event === 'enter' ? 'enter' : 'exit'}`, title: text(e) });
      mark.style.left = at(e.time);
      return mark;
    });
    this.timeline.replaceChildren(...bars, ...marks);
    if (this.events.length === 0) {
      this.eventList.replaceChildren(element('li', { class: 'empty', text: 'No zone events in this trace.' }));
      return;
    }
    this.eventList.replaceChildren(
      ...this.events.map((e) => {
        const seek = element('button', { type: 'button', class: 'link-button', text: text(e) });
        seek.addEventListener('click', () => this.seek(e.time));
        return element('li', {}, seek);
      }),
    );
  }

  seek(time) {
    if (this.rows.length === 0) return;
    this.replayTime = Math.min(Number(this.slider.max), Math.max(Number(this.slider.min), time));
    this.slider.value = String(this.replayTime);
    this.showReplay();
  }

  clear() {
    this.pause();
    this.rows = [];
    this.spans = [];
    this.events = [];
    this.tag = null;
    this.replayTime = null;
    this.slider.min = '0';
    this.slider.max = '0';
    this.slider.disabled = true;
    this.playButton.disabled = true;
    this.clearButton.disabled = true;
    this.replayState.textContent = '';
    delete this.replayState.dataset.index;
    this.showEvents();
    this.showReplay();
  }

  showReplay() {
    const point = this.rows.length && this.replayTime !== null ? replayPoint(this.rows, this.spans, this.replayTime) : null;
    if (this.banner) {
      this.banner.hidden = point === null;
      if (point) {
        const state = this.playing ? `${this.speed.value}x` : 'paused';
        this.banner.text.textContent = `Replaying ${this.label(this.tag)} at ${clockText(this.replayTime)} (${state})`;
      }
    }
    if (point && point.index >= 0) {
      const row = this.rows[point.index];
      const where = point.inGap ? `not recorded until ${clockText(point.next)}, last at x ${row.x.toFixed(2)} m, y ${row.y.toFixed(2)} m` : `x ${row.x.toFixed(2)} m, y ${row.y.toFixed(2)} m`;
      this.replayState.textContent = `${new Date(this.replayTime).toLocaleDateString()} ${clockText(this.replayTime)}: ${where} (${this.rows.length} rows, ${this.spans.length} recorded ${this.spans.length === 1 ? 'span' : 'spans'})`;
      this.replayState.dataset.index = String(point.index);
    }
    this.redraw();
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
      // A gap in the recording is skipped rather than waited through.
      const point = replayPoint(this.rows, this.spans, this.replayTime);
      if (point.inGap) this.replayTime = point.next;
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
    this.showReplay();
  }

  pause() {
    this.playing = false;
    this.playButton.textContent = 'Play';
  }

  // The trace up to the replay time, one line per recorded span, and the dot where the tag was.
  draw(ctx, toScreen) {
    if (this.rows.length === 0 || this.replayTime === null) return;
    const upTo = rowAt(this.rows, this.replayTime);
    if (upTo < 0) return;
    ctx.strokeStyle = TRACE_COLOUR;
    ctx.lineWidth = 2;
    for (const [first, last] of this.spans) {
      if (first > upTo) break;
      ctx.beginPath();
      for (let i = first; i <= Math.min(last, upTo); i += 1) {
        const [sx, sy] = toScreen(this.rows[i].x, this.rows[i].y);
        if (i === first) ctx.moveTo(sx, sy);
        else ctx.lineTo(sx, sy);
      }
      ctx.stroke();
    }
    ctx.lineWidth = 1;
    const row = this.rows[upTo];
    const [sx, sy] = toScreen(row.x, row.y);
    const point = replayPoint(this.rows, this.spans, this.replayTime);
    ctx.beginPath();
    ctx.arc(sx, sy, 7, 0, 2 * Math.PI);
    if (point.inGap) {
      // Not recorded at this time: a ring where the tag was last seen.
      ctx.strokeStyle = DOT_COLOUR;
      ctx.stroke();
    } else {
      ctx.fillStyle = DOT_COLOUR;
      ctx.fill();
    }
    ctx.fillStyle = DOT_COLOUR;
    ctx.font = '12px sans-serif';
    ctx.fillText(`${this.label(this.tag)} ${clockText(this.replayTime)}`, sx + 10, sy - 8);
  }
}
