// What the page knows of each tag: its latest position result record, a short trail of earlier
// positions and the rate at which new results arrive. The websocket repeats the same smoothed
// values ten times a second while nothing changes, so a result counts as new only when its
// calculation time stamp (or, without one, its position) differs from the last one.

const RATE_WINDOW_MS = 3000;
const TRAIL_MS = 4000;
const TRAIL_POINTS = 60;
export const STALE_MS = 5000;
const FORGET_MS = 120000;

export class TagTracker extends EventTarget {
  constructor() {
    super();
    this.tags = new Map();
  }

  update(records, now = performance.now()) {
    for (const record of records) {
      if (!record || typeof record.beaconId !== 'string') continue;
      const x = Number(record.x);
      const y = Number(record.y);
      const z = Number(record.z);
      if (![x, y, z].every(Number.isFinite)) continue;
      let tag = this.tags.get(record.beaconId);
      if (!tag) {
        tag = { id: record.beaconId, trail: [], arrivals: [], stamp: undefined, record: null, x, y, z, seen: now };
        this.tags.set(tag.id, tag);
      }
      const stamp = record.debug_calculate_coordinates?.timestamp_cc_utc_ms;
      const moved = x !== tag.x || y !== tag.y || z !== tag.z;
      const fresh = tag.record === null || (stamp !== undefined ? stamp !== tag.stamp : moved);
      if (fresh) tag.arrivals.push(now);
      if (moved || tag.record === null) tag.trail.push({ x, y, t: now });
      Object.assign(tag, { record, x, y, z, seen: now, stamp });
    }
    this.prune(now);
    this.dispatchEvent(new Event('change'));
  }

  prune(now = performance.now()) {
    for (const [id, tag] of this.tags) {
      if (now - tag.seen > FORGET_MS) {
        this.tags.delete(id);
        continue;
      }
      tag.arrivals = tag.arrivals.filter((t) => now - t <= RATE_WINDOW_MS);
      tag.trail = tag.trail.filter((p) => now - p.t <= TRAIL_MS).slice(-TRAIL_POINTS);
    }
  }

  // New results per second over the last few seconds.
  rate(tag, now = performance.now()) {
    const recent = tag.arrivals.filter((t) => now - t <= RATE_WINDOW_MS).length;
    return recent / (RATE_WINDOW_MS / 1000);
  }

  isStale(tag, now = performance.now()) {
    return now - tag.seen > STALE_MS;
  }

  list() {
    return [...this.tags.values()].sort((a, b) => a.id.localeCompare(b.id));
  }
}

export const TRAIL_LIFETIME_MS = TRAIL_MS;
