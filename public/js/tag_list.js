// The tag list next to the map: every tag with its display name, position, last report, update
// rate, the anchors that see it and its state ("live", "stale", "lost"), sortable by any column.
// A click on a row follows the tag on the map (again: stops); each row can hide its tag from the
// map and give it a display name. It also serves keyboard and screen-reader users as the map's
// text form. The columns an operator scans first (state, last seen, anchors) come right after the
// tag, so a narrow screen shows them without scrolling; when the rest does not fit, a hint says
// the list scrolls sideways.

import { agoText } from './anchor_state.js';
import { serverNow } from './clock.js';
import { loadPref, savePref } from './prefs.js';
import { units } from './units.js';

const COLUMNS = [
  { key: 'id', label: 'Tag', value: (t) => t.id },
  { key: 'state', label: 'State', value: (t, view, tracker, now) => ['live', 'stale', 'lost'].indexOf(tracker.state(t, now)) },
  { key: 'seen', label: 'Last seen', value: (t, view, tracker, now) => tracker.age(t, now) },
  // A lost tag is heard by no anchor now, whatever its last position was solved from.
  { key: 'anchors', label: 'Anchors', value: (t, view, tracker, now) => (tracker.state(t, now) === 'lost' ? -1 : t.anchorCount) },
  { key: 'x', label: 'x', unit: true, value: (t) => t.x },
  { key: 'y', label: 'y', unit: true, value: (t) => t.y },
  { key: 'z', label: 'z', unit: true, value: (t) => t.z },
  { key: 'name', label: 'Name', value: (t, view) => view.label(t.id).toLowerCase() },
  // New positions per second in the stream, not the server's reports per tag ("reports_per_s").
  { key: 'rate', label: 'Positions/s', title: 'New positions per second in the position stream (the anchors\' reports per second are more)', value: (t, view, tracker, now) => tracker.rate(t, now) },
  { key: 'shown', label: 'On map', value: (t, view) => (view.isHidden(t.id) ? 1 : 0), fixed: true },
];

export class TagList {
  constructor({ table, tracker, view, onFollow }) {
    this.table = table;
    this.body = table.querySelector('tbody');
    this.emptyRow = table.querySelector('.empty-row');
    this.tracker = tracker;
    this.view = view;
    this.onFollow = onFollow;
    this.sort = loadPref('tagSort', { key: 'id', descending: false });
    this.pane = table.parentElement;
    this.scrollHint = document.createElement('p');
    this.scrollHint.id = 'tag-scroll-hint';
    this.scrollHint.className = 'hint tag-scroll-hint';
    this.scrollHint.textContent = 'More columns to the right: scroll the list sideways →';
    this.scrollHint.hidden = true;
    this.pane.before(this.scrollHint);
    new ResizeObserver(() => this.showScrollHint()).observe(this.pane);
    this.pane.addEventListener('scroll', () => this.showScrollHint(), { passive: true });
    this.buildHead();
    tracker.addEventListener('change', () => this.schedule());
    view.addEventListener('change', () => this.render());
    units.addEventListener('change', () => {
      this.buildHead();
      this.render();
    });
    // Ages, rates and states change with time even when no message comes.
    setInterval(() => this.render(), 1000);
    this.pending = false;
  }

  buildHead() {
    const row = this.table.querySelector('thead tr');
    row.replaceChildren(
      ...COLUMNS.map((column) => {
        const th = document.createElement('th');
        th.scope = 'col';
        th.dataset.key = column.key;
        if (column.title) th.title = column.title;
        const text = column.unit ? `${column.label} (${units.unit})` : column.label;
        if (column.fixed) {
          th.textContent = text;
          return th;
        }
        const button = document.createElement('button');
        button.type = 'button';
        button.className = 'sort-button';
        button.textContent = text;
        button.addEventListener('click', () => this.sortBy(column.key));
        th.append(button);
        const active = this.sort.key === column.key;
        th.setAttribute('aria-sort', active ? (this.sort.descending ? 'descending' : 'ascending') : 'none');
        if (active) button.dataset.arrow = this.sort.descending ? '▼' : '▲';
        return th;
      }),
    );
    this.emptyRow.firstElementChild.colSpan = COLUMNS.length;
  }

  sortBy(key) {
    this.sort = { key, descending: this.sort.key === key ? !this.sort.descending : false };
    savePref('tagSort', this.sort);
    this.buildHead();
    this.render();
  }

