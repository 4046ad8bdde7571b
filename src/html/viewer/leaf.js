// Small leaves (structures without placements that span a few pixels)
// marked from tables: which pixel each of their coordinates falls in
// depends on where the columns and rows split them.

// Where the columns of a small leaf split its coordinates: v sorted, a
// coordinate x falling in column floor(a x + t) - f of n (1 to 4). Returns
// n and the numbers of coordinates before columns 1, 2 and 3 (counted from
// the other end when a < 0, where columns fall as x grows) as one number
// below 2^24, or -1 when a coordinate falls outside the n columns. The
// pixel of each coordinate is computed as the drawing computes it.
export function splits(v, a, t, f, n) {
  if (!within(v, a, t, f, n)) return -1;
  let key = 0;
  for (let c = n - 1; c >= 1; c--) key = key * 128 + before(v, a, t, f, n, c);
  return n + 5 * key;
}

// Whether every coordinate of v (sorted) falls in the n columns from f:
// floor(a v + t) - f from 0 to n - 1, that is f <= a v + t < f + n (f is
// whole), for the least and the greatest.
export function within(v, a, t, f, n) {
  const len = v.length;
  if (!len) return true;
  const p = a * v[0] + t, q = a * v[len - 1] + t;
  return p >= f && p < f + n && q >= f && q < f + n;
}

// The number of coordinates of v (sorted) before the first whose column
// (see splits()) is c or more: for a > 0 the first with
// floor(a v + t) >= f + c, that is a v + t >= f + c; for a < 0, where
// columns fall as v grows, the first with floor(a v + t) <= f + n - 1 - c,
// that is a v + t < f + n - c.
export function before(v, a, t, f, n, c) {
  let lo = 0, hi = v.length;
  if (a > 0) {
    const z = f + c;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (a * v[mid] + t >= z) hi = mid; else lo = mid + 1;
    }
  } else {
    const z = f + n - c;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (a * v[mid] + t < z) hi = mid; else lo = mid + 1;
    }
  }
  return lo;
}

// The marks of a small leaf at one split of its columns and rows (see
// splits()): entries as leafIndex() makes them, axes `kept` or swapped;
// `columns` and `rows` each {count: its coordinates, key: its split,
// flip: whether it falls as the coordinate grows}; returns [column, row,
// layers, ...] of the pixels marked, `layers` the mask of the leaf's layers
// (see leafIndex()) whose shapes reach the pixel, or null when an entry
// spans more than two pixels along an axis (a rectangle: along both; one
// within two rows or two columns marks every pixel it reaches, as drawn,
// its outline passing through each). The marks hold layers, not passes,
// so that they stay right whichever layers are shown.
export function leafMarks(entries, { kept, columns, rows }) {
  const columnsOf = (len, key, flip) => {
    const n = key % 5, out = new Int8Array(len);
    let rest = (key - n) / 5;
    const splits = [];
    for (let c = 1; c < n; c++) { splits.push(rest % 128); rest = Math.floor(rest / 128); }
    for (let i = 0; i < len; i++) {
      let g = 0;
      while (g < splits.length && i >= splits[g]) g++;
      out[i] = flip ? n - 1 - g : g;
    }
    return out;
  };
  const cu = columnsOf(columns.count, columns.key, columns.flip), cv = columnsOf(rows.count, rows.key, rows.flip);
  const grid = new Int32Array(16);
  for (let i = 0; i < entries.length; i += 5) {
    const bit = 1 << (entries[i] & (RECT - 1)), rect = entries[i] >= RECT;
    // Entries hold x (i + 1, i + 2) then y (i + 3, i + 4).
    const ua = kept ? entries[i + 1] : entries[i + 3], ub = kept ? entries[i + 2] : entries[i + 4];
    const va = kept ? entries[i + 3] : entries[i + 1], vb = kept ? entries[i + 4] : entries[i + 2];
    const u0 = Math.min(cu[ua], cu[ub]), u1 = Math.max(cu[ua], cu[ub]);
    const v0 = Math.min(cv[va], cv[vb]), v1 = Math.max(cv[va], cv[vb]);
    if (rect ? u1 - u0 > 1 && v1 - v0 > 1 : u1 - u0 > 1 || v1 - v0 > 1) return null;
    for (let v = v0; v <= v1; v++)
      for (let u = u0; u <= u1; u++) grid[4 * v + u] |= bit;
  }
  const marks = [];
  for (let j = 0; j < 16; j++) if (grid[j]) marks.push(j & 3, j >> 2, grid[j]);
  return Int32Array.from(marks);
}

// The pass a pixel marked by the leaf's `layers` (a mask, see leafMarks())
// shows: the last pass of those layers, -1 for none shown. passOf: by the
// leaf's layer, its last pass (-1: not shown).
export function passOfLayers(layers, passOf) {
  let p = -1;
  for (let m = layers; m; m &= m - 1) {
    const q = passOf[31 - Math.clz32(m & -m)];
    if (q > p) p = q;
  }
  return p;
}

