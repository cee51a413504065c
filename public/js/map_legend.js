// What the map's marks mean, in one line under the map: the tags' dots (filtered positions, each
// tag its colour), the tracked positions and their accuracy circle, the anchors with their state
// dots, and the rays.

import { RAYS_ALL_MAX, STATE_COLOURS } from './map_view.js';
import { TRACK_COLOUR } from './tracks_overlay.js';

function item(swatchClass, text, style = {}) {
  const li = document.createElement('li');
  const swatch = document.createElement('span');
  swatch.className = `legend-swatch ${swatchClass}`;
  swatch.setAttribute('aria-hidden', 'true');
  Object.assign(swatch.style, style);
  li.append(swatch, text);
  return li;
}

// Puts the legend after `mapWrap` (the map's frame).
export function addMapLegend(mapWrap) {
  const list = document.createElement('ul');
  list.id = 'map-legend';
  list.className = 'map-legend';
  list.setAttribute('aria-label', 'Map legend');
  list.append(
    item('legend-tag', 'tag, filtered position (its own colour)'),
    item('legend-track', 'tracked position', { background: TRACK_COLOUR }),
    item('legend-accuracy', 'accuracy circle: the tag is inside 19 times in 20 (95 %)', { borderColor: TRACK_COLOUR }),
    item('legend-anchor', 'anchor and heading'),
    ...Object.entries(STATE_COLOURS).map(([state, colour]) => item('legend-state', state, { background: colour })),
    item('legend-ray', `ray: an anchor's bearing (over ${RAYS_ALL_MAX} tags, the selected tag's)`),
  );
  mapWrap.after(list);
  return list;
}
