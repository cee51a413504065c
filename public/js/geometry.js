// Conversions between the floor-plan frame (metres) and canvas pixels, and the small bits of
// geometry the map needs.
//
// Convention: the floor-plan frame is the image's own frame. The origin is the image's top-left
// corner, x runs along the width to the right and y along the height downwards, as the metre
// marks of the demo plan read. The engine works in this frame unchanged (anchor and tag
// coordinates are the same numbers), so nothing is flipped anywhere; the price is that the map
// shows the room as if seen from below, and an angle turning "from +x towards +y" (azimuth) turns
// clockwise on screen. A user who reads positions off the plan's marks gets what they typed.

// Where the plan lands on a canvas of `width` x `height` pixels with `margin` pixels kept free on
// every side: a uniform scale (pixels per metre), centred.
export function makeFrame(sizeX, sizeY, width, height, margin = 28) {
  const usableW = Math.max(1, width - 2 * margin);
  const usableH = Math.max(1, height - 2 * margin);
  const scale = Math.max(1e-9, Math.min(usableW / sizeX, usableH / sizeY));
  const left = (width - sizeX * scale) / 2;
  const top = (height - sizeY * scale) / 2;
  return frameAt(sizeX, sizeY, left, top, scale);
}

export function degToRad(degrees) {
  return (degrees * Math.PI) / 180;
}

// Unit vector, in the floor-plan frame, of a heading measured in degrees from +x towards +y.
export function headingVector(degrees) {
  const r = degToRad(degrees);
  return [Math.cos(r), Math.sin(r)];
}

// The direction in which an anchor with heading `azimuthAngle` sees a tag at the measured
// horizontal angle `meanH`: the anchor's azimuth runs opposite to the floor-plan rotation.
export function rayHeading(azimuthAngle, meanH) {
  return azimuthAngle - meanH;
}

// A scale-bar length in metres (1, 2 or 5 times a power of ten) close to `targetPixels` long.
export function niceScaleLength(pixelsPerMetre, targetPixels = 100) {
  const raw = targetPixels / pixelsPerMetre;
  const power = 10 ** Math.floor(Math.log10(raw));
  for (const step of [5, 2, 1]) {
    if (step * power <= raw) return step * power;
  }
  return power;
}

export function clamp(value, low, high) {
  return Math.min(high, Math.max(low, value));
}

export function distance(ax, ay, bx, by) {
  return Math.hypot(ax - bx, ay - by);
}

// The frame `frame` zoomed by `factor` about the canvas point (px, py), which keeps its place.
export function zoomFrame(frame, factor, px, py) {
  const scale = frame.scale * factor;
  return frameAt(frame.sizeX, frame.sizeY, px - (px - frame.left) * factor, py - (py - frame.top) * factor, scale);
}

// A frame with its plan origin at canvas point (left, top) and `scale` pixels per metre.
export function frameAt(sizeX, sizeY, left, top, scale) {
  return {
    sizeX,
    sizeY,
    scale,
    left,
    top,
    toScreen(x, y) {
      return [left + x * scale, top + y * scale];
    },
    toPlan(px, py) {
      return [(px - left) / scale, (py - top) / scale];
    },
  };
}
