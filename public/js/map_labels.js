// Where the map's labels go. Every drawn thing that a label must not cover (axis marks, the scale
// bar, anchor markers, tag dots, the plan image's own text) is blocked first; each label then
// takes the first free place of its candidates around its marker, or none: a label that finds
// no free place is left out, and the marker's tooltip still names it. Boxes are canvas pixels
// {x, y, w, h}.

// Beyond this many labels on one map the rest are left out: placing costs each label a pass over
// every box taken before it.
export const MAX_LABELS = 300;

export function boxesOverlap(a, b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

export function boxInside(box, bounds) {
  return box.x >= bounds.x && box.y >= bounds.y && box.x + box.w <= bounds.x + bounds.w && box.y + box.h <= bounds.y + bounds.h;
}

// The box of a round marker of radius `r` at (px, py).
export function markerBox(px, py, r) {
  return { x: px - r, y: py - r, w: 2 * r, h: 2 * r };
}

// Candidate boxes for a `w` x `h` label beside a marker of radius `r` at (px, py), best first:
// right, left, below, above, then the same four shifted half a label along the marker's side.
// None of them covers the marker's own box.
export function candidatesAround(px, py, r, w, h, gap = 3) {
  const d = r + gap;
  return [
    { x: px + d, y: py - h / 2, w, h },
    { x: px - d - w, y: py - h / 2, w, h },
    { x: px - w / 2, y: py + d, w, h },
    { x: px - w / 2, y: py - d - h, w, h },
    { x: px + d, y: py - h - 2, w, h },
    { x: px + d, y: py + 2, w, h },
    { x: px - d - w, y: py - h - 2, w, h },
    { x: px - d - w, y: py + 2, w, h },
    { x: px, y: py + d, w, h },
    { x: px - w, y: py + d, w, h },
    { x: px, y: py - d - h, w, h },
    { x: px - w, y: py - d - h, w, h },
  ];
}

export class LabelPlacer {
  // `bounds`: the canvas box labels must stay inside.
  constructor(bounds) {
    this.bounds = bounds;
    this.taken = [];
    this.placed = 0;
  }

  block(box) {
    if (box && box.w > 0 && box.h > 0) this.taken.push(box);
  }

  isFree(box) {
    return boxInside(box, this.bounds) && !this.taken.some((t) => boxesOverlap(t, box));
  }

  // The first free candidate, now taken; null when none is free or the map has its fill.
  place(candidates) {
    if (this.placed >= MAX_LABELS) return null;
    const box = candidates.find((c) => this.isFree(c)) ?? null;
    if (box) {
      this.taken.push(box);
      this.placed += 1;
    }
    return box;
  }
}

// `text` cut to `max` characters with an ellipsis: a long name must not run across the plan.
export function shortLabel(text, max = 16) {
  const chars = [...String(text)];
  return chars.length > max ? `${chars.slice(0, max - 1).join('')}…` : chars.join('');
}
