// What the panels that draw on the live map share (zones, calibration): a transparent canvas laid
// over the map at its size, in the map's own frame (the map publishes it on its canvas as
// data-frame), so the map itself is not touched; and a small element builder.

export function element(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes)) {
    if (key === 'text') node.textContent = value;
    else node.setAttribute(key, value);
  }
  for (const child of children) node.append(child);
  return node;
}

// The map's frame {left, top, scale} (plan metres to canvas pixels), or null before it has one.
export function mapFrame() {
  try {
    return JSON.parse(document.querySelector('#map')?.dataset.frame ?? 'null');
  } catch {
    return null;
  }
}

// A canvas over the map with id `id` that lets clicks through until its pointer events are
// switched on; `draw` runs whenever the map's size or view changes. Null when the page has no map.
export function mapOverlay(id, draw) {
  const map = document.querySelector('#map');
  if (!map) return null;
  const overlay = element('canvas', { id, 'aria-hidden': 'true' });
  overlay.style.position = 'absolute';
  overlay.style.pointerEvents = 'none';
  map.parentElement.style.position = 'relative';
  map.parentElement.append(overlay);
  const place = () => {
    overlay.style.left = `${map.offsetLeft}px`;
    overlay.style.top = `${map.offsetTop}px`;
    overlay.style.width = `${map.clientWidth}px`;
    overlay.style.height = `${map.clientHeight}px`;
    overlay.width = map.clientWidth;
    overlay.height = map.clientHeight;
    draw();
  };
  new ResizeObserver(place).observe(map);
  new MutationObserver(draw).observe(map, { attributes: true, attributeFilter: ['data-frame'] });
  place();
  return overlay;
}
