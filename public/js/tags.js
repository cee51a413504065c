// What the page knows of each tag: its latest position result record, a short trail of earlier
// positions, the rate at which new results arrive, the anchors that saw it, and its liveness.
// The streams re-send a tag's last smoothed position while nothing new comes, so liveness and the
// rate come from the time of the newest report inside the record ("beacon_last_updated_ms" on
// "/ws/angles", "time" on "/ws/positions"), never from the message's arrival. All times are the
// server's epoch milliseconds (see clock.js).

const RATE_WINDOW_MS = 3000;
const TRAIL_MS = 4000;
const TRAIL_POINTS = 60;
export const STALE_MS = 2000;
export const LOST_MS = 30000;
// A tag lost this long leaves the list.
const FORGET_MS = 3600000;

// The time of the report that made the record's position, or undefined.
export function reportTime(record) {
  const debug = record?.debug_calculate_coordinates;
  for (const value of [debug?.param_debug?.beacon_last_updated_ms, record?.time, debug?.timestamp_cc_utc_ms]) {
    const n = Number(value);
    if (value !== undefined && value !== null && Number.isFinite(n)) return n;
  }
  return undefined;
}

// The MACs of the anchors whose angles went into the record.
export function recordAnchors(record) {
  const triples = Array.isArray(record?.anglesH) ? record.anglesH : [];
  return triples.filter((t) => Array.isArray(t) && t.length > 0).map((t) => String(t[0]));
}

export function liveness(ageMs) {
  if (!(ageMs <= LOST_MS)) return 'lost';
  return ageMs > STALE_MS ? 'stale' : 'live';
}

export class TagTracker extends EventTarget {
  constructor() {
    super();
    this.tags = new Map();
  }

  // `now`: the server clock's epoch milliseconds at the message's arrival. Fires "change" only
  // when a record brought a new result, so repeats cost no redraw.
  update(records, now) {
    let changed = false;
    for (const record of records) {
      if (!record || typeof record !== 'object') continue;
      const id = typeof record.beaconId === 'string' ? record.beaconId : record.tag;
      if (typeof id !== 'string' || id === '') continue;
      const x = Number(record.x);
      const y = Number(record.y);
      const z = Number(record.z);
      if (![x, y, z].every(Number.isFinite)) continue;
      let tag = this.tags.get(id);
      if (!tag) {
        tag = { id, trail: [], arrivals: [], reportAt: undefined, record: null, x, y, z, anchors: [], anchorCount: 0 };
        this.tags.set(id, tag);
      }
      const stamp = reportTime(record);
      const moved = x !== tag.x || y !== tag.y || z !== tag.z;
      const fresh = tag.record === null || (stamp !== undefined ? stamp !== tag.reportAt : moved);
      if (!fresh) continue;
      changed = true;
      tag.arrivals.push(now);
      if (moved || tag.record === null) tag.trail.push({ x, y, t: now });
      const anchors = recordAnchors(record);
      const anchorCount = Number.isFinite(Number(record.anchors)) ? Number(record.anchors) : anchors.length;
      Object.assign(tag, { record, x, y, z, anchors, anchorCount, reportAt: stamp ?? now });
    }
    if (this.prune(now) || changed) this.dispatchEvent(new Event('change'));
  }

  // Drops old trail points, rate samples and long-lost tags; true when anything visible changed.
  prune(now) {
    let changed = false;
    for (const [id, tag] of this.tags) {
      if (now - tag.reportAt > FORGET_MS) {
        this.tags.delete(id);
        changed = true;
        continue;
      }
      tag.arrivals = tag.arrivals.filter((t) => now - t <= RATE_WINDOW_MS);
      const trail = tag.trail.filter((p) => now - p.t <= TRAIL_MS).slice(-TRAIL_POINTS);
      if (trail.length !== tag.trail.length) changed = true;
      tag.trail = trail;
    }
    return changed;
  }

  // New results per second over the last few seconds.
  rate(tag, now) {
    const recent = tag.arrivals.filter((t) => now - t <= RATE_WINDOW_MS).length;
    return recent / (RATE_WINDOW_MS / 1000);
  }

  age(tag, now) {
    return now - tag.reportAt;
  }

  state(tag, now) {
    return liveness(this.age(tag, now));
  }

  isStale(tag, now) {
    return this.state(tag, now) !== 'live';
  }

  // The next moment after `now` at which some tag changes state or loses a trail point, so a view
  // can redraw then and not before; Infinity when nothing is due.
  nextChange(now) {
    let next = Infinity;
    for (const tag of this.tags.values()) {
      for (const limit of [STALE_MS, LOST_MS]) {
        const at = tag.reportAt + limit + 1;
        if (at > now) next = Math.min(next, at);
      }
      if (tag.trail.length > 0) next = Math.min(next, tag.trail[0].t + TRAIL_MS + 1);
    }
    return next;
  }

  list() {
    return [...this.tags.values()].sort((a, b) => a.id.localeCompare(b.id));
  }
}

export const TRAIL_LIFETIME_MS = TRAIL_MS;
