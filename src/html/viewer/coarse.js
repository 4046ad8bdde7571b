import { invert } from './transform.js';

// Coarse pictures of large layer groups: which cells of a grid their
// shapes mark and fill, for drawing a large structure (the routing of a
// whole design) where it shows small. A view of a chip shows hundreds of
// such structures a few hundred pixels wide, each with tens of thousands of
// shapes; drawn from its coarse picture, a group costs its cells, about the
// pixels it covers.
//
// The grid's cells are squares of a power of two database units, at most
// COARSE_CELLS along the group's longer side; coarser levels (each cell
// the four of the level below) are made when first needed. A group is
// drawn from the level whose cells are between half a pixel and a pixel
// wide: each cell marks (or fills) the pixel of its centre. The exact
// drawing marks the pixels an outline crosses and fills those whose centre
// a shape holds; a cell's centre lies within a pixel of each point of the
// cell, so the picture may differ from the exact one by a pixel along
// shapes' edges, and a gap narrower than a cell between shapes may close.
//
// Per cell, two bits: marked (a shape's outline crosses it, or a shape
// within two cells each way covers it) and filled (a shape covers it).

// Groups with at least this many rectangles and polygons get coarse pictures...
export const COARSE_MIN_SHAPES = 1024;
// ...with at most this many cells along the longer side.
const COARSE_CELLS = 512;
// The 32-bit words the coarse pictures kept may hold together; past it
// they are forgotten and made again when needed.
const COARSE_WORDS = 16e6;
// A group whose coarse picture would take more steps than this to make
// (cells and words set, about) gets none: it is drawn as it is, a slice
// at a time, and the page keeps answering whatever a group holds.
const COARSE_WORK = 4e7;

// A level: `cols` by `rows` cells of `size` database units from (ox, oy),
// rows of `words` words, bits `marked` and `filled`.
class Level {
  constructor({ ox, oy, size, cols, rows }) {
    this.ox = ox;
    this.oy = oy;
    this.size = size;
    this.cols = cols;
    this.rows = rows;
    this.words = (cols + 31) >>> 5;
    this.marked = new Uint32Array(this.words * rows);
    this.filled = new Uint32Array(this.words * rows);
  }

  // Sets the bits of row j from column i0 to i1 (inclusive) in `bits`.
  span(bits, j, i0, i1) {
    const base = j * this.words;
    for (let w = i0 >>> 5; w <= i1 >>> 5; w++) {
      const lo = Math.max(i0, w << 5) & 31, hi = Math.min(i1, (w << 5) + 31) & 31;
      const mask = hi === 31 ? (lo === 0 ? 0xffffffff : ~((1 << lo) - 1)) : ((1 << (hi + 1)) - 1) & ~((1 << lo) - 1);
      bits[base + w] |= mask;
    }
  }

  set(bits, i, j) {
    bits[j * this.words + (i >>> 5)] |= 1 << (i & 31);
  }

  // The level above: each cell the four below it.
  coarser() {
    const up = new Level({
      ox: this.ox, oy: this.oy, size: 2 * this.size, cols: (this.cols + 1) >>> 1, rows: (this.rows + 1) >>> 1,
    });
    for (const [from, to] of [[this.marked, up.marked], [this.filled, up.filled]]) {
      for (let j = 0; j < this.rows; j++) {
        const row = j * this.words, out = (j >>> 1) * up.words;
        for (let w = 0; w < this.words; w++) {
          let bits = from[row + w];
          while (bits) {
            const b = 31 - Math.clz32(bits & -bits);
            bits &= bits - 1;
            const i = ((w << 5) + b) >>> 1;
            to[out + (i >>> 5)] |= 1 << (i & 31);
          }
        }
      }
    }
    return up;
  }
}

