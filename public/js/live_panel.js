// The live part of the page around the map: the websocket's connection state, the table of tags
// (position, update rate) that also serves keyboard and screen-reader users, and the plan caption.

import { store } from './store.js';

const STATE_TEXT = {
  connecting: 'Position stream: connecting…',
  open: 'Position stream: connected',
  closed: 'Position stream: disconnected, retrying',
};

export class LivePanel {
  constructor({ stateBadge, tagTable, caption, tracker, stream }) {
    this.stateBadge = stateBadge;
    this.tagBody = tagTable.querySelector('tbody');
    this.emptyRow = tagTable.querySelector('.empty-row');
    this.caption = caption;
    this.tracker = tracker;
    stream.addEventListener('state', (e) => this.showState(e.detail));
    this.showState(stream.state);
    store.addEventListener('plan', () => this.showCaption());
    tracker.addEventListener('change', () => this.scheduleTable());
    // Rates and staleness change with time even when no message comes.
    setInterval(() => this.renderTable(), 1000);
    this.tablePending = false;
  }

  showState(state) {
    this.stateBadge.textContent = STATE_TEXT[state] ?? state;
    this.stateBadge.dataset.state = state;
  }

  showCaption() {
    const { sizeX, sizeY, imageWidth, imageHeight, loaded } = store.plan;
    this.caption.textContent = loaded
      ? `Floor plan ${+sizeX.toFixed(3)} × ${+sizeY.toFixed(3)} m (${imageWidth} × ${imageHeight} px). Origin top left, x to the right, y down.`
      : 'Loading the floor plan…';
  }

  scheduleTable() {
    if (this.tablePending) return;
    this.tablePending = true;
    setTimeout(() => {
      this.tablePending = false;
      this.renderTable();
    }, 200);
  }

  renderTable() {
    const now = performance.now();
    const tags = this.tracker.list();
    this.emptyRow.hidden = tags.length > 0;
    const rows = new Map([...this.tagBody.querySelectorAll('tr[data-tag]')].map((r) => [r.dataset.tag, r]));
    for (const tag of tags) {
      let row = rows.get(tag.id);
      if (!row) {
        row = document.createElement('tr');
        row.dataset.tag = tag.id;
        for (const name of ['id', 'x', 'y', 'z', 'rate', 'state']) {
          const cell = document.createElement(name === 'id' ? 'th' : 'td');
          if (name === 'id') cell.scope = 'row';
          cell.className = `tag-${name}`;
          row.append(cell);
        }
        this.tagBody.append(row);
      }
      rows.delete(tag.id);
      const stale = this.tracker.isStale(tag, now);
      row.querySelector('.tag-id').textContent = tag.id;
      row.querySelector('.tag-x').textContent = tag.x.toFixed(2);
      row.querySelector('.tag-y').textContent = tag.y.toFixed(2);
      row.querySelector('.tag-z').textContent = tag.z.toFixed(2);
      row.querySelector('.tag-rate').textContent = `${this.tracker.rate(tag, now).toFixed(1)} /s`;
      row.querySelector('.tag-state').textContent = stale ? 'not seen lately' : 'live';
      row.classList.toggle('stale', stale);
    }
    for (const row of rows.values()) row.remove();
  }
}
