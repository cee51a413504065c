// What the console tells of a site's coverage, as pure functions the tests run under node: the
// floor of an anchor or a tag, the tags the server cannot place ("unlocated") and why, and the
// lean stream's per-tag facts (floor, anchors used), kept bounded.

// The default of the server's "min_anchors": the fewest fresh anchors a position is solved from.
export const DEFAULT_MIN_ANCHORS = 2;
// A lean-stream entry older than this is forgotten (the tag list's "lost").
export const LEAN_FORGET_MS = 30000;
const LEAN_MOST_TAGS = 10000;

function level(value) {
  const n = Number(value);
  return value !== null && value !== undefined && value !== '' && Number.isInteger(n) ? n : 0;
}

// An anchor's floor: its configuration's "floor", 0 when it has none.
export function anchorFloor(anchor) {
  return level(anchor?.config?.floor);
}

// The tags of the status answer ({tag, anchors, state}) that are heard now but have no live
// position, each with the reason: [{tag, anchors, reason}] in the status's order. How many anchors
// hear such a tag is known when the entry says so: "heard_by", or "anchors" from a server that
// counts there the anchors that reported the tag (one that counts the anchors a position used has
// 0 for a tag without one); otherwise `anchors` is null.
export function unlocatedTags(statusTags, positioned, minAnchors = DEFAULT_MIN_ANCHORS) {
  const out = [];
  for (const entry of Array.isArray(statusTags) ? statusTags : []) {
    const tag = typeof entry?.tag === 'string' ? entry.tag : '';
    if (!tag || entry.state === 'lost' || positioned.has(tag)) continue;
    const heardBy = Number(entry.heard_by);
    const counted = Number(entry.anchors);
    const anchors = Number.isInteger(heardBy) && heardBy >= 0 ? heardBy : counted > 0 ? counted : null;
    if (anchors === 0) continue;
    let reason;
    if (anchors === null) {
      reason = `heard, but by fewer than min_anchors (${minAnchors}) placed anchors`;
    } else {
      const heard = `heard by ${anchors} anchor${anchors === 1 ? '' : 's'}`;
      reason = anchors < minAnchors ? `${heard}, fewer than min_anchors (${minAnchors})` : `${heard}, but no position from them (are they placed?)`;
    }
    out.push({ tag, anchors, reason });
  }
  return out;
}

// Per tag, what the lean stream ("/ws/positions") last said: {floor, hasFloor, anchorIds, time,
// at}.
export class LeanFacts {
  constructor() {
    this.tags = new Map();
  }

  // `records`: one message; `now`: the server clock at its arrival.
  update(records, now) {
    for (const r of Array.isArray(records) ? records : []) {
      if (typeof r?.tag !== 'string' || r.tag === '') continue;
      if (!this.tags.has(r.tag) && this.tags.size >= LEAN_MOST_TAGS) continue;
      // The stream names a tag's anchors when they change; null: a server whose lean stream
      // does not name them.
      const anchorIds = Array.isArray(r.anchor_ids) ? r.anchor_ids.map(String) : (this.tags.get(r.tag)?.anchorIds ?? null);
      this.tags.set(r.tag, { floor: level(r.floor), hasFloor: r.floor !== undefined, anchorIds, time: Number(r.time), at: now });
    }
    for (const [tag, facts] of this.tags) if (now - facts.at > LEAN_FORGET_MS) this.tags.delete(tag);
  }

  of(tag) {
    return this.tags.get(tag) ?? null;
  }
}

// A tag's floor: the lean stream's, else its record's "floor", else 0.
export function tagFloor(tag, lean) {
  const facts = lean?.of(tag.id);
  if (facts?.hasFloor) return facts.floor;
  return level(tag.record?.floor);
}
