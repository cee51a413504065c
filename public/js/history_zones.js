// History and zones: two views of the side panels, History (a recorded trace replayed on the map)
// and Zones (drawn on the map, with the tags inside and their events). Both draw on one
// transparent canvas laid over the live map, in the map's own frame (the map publishes it on its
// canvas as data-frame), so the map itself is not touched. The page hooks them in with the
// containers "panel-history" and "panel-zones"; tags are shown by their display names once the
// page's parts are ready.

import { consoleReady } from './console_context.js';
import { HistoryView } from './history_view.js';
import { mapFrame, mapOverlay } from './map_overlay.js';
import { ZonesPanel } from './zones_panel.js';

function toScreen(x, y) {
  const f = mapFrame();
  return f ? [f.left + x * f.scale, f.top + y * f.scale] : null;
}

function toPlan(px, py) {
  const f = mapFrame();
  return f ? [(px - f.left) / f.scale, (py - f.top) / f.scale] : null;
}

function start(historyRoot, zonesRoot) {
  // Ids as they are until the page's display names are there.
  const names = { label: (id) => id };
  let history = null;
  let zones = null;
  let overlay = null;
  const draw = () => {
    if (!overlay) return;
    const ctx = overlay.getContext('2d');
    ctx.clearRect(0, 0, overlay.width, overlay.height);
    if (!mapFrame()) return;
    zones?.draw(ctx, toScreen);
    history?.draw(ctx, toScreen);
  };
  overlay = mapOverlay('zones-overlay', draw);
  history = new HistoryView(historyRoot, { names, redraw: draw });
  zones = new ZonesPanel(zonesRoot, { names, dialog: document.querySelector('#confirm-dialog'), overlay, toPlan, redraw: draw });
  draw();
  consoleReady.then(({ tagView }) => {
    if (!tagView) return;
    names.label = (id) => tagView.label(id);
    const changed = () => {
      history.namesChanged();
      zones.namesChanged();
    };
    tagView.addEventListener('change', changed);
    changed();
  });
}

// Imported outside a page (under node) it does nothing.
if (typeof document !== 'undefined') {
  const historyRoot = document.querySelector('#panel-history');
  const zonesRoot = document.querySelector('#panel-zones');
  if (historyRoot && zonesRoot) start(historyRoot, zonesRoot);
}
