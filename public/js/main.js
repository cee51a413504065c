// Start-up of the page: builds the views (one module per panel), loads the floor plan, the
// anchors, the settings and the tag names from the server, and opens the position stream and the
// status poll.

import { AnchorEditing } from './anchor_edit.js';
import { AnchorStates } from './anchor_state.js';
import { AnchorTable } from './anchor_table.js';
import { AnchorsPanel } from './anchors_panel.js';
import * as api from './api.js';
import { showClusterBadge } from './cluster_badge.js';
import { serverNow, syncServerClock } from './clock.js';
import { CloudPanel } from './cloud_panel.js';
import { LivePanel } from './live_panel.js';
import { addMapLegend } from './map_legend.js';
import { MapView } from './map_view.js';
import { errorText, initMessages, showError } from './messages.js';
import { PositionStream } from './position_stream.js';
import { loadPref, savePref } from './prefs.js';
import { ScaleTool } from './scale_tool.js';
import { loadPlan, SettingsPanel } from './settings_panel.js';
import { StatusPoller } from './status_poller.js';
import { TagList } from './tag_list.js';
import { TagViewState } from './tag_view.js';
import { TagTracker } from './tags.js';
import { publishConsole } from './console_context.js';
import { LeanFacts } from './coverage.js';
import { CoveragePanel } from './coverage_panel.js';
import { Floors } from './floors.js';
import { initTabs } from './tabs.js';
import { store } from './store.js';
import { units } from './units.js';
import './history_zones.js';
import './calibration_panel.js';

const $ = (selector) => document.querySelector(selector);

initMessages($('#messages'));

const tracker = new TagTracker();
const stream = new PositionStream();
stream.addEventListener('positions', (e) => tracker.update(e.detail, serverNow()));
const status = new StatusPoller();
status.addEventListener('status', (e) => showClusterBadge($('#cluster-badge'), e.detail));
const anchorStates = new AnchorStates({ tracker, status });
const tagView = new TagViewState();

let anchors = null;
let editing = null;
const map = new MapView({
  canvas: $('#map'),
  tooltip: $('#map-tooltip'),
  tracker,
  tags: tagView,
  anchorStates,
  onAnchorDragged: (mac, x, y, done) => editing.dragged(mac, x, y, done),
  onAnchorPlaced: (mac, x, y) => {
    // A click on the map places the anchor on the floor shown.
    const anchor = store.anchorByMac(mac);
    if (anchor && floors.available) anchor.config = { ...(anchor.config ?? {}), floor: floors.chosen };
    anchors.setPosition(mac, x, y, true);
  },
  onTagClicked: (id) => tagView.follow(tagView.followed === id ? null : id),
});
tagView.addEventListener('follow', (e) => map.follow(e.detail));
// The lean stream tells each tag's floor and the anchors its position used.
const lean = new LeanFacts();
const leanStream = new PositionStream('/ws/positions');
leanStream.addEventListener('positions', (e) => {
  lean.update(e.detail, serverNow());
  map.requestDraw();
});
const floors = new Floors({ tabs: $('#floor-tabs'), map, lean });
new CoveragePanel({ root: $('#coverage'), map, tracker, tagView, status, anchorStates, floors, lean });
anchors = new AnchorsPanel($('#panel-anchors'), { map, stream, dialog: $('#confirm-dialog'), anchorStates });
editing = new AnchorEditing({ button: $('#edit-anchors'), slot: $('.map-wrap'), map, anchors });
new AnchorTable({ before: $('#anchor-list'), anchorStates, cardOf: (mac) => anchors.formOf(mac) });
addMapLegend($('.map-wrap'));

new LivePanel({ stateBadge: $('#stream-state'), caption: $('#plan-caption'), stream, status, cutNote: $('#stream-cut') });
new TagList({ table: $('#tag-table'), tracker, view: tagView, onFollow: (id) => tagView.follow(id) });

const rays = $('#show-rays');
rays.checked = loadPref('showRays', false) === true;
map.setShowRays(rays.checked);
rays.addEventListener('change', (e) => {
  map.setShowRays(e.currentTarget.checked);
  savePref('showRays', e.currentTarget.checked);
});
$('#zoom-in').addEventListener('click', () => map.zoomBy(1.5));
$('#zoom-out').addEventListener('click', () => map.zoomBy(1 / 1.5));
$('#zoom-fit').addEventListener('click', () => map.fit());
const unitChoice = $('#units');
unitChoice.value = units.unit;
unitChoice.addEventListener('change', (e) => units.set(e.currentTarget.value));

async function syncClock() {
  const sent = Date.now();
  const answer = await api.getTime(5000);
  syncServerClock(Number(answer.time), sent, Date.now());
}

async function loadEverything() {
  const steps = [syncClock(), loadPlan().then(() => floors.load()), anchors.refresh(), settings.load(), tagView.loadNames()];
  const results = await Promise.allSettled(steps);
  for (const result of results) if (result.status === 'rejected') showError(errorText(result.reason));
}

const settings = new SettingsPanel($('#panel-settings'), {
  stream,
  anchors,
  dialog: $('#confirm-dialog'),
  modeBadge: $('#mode-badge'),
  onReconnected: async () => {
    await loadEverything();
    stream.restart();
    leanStream.restart();
  },
});
settings.scaleTool = new ScaleTool({
  map,
  applySize: async (x, y) => {
    try {
      return await settings.setSize(x, y);
    } catch (error) {
      showError(errorText(error));
      return false;
    }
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

publishConsole({ map, tracker, stream, status, anchorStates, tagView, anchors, settings, floors, dialog: $('#confirm-dialog') });

loadEverything().finally(() => {
  document.body.dataset.ready = 'true';
});
stream.start();
leanStream.start();
status.start();
// The browser's clock may be set or jump (a laptop waking up): measure it against the server's now
// and then, as tag ages depend on it.
setInterval(() => syncClock().catch(() => {}), 300000);
