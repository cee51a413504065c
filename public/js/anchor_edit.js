// Moving anchors on the map safely: they move by a drag only while "Edit anchors" is on, so a
// drag meant to pan cannot misplace an installed anchor; a drag in that mode saves the new place
// at once and offers, for 10 s, to put the anchor back where it was.

import * as api from './api.js';
import { errorText, showError, showInfo } from './messages.js';
import { store } from './store.js';
import { units } from './units.js';

export const UNDO_MS = 10000;

export class AnchorEditing {
  // `button`: the toggle; `slot`: where the undo note shows (inside the map's frame).
  constructor({ button, slot, map, anchors }) {
    this.button = button;
    this.map = map;
    this.anchors = anchors;
    this.on = false;
    this.note = document.createElement('div');
    this.note.className = 'undo-note';
    this.note.id = 'anchor-undo';
    this.note.setAttribute('role', 'status');
    this.note.hidden = true;
    this.noteText = document.createElement('span');
    this.undoButton = document.createElement('button');
    this.undoButton.type = 'button';
    this.undoButton.textContent = 'Undo';
    this.note.append(this.noteText, this.undoButton);
    slot.append(this.note);
    this.timer = null;
    this.undo = null;
    button.setAttribute('aria-pressed', 'false');
    button.addEventListener('click', () => this.set(!this.on));
    this.undoButton.addEventListener('click', () => this.runUndo());
    // Before the anchors panel's own Escape, which cancels placing: that Escape is not this one's.
    document.addEventListener('keydown', (e) => {
      if (e.key === 'Escape' && this.on && !map.placing) this.set(false);
    }, { capture: true });
  }

  set(on) {
    this.on = on;
    this.button.setAttribute('aria-pressed', String(on));
    this.button.classList.toggle('active', on);
    this.button.textContent = on ? 'Done editing' : 'Edit anchors';
    this.map.setEditing(on);
    if (on) showInfo('Edit anchors: drag an anchor on the map to move it; each move can be undone for 10 s.');
  }

  // The map's drag of `mac` (done: the drag ended): the form follows; at the end, the place is
  // saved and the undo offered.
  async dragged(mac, x, y, done) {
    if (!done) {
      this.anchors.setPosition(mac, x, y, false);
      return;
    }
    const before = store.anchorByMac(mac)?.config ?? null;
    const saved = await this.anchors.setPosition(mac, x, y, true);
    if (!saved || !before) return;
    this.offerUndo(mac, { ...before }, x, y);
  }

  offerUndo(mac, before, x, y) {
    clearTimeout(this.timer);
    this.undo = { mac, before };
    this.noteText.textContent = `Anchor ${mac} moved to (${units.fromMetres(x).toFixed(2)}, ${units.fromMetres(y).toFixed(2)}) ${units.unit}. `;
    this.note.hidden = false;
    this.timer = setTimeout(() => this.hideNote(), UNDO_MS);
  }

  hideNote() {
    clearTimeout(this.timer);
    this.timer = null;
    this.undo = null;
    this.note.hidden = true;
  }

  async runUndo() {
    const undo = this.undo;
    if (!undo) return;
    this.hideNote();
    try {
      await api.setAnchor(undo.mac, undo.before);
      store.setAnchorConfig(undo.mac, undo.before);
      this.anchors.showConfig(undo.mac, undo.before);
      showInfo(`Anchor ${undo.mac} is back at its place`);
    } catch (error) {
      showError(`Putting anchor ${undo.mac} back failed: ${errorText(error)}`);
    }
  }
}
