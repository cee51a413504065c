// The anchors at a glance, above their cards: one row each with its short name, state, place
// (in the page's unit) and heading. A click on a row brings that anchor's card into view.

import { store } from './store.js';
import { units } from './units.js';

// The shortest tail of the MACs ("01:02", then "91:01:02", ...) that tells every anchor apart.
function tailLength(macs) {
  for (let length = 5; length < 17; length += 3) {
    if (new Set(macs.map((m) => m.slice(-length))).size === new Set(macs).size) return length;
  }
  return 17;
}

export class AnchorTable {
  // `before`: the element the table goes in front of (the cards' list).
  constructor({ before, anchorStates, cardOf }) {
    this.anchorStates = anchorStates;
    this.cardOf = cardOf;
    this.table = document.createElement('table');
    this.table.id = 'anchor-table';
    this.table.className = 'anchor-table';
    const caption = document.createElement('caption');
    caption.className = 'visually-hidden';
    caption.textContent = 'Anchors at a glance';
    this.head = document.createElement('thead');
    this.body = document.createElement('tbody');
    this.table.append(caption, this.head, this.body);
    before.before(this.table);
    store.addEventListener('anchors', () => this.render());
    units.addEventListener('change', () => this.render());
    anchorStates?.addEventListener('change', () => this.updateStates());
    this.render();
  }

  render() {
    const row = document.createElement('tr');
    for (const text of ['Anchor', 'State', `x (${units.unit})`, `y (${units.unit})`, `z (${units.unit})`, 'Heading']) {
      const th = document.createElement('th');
      th.scope = 'col';
      th.textContent = text;
      row.append(th);
    }
    this.head.replaceChildren(row);
    const length = (v) => {
      const n = Number(v);
      return v === null || v === undefined || String(v).trim() === '' || !Number.isFinite(n) ? '–' : units.fromMetres(n).toFixed(2);
    };
    const degrees = (v) => {
      const n = Number(v);
      return v === null || v === undefined || !Number.isFinite(n) ? '–' : `${+n.toFixed(1)}°`;
    };
    const tail = tailLength(store.anchors.map((a) => a.mac));
    this.body.replaceChildren(
      ...store.anchors.map((anchor) => {
        const tr = document.createElement('tr');
        tr.dataset.mac = anchor.mac;
        tr.tabIndex = 0;
        const name = document.createElement('th');
        name.scope = 'row';
        name.className = 'mac';
        name.textContent = anchor.mac ? anchor.mac.slice(-tail) : '(no MAC)';
        name.title = anchor.mac;
        const state = document.createElement('td');
        state.className = 'anchor-row-state';
        const cells = [length(anchor.config?.x), length(anchor.config?.y), length(anchor.config?.z), degrees(anchor.config?.azimuthAngle)].map((text, i) => {
          const td = document.createElement('td');
          td.className = ['anchor-x', 'anchor-y', 'anchor-z', 'anchor-heading'][i];
          td.textContent = text;
          return td;
        });
        tr.append(name, state, ...cells);
        const open = () => {
          const card = this.cardOf(anchor.mac);
          if (!card) return;
          card.scrollIntoView({ block: 'nearest' });
          card.querySelector('input')?.focus({ preventScroll: true });
        };
        tr.addEventListener('click', open);
        tr.addEventListener('keydown', (e) => {
          if (e.key === 'Enter' || e.key === ' ') {
            e.preventDefault();
            open();
          }
        });
        return tr;
      }),
    );
    this.table.hidden = store.anchors.length === 0;
    this.updateStates();
  }

  updateStates() {
    if (!this.anchorStates) return;
    for (const tr of this.body.rows) {
      const { state } = this.anchorStates.of(tr.dataset.mac);
      const cell = tr.querySelector('.anchor-row-state');
      if (cell.textContent !== state) cell.textContent = state;
      cell.dataset.state = state;
    }
  }
}
