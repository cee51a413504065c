// The live part of the page around the map: the websocket's connection state, whether the server
// had to leave tags out of the stream's messages (too many tags for one message, from
// "/api/status"), and the plan caption. The tag list has its own module (tag_list.js).

import { store } from './store.js';
import { formatLength } from './validation.js';

// While the stream is open but the status says no anchor reports: amber, not a green "connected".
const QUIET_TEXT = 'Position stream: connected, no anchor reporting';

// Whether the status lists anchors and none of them is online.
export function noAnchorReporting(status) {
  const anchors = Array.isArray(status?.anchors) ? status.anchors : [];
  return anchors.length > 0 && !anchors.some((a) => a?.state === 'online');
}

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
    this.quiet = false;
    status?.addEventListener('status', (e) => {
      this.showCut(e.detail);
      this.quiet = noAnchorReporting(e.detail);
      this.showState(this.streamState);
    });
    this.showState(stream.state);
    store.addEventListener('plan', () => this.showCaption());
  }

  showState(state) {
    this.streamState = state;
    const quiet = state === 'open' && this.quiet;
    this.stateBadge.textContent = quiet ? QUIET_TEXT : STATE_TEXT[state] ?? state;
    this.stateBadge.dataset.state = quiet ? 'quiet' : state;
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
