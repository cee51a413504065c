// The live part of the page around the map: the websocket's connection state, whether the server
// had to leave tags out of the stream's messages (too many tags for one message, from
// "/api/status"), and the plan caption. The tag list has its own module (tag_list.js).

import { store } from './store.js';
import { formatLength } from './validation.js';

const STATE_TEXT = {
  connecting: 'Position stream: connecting…',
  open: 'Position stream: connected',
  closed: 'Position stream: disconnected, retrying',
};

export class LivePanel {
  constructor({ stateBadge, caption, stream, status, cutNote }) {
    this.stateBadge = stateBadge;
    this.caption = caption;
    this.cutNote = cutNote;
    stream.addEventListener('state', (e) => this.showState(e.detail));
    status?.addEventListener('status', (e) => this.showCut(e.detail));
    this.showState(stream.state);
    store.addEventListener('plan', () => this.showCaption());
  }

  showState(state) {
    this.stateBadge.textContent = STATE_TEXT[state] ?? state;
    this.stateBadge.dataset.state = state;
  }

  // The tags the newest stream message left out; the note goes once none are.
  showCut(answer) {
    if (!this.cutNote) return;
    const cut = Number(answer?.server?.angles_tags_cut);
    const shown = Number.isFinite(cut) && cut > 0;
    this.cutNote.hidden = !shown;
    this.cutNote.textContent = shown ? `${cut.toLocaleString('en')} tags not on the map: too many for one stream message` : '';
  }

  showCaption() {
    const { sizeX, sizeY, imageWidth, imageHeight, loaded } = store.plan;
    this.caption.textContent = loaded
      ? `Floor plan ${formatLength(sizeX)} × ${formatLength(sizeY)} m (${imageWidth} × ${imageHeight} px). Origin top left, x to the right, y down.`
      : 'Loading the floor plan…';
  }
}
