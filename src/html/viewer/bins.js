// The shapes of a large layer group sorted into bins by where they lie, so
// that a view showing a part of a large structure (the routing of a whole
// design, say) looks at the shapes of that part alone. Shapes whose boxes
// miss the picture draw nothing, so leaving them out changes no pixel.
import { invert } from './transform.js';

// Groups with at least this many rectangles and polygons are binned...
export const BIN_MIN_SHAPES = 4096;
// ...into this many bins along each axis of the group's box.
const BINS = 64;

// The bins of layer group g (made when first needed, kept with the group):
// each shape in the bin of its box's centre; by bin, the box of its
// shapes' boxes and its rectangles and polygons (as index ranges into
// `rects` and `polys`); and where each polygon's points start.
function binsOf(g) {
  if (g.bins) return g.bins;
  const nr = g.rects.length / 4, np = g.counts.length, r = g.rects, pts = g.pts;
  // The shapes' boxes: rectangles, then polygons.
  const boxes = new Float64Array(4 * (nr + np));
  for (let i = 0; i < nr; i++) {
    boxes[4 * i] = Math.min(r[4 * i], r[4 * i + 2]); boxes[4 * i + 1] = Math.min(r[4 * i + 1], r[4 * i + 3]);
    boxes[4 * i + 2] = Math.max(r[4 * i], r[4 * i + 2]); boxes[4 * i + 3] = Math.max(r[4 * i + 1], r[4 * i + 3]);
  }
  const pointsAt = new Int32Array(np);
  let off = 0;
  for (let q = 0; q < np; q++) {
    pointsAt[q] = off;
    let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
    for (let i = 0; i < g.counts[q]; i++, off += 2) {
      const x = pts[off], y = pts[off + 1];
      if (x < x0) x0 = x; if (x > x1) x1 = x;
      if (y < y0) y0 = y; if (y > y1) y1 = y;
    }
    const o = 4 * (nr + q);
    boxes[o] = x0; boxes[o + 1] = y0; boxes[o + 2] = x1; boxes[o + 3] = y1;
  }
  let gx0 = Infinity, gy0 = Infinity, gx1 = -Infinity, gy1 = -Infinity;
  for (let i = 0; i < nr + np; i++) {
    if (!(boxes[4 * i] <= boxes[4 * i + 2])) continue;  // a polygon without points
    gx0 = Math.min(gx0, boxes[4 * i]); gy0 = Math.min(gy0, boxes[4 * i + 1]);
    gx1 = Math.max(gx1, boxes[4 * i + 2]); gy1 = Math.max(gy1, boxes[4 * i + 3]);
  }
  const sx = (gx1 - gx0) / BINS || 1, sy = (gy1 - gy0) / BINS || 1;
  const binOf = (i) => {
    const cx = (boxes[4 * i] + boxes[4 * i + 2]) / 2, cy = (boxes[4 * i + 1] + boxes[4 * i + 3]) / 2;
    const bx = Math.min(BINS - 1, Math.max(0, Math.floor((cx - gx0) / sx)));
    const by = Math.min(BINS - 1, Math.max(0, Math.floor((cy - gy0) / sy)));
    return by * BINS + bx;
  };
  // Counted, then placed (rectangles and polygons each in bin order).
  const bin = new Int32Array(nr + np), rectStart = new Int32Array(BINS * BINS + 1), polyStart = new Int32Array(BINS * BINS + 1);
  const box = new Float64Array(4 * BINS * BINS);
  for (let b = 0; b < BINS * BINS; b++) { box[4 * b] = Infinity; box[4 * b + 1] = Infinity; box[4 * b + 2] = -Infinity; box[4 * b + 3] = -Infinity; }
  for (let i = 0; i < nr + np; i++) {
    if (!(boxes[4 * i] <= boxes[4 * i + 2])) { bin[i] = -1; continue; }
    const b = bin[i] = binOf(i);
    (i < nr ? rectStart : polyStart)[b + 1]++;
    box[4 * b] = Math.min(box[4 * b], boxes[4 * i]); box[4 * b + 1] = Math.min(box[4 * b + 1], boxes[4 * i + 1]);
    box[4 * b + 2] = Math.max(box[4 * b + 2], boxes[4 * i + 2]); box[4 * b + 3] = Math.max(box[4 * b + 3], boxes[4 * i + 3]);
  }
  for (let b = 0; b < BINS * BINS; b++) { rectStart[b + 1] += rectStart[b]; polyStart[b + 1] += polyStart[b]; }
  const rects = new Int32Array(rectStart[BINS * BINS]), polys = new Int32Array(polyStart[BINS * BINS]);
  const rn = rectStart.slice(0, BINS * BINS), pn = polyStart.slice(0, BINS * BINS);
  for (let i = 0; i < nr + np; i++) {
    const b = bin[i];
    if (b < 0) continue;
    if (i < nr) rects[rn[b]++] = i; else polys[pn[b]++] = i - nr;
  }
  g.bins = { box, rects, polys, rectStart, polyStart, pointsAt, extent: [gx0, gy0, gx1, gy1] };
  return g.bins;
}

// The shapes of layer group g placed by m (device) that can show on a
// picture of width by height pixels: {rects, polys, pointsAt} (rectangle
// and polygon numbers, and where each polygon's points start), or null
// when the group is small or lies within the picture (all its shapes are
// looked at then).
export function shapesShown(g, m, width, height) {
  if (g.rects.length / 4 + g.counts.length < BIN_MIN_SHAPES) return null;
  const inv = invert(m);
  if (!inv) return null;
  // The picture, with the slack the drawing looks at, in the group's frame.
  let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  for (const u of [-3, width + 3]) for (const v of [-3, height + 3]) {
    const x = inv[0] * u + inv[1] * v + inv[2], y = inv[3] * u + inv[4] * v + inv[5];
    if (x < x0) x0 = x; if (x > x1) x1 = x;
    if (y < y0) y0 = y; if (y > y1) y1 = y;
  }
  if (!(isFinite(x0) && isFinite(y0) && isFinite(x1) && isFinite(y1))) return null;
  const bins = binsOf(g), e = bins.extent;
  if (x0 <= e[0] && y0 <= e[1] && x1 >= e[2] && y1 >= e[3]) return null;
  const box = bins.box, rects = [], polys = [];
  for (let b = 0; b < BINS * BINS; b++) {
    if (!(box[4 * b] <= x1 && box[4 * b + 2] >= x0 && box[4 * b + 1] <= y1 && box[4 * b + 3] >= y0)) continue;
    for (let k = bins.rectStart[b]; k < bins.rectStart[b + 1]; k++) rects.push(bins.rects[k]);
    for (let k = bins.polyStart[b]; k < bins.polyStart[b + 1]; k++) polys.push(bins.polys[k]);
  }
  return { rects, polys, pointsAt: bins.pointsAt };
}
