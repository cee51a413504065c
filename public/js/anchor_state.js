// Each anchor's state ("online", "silent", "gone"), report rate and time of its last report: from
// the server's "/api/status" when it has one, otherwise from the position stream, where an anchor
// counts as reporting when its angles are in a tag's new result. The stream cannot tell a failed
// channel, so without the status an anchor is at worst "silent". Event "change" when a shown
// value may have changed.

import { serverNow } from './clock.js';

const SILENT_AFTER_MS = 5000;
const RATE_WINDOW_MS = 10000;

export class AnchorStates extends EventTarget {
  constructor({ tracker, status }) {
    super();
    this.status = status;
    this.seen = new Map(); // MAC -> {last, times: [...]} from the stream
    tracker.addEventListener('change', () => this.fromTracker(tracker));
    status.addEventListener('status', () => this.dispatchEvent(new Event('change')));
    // Ages and states move on with time even when nothing arrives.
    setInterval(() => this.dispatchEvent(new Event('change')), 1000);
  }

  fromTracker(tracker) {
    for (const tag of tracker.tags.values()) {
      if (tag.countedAt === tag.reportAt) continue;
      tag.countedAt = tag.reportAt;
      for (const mac of tag.anchors) {
        const entry = this.seen.get(mac) ?? { last: -Infinity, times: [] };
        entry.last = Math.max(entry.last, tag.reportAt);
        entry.times.push(tag.reportAt);
        this.seen.set(mac, entry);
      }
    }
  }

  // {state, rate, lastAgoMs (null when none yet), source: "status" | "stream", alignment: the
  // status's "check alignment" or "ok", null when it cannot tell, link: the status's, or none}.
  of(mac, now = serverNow()) {
    const reported = this.status.available ? this.status.anchor(mac) : null;
    if (reported) {
      const ago = reported.last_report_ms_ago;
      return {
        state: String(reported.state ?? 'unknown'),
        rate: Number(reported.reports_per_s) || 0,
        lastAgoMs: ago === null || ago === undefined ? null : Number(ago),
        parseErrors: Number(reported.parse_errors) || 0,
        source: 'status',
        alignment: typeof reported.alignment === 'string' ? reported.alignment : null,
        // "serial", "udp" or "mqtt": how its reports come.
        link: typeof reported.link === 'string' ? reported.link : null,
      };
    }
    const entry = this.seen.get(mac);
    if (!entry) return { state: 'silent', rate: 0, lastAgoMs: null, source: 'stream' };
    entry.times = entry.times.filter((t) => now - t <= RATE_WINDOW_MS);
    const ago = Math.max(0, now - entry.last);
    return { state: ago > SILENT_AFTER_MS ? 'silent' : 'online', rate: entry.times.length / (RATE_WINDOW_MS / 1000), lastAgoMs: ago, source: 'stream' };
  }
}

// "3 s ago", "2 min ago", "never".
export function agoText(ms) {
  if (ms === null || ms === undefined || !Number.isFinite(ms)) return 'never';
  if (ms < 1000) return 'just now';
  if (ms < 60000) return `${Math.floor(ms / 1000)} s ago`;
  if (ms < 3600000) return `${Math.floor(ms / 60000)} min ago`;
  return `${Math.floor(ms / 3600000)} h ago`;
}
