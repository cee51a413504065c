// The server's alerts (GET "/api/alerts", worked out by the server so that MQTT and Prometheus
// users see the same list): their count in the header, the list in a drop-down with each alert's
// since-when and a link to its anchor or tag, and a banner while no anchor reports at all. The
// page only shows them; it decides nothing about what is a problem except the banner, which reads
// the anchors' states from "/api/status".

import { agoText } from './anchor_state.js';
import * as api from './api.js';
import { serverNow } from './clock.js';
import { consoleReady } from './console_context.js';

const POLL_MS = 2000;

const KIND_TEXT = {
  anchor_silent: 'Anchor silent',
  anchor_gone: 'Anchor gone',
  anchor_misaligned: 'Anchor misaligned',
  tag_lost: 'Tag lost',
  tag_unlocated: 'Tag unlocated',
  mqtt_down: 'MQTT down',
  history_off: 'History off',
  history_failing: 'History failing',
  log_records_dropped: 'Log records dropped',
  disk_nearly_full: 'Disk nearly full',
};

// "Alerts 3", or "No alerts".
export function alertCountText(count) {
  return count > 0 ? `Alerts ${count.toLocaleString('en')}` : 'No alerts';
}

// The banner's text while the status lists anchors and none of them is online, else null.
export function silenceBannerText(status, now = Date.now()) {
  const anchors = Array.isArray(status?.anchors) ? status.anchors : [];
  if (anchors.length === 0 || anchors.some((a) => a?.state === 'online')) return null;
  const heard = anchors.map((a) => a?.last_report_ms_ago).filter((ago) => Number.isFinite(ago));
  const since = heard.length ? ` since ${new Date(now - Math.min(...heard)).toLocaleTimeString('en-GB')}` : '';
  const all = anchors.length === 1 ? 'the only anchor is' : `all ${anchors.length} anchors are`;
  return `No anchor is reporting: ${all} silent or gone${since}. Tags cannot be positioned until they report again.`;
}

function element(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes)) {
    if (key === 'text') node.textContent = value;
    else node.setAttribute(key, value);
  }
  node.append(...children);
  return node;
}

class AlertsPanel {
  constructor({ header, main, status, tagView }) {
    this.tagView = tagView;
    this.alerts = [];
    this.button = element('button', { type: 'button', id: 'alerts-button', class: 'alerts-button', 'aria-expanded': 'false', 'aria-controls': 'alerts-list', 'data-count': '0', text: alertCountText(0) });
    this.list = element('div', { id: 'alerts-list', class: 'alerts-list', role: 'region', 'aria-label': 'Alerts' });
    this.list.hidden = true;
    const wrap = element('div', { class: 'alerts' }, this.button, this.list);
    header.append(wrap);
    this.banner = element('p', { id: 'alerts-banner', class: 'alerts-banner', role: 'alert' });
    this.banner.hidden = true;
    main.before(this.banner);
    this.button.addEventListener('click', () => this.toggle());
    document.addEventListener('keydown', (e) => {
      if (e.key === 'Escape' && !this.list.hidden) this.toggle(false);
    });
    status.addEventListener('status', (e) => this.showBanner(e.detail));
    this.poll();
  }

  async poll() {
    try {
      const answer = await api.getAlerts();
      this.alerts = Array.isArray(answer.alerts) ? answer.alerts : [];
      this.count = Number(answer.count) || this.alerts.length;
      this.leftOut = Number(answer.left_out) || 0;
      this.button.hidden = false;
    } catch (error) {
      // A server without alerts shows no count rather than a wrong one.
      if (error?.status === 404) this.button.hidden = true;
    }
    this.show();
    setTimeout(() => this.poll(), POLL_MS);
  }

  toggle(open = this.list.hidden) {
    this.list.hidden = !open;
    this.button.setAttribute('aria-expanded', String(open));
    // Below the button, whatever the header's wrapping on a narrow window.
    if (open) this.list.style.top = `${Math.round(this.button.getBoundingClientRect().bottom + 4)}px`;
  }

  show() {
    const count = this.count ?? 0;
    this.button.textContent = alertCountText(count);
    this.button.dataset.count = String(count);
    const now = serverNow();
    const items = this.alerts.map((a) => this.item(a, now));
    if (this.leftOut > 0) items.push(element('li', { class: 'hint', text: `and ${this.leftOut.toLocaleString('en')} more tag alerts` }));
    if (items.length === 0) items.push(element('li', { class: 'hint', text: 'No active problems.' }));
    this.list.replaceChildren(element('ul', {}, ...items));
  }

  item(a, now) {
    const since = Number(a.since_ms);
    const sinceText = Number.isFinite(since) ? `since ${new Date(since).toLocaleTimeString('en-GB')} (${agoText(Math.max(0, now - since))})` : '';
    const subject = typeof a.subject === 'string' ? a.subject : '';
    const shown = subject && String(a.kind).startsWith('tag_') ? this.tagView.label(subject) : subject;
    const li = element('li', { class: 'alert-item', 'data-kind': String(a.kind), 'data-subject': subject });
    li.append(element('strong', { text: KIND_TEXT[a.kind] ?? String(a.kind) }));
    if (shown) li.append(' ', element('span', { class: 'alert-subject', text: shown === subject ? subject : `${shown} (${subject})` }));
    li.append(element('span', { class: 'alert-detail', text: ` ${a.detail ?? ''}` }), ' ', element('span', { class: 'alert-since', text: sinceText }));
    const link = typeof a.link === 'string' ? a.link : '';
    if (link) {
      const go = element('a', { href: link, class: 'alert-link', text: 'Show' });
      go.addEventListener('click', (e) => {
        if (!link.startsWith('#')) return;
        e.preventDefault();
        this.toggle(false);
        showTarget(link, this.tagView);
      });
      li.append(' ', go);
    }
    return li;
  }

  showBanner(status) {
    const text = silenceBannerText(status, serverNow());
    this.banner.hidden = text === null;
    this.banner.textContent = text ?? '';
  }
}

function selectTab(panelId) {
  document.querySelector(`[role=tab][aria-controls="${panelId}"]`)?.click();
}

// Brings the thing an alert names into view: its anchor card, its tag on the map, a panel.
function showTarget(link, tagView) {
  const eq = link.indexOf('=');
  const what = eq > 0 ? link.slice(1, eq) : link.slice(1);
  const value = eq > 0 ? link.slice(eq + 1) : '';
  if (what === 'anchor') {
    selectTab('panel-anchors');
    const card = [...document.querySelectorAll('form.anchor-card')].find((f) => f.dataset.mac === value);
    card?.scrollIntoView({ block: 'center' });
    card?.querySelector('input')?.focus({ preventScroll: true });
  } else if (what === 'tag') {
    tagView.follow(value);
    document.querySelector(`#tag-table tr[data-tag="${CSS.escape(value)}"]`)?.scrollIntoView({ block: 'nearest' });
  } else if (what === 'settings' || what === 'history') {
    selectTab(`panel-${what}`);
  }
}

consoleReady.then(({ status, tagView }) => {
  new AlertsPanel({ header: document.querySelector('header.top'), main: document.querySelector('main.layout'), status, tagView });
});