// The finest level of layer group g.
function finestOf(g) {
  const r = g.rects, pts = g.pts;
  let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  for (let i = 0; i < r.length; i += 2) {
    if (r[i] < x0) x0 = r[i]; if (r[i] > x1) x1 = r[i];
    if (r[i + 1] < y0) y0 = r[i + 1]; if (r[i + 1] > y1) y1 = r[i + 1];
  }
  for (let i = 0; i < pts.length; i += 2) {
    if (pts[i] < x0) x0 = pts[i]; if (pts[i] > x1) x1 = pts[i];
    if (pts[i + 1] < y0) y0 = pts[i + 1]; if (pts[i + 1] > y1) y1 = pts[i + 1];
  }
  if (!(x0 <= x1 && y0 <= y1)) return null;
  let size = 1;
  while (Math.max(x1 - x0, y1 - y0) / size >= COARSE_CELLS) size *= 2;
  if (workOf(g, size) > COARSE_WORK) return null;
  const L = new Level({
    ox: x0, oy: y0, size, cols: Math.floor((x1 - x0) / size) + 1, rows: Math.floor((y1 - y0) / size) + 1,
  });
  const cell = (v, o) => Math.floor((v - o) / size);
  // A rectangle: every cell filled; its outline's cells marked (all of
  // them within two cells each way).
  for (let k = 0; k < r.length; k += 4) {
    const i0 = cell(Math.min(r[k], r[k + 2]), x0), i1 = cell(Math.max(r[k], r[k + 2]), x0);
    const j0 = cell(Math.min(r[k + 1], r[k + 3]), y0), j1 = cell(Math.max(r[k + 1], r[k + 3]), y0);
    const small = i1 - i0 <= 1 && j1 - j0 <= 1;
    for (let j = j0; j <= j1; j++) {
      L.span(L.filled, j, i0, i1);
      if (small || j === j0 || j === j1) L.span(L.marked, j, i0, i1);
      else { L.set(L.marked, i0, j); L.set(L.marked, i1, j); }
    }
  }
  let off = 0;
  for (let q = 0; q < g.counts.length; q++) {
    const n = g.counts[q];
    polygonCells(L, pts, off, n);
    off += 2 * n;
  }
  return L;
}

// About the steps of making group g's grid of cells of `size`: a
// rectangle's rows by their words, a polygon's edges sampled every half
// cell and its rows by its edges.
function workOf(g, size) {
  const r = g.rects, pts = g.pts;
  let work = 0;
  for (let k = 0; k < r.length; k += 4) {
    const rows = Math.abs(r[k + 3] - r[k + 1]) / size + 1, words = Math.abs(r[k + 2] - r[k]) / (32 * size) + 2;
    work += rows * words;
  }
  let off = 0;
  for (let q = 0; q < g.counts.length; q++) {
    const n = g.counts[q];
    let by0 = Infinity, by1 = -Infinity, span = 0;
    for (let i = 0; i < n; i++) {
      const k = i + 1 < n ? i + 1 : 0;
      const dx = Math.abs(pts[off + 2 * k] - pts[off + 2 * i]), dy = Math.abs(pts[off + 2 * k + 1] - pts[off + 2 * i + 1]);
      span += 2 * Math.max(dx, dy) / size + 1;
      by0 = Math.min(by0, pts[off + 2 * i + 1]); by1 = Math.max(by1, pts[off + 2 * i + 1]);
    }
    if (n) work += span + n * ((by1 - by0) / size + 1);
    off += 2 * n;
  }
  return work;
}

// Marks the cells polygon (n points from pts[off]) crosses with its edges
// and fills those whose centres it holds (non-zero winding), in level L.
function polygonCells(L, pts, off, n) {
  if (!n) return;
  const { ox, oy, size } = L;
  let bx0 = Infinity, by0 = Infinity, bx1 = -Infinity, by1 = -Infinity;
  for (let i = 0; i < n; i++) {
    const x = pts[off + 2 * i], y = pts[off + 2 * i + 1];
    if (x < bx0) bx0 = x; if (x > bx1) bx1 = x;
    if (y < by0) by0 = y; if (y > by1) by1 = y;
  }
  const i0 = Math.floor((bx0 - ox) / size), i1 = Math.floor((bx1 - ox) / size);
  const j0 = Math.floor((by0 - oy) / size), j1 = Math.floor((by1 - oy) / size);
  if (i1 - i0 <= 1 && j1 - j0 <= 1) {
    for (let j = j0; j <= j1; j++) { L.span(L.marked, j, i0, i1); L.span(L.filled, j, i0, i1); }
    return;
  }
  // The edges, sampled every half cell.
  for (let i = 0; i < n; i++) {
    const k = i + 1 < n ? i + 1 : 0;
    const xa = pts[off + 2 * i], ya = pts[off + 2 * i + 1], xb = pts[off + 2 * k], yb = pts[off + 2 * k + 1];
    const steps = Math.min(1 << 20, Math.ceil(2 * Math.max(Math.abs(xb - xa), Math.abs(yb - ya)) / size));
    for (let s = 0; s <= steps; s++) {
      const t = steps ? s / steps : 0;
      L.set(L.marked, Math.floor((xa + t * (xb - xa) - ox) / size), Math.floor((ya + t * (yb - ya) - oy) / size));
    }
  }
  // The rows at their cells' centres.
  const xs = [];
  for (let j = j0; j <= j1; j++) {
    const yc = oy + (j + 0.5) * size;
    xs.length = 0;
    for (let i = 0; i < n; i++) {
      const k = i + 1 < n ? i + 1 : 0;
      const xa = pts[off + 2 * i], ya = pts[off + 2 * i + 1], xb = pts[off + 2 * k], yb = pts[off + 2 * k + 1];
      if (!(ya <= yc ? yb > yc : yb <= yc)) continue;
      xs.push([xa + (yc - ya) * (xb - xa) / (yb - ya), yb > ya ? 1 : -1]);
    }
    xs.sort((a, b) => a[0] - b[0]);
    let wind = 0, from = 0;
    for (const [x, d] of xs) {
      const before = wind;
      wind += d;
      if (before === 0 && wind !== 0) from = x;
      else if (before !== 0 && wind === 0) {
        const a = Math.ceil((from - ox) / size - 0.5), b = Math.ceil((x - ox) / size - 0.5) - 1;
        if (b >= a) L.span(L.filled, j, Math.max(0, a), Math.min(L.cols - 1, b));
      }
    }
  }
}