// The runs of whole numbers the inclusive spans [a0, b0, a1, b1, ...] cover
// together, as [from, to, ...] in ascending order, where the spans' ends
// both ascend (descend when `down`).
export function mergeRuns(spans, down) {
  const n = spans.length / 2, out = [];
  for (let q = 0; q < n; q++) {
    const k = down ? n - 1 - q : q, a = spans[2 * k], b = spans[2 * k + 1];
    if (b < a) continue;
    const last = out.length - 1;
    if (last > 0 && a <= out[last] + 1) out[last] = Math.max(out[last], b);
    else out.push(a, b);
  }
  return out;
}


// Leaves with more distinct coordinates along an axis, or more layers, are
// not marked from tables.
export const LEAF_VALUES = 127;
export const LEAF_LAYERS = 31;
// Added to a rectangle's layer in its entry (see leafIndex()).
const RECT = 32;

// What leaf `struct`'s own shapes mark, indexed for marking it from tables
// whichever layers are shown: its layers (`layers`, their GDSII numbers;
// a shape's layer below is its position there), the distinct x and the
// distinct y of the points of all its shapes, sorted, and entries of five
// numbers (layer, RECT more for a rectangle; the numbers of the least and
// greatest x among those, of the least and greatest y) twice: `boxes`, a
// shape by its box (what a
// shape within two pixels each way marks when its structure is drawn), and
// `points`, a polygon by its points (what it marks when its structure is
// drawn small); rectangles and texts are the same in both. `text` is the
// leaf's largest text. null when it has placements, more than LEAF_LAYERS
// layers or an axis has more than LEAF_VALUES distinct values.
export function leafIndex(struct, text) {
  if (struct.srefChild.length || struct.arefI.length || struct.layers.size > LEAF_LAYERS) return null;
  const xs = new Set(), ys = new Set(), groups = [], layers = [];
  for (const [layer, g] of struct.layers) {
    groups.push([layers.length, g]);
    layers.push(layer);
    const r = g.rects, pts = g.pts, t = g.texts;
    for (let i = 0; i < r.length; i += 4) { xs.add(r[i]); xs.add(r[i + 2]); ys.add(r[i + 1]); ys.add(r[i + 3]); }
    for (let i = 0; i < pts.length; i += 2) { xs.add(pts[i]); ys.add(pts[i + 1]); }
    for (let i = 0; i < t.length; i += 3) { xs.add(t[i]); ys.add(t[i + 1]); }
  }
  if (xs.size > LEAF_VALUES || ys.size > LEAF_VALUES) return null;
  const sx = Float64Array.from(xs).sort(), sy = Float64Array.from(ys).sort();
  const at = (v, x) => {  // the number of x among v
    let lo = 0, hi = v.length - 1;
    while (lo < hi) { const mid = (lo + hi) >> 1; if (v[mid] < x) lo = mid + 1; else hi = mid; }
    return lo;
  };
  const boxes = [], points = [];
  const both = (...q) => { boxes.push(...q); points.push(...q); };
  for (const [l, g] of groups) {
    const r = g.rects, pts = g.pts, counts = g.counts, t = g.texts;
    for (let i = 0; i < r.length; i += 4) {
      both(l + RECT, at(sx, Math.min(r[i], r[i + 2])), at(sx, Math.max(r[i], r[i + 2])),
        at(sy, Math.min(r[i + 1], r[i + 3])), at(sy, Math.max(r[i + 1], r[i + 3])));
    }
    let off = 0;
    for (let q = 0; q < counts.length; q++) {
      let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
      for (let i = 0; i < counts[q]; i++, off += 2) {
        const x = pts[off], y = pts[off + 1], ix = at(sx, x), iy = at(sy, y);
        points.push(l, ix, ix, iy, iy);
        x0 = Math.min(x0, x); x1 = Math.max(x1, x); y0 = Math.min(y0, y); y1 = Math.max(y1, y);
      }
      if (counts[q]) boxes.push(l, at(sx, x0), at(sx, x1), at(sy, y0), at(sy, y1));
    }
    for (let i = 0; i < t.length; i += 3) {
      const ix = at(sx, t[i]), iy = at(sy, t[i + 1]);
      both(l, ix, ix, iy, iy);
    }
  }
  // Kept marks: `near` by variant for cells within two pixels each way, in
  // arrays by split; `tables` for the others. `passOf`: by layer, its last
  // pass for the passes named `passKey` (see Walk.passOfLeaf()).
  return {
    layers, xs: sx, ys: sy, boxes: Int32Array.from(boxes), points: Int32Array.from(points), text, near: [],
    tables: new Map(), passKey: null, passOf: null,
  };
}