  schedule() {
    if (this.pending) return;
    this.pending = true;
    setTimeout(() => {
      this.pending = false;
      this.render();
    }, 200);
  }

  makeRow(id) {
    const row = document.createElement('tr');
    row.dataset.tag = id;
    row.tabIndex = 0;
    for (const { key } of COLUMNS) {
      const cell = document.createElement(key === 'id' ? 'th' : 'td');
      if (key === 'id') cell.scope = 'row';
      cell.className = `tag-${key}`;
      row.append(cell);
    }
    const name = document.createElement('input');
    name.className = 'tag-name-input';
    name.setAttribute('aria-label', `Display name of tag ${id}`);
    name.placeholder = 'name…';
    name.maxLength = 64;
    name.addEventListener('click', (e) => e.stopPropagation());
    name.addEventListener('keydown', (e) => {
      e.stopPropagation();
      if (e.key === 'Enter') name.blur();
    });
    name.addEventListener('change', () => this.view.rename(id, name.value));
    row.querySelector('.tag-name').append(name);
    const shown = document.createElement('input');
    shown.type = 'checkbox';
    shown.className = 'tag-shown-input';
    shown.setAttribute('aria-label', `Show tag ${id} on the map`);
    shown.addEventListener('click', (e) => e.stopPropagation());
    shown.addEventListener('change', () => this.view.setHidden(id, !shown.checked));
    row.querySelector('.tag-shown').append(shown);
    const toggle = () => this.onFollow(this.view.followed === id ? null : id);
    row.addEventListener('click', toggle);
    row.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' || e.key === ' ') {
        e.preventDefault();
        toggle();
      }
    });
    return row;
  }

  render() {
    const now = serverNow();
    const column = COLUMNS.find((c) => c.key === this.sort.key) ?? COLUMNS[0];
    const value = (t) => column.value(t, this.view, this.tracker, now);
    const tags = this.tracker.list().sort((a, b) => {
      const [va, vb] = [value(a), value(b)];
      const order = va < vb ? -1 : va > vb ? 1 : a.id.localeCompare(b.id);
      return this.sort.descending ? -order : order;
    });
    this.emptyRow.hidden = tags.length > 0;
    const rows = new Map([...this.body.querySelectorAll('tr[data-tag]')].map((r) => [r.dataset.tag, r]));
    let previous = this.emptyRow;
    for (const tag of tags) {
      const row = rows.get(tag.id) ?? this.makeRow(tag.id);
      rows.delete(tag.id);
      if (previous.nextSibling !== row) previous.after(row);
      previous = row;
      const state = this.tracker.state(tag, now);
      const hidden = this.view.isHidden(tag.id);
      row.querySelector('.tag-id').textContent = tag.id;
      const name = row.querySelector('.tag-name-input');
      if (document.activeElement !== name) name.value = this.view.names[tag.id] ?? '';
      row.querySelector('.tag-x').textContent = units.fromMetres(tag.x).toFixed(2);
      row.querySelector('.tag-y').textContent = units.fromMetres(tag.y).toFixed(2);
      row.querySelector('.tag-z').textContent = units.fromMetres(tag.z).toFixed(2);
      row.querySelector('.tag-seen').textContent = agoText(this.tracker.age(tag, now));
      row.querySelector('.tag-rate').textContent = `${this.tracker.rate(tag, now).toFixed(1)} /s`;
      row.querySelector('.tag-anchors').textContent = state === 'lost' ? '—' : String(tag.anchorCount);
      row.querySelector('.tag-state').textContent = state;
      row.querySelector('.tag-shown-input').checked = !hidden;
      row.dataset.state = state;
      row.classList.toggle('stale', state !== 'live');
      row.classList.toggle('hidden-tag', hidden);
      const followed = this.view.followed === tag.id;
      row.classList.toggle('followed', followed);
      row.setAttribute('aria-selected', String(followed));
    }
    for (const row of rows.values()) row.remove();
    this.showScrollHint();
  }

  // Shown while columns lie beyond the pane's right edge.
  showScrollHint() {
    const hidden = this.pane.scrollWidth - this.pane.clientWidth - this.pane.scrollLeft <= 1;
    if (this.scrollHint.hidden !== hidden) this.scrollHint.hidden = hidden;
  }
}
