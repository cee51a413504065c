// Start-up of the page: builds the views, loads the floor plan, the anchors and the settings
// from the server, and opens the position stream.

import { AnchorsPanel } from './anchors_panel.js';
import { CloudPanel } from './cloud_panel.js';
import { LivePanel } from './live_panel.js';
import { MapView } from './map_view.js';
import { errorText, initMessages, showError } from './messages.js';
import { PositionStream } from './position_stream.js';
import { loadPlan, SettingsPanel } from './settings_panel.js';
import { initTabs } from './tabs.js';
import { TagTracker } from './tags.js';
import './history_zones.js';

const $ = (selector) => document.querySelector(selector);

initMessages($('#messages'));

const tracker = new TagTracker();
const stream = new PositionStream();
stream.addEventListener('positions', (e) => tracker.update(e.detail));

let anchors = null;
const map = new MapView({
  canvas: $('#map'),
  tooltip: $('#map-tooltip'),
  tracker,
  onAnchorDragged: (mac, x, y, done) => anchors.setPosition(mac, x, y, done),
  onAnchorPlaced: (mac, x, y) => anchors.setPosition(mac, x, y, true),
});
anchors = new AnchorsPanel($('#panel-anchors'), { map, stream, dialog: $('#confirm-dialog') });

new LivePanel({ stateBadge: $('#stream-state'), tagTable: $('#tag-table'), caption: $('#plan-caption'), tracker, stream });

$('#show-rays').addEventListener('change', (e) => map.setShowRays(e.currentTarget.checked));

async function loadEverything() {
  const steps = [loadPlan(), anchors.refresh(), settings.load()];
  const results = await Promise.allSettled(steps);
  for (const result of results) if (result.status === 'rejected') showError(errorText(result.reason));
}

const settings = new SettingsPanel($('#panel-settings'), {
  stream,
  anchors,
  onReconnected: async () => {
    await loadEverything();
    stream.restart();
  },
});
const cloud = new CloudPanel($('#panel-cloud'));
let cloudLoaded = false;
initTabs($('#panel-tabs'), (panel) => {
  if (panel === 'panel-cloud' && !cloudLoaded) {
    cloudLoaded = true;
    cloud.load();
  }
});

loadEverything().finally(() => {
  document.body.dataset.ready = 'true';
});
stream.start();