// The coarse pictures made so far, by group, within COARSE_WORDS.
export class CoarseStore {
  constructor() {
    this.levels = new Map();  // group -> [finest, coarser, ...] (null: none)
    this.words = 0;
  }

  // The level of group g whose cells are at most `px` database units
  // wide and more than half that, or null when g has none so fine.
  levelOf(g, px) {
    let levels = this.levels.get(g);
    if (levels === undefined) {
      const L = g.rects.length / 4 + g.counts.length >= COARSE_MIN_SHAPES ? finestOf(g) : null;
      levels = L ? [L] : null;
      this.remember(g, levels, L ? 2 * L.marked.length : 0);
    }
    if (!levels || !(levels[0].size <= px)) return null;
    while (2 * levels[levels.length - 1].size <= px && levels[levels.length - 1].cols > 1) {
      const up = levels[levels.length - 1].coarser();
      levels.push(up);
      this.words += 2 * up.marked.length;
    }
    let k = 0;
    while (k + 1 < levels.length && levels[k + 1].size <= px) k++;
    return levels[k];
  }

  remember(g, levels, words) {
    if (this.words + words > COARSE_WORDS) {
      this.levels.clear();
      this.words = 0;
    }
    this.levels.set(g, levels);
    this.words += words;
  }
}

// Draws layer group g placed by m (device; keeping or swapping the axes)
// from its coarse picture in `store` into `raster` in pass p, filling
// (hatched or not) when `area`: true, or false (nothing drawn) when g has
// no level fine enough for m.
export function layCoarse(store, g, m, raster, { pass, area, hatched }) {
  const kept = m[1] === 0 && m[3] === 0;
  if (!kept && !(m[0] === 0 && m[4] === 0)) return false;
  const k = Math.abs(kept ? m[0] : m[1]);
  if (!(k > 0) || Math.abs(kept ? m[4] : m[3]) !== k) return false;
  const L = store.levelOf(g, 1 / k);
  if (!L) return false;
  const W = raster.width, H = raster.height, { ox, oy, size, words } = L;
  // The rows and words that can reach the picture.
  const inv = invert(m);
  let fx0 = Infinity, fy0 = Infinity, fx1 = -Infinity, fy1 = -Infinity;
  for (const u of [-1, W + 1]) for (const v of [-1, H + 1]) {
    const x = inv[0] * u + inv[1] * v + inv[2], y = inv[3] * u + inv[4] * v + inv[5];
    fx0 = Math.min(fx0, x); fx1 = Math.max(fx1, x); fy0 = Math.min(fy0, y); fy1 = Math.max(fy1, y);
  }
  const j0 = Math.max(0, Math.floor((fy0 - oy) / size)), j1 = Math.min(L.rows - 1, Math.floor((fy1 - oy) / size));
  const w0 = Math.max(0, Math.floor((fx0 - ox) / size) >> 5), w1 = Math.min(words - 1, Math.floor((fx1 - ox) / size) >> 5);
  let any = false;
  for (let j = j0; j <= j1; j++) {
    const y = oy + (j + 0.5) * size, row = j * words;
    for (let w = w0; w <= w1; w++) {
      const mw = L.marked[row + w], fw = area ? L.filled[row + w] & ~mw : 0;
      let bits = mw | fw;
      while (bits) {
        const b = 31 - Math.clz32(bits & -bits);
        bits &= bits - 1;
        const x = ox + ((w << 5) + b + 0.5) * size;
        const u = Math.floor(m[0] * x + m[1] * y + m[2]), v = Math.floor(m[3] * x + m[4] * y + m[5]);
        if (u < 0 || v < 0 || u >= W || v >= H) continue;
        if (mw & (1 << b)) raster.markAt(v * W + u, pass);
        else { raster.fillRow(u, u + 1, v, hatched); any = true; }
      }
    }
  }
  if (any) raster.filled++;
  return true;
}
