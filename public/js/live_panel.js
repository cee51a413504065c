// The live part of the page around the map: the websocket's connection state and the plan
// caption. The tag list has its own module (tag_list.js).

import { store } from './store.js';
import { formatLength } from './validation.js';

const STATE_TEXT = {
  connecting: 'Position stream: connecting…',
  open: 'Position stream: connected',
  closed: 'Position stream: disconnected, retrying',
};

export class LivePanel {
  constructor({ stateBadge, caption, stream }) {
    this.stateBadge = stateBadge;
    this.caption = caption;
    stream.addEventListener('state', (e) => this.showState(e.detail));
    this.showState(stream.state);
    store.addEventListener('plan', () => this.showCaption());
  }

  showState(state) {
    this.stateBadge.textContent = STATE_TEXT[state] ?? state;
    this.stateBadge.dataset.state = state;
  }

  showCaption() {
    const { sizeX, sizeY, imageWidth, imageHeight, loaded } = store.plan;
    this.caption.textContent = loaded
      ? `Floor plan ${formatLength(sizeX)} × ${formatLength(sizeY)} m (${imageWidth} × ${imageHeight} px). Origin top left, x to the right, y down.`
      : 'Loading the floor plan…';
  }
}
