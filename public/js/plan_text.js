// The floor-plan image's own text (room names, metre marks), found in its pixels, so the map's
// labels can keep off it. Dark pixels are ink; long straight dark runs are walls and borders,
// not text, and are taken out first; what is left is grouped into blobs on a grid of small
// cells (letters a cell or two apart join into one word), and the blobs of text size are the
// result. Pure: it works on any {width, height, data} of RGBA bytes.

const MAX_BOXES = 2000;

export function findTextBoxes(image, { darkBelow = 140, lineRun = 40, cell = 3, maxTextHeight = 48 } = {}) {
  const { width, height, data } = image;
  if (!(width > 0 && height > 0) || !data || data.length < width * height * 4) return [];
  const dark = new Uint8Array(width * height);
  for (let i = 0, p = 0; i < dark.length; i += 1, p += 4) {
    const luminance = 0.299 * data[p] + 0.587 * data[p + 1] + 0.114 * data[p + 2];
    dark[i] = data[p + 3] >= 128 && luminance < darkBelow ? 1 : 0;
  }
  const ink = dark.slice();
  // Rows, then columns: a dark run at least `lineRun` long is a line.
  const clearRuns = (outer, inner, index) => {
    for (let o = 0; o < outer; o += 1) {
      let start = -1;
      for (let i = 0; i <= inner; i += 1) {
        const on = i < inner && dark[index(o, i)] === 1;
        if (on && start < 0) start = i;
        if (!on && start >= 0) {
          if (i - start >= lineRun) for (let k = start; k < i; k += 1) ink[index(o, k)] = 0;
          start = -1;
        }
      }
    }
  };
  clearRuns(height, width, (y, x) => y * width + x);
  clearRuns(width, height, (x, y) => y * width + x);

  const cw = Math.ceil(width / cell);
  const ch = Math.ceil(height / cell);
  const cells = new Uint8Array(cw * ch);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) if (ink[y * width + x]) cells[Math.floor(y / cell) * cw + Math.floor(x / cell)] = 1;
  }
  const seen = new Uint8Array(cw * ch);
  const boxes = [];
  const stack = [];
  for (let start = 0; start < cells.length && boxes.length < MAX_BOXES; start += 1) {
    if (!cells[start] || seen[start]) continue;
    seen[start] = 1;
    stack.push(start);
    let [x0, y0, x1, y1, count] = [Infinity, Infinity, -1, -1, 0];
    while (stack.length > 0) {
      const c = stack.pop();
      const cx = c % cw;
      const cy = (c - cx) / cw;
      count += 1;
      x0 = Math.min(x0, cx);
      y0 = Math.min(y0, cy);
      x1 = Math.max(x1, cx);
      y1 = Math.max(y1, cy);
      // Two cells across, one up or down: the gaps between letters, not between lines of text.
      for (let dy = -1; dy <= 1; dy += 1) {
        for (let dx = -2; dx <= 2; dx += 1) {
          const nx = cx + dx;
          const ny = cy + dy;
          if (nx < 0 || ny < 0 || nx >= cw || ny >= ch) continue;
          const n = ny * cw + nx;
          if (cells[n] && !seen[n]) {
            seen[n] = 1;
            stack.push(n);
          }
        }
      }
    }
    const box = { x: x0 * cell, y: y0 * cell, w: Math.min(width, (x1 + 1) * cell) - x0 * cell, h: Math.min(height, (y1 + 1) * cell) - y0 * cell };
    // Specks are noise; tall blobs are drawings (doors, furniture), not text.
    if (count >= 2 && box.h <= maxTextHeight && box.w <= width / 2) boxes.push(box);
  }
  return boxes;
}
