// The drawing: the page's look on a canvas, drawn pixel by pixel into one
// picture that is put on the canvas when complete (texts are drawn by the
// canvas). One pass per visible layer entry that is switched on, in table
// order, each drawing the shapes of the placed structures that show as
// more than a pixel, with the transform to device pixels. A shape is
// filled (or hatched) by pixel centres and its outline drawn through the
// pixels its edges cross; a shape, text origin or placed structure that
// lies within one pixel marks that pixel; an array whose members are below
// a pixel and closer than a pixel fills the pixels it covers. However
// large the library unfolds, what a view walks follows what it shows:
// arrays are marked by region where their members mark whole boxes (the
// columns by the rows they mark), members off the picture are skipped by
// index, members on one another along a zero step are taken once with
// their copies, and a structure placed very often is walked once per
// transform. The work is cut into slices, so the page keeps answering
// while a large view is drawn, and a new view drops the one being drawn.

const QM_MIN_TEXT_PIXELS = 6;
const QM_SLICE_MS = 25;
// Polygons with more points are filled edge by edge along the rows
// (see QmRender.fillPolygon()).
const QM_FEW_POINTS = 32;
// A leaf with more distinct coordinates along an axis is not marked from
// tables (see QmRender.markLeaf()).
const QM_LEAF_VALUES = 127;
// A structure placed more often under the top is walked once per distinct
// transform in a drawing (see QmRender.enter()).
const QM_REPEATS = 65536;
// The most copies of one text at one place laid on one another (each
// blends into those before it, until one more changes nothing).
const QM_TEXT_COPIES = 1024;

// Where the columns of a small leaf split its coordinates: v sorted, a
// coordinate x falling in column floor(a x + t) - f of n (1 to 4). Returns
// n and the numbers of coordinates before columns 1, 2 and 3 (counted from
// the other end when a < 0, where columns fall as x grows) as one number
// below 2^24, or -1 when a coordinate falls outside the n columns. The
// pixel of each coordinate is computed as the drawing computes it.
function qmSplits(v, a, t, f, n) {
  if (!qmWithin(v, a, t, f, n)) return -1;
  let key = 0;
  for (let c = n - 1; c >= 1; c--) key = key * 128 + qmBefore(v, a, t, f, n, c);
  return n + 5 * key;
}

// Whether every coordinate of v (sorted) falls in the n columns from f:
// floor(a v + t) - f from 0 to n - 1, that is f <= a v + t < f + n (f is
// whole), for the least and the greatest.
function qmWithin(v, a, t, f, n) {
  const len = v.length;
  if (!len) return true;
  const p = a * v[0] + t, q = a * v[len - 1] + t;
  return p >= f && p < f + n && q >= f && q < f + n;
}

// The number of coordinates of v (sorted) before the first whose column
// (see qmSplits()) is c or more: for a > 0 the first with
// floor(a v + t) >= f + c, that is a v + t >= f + c; for a < 0, where
// columns fall as v grows, the first with floor(a v + t) <= f + n - 1 - c,
// that is a v + t < f + n - c.
function qmBefore(v, a, t, f, n, c) {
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
// qmSplits()): entries as QmRender.leafIndex() makes them, axes kept or
// swapped; returns [column, row, pass, ...] of the pixels marked (each
// with the last pass marking it), or null when an entry spans more than
// two pixels along an axis.
function qmLeafMarks(entries, kept, nu, nv, ku, flipU, kv, flipV) {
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
  const cu = columnsOf(nu, ku, flipU), cv = columnsOf(nv, kv, flipV);
  const grid = new Int16Array(16).fill(-1);
  for (let i = 0; i < entries.length; i += 5) {
    const p = entries[i];
    // Entries hold x (i + 1, i + 2) then y (i + 3, i + 4).
    const ua = kept ? entries[i + 1] : entries[i + 3], ub = kept ? entries[i + 2] : entries[i + 4];
    const va = kept ? entries[i + 3] : entries[i + 1], vb = kept ? entries[i + 4] : entries[i + 2];
    const u0 = Math.min(cu[ua], cu[ub]), u1 = Math.max(cu[ua], cu[ub]);
    const v0 = Math.min(cv[va], cv[vb]), v1 = Math.max(cv[va], cv[vb]);
    if (u1 - u0 > 1 || v1 - v0 > 1) return null;
    for (let v = v0; v <= v1; v++)
      for (let u = u0; u <= u1; u++) if (grid[4 * v + u] < p) grid[4 * v + u] = p;
  }
  const marks = [];
  for (let j = 0; j < 16; j++) if (grid[j] >= 0) marks.push(j & 3, j >> 2, grid[j]);
  return Int16Array.from(marks);
}

// The runs of whole numbers the inclusive spans [a0, b0, a1, b1, ...] cover
// together, as [from, to, ...] in ascending order, where the spans' ends
// both ascend (descend when `down`).
function qmMergeRuns(spans, down) {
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

// The box of each polygon of layer group g in its structure's frame, four
// numbers each (made when first needed, kept with the group).
function qmPolygonBoxes(g) {
  if (!g.polygonBoxes) {
    const boxes = new Float64Array(4 * g.counts.length), pts = g.pts;
    let off = 0;
    for (let q = 0; q < g.counts.length; q++) {
      let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
      for (let i = 0; i < g.counts[q]; i++, off += 2) {
        const x = pts[off], y = pts[off + 1];
        if (x < x0) x0 = x; if (x > x1) x1 = x;
        if (y < y0) y0 = y; if (y > y1) y1 = y;
      }
      boxes[4 * q] = x0; boxes[4 * q + 1] = y0; boxes[4 * q + 2] = x1; boxes[4 * q + 3] = y1;
    }
    g.polygonBoxes = boxes;
  }
  return g.polygonBoxes;
}

// The least and greatest device x and y [u0, v0, u1, v1] of the points of
// polygon q of layer group g under m, each computed as for the point that
// has it (a x + b y + tx, c x + d y + ty), where m keeps or swaps the axes
// (a device coordinate then follows one of the point's alone, in one
// direction); null for another m or a polygon without points.
function qmPolygonReach(g, q, m) {
  const [a, b, tx, c, d, ty] = m;
  const kept = b === 0 && c === 0;
  if ((!kept && !(a === 0 && d === 0)) || !g.counts[q]) return null;
  const boxes = qmPolygonBoxes(g), o = 4 * q;
  const bx0 = boxes[o], by0 = boxes[o + 1], bx1 = boxes[o + 2], by1 = boxes[o + 3];
  // x and y of the corners: each extreme is reached by some point with
  // that coordinate, and the other coordinate's term is zero.
  const ua = a * bx0 + b * by0 + tx, ub = a * bx1 + b * by1 + tx;
  const va = c * bx0 + d * by0 + ty, vb = c * bx1 + d * by1 + ty;
  return [Math.min(ua, ub), Math.min(va, vb), Math.max(ua, ub), Math.max(va, vb)];
}

function qmDeviceMatrix(v) {
  const k = v.dpr / v.S;
  const X0 = v.cx - v.W * v.S / 2, Y0 = v.cy + v.H * v.S / 2;
  return [k, 0, -X0 * k, 0, -k, Y0 * k];
}

// The hatch lines of an entry as the page draws them, or null for none.
function qmHatchOf(data, e) {
  if (e.fill || (e.hatch !== 1 && e.hatch !== 2)) return null;
  const step = Math.abs(e.step);
  const units = e.hatch === 1 ? step * 72 / 25.4 : step;
  const spacing = units * 24.0 / data.pageScale;  // database units
  const th = Math.PI * e.angle / 180;
  const s = Math.sin(th), c = Math.cos(th);
  return { spacing, width: Math.max(Math.abs(s), Math.abs(c)), families: e.hatch === 2 ? [[-s, c], [s, c]] : [[-s, c]] };
}

class QmRender {
  // Draws `view` into ctx (a canvas of view.W*dpr by view.H*dpr pixels).
  //
  // Two phases. First one walk of the hierarchy finds the placed
  // structures that show as more than a pixel (kept with their transforms)
  // and marks the placements that fall within one pixel. Then one pass per
  // visible entry draws the shapes of the structures kept. A placement
  // within a pixel is marked in the last pass whose layer lies below it:
  // marks are opaque, so the earlier passes' marks of that pixel would be
  // covered by it anyway.
  //
  // `keep`, when given, is an object ({}) kept from one drawing to the next
  // of the same data: what a drawing learns of the leaves, and its
  // buffers, are kept there for the next ones.
  constructor(data, ctx, view, keep = null) {
    this.data = data;
    this.ctx = ctx;
    this.view = view;
    this.Wd = ctx.canvas.width;
    this.Hd = ctx.canvas.height;
    this.M = qmDeviceMatrix(view);
    this.passes = data.entries.filter((e) => e.on && !e.hidden && data.hasBelow(data.top, e.gdsno));
    this.pass = -1;
    this.done = false;
    // The walk: its tasks, the structures kept ({k, m, n}) and the pixel
    // marks (the pass that marks each pixel, -1 for none). A task is a
    // structure placed ({k, m, i, small, n}: n the copies that lie exactly
    // on one another, which matter to texts alone) or an array (see
    // arrayTask()).
    this.stack = [];
    this.kept = [];
    this.copies = 1;  // those of the structure being walked
    // Structures walked so far by transform, for those placed very often
    // (see enter()).
    this.walked = new Set();
    this.solidOf = new Map();  // see solidAt()
    this.keep = keep || {};
    // (A configuration holds up to 1023 entries.)
    if (!this.keep.markPass || this.keep.markPass.length !== this.Wd * this.Hd)
      this.keep.markPass = new Int16Array(this.Wd * this.Hd);
    this.markPass = this.keep.markPass.fill(-1);
    // The picture, drawn pixel by pixel: RGBA words (white to start with)
    // and, for a hatched pass, which pixels its shapes cover.
    if (!this.keep.image || this.keep.image.width !== this.Wd || this.keep.image.height !== this.Hd) {
      this.keep.image = new ImageData(Math.max(1, this.Wd), Math.max(1, this.Hd));
      this.keep.cover = new Uint8Array(this.Wd * this.Hd);
    }
    this.image = this.keep.image;
    this.px = new Uint32Array(this.image.data.buffer).fill(0xffffffff);
    this.cover = this.keep.cover.fill(0);  // all 0 between passes (a drawing left unfinished may have left some)
    this.markCount = new Int32Array(Math.max(1, this.passes.length));
    // The pixels each pass raised to itself, in order (a pixel a later pass
    // raised again is left to that pass).
    this.marked = Array.from({ length: Math.max(1, this.passes.length) }, () => []);
    this.direct = false;  // see nextPass()
    this.lastPassOf = new Int16Array(data.structs.length).fill(-2);  // -2: not known yet
    // By structure, its own shapes indexed for marking it as a small leaf
    // (see leafIndex()), made when first needed; kept in `keep` (when
    // given) for the drawings to come with the same passes.
    const passKey = this.passes.map((e) => e.index).join(' ');
    if (this.keep.passKey !== passKey) {
      this.keep.passKey = passKey;
      this.keep.leafOf = new Array(data.structs.length);
    }
    this.leafOf = this.keep.leafOf;
    // Whether the shortcuts are taken: small leaves marked from tables
    // (markLeaf()), placements by shifts alone walked on their own,
    // outlines of rectangles marked in one go, polygons of many points
    // filled edge by edge, texts read once for the passes that draw the
    // same ones, a pass's own marks laid as they come. False: the plain way, which gives the same picture.
    this.shortcuts = true;
    this.hasOwn = new Int8Array(data.structs.length).fill(-1);
    this.textOf = new Float64Array(data.structs.length).fill(-1);
    // The last pass of each layer (entries may share a layer number).
    this.passOfLayer = new Map();
    this.passes.forEach((e, p) => this.passOfLayer.set(e.gdsno, p));
    if (this.passes.length && this.lastPass(data.top) >= 0) this.stack.push({ k: data.top, m: this.M, i: 0, n: 1 });
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, this.Wd, this.Hd);
  }

  progress() {
    if (this.pass < 0) return 0;
    return this.passes.length ? Math.min(1, (this.pass + (this.done ? 1 : 0)) / this.passes.length) : 1;
  }

  // The last pass whose layer lies in structure k or below it; -1 for none.
  lastPass(k) {
    let p = this.lastPassOf[k];
    if (p !== -2) return p;
    p = -1;
    for (let q = this.passes.length - 1; q >= 0; q--)
      if (this.data.hasBelow(k, this.passes[q].gdsno)) { p = q; break; }
    this.lastPassOf[k] = p;
    return p;
  }

  // Whether structure k has shapes of its own on a layer of some pass.
  ownShapes(k) {
    let h = this.hasOwn[k];
    if (h >= 0) return h === 1;
    const layers = this.data.structs[k].layers;
    h = this.passes.some((e) => layers.has(e.gdsno)) ? 1 : 0;
    this.hasOwn[k] = h;
    return h === 1;
  }

  // The largest own text of structure k, in database units.
  textSize(k) {
    let t = this.textOf[k];
    if (t >= 0) return t;
    t = 0;
    for (const g of this.data.structs[k].layers.values())
      for (let i = 2; i < g.texts.length; i += 3) t = Math.max(t, Math.abs(g.texts[i]));
    this.textOf[k] = t;
    return t;
  }

  // Whether structure c placed into the device box (x0, y0)-(x1, y1) is
  // drawn by marking the pixels of its shapes' boxes: it spans at most two
  // pixels each way (its shapes are below a pixel or cross one pixel edge)
  // and shows no text.
  small(c, x0, y0, x1, y1) {
    return Math.floor(x1) - Math.floor(x0) <= 1 && Math.floor(y1) - Math.floor(y0) <= 1 &&
      this.textSize(c) / this.view.S < QM_MIN_TEXT_PIXELS;
  }

  // Marks the pixels of the own shapes of structure k placed by m, each in
  // the pass of its layer: the boxes of its rectangles, the outlines of its
  // polygons and its texts' origins.
  markShapes(k, m) {
    const [a, b, tx, c, d, ty] = m;
    // The device box of (x0, y0)-(x1, y1), marked by pass p.
    const box = (x0, y0, x1, y1, p) => {
      const ua = a * x0, ub = a * x1, va = c * x0, vb = c * x1;
      const uc = b * y0 + tx, ud = b * y1 + tx, vc = d * y0 + ty, vd = d * y1 + ty;
      const u0 = Math.min(ua, ub) + Math.min(uc, ud), u1 = Math.max(ua, ub) + Math.max(uc, ud);
      const v0 = Math.min(va, vb) + Math.min(vc, vd), v1 = Math.max(va, vb) + Math.max(vc, vd);
      this.markRect(Math.floor(u0), Math.floor(v0), Math.floor(u1), Math.floor(v1), p);
    };
    for (const [layer, g] of this.data.structs[k].layers) {
      const p = this.passOfLayer.get(layer);
      if (p === undefined) continue;
      const r = g.rects;
      for (let i = 0; i < r.length; i += 4) box(r[i], r[i + 1], r[i + 2], r[i + 3], p);
      // Polygons by their outlines (below two pixels, the pixels of their
      // outlines are those they show).
      const pts = g.pts, counts = g.counts;
      let next = 0;
      for (let q = 0; q < counts.length; q++) {
        const n = counts[q];
        let off = next, px = 0, py = 0, fx = 0, fy = 0;
        next += 2 * n;
        // A polygon of many points whose pixels are known ahead (see
        // qmPolygonReach()): none marked off the picture, and no more
        // edges once every pixel of its reach is marked by this pass or a
        // later one (an edge marks pixels within its reach alone).
        let reach = null;
        if (this.shortcuts && n > QM_FEW_POINTS && (reach = qmPolygonReach(g, q, m))) {
          reach = reach.map(Math.floor);
          if (reach[2] < 0 || reach[3] < 0 || reach[0] >= this.Wd || reach[1] >= this.Hd) continue;
          if ((reach[2] - reach[0] + 1) * (reach[3] - reach[1] + 1) > 16) reach = null;
        }
        for (let i = 0; i < n; i++, off += 2) {
          const x = pts[off], y = pts[off + 1];
          const cx = Math.floor(a * x + b * y + tx), cy = Math.floor(c * x + d * y + ty);
          if (i === 0) { fx = cx; fy = cy; } else this.markLine(px, py, cx, cy, p);
          px = cx; py = cy;
          if (reach && (i & 7) === 7 && this.allMarked(reach, p)) break;
        }
        if (n > 0) this.markLine(px, py, fx, fy, p);
      }
      const t = g.texts;
      for (let i = 0; i < t.length; i += 3) box(t[i], t[i + 1], t[i], t[i + 1], p);
    }
  }

  // What leaf k's own shapes mark, indexed for markLeaf(), made when first
  // needed: the distinct x and the distinct y of their points, sorted, and
  // entries of five numbers (pass, the numbers of the least and greatest x
  // among those, of the least and greatest y) twice: `boxes`, a shape by
  // its box (what a shape within two pixels each way marks when its
  // structure is drawn), and `points`, a polygon by its points (what it
  // marks when its structure is drawn small: see markShapes()); rectangles
  // and texts are the same in both. null when an axis has more than
  // QM_LEAF_VALUES distinct values.
  leafIndex(k) {
    let e = this.leafOf[k];
    if (e !== undefined) return e;
    const s = this.data.structs[k];
    if (s.srefChild.length || s.arefI.length) return (this.leafOf[k] = null);
    const xs = new Set(), ys = new Set(), groups = [];
    for (const [layer, g] of this.data.structs[k].layers) {
      const p = this.passOfLayer.get(layer);
      if (p === undefined) continue;
      groups.push([p, g]);
      const r = g.rects, pts = g.pts, t = g.texts;
      for (let i = 0; i < r.length; i += 4) { xs.add(r[i]); xs.add(r[i + 2]); ys.add(r[i + 1]); ys.add(r[i + 3]); }
      for (let i = 0; i < pts.length; i += 2) { xs.add(pts[i]); ys.add(pts[i + 1]); }
      for (let i = 0; i < t.length; i += 3) { xs.add(t[i]); ys.add(t[i + 1]); }
    }
    e = null;
    if (xs.size <= QM_LEAF_VALUES && ys.size <= QM_LEAF_VALUES) {
      const sx = Float64Array.from(xs).sort(), sy = Float64Array.from(ys).sort();
      const at = (v, x) => {  // the number of x among v
        let lo = 0, hi = v.length - 1;
        while (lo < hi) { const mid = (lo + hi) >> 1; if (v[mid] < x) lo = mid + 1; else hi = mid; }
        return lo;
      };
      const boxes = [], points = [];
      const both = (...q) => { boxes.push(...q); points.push(...q); };
      for (const [p, g] of groups) {
        const r = g.rects, pts = g.pts, counts = g.counts, t = g.texts;
        for (let i = 0; i < r.length; i += 4) {
          both(p, at(sx, Math.min(r[i], r[i + 2])), at(sx, Math.max(r[i], r[i + 2])),
            at(sy, Math.min(r[i + 1], r[i + 3])), at(sy, Math.max(r[i + 1], r[i + 3])));
        }
        let off = 0;
        for (let q = 0; q < counts.length; q++) {
          let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
          for (let i = 0; i < counts[q]; i++, off += 2) {
            const x = pts[off], y = pts[off + 1], ix = at(sx, x), iy = at(sy, y);
            points.push(p, ix, ix, iy, iy);
            x0 = Math.min(x0, x); x1 = Math.max(x1, x); y0 = Math.min(y0, y); y1 = Math.max(y1, y);
          }
          if (counts[q]) boxes.push(p, at(sx, x0), at(sx, x1), at(sy, y0), at(sy, y1));
        }
        for (let i = 0; i < t.length; i += 3) {
          const ix = at(sx, t[i]), iy = at(sy, t[i + 1]);
          both(p, ix, ix, iy, iy);
        }
      }
      // Kept marks: `near` by variant (see markLeaf()) for cells within two
      // pixels each way, in arrays by split; `tables` for the others.
      e = {
        xs: sx, ys: sy, boxes: Int32Array.from(boxes), points: Int32Array.from(points),
        text: this.textSize(k), near: [], tables: new Map(),
      };
    }
    this.leafOf[k] = e;
    return e;
  }

  // Marks leaf c (a structure without placements) placed by (m0 .. m5),
  // whose device box (x0, y0)-(x1, y1) spans at most four pixels each way,
  // under a placement that keeps or swaps the axes, as drawing it would:
  // within two pixels each way as markShapes() marks it, else shape by
  // shape when every shape lies within two pixels each way (then each
  // marks the pixels of its box). Which pixel a coordinate falls in
  // depends on the coordinate alone along its axis and grows with it (or
  // falls, mirrored), so the pixels of all its shapes follow from where
  // the columns and rows split the sorted coordinates: the marks of each
  // split are worked out once and kept. False, with nothing marked, in any
  // other case (shown larger, turned otherwise, with a text to draw).
  markLeaf(c, m0, m1, m2, m3, m4, m5, x0, y0, x1, y1) {
    if (!this.shortcuts) return false;
    const e = this.leafOf[c] === undefined ? this.leafIndex(c) : this.leafOf[c];
    if (!e) return false;
    const kept = m1 === 0 && m3 === 0;
    if (!kept && !(m0 === 0 && m4 === 0)) return false;
    const fx = Math.floor(x0), fy = Math.floor(y0);
    const cols = Math.floor(x1) - fx + 1, rows = Math.floor(y1) - fy + 1;
    if (cols > 4 || rows > 4 || (e.text > 0 && e.text / this.view.S >= QM_MIN_TEXT_PIXELS)) return false;
    // Device x from the leaf's x (axes kept) or its y (swapped); y likewise.
    const ax = kept ? m0 : m1, ay = kept ? m4 : m3;
    const us = kept ? e.xs : e.ys, vs = kept ? e.ys : e.xs;
    const variant = (kept ? 0 : 4) | (ax < 0 ? 2 : 0) | (ay < 0 ? 1 : 0);
    let marks;
    if (cols <= 2 && rows <= 2) {
      // The most frequent case, looked up by index: along each axis 0 for
      // one column, 1 + the split for two.
      if (!qmWithin(us, ax, m2, fx, cols) || !qmWithin(vs, ay, m5, fy, rows)) return false;
      const su = cols === 1 ? -1 : qmBefore(us, ax, m2, fx, 2, 1), sv = rows === 1 ? -1 : qmBefore(vs, ay, m5, fy, 2, 1);
      const nv = vs.length + 2, at = (su + 1) * nv + sv + 1;
      let near = e.near[variant];
      if (!near) near = e.near[variant] = new Array((us.length + 2) * nv);
      marks = near[at];
      if (marks === undefined) {
        const kx = cols + (cols === 1 ? 0 : 5 * su), ky = rows + (rows === 1 ? 0 : 5 * sv);
        marks = near[at] = qmLeafMarks(e.points, kept, us.length, vs.length, kx, ax < 0, ky, ay < 0);
      }
    } else {
      const kx = qmSplits(us, ax, m2, fx, cols), ky = qmSplits(vs, ay, m5, fy, rows);
      if (kx < 0 || ky < 0) return false;
      let tables = e.tables.get(variant);
      if (!tables) e.tables.set(variant, tables = new Map());
      const key = kx * 16777216 + ky;
      marks = tables.get(key);
      if (marks === undefined) {
        marks = qmLeafMarks(e.boxes, kept, us.length, vs.length, kx, ax < 0, ky, ay < 0);
        tables.set(key, marks);
      }
    }
    if (!marks) return false;
    const W = this.Wd, H = this.Hd;
    for (let i = 0; i < marks.length; i += 3) {
      const x = fx + marks[i], y = fy + marks[i + 1];
      if (x >= 0 && y >= 0 && x < W && y < H) this.markAt(y * W + x, marks[i + 2]);
    }
    return true;
  }

  nextPass() {
    this.pass++;
    if (this.pass >= this.passes.length) {
      this.done = true;
      return;
    }
    const e = this.passes[this.pass];
    this.entry = e;
    this.layer = e.gdsno;
    this.area = e.fill;
    this.hatch = qmHatchOf(this.data, e);
    if (this.hatch) {
      const px = this.hatch.spacing / this.view.S;
      if (!(px > this.hatch.width * 1.5) || !isFinite(px)) {
        this.hatch = null;
        this.area = true;
      }
    }
    this.word = this.markWords()[this.pass];
    // Marks the pass makes itself go straight into the picture: whatever
    // else the pass draws there is of its colour too (texts laid over a
    // pixel of their own colour leave it so), and later passes draw over
    // them as over the marks laid when the pass ends.
    this.direct = this.shortcuts;
    this.texts = [];
    this.filled = 0;  // shapes filled or covered
    this.coverBox = [Infinity, Infinity, -Infinity, -Infinity];  // rows and columns covered, within
    this.next = 0;   // the next structure kept
    this.at = 0;     // the next shape of it
  }

  // Works until `deadline` (performance.now()); true when the view is complete.
  run(deadline) {
    let n = 0;
    while (this.pass < 0) {
      if (!this.stack.length) {
        this.nextPass();
        break;
      }
      const t = this.stack.pop();
      if (t.arr) this.array(t);
      else this.struct(t);
      if ((++n & 15) === 0 && performance.now() > deadline) return false;
    }
    while (!this.done) {
      if (this.next >= this.kept.length) {
        this.flush();
        this.drawMarks();
        this.nextPass();
        if (this.done) this.present();
        continue;
      }
      const { k, m, n: copies } = this.kept[this.next];
      this.keptCopies = copies;
      const g = this.data.structs[k].layers.get(this.layer);
      const at = g ? this.shapes(g, m, this.at) : -1;
      if (at >= 0) {
        this.at = at;  // more than a slice's worth: the rest next time
      } else {
        this.next++;
        this.at = 0;
      }
      if ((++n & 15) === 0 && performance.now() > deadline) break;
    }
    // What a pass gathers is drawn when the pass ends (hatching costs a
    // picture's worth of pixels each time).
    return this.done;
  }

  // Puts the picture drawn so far on the canvas.
  present() {
    this.ctx.putImageData(this.image, 0, 0);
  }

  // What a placed box (device) asks for: 0 nothing, 1 one pixel, 2 enter.
  classify(x0, y0, x1, y1) {
    if (!(x1 >= -2 && x0 <= this.Wd + 2 && y1 >= -2 && y0 <= this.Hd + 2)) return 0;
    if (Math.floor(x0) === Math.floor(x1) && Math.floor(y0) === Math.floor(y1)) return 1;
    return 2;
  }

  // A text origin, marked in the current pass.
  mark(x, y) {
    this.markRect(Math.floor(x), Math.floor(y), Math.floor(x), Math.floor(y), this.pass);
  }

  // The pixels from (x0, y0) to (x1, y1) (whole, inclusive) marked by pass p.
  markRect(x0, y0, x1, y1, p) {
    const W = this.Wd, mp = this.markPass, count = this.markCount, list = this.marked[p];
    const direct = this.direct && p === this.pass, px = this.px, word = this.word;
    x0 = Math.max(0, x0); y0 = Math.max(0, y0);
    x1 = Math.min(W - 1, x1); y1 = Math.min(this.Hd - 1, y1);
    if (x0 > x1 || y0 > y1) return;
    for (let y = y0; y <= y1; y++)
      for (let i = y * W + x0, e = y * W + x1; i <= e; i++) {
        const q = mp[i];
        if (q >= p) continue;
        if (q >= 0) count[q]--;
        mp[i] = p;
        count[p]++;
        if (direct) px[i] = word; else list.push(i);
      }
  }

  // The pixels of the four sides of the box from pixel (x0, y0) to pixel
  // (x1, y1) (whole, inclusive) marked by pass p: markRect() of each side.
  markOutline(x0, y0, x1, y1, p) {
    const W = this.Wd, H = this.Hd;
    if (x1 < 0 || y1 < 0 || x0 >= W || y0 >= H) return;
    const l = Math.max(0, x0), r = Math.min(W - 1, x1), t = Math.max(0, y0), b = Math.min(H - 1, y1);
    if (y0 >= 0) for (let i = y0 * W + l, e = y0 * W + r; i <= e; i++) this.markAt(i, p);
    if (y1 < H && y1 !== y0) for (let i = y1 * W + l, e = y1 * W + r; i <= e; i++) this.markAt(i, p);
    // The sides, between the rows drawn.
    const from = Math.max(t, y0 + 1), to = Math.min(b, y1 - 1);
    if (x0 >= 0) for (let y = from; y <= to; y++) this.markAt(y * W + x0, p);
    if (x1 < W && x1 !== x0) for (let y = from; y <= to; y++) this.markAt(y * W + x1, p);
  }

  // Whether every pixel of the picture from (x0, y0) to (x1, y1) (whole,
  // inclusive) is marked by pass p or a later one.
  allMarked([x0, y0, x1, y1], p) {
    const W = this.Wd, mp = this.markPass;
    x0 = Math.max(0, x0); y0 = Math.max(0, y0); x1 = Math.min(W - 1, x1); y1 = Math.min(this.Hd - 1, y1);
    for (let y = y0; y <= y1; y++) for (let i = y * W + x0, e = y * W + x1; i <= e; i++) if (mp[i] < p) return false;
    return true;
  }

  // Pixel i (of the picture) marked by pass p.
  markAt(i, p) {
    const mp = this.markPass, q = mp[i];
    if (q >= p) return;
    if (q >= 0) this.markCount[q]--;
    mp[i] = p;
    this.markCount[p]++;
    if (this.direct && p === this.pass) this.px[i] = this.word; else this.marked[p].push(i);
  }

  // The marks of the pass ending, as opaque pixels of its colour: those of
  // the walk and those of its shapes (a pixel marked by a later pass is
  // left to it).
  drawMarks() {
    const p = this.pass, mp = this.markPass, px = this.px, word = this.word, list = this.marked[p];
    for (let k = 0; k < list.length; k++) {
      const i = list[k];
      if (mp[i] === p) px[i] = word;
    }
  }

  // The colour of each pass as a pixel of the picture (RGBA bytes, opaque).
  markWords() {
    if (!this.words) {
      const words = new Int32Array(this.passes.length), bytes = new Uint8Array(words.buffer);
      this.passes.forEach((e, p) => {
        const c = /(\d+)\D+(\d+)\D+(\d+)/.exec(e.color) || [0, 0, 0, 0];
        bytes.set([+c[1], +c[2], +c[3], 255], 4 * p);
      });
      this.words = words;
    }
    return this.words;
  }

  // Walks structure t.k placed by t.m: keeps it when it has shapes of its
  // own, and goes on with its placements from number t.i.
  struct(t) {
    const data = this.data, s = data.structs[t.k], m = t.m;
    this.copies = t.n;
    if (t.i === 0 && this.ownShapes(t.k)) {
      if (t.small) this.markShapes(t.k, m);
      else this.kept.push({ k: t.k, m, n: t.n });
    }
    const child = s.srefChild, offX = s.srefX, offY = s.srefY, codes = s.srefCode, n = child.length;
    const structs = data.structs, lastPassOf = this.lastPassOf;
    const end = Math.min(n, t.i + 20000);
    if (!codes && m[1] === 0 && m[3] === 0 && this.shortcuts) this.shifts(t, end);
    else for (let i = t.i; i < end; i++) {
      const c = child[i];
      let p = lastPassOf[c];
      if (p === -2) p = this.lastPass(c);
      if (p < 0) continue;
      const x = offX[i], y = offY[i], code = codes ? codes[i] : 0;
      let a, b, cc, d, tx, ty;
      if (code < 8) {
        const q = QM_QUARTER_TURNS[code];
        a = q[0]; b = q[1]; cc = q[2]; d = q[3]; tx = x; ty = y;
      } else {
        const o = 6 * (code - 8), f = s.srefT;
        a = f[o]; b = f[o + 1]; tx = f[o + 2]; cc = f[o + 3]; d = f[o + 4]; ty = f[o + 5];
      }
      // The child's box placed: m after the placement.
      const m0 = m[0] * a + m[1] * cc, m1 = m[0] * b + m[1] * d, m2 = m[0] * tx + m[1] * ty + m[2];
      const m3 = m[3] * a + m[4] * cc, m4 = m[3] * b + m[4] * d, m5 = m[3] * tx + m[4] * ty + m[5];
      const box = structs[c].box;
      let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
      if (m1 === 0 && m3 === 0) {
        // Axes kept: x from the box's x alone, y from its y (the same
        // numbers as the corners give).
        const bx0 = box[0], by0 = box[1], bx1 = box[2], by1 = box[3];
        const pa = m0 * bx0 + m1 * by0 + m2, pb = m0 * bx1 + m1 * by0 + m2;
        const qa = m3 * bx0 + m4 * by0 + m5, qb = m3 * bx0 + m4 * by1 + m5;
        if (pa < pb) { x0 = pa; x1 = pb; } else { x0 = pb; x1 = pa; }
        if (qa < qb) { y0 = qa; y1 = qb; } else { y0 = qb; y1 = qa; }
      } else {
        for (let u = 0; u < 4; u++) {
          const bx = box[u & 1 ? 2 : 0], by = box[u & 2 ? 3 : 1];
          const px = m0 * bx + m1 * by + m2, py = m3 * bx + m4 * by + m5;
          if (px < x0) x0 = px; if (px > x1) x1 = px;
          if (py < y0) y0 = py; if (py > y1) y1 = py;
        }
      }
      this.place(c, p, m0, m1, m2, m3, m4, m5, x0, y0, x1, y1);
    }
    if (end < n) {
      // More than a slice's worth: come back for the rest, and the arrays.
      this.stack.push({ k: t.k, m, i: end, n: t.n });
      return;
    }
    for (let a = 0; a < s.arefI.length / 5; a++) {
      const c = s.arefI[5 * a];
      if (this.lastPass(c) < 0) continue;
      const mr = qmCompose(m, s.arefT, 6 * a);
      this.stack.push(this.arrayTask(c, mr, s.arefI[5 * a + 1], s.arefI[5 * a + 2], s.arefI[5 * a + 3], s.arefI[5 * a + 4], t.n));
    }
  }

  // Structure c (whose last pass is p) placed by (m0 .. m5) into the device
  // box (x0, y0)-(x1, y1): nothing when off the picture, its pixel marked
  // when it lies within one (the most frequent case of a large view), else
  // marked as a small leaf or walked.
  place(c, p, m0, m1, m2, m3, m4, m5, x0, y0, x1, y1) {
    const W = this.Wd, H = this.Hd;
    if (!(x1 >= -2 && x0 <= W + 2 && y1 >= -2 && y0 <= H + 2)) return;
    const fx = Math.floor(x0), fy = Math.floor(y0);
    if (fx === Math.floor(x1) && fy === Math.floor(y1)) {
      if (fx >= 0 && fy >= 0 && fx < W && fy < H) this.markAt(fy * W + fx, p);
    } else if (!this.markLeaf(c, m0, m1, m2, m3, m4, m5, x0, y0, x1, y1))
      this.enter(c, [m0, m1, m2, m3, m4, m5], x0, y0, x1, y1, this.copies);
  }

  // Walks structure c placed by m into the device box (x0, y0)-(x1, y1),
  // n copies on one another. A structure placed more than QM_REPEATS times
  // under the top, none of whose texts shows at this scale, is walked once
  // per distinct transform: walked again by the same numbers it would
  // mark and fill the same pixels again, which changes nothing.
  enter(c, m, x0, y0, x1, y1, n) {
    const data = this.data;
    if (this.shortcuts && data.counts[c] > QM_REPEATS && data.textBelow[c] / this.view.S < QM_MIN_TEXT_PIXELS) {
      const key = `${c} ${m[0]} ${m[1]} ${m[2]} ${m[3]} ${m[4]} ${m[5]}`;
      if (this.walked.has(key)) return;
      this.walked.add(key);
    }
    this.stack.push({ k: c, m, i: 0, small: this.small(c, x0, y0, x1, y1), n });
  }

  // The placements t.i up to `end` of structure t.k, all shifts, placed
  // by t.m, which keeps the axes: struct() in fewer steps. Composed with a
  // shift (x, y), m is (m0, 0, m0 x + m2, 0, m4, m4 y + m5), and a point
  // (u, v) of the child goes to (m0 u + m0 x + m2, m4 v + m4 y + m5): the
  // numbers struct() computes (the terms it adds that are zero here
  // change none of them).
  shifts(t, end) {
    const data = this.data, s = data.structs[t.k], m = t.m;
    const child = s.srefChild, offX = s.srefX, offY = s.srefY;
    const lastPassOf = this.lastPassOf;
    const k0 = m[0], k2 = m[2], k4 = m[4], k5 = m[5], boxes = data.boxes;
    for (let i = t.i; i < end; i++) {
      const c = child[i];
      let p = lastPassOf[c];
      if (p === -2) p = this.lastPass(c);
      if (p < 0) continue;
      const m2 = k0 * offX[i] + k2, m5 = k4 * offY[i] + k5;
      const pa = k0 * boxes[4 * c] + m2, pb = k0 * boxes[4 * c + 2] + m2;
      const qa = k4 * boxes[4 * c + 1] + m5, qb = k4 * boxes[4 * c + 3] + m5;
      let x0, x1, y0, y1;
      if (pa < pb) { x0 = pa; x1 = pb; } else { x0 = pb; x1 = pa; }
      if (qa < qb) { y0 = qa; y1 = qb; } else { y0 = qb; y1 = qa; }
      this.place(c, p, k0, 0, m2, 0, k4, m5, x0, y0, x1, y1);
    }
  }

  // The task of an array of structure c placed by mr (device), n copies
  // on one another: member (i, j) lies at the box b0 moved by i vi + j vj.
  // Where a step is zero, every member along it lies on the first: with the
  // shortcuts the array keeps that one, with as many copies. The members
  // that can show along axes the lattice follows are kept as index ranges
  // (i0..i1, j0..j1); the member to go on from is (i, j).
  arrayTask(c, mr, cols, rows, cs, rs, n) {
    if (this.shortcuts && cs === 0 && cols > 1) { n *= cols; cols = 1; }
    if (this.shortcuts && rs === 0 && rows > 1) { n *= rows; rows = 1; }
    const b0 = qmPlaceBox(mr, this.data.structs[c].box);
    const vi = [mr[0] * cs, mr[3] * cs], vj = [mr[1] * rs, mr[4] * rs];
    const W = this.Wd, H = this.Hd;
    // The members that can show: index ranges along the axes the lattice follows.
    const range = (lo, hi, v, min, max, n) => {
      if (v === 0) return lo <= max && hi >= min ? [0, n - 1] : [0, -1];
      let a = (min - hi) / v, b = (max - lo) / v;
      if (a > b) [a, b] = [b, a];
      return [Math.max(0, Math.ceil(a - 1e-9)), Math.min(n - 1, Math.floor(b + 1e-9))];
    };
    let ir = [0, cols - 1], jr = [0, rows - 1];
    const m2 = 2;
    if (Math.abs(vi[1]) < 1e-9 && Math.abs(vj[0]) < 1e-9) {
      ir = range(b0[0], b0[2], vi[0], -m2, W + m2, cols);
      jr = range(b0[1], b0[3], vj[1], -m2, H + m2, rows);
    } else if (Math.abs(vi[0]) < 1e-9 && Math.abs(vj[1]) < 1e-9) {
      ir = range(b0[1], b0[3], vi[1], -m2, H + m2, cols);
      jr = range(b0[0], b0[2], vj[0], -m2, W + m2, rows);
    }
    return {
      arr: true, c, p: this.lastPass(c), mr, cs, rs, b0, vi, vj, n,
      i0: ir[0], i1: ir[1], j0: jr[0], j1: jr[1], i: ir[0], j: jr[0], jEnd: undefined,
    };
  }

  // The rows of column i of array task t whose members can reach the
  // picture (a pixel of slack beyond what classify() looks at): [first,
  // last], empty when first > last. Off-screen members are skipped by
  // index, whatever the lattice's slant.
  rowsOf(t, i) {
    const { b0, vi, vj } = t, W = this.Wd, H = this.Hd;
    let lo = t.j0, hi = t.j1;
    // Members from a + j v to b + j v (one device axis) meeting [min, max].
    const clip = (a, b, v, min, max) => {
      if (v === 0 || !isFinite(v)) {
        if (!(b >= min && a <= max)) hi = lo - 1;
        return;
      }
      let u = (min - b) / v, w = (max - a) / v;
      if (u > w) [u, w] = [w, u];
      if (u > lo) lo = Math.max(lo, Math.ceil(u) - 1);
      if (w < hi) hi = Math.min(hi, Math.floor(w) + 1);
    };
    clip(b0[0] + i * vi[0], b0[2] + i * vi[0], vj[0], -3, W + 3);
    clip(b0[1] + i * vi[1], b0[3] + i * vi[1], vj[1], -3, H + 3);
    return [lo, hi];
  }

  array(t) {
    if (t.i0 > t.i1 || t.j0 > t.j1) return;
    const { b0, vi, vj } = t;
    if (t.i === t.i0 && t.j === t.j0 && t.jEnd === undefined) {
      if (b0[2] - b0[0] < 1 && b0[3] - b0[1] < 1 &&
          Math.abs(vi[0]) <= 1 && Math.abs(vi[1]) <= 1 && Math.abs(vj[0]) <= 1 && Math.abs(vj[1]) <= 1) {
        // Members below a pixel, closer than a pixel: every pixel they span.
        let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
        for (const i of [t.i0, t.i1]) for (const j of [t.j0, t.j1]) {
          const dx = i * vi[0] + j * vj[0], dy = i * vi[1] + j * vj[1];
          x0 = Math.min(x0, b0[0] + dx); x1 = Math.max(x1, b0[2] + dx);
          y0 = Math.min(y0, b0[1] + dy); y1 = Math.max(y1, b0[3] + dy);
        }
        x0 = Math.max(-1, Math.floor(x0)); y0 = Math.max(-1, Math.floor(y0));
        x1 = Math.min(this.Wd + 1, Math.floor(x1)); y1 = Math.min(this.Hd + 1, Math.floor(y1));
        if (x1 >= x0 && y1 >= y0) this.markRect(x0, y0, x1, y1, t.p);
        return;
      }
      if (this.shortcuts && this.markLattice(t)) return;
      t.solid = this.solid(t);
    }
    let budget = 4096;
    while (t.i <= t.i1) {
      if (t.jEnd === undefined) [t.j, t.jEnd] = this.rowsOf(t, t.i);
      if (t.j > t.jEnd) {
        t.i++;
        t.jEnd = undefined;
      } else {
        const i = t.i, j = t.j++;
        const dx = i * vi[0] + j * vj[0], dy = i * vi[1] + j * vj[1];
        const x0 = b0[0] + dx, y0 = b0[1] + dy, x1 = b0[2] + dx, y1 = b0[3] + dy;
        const how = this.classify(x0, y0, x1, y1);
        if (how === 1) this.markRect(Math.floor(x0), Math.floor(y0), Math.floor(x0), Math.floor(y0), t.p);
        else if (how === 2 && t.solid) {
          // Marked as walking it would mark; a tall one counts for more of
          // the slice.
          const T = Math.max(0, Math.floor(y0)), B = Math.min(this.Hd - 1, Math.floor(y1));
          this.markSolid(t, Math.max(0, Math.floor(x0)), T, Math.min(this.Wd - 1, Math.floor(x1)), B);
          budget -= Math.min(budget - 1, Math.floor((B - T + 1) / 64));
        } else if (how === 2) {
          const m = qmTranslate(t.mr, i * t.cs, j * t.rs);
          if (!this.markLeaf(t.c, m[0], m[1], m[2], m[3], m[4], m[5], x0, y0, x1, y1)) {
            // The member first, then the rest of the array.
            const before = this.stack.length;
            this.enter(t.c, m, x0, y0, x1, y1, t.n);
            if (this.stack.length > before) {
              const member = this.stack.pop();
              this.stack.push(t, member);
              return;
            }
          }
        }
      }
      if (--budget === 0) {
        if (t.i <= t.i1) this.stack.push(t);
        return;
      }
    }
  }

  // Marks the pixels from (L, T) to (R, B) (within the picture) for a
  // solid member of array task t (see solid()). The task keeps, by row, a
  // run of pixels it marked already (their passes are the task's or later,
  // and stay so): only what lies beyond it is marked again, so members
  // that lie mostly on one another cost their rows, not their pixels.
  markSolid(t, L, T, R, B) {
    if (L > R || T > B) return;
    if (!t.runFrom) {
      t.runFrom = new Int32Array(this.Hd).fill(1);  // empty runs: from > to
      t.runTo = new Int32Array(this.Hd);
    }
    const from = t.runFrom, to = t.runTo;
    for (let y = T; y <= B; y++) {
      const a = from[y], b = to[y];
      if (a > b || R < a - 1 || L > b + 1) {
        this.markRect(L, y, R, y, t.p);
        from[y] = L; to[y] = R;
      } else {
        if (L < a) this.markRect(L, y, a - 1, y, t.p);
        if (R > b) this.markRect(b + 1, y, R, y, t.p);
        from[y] = Math.min(a, L); to[y] = Math.max(b, R);
      }
    }
  }

  // Marks array task t whole, where its lattice follows the device axes
  // and each member that can show marks the pixels of its box's corners
  // and all between (a member within one pixel, which marks that pixel, or
  // one that is itself an array marked whole by its span: see solid()).
  // The columns member (i, j) marks then depend on one index alone and its
  // rows on the other, so the pixels marked are the union of the columns
  // by the union of the rows (found in one pass along each, clipped to the
  // picture). False, with nothing marked, otherwise.
  markLattice(t) {
    const { b0, vi, vj } = t;
    let alongX;  // the index device x follows: 0 for i, 1 for j (y the other)
    if (vi[1] === 0 && vj[0] === 0) alongX = 0;
    else if (vi[0] === 0 && vj[1] === 0) alongX = 1;
    else return false;
    const W = this.Wd, H = this.Hd, solid = this.solid(t);
    // Along one axis: the runs of pixels the members that can show mark,
    // or null when a member within two pixels or more is not solid. The
    // numbers are those array() computes (the other index's term is zero).
    const runs = (lo, hi, from, to, step, size) => {
      const spans = [];
      for (let k = from; k <= to; k++) {
        const a = lo + k * step, b = hi + k * step;
        if (!(b >= -2 && a <= size + 2)) continue;
        const fa = Math.floor(a), fb = Math.floor(b);
        if (fa !== fb && !solid) return null;
        spans.push(Math.max(-1, fa), Math.min(size + 1, fb));
      }
      return qmMergeRuns(spans, step < 0);
    };
    const [xf, xt, yf, yt] = alongX === 0 ? [t.i0, t.i1, t.j0, t.j1] : [t.j0, t.j1, t.i0, t.i1];
    const xs = runs(b0[0], b0[2], xf, xt, alongX === 0 ? vi[0] : vj[0], W);
    if (!xs) return false;
    const ys = runs(b0[1], b0[3], yf, yt, alongX === 0 ? vj[1] : vi[1], H);
    if (!ys) return false;
    for (let b = 0; b < ys.length; b += 2)
      for (let a = 0; a < xs.length; a += 2) this.markRect(xs[a], ys[b], xs[a + 1], ys[b + 1], t.p);
    return true;
  }

  // Whether a member of array task t, placed anywhere, marks just the
  // pixels of its box's corners and all between, in the array's pass (see
  // solidAt()).
  solid(t) {
    return this.shortcuts && this.lastPass(t.c) === t.p && this.solidAt(t.c, t.mr);
  }

  // Whether structure c placed by the linear part of mr (device), at any
  // shift, marks just the pixels from its box's lower corner to its upper
  // one, in its last pass: it holds nothing but one array, whose members
  // are below a pixel and closer than a pixel (array() marks such an array
  // by the pixels it spans, which a shift does not change), or whose
  // lattice follows the device axes with members of that kind themselves,
  // each next one along an axis starting at most a pixel past where the
  // one before ends (markLattice() then marks the columns and rows between
  // the first and the last: the box's). Kept by structure and linear part.
  solidAt(c, mr) {
    const key = `${c} ${mr[0]} ${mr[1]} ${mr[3]} ${mr[4]}`;
    let v = this.solidOf.get(key);
    if (v !== undefined) return v;
    v = false;
    const s = this.data.structs[c];
    if (!s.srefChild.length && s.arefI.length === 5 && !this.ownShapes(c)) {
      const [c2, cols, rows, cs, rs] = s.arefI;
      const m = qmCompose(mr, s.arefT, 0), b = qmPlaceBox(m, this.data.structs[c2].box);
      const vi = [m[0] * cs, m[3] * cs], vj = [m[1] * rs, m[4] * rs];
      const w = b[2] - b[0], h = b[3] - b[1];
      if (w < 1 && h < 1 && [...vi, ...vj].every((x) => Math.abs(x) <= 1)) v = true;
      else {
        // The steps along x and along y (one of each is zero).
        const sx = cols > 1 && cs !== 0 ? Math.abs(vi[0]) : 0, sy = cols > 1 && cs !== 0 ? Math.abs(vi[1]) : 0;
        const tx = rows > 1 && rs !== 0 ? Math.abs(vj[0]) : 0, ty = rows > 1 && rs !== 0 ? Math.abs(vj[1]) : 0;
        const axes = (sy === 0 && tx === 0) || (sx === 0 && ty === 0);
        v = axes && Math.max(sx, tx) <= w + 1 && Math.max(sy, ty) <= h + 1 && this.solidAt(c2, m);
      }
    }
    this.solidOf.set(key, v);
    return v;
  }

  // Draws the shapes of group g placed by m, from item `at` on; the item to
  // go on from when a slice's worth was drawn, else -1.
  shapes(g, m, at) {
    const W = this.Wd, H = this.Hd, area = this.area || this.hatch;
    const axis = (m[1] === 0 && m[3] === 0) || (m[0] === 0 && m[4] === 0);
    const nr = g.rects.length / 4, np = g.counts.length, nt = g.strings.length;
    const end = at + 20000;
    const r = g.rects;
    let i = at;
    for (; i < nr && i < end; i++) {
      const x0 = r[4 * i], y0 = r[4 * i + 1], x1 = r[4 * i + 2], y1 = r[4 * i + 3];
      if (!axis) {
        this.polygon([x0, y0, x1, y0, x1, y1, x0, y1], 0, 4, m, area);
        continue;
      }
      let u0 = m[0] * x0 + m[1] * y0 + m[2], v0 = m[3] * x0 + m[4] * y0 + m[5];
      let u1 = m[0] * x1 + m[1] * y1 + m[2], v1 = m[3] * x1 + m[4] * y1 + m[5];
      if (u0 > u1) { const t = u0; u0 = u1; u1 = t; }
      if (v0 > v1) { const t = v0; v0 = v1; v1 = t; }
      if (u1 < -2 || u0 > W + 2 || v1 < -2 || v0 > H + 2) continue;
      const fu0 = Math.floor(u0), fu1 = Math.floor(u1), fv0 = Math.floor(v0), fv1 = Math.floor(v1);
      if (fu1 - fu0 <= 1 && fv1 - fv0 <= 1) {
        // Within two pixels each way its outline covers every pixel it
        // touches: the same pixels, marked.
        this.markRect(fu0, fv0, fu1, fv1, this.pass);
        continue;
      }
      if (area) {
        const L = Math.max(-4, Math.ceil(u0 - 0.5)), R = Math.min(W + 4, Math.ceil(u1 - 0.5));
        const T = Math.max(-4, Math.ceil(v0 - 0.5)), B = Math.min(H + 4, Math.ceil(v1 - 0.5));
        if (R > L && B > T) this.fillRect(L, T, R, B);
      }
      // The outline: the pixels of its four sides, marked (crisp, as the
      // picture's, also where it is one pixel thin).
      const p = this.pass;
      if (this.shortcuts) this.markOutline(fu0, fv0, fu1, fv1, p);
      else {
        this.markRect(fu0, fv0, fu1, fv0, p);
        this.markRect(fu0, fv1, fu1, fv1, p);
        this.markRect(fu0, fv0, fu0, fv1, p);
        this.markRect(fu1, fv0, fu1, fv1, p);
      }
    }
    if (i < nr) return i;
    let off = 0;
    for (let p = 0; p < np; p++) {
      const n = g.counts[p];
      if (nr + p >= at && nr + p < end) this.polygon(g.pts, off, n, m, area, g, p);
      off += 2 * n;
    }
    if (nr + np > end) return end;
    for (let k = Math.max(0, at - nr - np); k < nt; k++) {
      const x = g.texts[3 * k], y = g.texts[3 * k + 1], size = g.texts[3 * k + 2];
      const u = m[0] * x + m[1] * y + m[2], v = m[3] * x + m[4] * y + m[5];
      if (!(u >= -1e6 && u <= W + 1e6 && v >= -1e6 && v <= H + 1e6)) continue;
      if (u >= -1 && u < W + 1 && v >= -1 && v < H + 1) this.mark(u, v);
      const px = size / this.view.S;
      if (px >= QM_MIN_TEXT_PIXELS) this.texts.push([g.strings[k], u, v, px * this.view.dpr, this.keptCopies]);
    }
    return -1;
  }

  // Draws the polygon of the n points from pts[off] placed by m (filled
  // when `area`); polygon q of layer group g, when given.
  polygon(pts, off, n, m, area, g = null, q = 0) {
    const W = this.Wd, H = this.Hd;
    if (g && this.shortcuts && n > QM_FEW_POINTS) {
      // Its reach from its box (see qmPolygonReach()), without placing its
      // points: the same answers below where it lies off the picture or
      // within two pixels each way (the points are kept within 1e7 pixels
      // as below).
      const r = qmPolygonReach(g, q, m);
      if (r) {
        const [x0, y0, x1, y1] = r.map((z) => Math.max(-1e7, Math.min(1e7, z)));
        if (!(x1 >= -2 && x0 <= W + 2 && y1 >= -2 && y0 <= H + 2)) return;
        if (Math.floor(x1) - Math.floor(x0) <= 1 && Math.floor(y1) - Math.floor(y0) <= 1) {
          this.markRect(Math.floor(x0), Math.floor(y0), Math.floor(x1), Math.floor(y1), this.pass);
          return;
        }
      }
    }
    let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
    // Device points in scratch arrays kept from one polygon to the next.
    if (!this.pu || this.pu.length < n) {
      this.pu = new Float64Array(Math.max(n, 64));
      this.pv = new Float64Array(Math.max(n, 64));
    }
    const u = this.pu, v = this.pv;
    for (let i = 0; i < n; i++) {
      const x = pts[off + 2 * i], y = pts[off + 2 * i + 1];
      const a = m[0] * x + m[1] * y + m[2], b = m[3] * x + m[4] * y + m[5];
      u[i] = Math.max(-1e7, Math.min(1e7, a));
      v[i] = Math.max(-1e7, Math.min(1e7, b));
      if (u[i] < x0) x0 = u[i]; if (u[i] > x1) x1 = u[i];
      if (v[i] < y0) y0 = v[i]; if (v[i] > y1) y1 = v[i];
    }
    if (!(x1 >= -2 && x0 <= W + 2 && y1 >= -2 && y0 <= H + 2)) return;
    if (Math.floor(x1) - Math.floor(x0) <= 1 && Math.floor(y1) - Math.floor(y0) <= 1) {
      // Within two pixels each way: the pixels its box touches, marked.
      this.markRect(Math.floor(x0), Math.floor(y0), Math.floor(x1), Math.floor(y1), this.pass);
      return;
    }
    if (area) this.fillPolygon(u, v, n, y0, y1);
    // The outline: every pixel an edge passes through, as the picture
    // steps it (a stroke would blend slanted edges with what lies below).
    for (let i = 0; i < n; i++) {
      const k = i + 1 < n ? i + 1 : 0;
      this.markLine(Math.floor(u[i]), Math.floor(v[i]), Math.floor(u[k]), Math.floor(v[k]), this.pass);
    }
  }

  // Fills the pixels of columns L to R - 1 in rows T to B - 1 (clipped to
  // the picture) in the pass's colour; in a hatched pass, marks them
  // covered (the hatching is laid on them when the pass ends).
  fillRect(L, T, R, B) {
    const W = this.Wd;
    L = Math.max(0, L); T = Math.max(0, T); R = Math.min(W, R); B = Math.min(this.Hd, B);
    if (L >= R || T >= B) return;
    this.filled++;
    if (this.hatch) {
      const cover = this.cover, box = this.coverBox;
      for (let y = T; y < B; y++) cover.fill(1, y * W + L, y * W + R);
      if (L < box[0]) box[0] = L; if (T < box[1]) box[1] = T;
      if (R > box[2]) box[2] = R; if (B > box[3]) box[3] = B;
    } else {
      const px = this.px, word = this.word;
      for (let y = T; y < B; y++) px.fill(word, y * W + L, y * W + R);
    }
  }

  // Fills the polygon of device points (u[i], v[i]), i < n, rows y0 to y1,
  // as the picture does: each pixel whose centre lies inside (non-zero
  // winding; a centre on an edge belongs to the pixel's right or lower
  // side of it).
  fillPolygon(u, v, n, y0, y1) {
    const W = this.Wd, H = this.Hd;
    let x0 = Infinity, x1 = -Infinity;
    for (let i = 0; i < n; i++) { if (u[i] < x0) x0 = u[i]; if (u[i] > x1) x1 = u[i]; }
    const r0 = Math.max(0, Math.ceil(y0 - 0.5)), r1 = Math.min(H - 1, Math.ceil(y1 - 0.5) - 1);
    if (r0 > r1) return;
    if (!this.crossX || this.crossX.length < n) {
      this.crossX = new Float64Array(Math.max(n, 64));
      this.crossD = new Int8Array(Math.max(n, 64));
    }
    const xs = this.crossX, ds = this.crossD;
    // With many points, the edges are looked at only on the rows they
    // span: bucketed by their first row.
    let first = null, nextOf = null, active = null;
    if (this.shortcuts && n > QM_FEW_POINTS) {
      first = new Int32Array(r1 - r0 + 2).fill(-1);
      nextOf = new Int32Array(n);
      active = [];
      for (let i = 0; i < n; i++) {
        const k = i + 1 < n ? i + 1 : 0, lo = Math.min(v[i], v[k]);
        const row = Math.max(r0, Math.ceil(lo - 0.5));
        if (row > r1 || v[i] === v[k]) continue;
        nextOf[i] = first[row - r0];
        first[row - r0] = i;
      }
    }
    let any = false;
    for (let r = r0; r <= r1; r++) {
      const yc = r + 0.5;
      let c = 0;
      if (!active) {
        for (let i = 0; i < n; i++) c = this.cross(u, v, n, i, yc, c);
      } else {
        for (let i = first[r - r0]; i >= 0; i = nextOf[i]) active.push(i);
        // Edges that no longer reach this row leave.
        let keep = 0;
        for (let a = 0; a < active.length; a++) {
          const i = active[a], k = i + 1 < n ? i + 1 : 0;
          if (Math.max(v[i], v[k]) <= yc) continue;
          active[keep++] = i;
          c = this.cross(u, v, n, i, yc, c);
        }
        active.length = keep;
      }
      if (c > QM_FEW_POINTS) {
        if (this.fillRowByWinding(r, c, x0, x1)) any = true;
        continue;
      }
      let wind = 0, from = 0;
      for (let j = 0; j < c; j++) {
        const before = wind;
        wind += ds[j];
        if (before === 0 && wind !== 0) from = xs[j];
        else if (before !== 0 && wind === 0) {
          const L = Math.ceil(from - 0.5), R = Math.ceil(xs[j] - 0.5);
          if (R > L) { this.fillRow(L, R, r); any = true; }
        }
      }
    }
    if (any) this.filled++;
  }

  // Where the edge from point i of a polygon crosses the centre line yc of
  // a row, put after the c crossings found so far (this.crossX, with the
  // edge's direction in this.crossD; sorted while there are few); the
  // crossings then.
  cross(u, v, n, i, yc, c) {
    const k = i + 1 < n ? i + 1 : 0, va = v[i], vb = v[k];
    if (!(va <= yc ? vb > yc : vb <= yc)) return c;
    const xs = this.crossX, ds = this.crossD;
    const x = u[i] + (yc - va) * (u[k] - u[i]) / (vb - va), d = vb > va ? 1 : -1;
    let j = c;
    if (c < QM_FEW_POINTS) for (; j > 0 && xs[j - 1] > x; j--) { xs[j] = xs[j - 1]; ds[j] = ds[j - 1]; }
    xs[j] = x; ds[j] = d;
    return c + 1;
  }

  // Sorts the first c crossings by x (see cross()).
  // Fills row r from its c crossings (this.crossX, this.crossD, in any
  // order) of a polygon whose device x lies within x0..x1, without sorting
  // them: pixel q is filled where the crossings with ceil(x - 0.5) <= q (those
  // left of its centre, or on it) wind non-zero, which are the pixels the
  // spans between sorted crossings fill. The work is the crossings and the
  // columns of the polygon. Whether something was filled.
  fillRowByWinding(r, c, x0, x1) {
    const xs = this.crossX, ds = this.crossD;
    const qa = Math.max(0, Math.floor(x0) - 1), qb = Math.min(this.Wd, Math.ceil(x1) + 2);  // columns qa .. qb - 1
    if (qa >= qb) return false;
    if (!this.windDiff || this.windDiff.length < qb - qa) this.windDiff = new Int32Array(Math.max(qb - qa, 64));
    const diff = this.windDiff.fill(0, 0, qb - qa);
    let wind = 0;  // from crossings left of column qa (or in it)
    for (let j = 0; j < c; j++) {
      const b = Math.ceil(xs[j] - 0.5);
      if (b <= qa) wind += ds[j];
      else if (b < qb) diff[b - qa] += ds[j];
    }
    let any = false, start = -1;
    for (let q = qa; q < qb; q++) {
      wind += diff[q - qa];  // (diff[0] is 0)
      if (wind !== 0) {
        if (start < 0) start = q;
      } else if (start >= 0) {
        this.fillRow(start, q, r);
        any = true;
        start = -1;
      }
    }
    if (start >= 0) { this.fillRow(start, qb, r); any = true; }
    return any;
  }

  // fillRect() of one row.
  fillRow(L, R, r) {
    const W = this.Wd;
    L = Math.max(0, L); R = Math.min(W, R);
    if (L >= R) return;
    if (this.hatch) {
      this.cover.fill(1, r * W + L, r * W + R);
      const box = this.coverBox;
      if (L < box[0]) box[0] = L; if (r < box[1]) box[1] = r;
      if (R > box[2]) box[2] = R; if (r + 1 > box[3]) box[3] = r + 1;
    } else this.px.fill(this.word, r * W + L, r * W + R);
  }

  // The pixels of the line from pixel (x0, y0) to pixel (x1, y1), marked by
  // pass p: runs along an axis; else one pixel per step along the major
  // axis, the minor coordinate the nearest to the exact line (computed
  // from the end points alone, so that a clipped line keeps its pixels).
  markLine(x0, y0, x1, y1, p) {
    const W = this.Wd, H = this.Hd;
    if ((x0 < -1 && x1 < -1) || (x0 > W && x1 > W) || (y0 < -1 && y1 < -1) || (y0 > H && y1 > H)) return;
    if (x0 === x1 || y0 === y1) {
      this.markRect(Math.min(x0, x1), Math.min(y0, y1), Math.max(x0, x1), Math.max(y0, y1), p);
      return;
    }
    const dx = Math.abs(x1 - x0), dy = Math.abs(y1 - y0);
    const sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    const alongX = dx >= dy, steps = alongX ? dx : dy, dmin = alongX ? dy : dx;
    // The steps that can reach the canvas.
    let t0 = 0, t1 = steps;
    const fdx = (x1 - x0) / steps, fdy = (y1 - y0) / steps;
    const clip = (q, r) => {  // q t <= r
      if (q === 0) return r >= 0;
      const t = r / q;
      if (q < 0) t0 = Math.max(t0, t); else t1 = Math.min(t1, t);
      return true;
    };
    if (!clip(-fdx, x0 + 1) || !clip(fdx, W - x0) || !clip(-fdy, y0 + 1) || !clip(fdy, H - y0) || t0 > t1) return;
    const first = Math.max(0, Math.floor(t0) - 1), last = Math.min(steps, Math.ceil(t1) + 1);
    const mp = this.markPass, count = this.markCount, list = this.marked[p];
    const direct = this.direct && p === this.pass, px = this.px, word = this.word;
    for (let i = first; i <= last; i++) {
      const off = Math.floor((2 * i * dmin + steps) / (2 * steps));
      const x = alongX ? x0 + i * sx : x0 + off * sx, y = alongX ? y0 + off * sy : y0 + i * sy;
      if (x < 0 || y < 0 || x >= W || y >= H) continue;
      const at = y * W + x, q = mp[at];
      if (q >= p) continue;
      if (q >= 0) count[q]--;
      mp[at] = p;
      count[p]++;
      if (direct) px[at] = word; else list.push(at);
    }
  }

  // Draws what the pass gathered: the hatching on the pixels its shapes
  // cover, and its texts.
  flush() {
    if (!this.entry) return;
    if (this.hatch && this.filled) this.hatchLines();
    if (this.texts.length) this.drawTexts();
    this.texts = [];
    this.filled = 0;
  }

  // The pass's texts over the picture: the canvas draws them (smoothed) on
  // a clear sheet, and their pixels are laid on the picture in the pass's
  // colour, as much as the canvas covered each. Entries that share a layer
  // draw the same texts: what the sheet showed for the pass before is
  // used again then.
  drawTexts() {
    const texts = this.texts, last = this.lastTexts;
    const same = this.shortcuts && last && last.length === texts.length &&
      texts.every((t, i) => t[0] === last[i][0] && t[1] === last[i][1] && t[2] === last[i][2] && t[3] === last[i][3] &&
        t[4] === last[i][4]);
    if (!same) {
      this.lastTexts = texts;
      this.textCover = this.coverOfTexts(texts);
    }
    for (const c of this.textCover) this.layText(c);
  }

  // The texts of a pass ([string, u, v, size, copies]) as they are drawn:
  // the same string at the same size on the same whole pixel once, with
  // the copies of all, in the order each first came.
  static mergeTexts(texts) {
    const at = new Map(), out = [];
    for (const [s, u, v, px, n] of texts) {
      const X = Math.floor(u), Y = Math.floor(v), key = `${px} ${X} ${Y} ${s}`;
      const j = at.get(key);
      if (j === undefined) {
        at.set(key, out.length);
        out.push([s, X, Y, px, n]);
      } else out[j][4] += n;
    }
    return out;
  }

  // Where the ink of text s at size px lies, its origin on a whole pixel
  // (generous where a browser does not say): {x0, y0, w, h, a}, w by h
  // pixels from (x0, y0) off the origin, with a the alpha bytes the canvas
  // draws there. Drawn once and kept for the drawings to come (glyphs on
  // whole pixels come out the same wherever they are drawn); a is null for
  // ink larger than the picture, which the canvas draws where it lies.
  ink(s, px) {
    const k = this.keep, key = `${px} ${s}`;
    if (!k.inks || k.inks.size > 4096) k.inks = new Map();
    let g = k.inks.get(key);
    if (g !== undefined) return g;
    if (!k.inkSheet) {
      k.inkSheet = document.createElement('canvas');
      k.inkContext = k.inkSheet.getContext('2d', { willReadFrequently: true });
    }
    const ctx = k.inkContext, or = (a, b) => (Number.isFinite(a) ? a : b);
    const font = `${px}px Helvetica, Arial, "Liberation Sans", sans-serif`;
    ctx.font = font;
    const t = ctx.measureText(s);
    const left = -Math.floor(-or(t.actualBoundingBoxLeft, px)) + 2, up = -Math.floor(-or(t.actualBoundingBoxAscent, 1.5 * px)) + 2;
    const w = left + Math.ceil(or(t.actualBoundingBoxRight, t.width + px)) + 2;
    const h = up + Math.ceil(or(t.actualBoundingBoxDescent, px)) + 2;
    g = { x0: -left, y0: -up, w: Math.max(0, w), h: Math.max(0, h), a: null };
    if (w > 0 && h > 0 && w <= this.Wd && h <= this.Hd) {
      if (k.inkSheet.width < w || k.inkSheet.height < h) {
        k.inkSheet.width = Math.max(k.inkSheet.width, w);
        k.inkSheet.height = Math.max(k.inkSheet.height, h);
      }
      ctx.font = font;
      ctx.clearRect(0, 0, w, h);
      ctx.fillStyle = '#000';
      ctx.textBaseline = 'alphabetic';
      ctx.fillText(s, left, up);
      const rgba = ctx.getImageData(0, 0, w, h).data;
      g.a = new Uint8Array(w * h);
      for (let i = 0; i < g.a.length; i++) g.a[i] = rgba[4 * i + 3];
    }
    k.inks.set(key, g);
    return g;
  }

  // What the texts of a pass cover of each pixel: regions {x0, y0, x1, y1,
  // a} (a: the alpha bytes of the region, row by row), as the canvas draws
  // them one after the other on a clear sheet. The copies at one place are
  // drawn together (see mergeTexts()). A text whose ink meets no other's,
  // drawn once, is its ink as ink() keeps it; the others are drawn by the
  // canvas, in order, where they lie.
  coverOfTexts(texts) {
    const W = this.Wd, H = this.Hd, k = this.keep;
    if (!k.textAlpha || k.textAlpha.length !== W * H) {
      k.textAlpha = new Uint8Array(W * H);
      k.textCount = new Uint8Array(W * H);
    }
    const sheet = k.textAlpha, count = k.textCount;
    const merged = QmRender.mergeTexts(texts);
    // Each text's box on the picture [x0, y0, x1, y1] (null off it), and how
    // many boxes hold each pixel (up to 2).
    const boxes = merged.map(([s, X, Y, px]) => {
      const g = this.ink(s, px);
      const b = [Math.max(0, X + g.x0), Math.max(0, Y + g.y0), Math.min(W, X + g.x0 + g.w), Math.min(H, Y + g.y0 + g.h)];
      return b[0] < b[2] && b[1] < b[3] ? b : null;
    });
    const each = (b, f) => { for (let y = b[1]; y < b[3]; y++) for (let i = y * W + b[0], e = y * W + b[2]; i < e; i++) f(i); };
    for (const b of boxes) if (b) each(b, (i) => { if (count[i] < 2) count[i]++; });
    let ctx = null, font = '';
    const drawn = [];
    merged.forEach(([s, X, Y, px, n], q) => {
      const b = boxes[q], g = this.ink(s, px);
      if (!b) return;
      let alone = g.a !== null && n === 1;
      if (alone) each(b, (i) => { if (count[i] > 1) alone = false; });
      if (alone) {
        for (let y = b[1]; y < b[3]; y++)
          for (let x = b[0], j = (y - Y - g.y0) * g.w + (x - X - g.x0); x < b[2]; x++, j++) sheet[y * W + x] = g.a[j];
        return;
      }
      if (!ctx) ctx = this.textSheet();
      const f = `${px}px Helvetica, Arial, "Liberation Sans", sans-serif`;
      if (f !== font) { ctx.font = f; font = f; }
      QmRender.fillCopies(ctx, s, X, Y, n, b);
      drawn.push(b);
    });
    // What the canvas drew, into the sheet (a pixel two boxes share is read
    // once: what a box takes is cleared from the canvas).
    for (const b of drawn) {
      const w = b[2] - b[0], a = ctx.getImageData(b[0], b[1], w, b[3] - b[1]).data;
      ctx.clearRect(b[0], b[1], w, b[3] - b[1]);
      for (let y = b[1]; y < b[3]; y++)
        for (let x = b[0], j = 4 * (y - b[1]) * w + 3; x < b[2]; x++, j += 4) {
          const i = y * W + x;
          if (a[j] > sheet[i]) sheet[i] = a[j];
        }
    }
    const kept = boxes.filter((b) => b);
    for (const b of kept) each(b, (i) => { count[i] = 0; });
    if (!kept.length) return [];
    let x0 = W, y0 = H, x1 = 0, y1 = 0, area = 0;
    for (const b of kept) {
      area += (b[2] - b[0]) * (b[3] - b[1]);
      x0 = Math.min(x0, b[0]); y0 = Math.min(y0, b[1]); x1 = Math.max(x1, b[2]); y1 = Math.max(y1, b[3]);
    }
    // Texts far apart are read box by box (what one box takes is cleared
    // from the sheet, so a pixel two boxes share is read once).
    const regions = kept.length > 256 || 2 * area > (x1 - x0) * (y1 - y0) ? [[x0, y0, x1, y1]] : kept;
    return regions.map(([rx0, ry0, rx1, ry1]) => {
      const w = rx1 - rx0, a = new Uint8Array(w * (ry1 - ry0));
      for (let y = ry0; y < ry1; y++) {
        a.set(sheet.subarray(y * W + rx0, y * W + rx1), (y - ry0) * w);
        sheet.fill(0, y * W + rx0, y * W + rx1);
      }
      return { x0: rx0, y0: ry0, x1: rx1, y1: ry1, a };
    });
  }

  // The canvas texts are drawn on where they lie: the picture's size, clear.
  textSheet() {
    const W = this.Wd, H = this.Hd, k = this.keep;
    if (!k.textSheet || k.textSheet.width !== W || k.textSheet.height !== H) {
      k.textSheet = document.createElement('canvas');
      k.textSheet.width = W; k.textSheet.height = H;
      k.textContext = k.textSheet.getContext('2d', { willReadFrequently: true });
    }
    const ctx = k.textContext;
    ctx.fillStyle = '#000';
    ctx.textBaseline = 'alphabetic';
    return ctx;
  }

  // Draws text s on the sheet (ctx) n times at (X, Y), its ink within box
  // b: a copy blends into those before it until one more changes no pixel;
  // the copies after that change nothing either (each makes the same change
  // to the same pixels), and are left out.
  static fillCopies(ctx, s, X, Y, n, b) {
    ctx.fillText(s, X, Y);
    if (n <= 1) return;
    const w = b[2] - b[0], h = b[3] - b[1];
    let before = ctx.getImageData(b[0], b[1], w, h).data;
    for (let c = 1; c < Math.min(n, QM_TEXT_COPIES); c++) {
      ctx.fillText(s, X, Y);
      const after = ctx.getImageData(b[0], b[1], w, h).data;
      let same = true;
      for (let i = 3; i < after.length && same; i += 4) same = after[i] === before[i];
      if (same) return;
      before = after;
    }
  }

  // Lays a region of text cover (see coverOfTexts()) on the picture in the
  // pass's colour.
  layText({ x0, y0, x1, y1, a }) {
    const [r, g, b] = this.entry.rgb, W = this.Wd, w = x1 - x0;
    const bytes = new Uint8Array(this.px.buffer);
    for (let y = y0; y < y1; y++)
      for (let x = x0, j = (y - y0) * w; x < x1; x++, j++) {
        const al = a[j];
        if (!al) continue;
        const o = 4 * (y * W + x), na = 255 - al;
        bytes[o] = (r * al + bytes[o] * na + 127) / 255;
        bytes[o + 1] = (g * al + bytes[o + 1] * na + 127) / 255;
        bytes[o + 2] = (b * al + bytes[o + 2] * na + 127) / 255;
      }
  }

  // The hatch lines on the pixels the pass's shapes cover: families of
  // parallel lines counted from the page's corner, as the picture draws
  // them: a pixel is on a line when its centre's distance s along the
  // family's normal falls in [j spacing, j spacing + width) for some whole
  // j. Leaves the cover clear.
  hatchLines() {
    const h = this.hatch, v = this.view, d = this.data;
    const W = this.Wd, [bx0, by0, bx1, by1] = this.coverBox;
    if (!(bx1 > bx0 && by1 > by0)) return;
    const Sd = v.S / v.dpr;  // database units per device pixel
    const sp = h.spacing / Sd, w = h.width * v.dpr;
    const X0 = v.cx - v.W * v.S / 2, Y0 = v.cy + v.H * v.S / 2;
    const ox = (d.pageX - X0) / Sd, oy = -(Y0 - d.pageY) / Sd;
    const px = this.px, cover = this.cover, word = this.word;
    const put = (row, lo, hi) => {
      for (let i = row + Math.max(lo, bx0), e = row + Math.min(hi, bx1); i < e; i++) if (cover[i]) px[i] = word;
    };
    for (const [nx, ny] of h.families) {
      // The picture's normal: x across, y down the rows.
      const off = ox * nx + oy * ny;
      for (let r = by0; r < by1; r++) {
        const base = -(r + 0.5) * ny - off, row = r * W;
        if (Math.abs(nx) < 1e-12) {
          const s = 0.5 * nx + base;
          if (s - Math.floor(s / sp) * sp < w) put(row, 0, W);
          continue;
        }
        const sa = 0.5 * nx + base, sb = (W - 0.5) * nx + base;
        const j0 = Math.floor((Math.min(sa, sb) - w) / sp), j1 = Math.floor(Math.max(sa, sb) / sp);
        for (let j = j0; j <= j1; j++) {
          const a = (j * sp - base) / nx - 0.5, b = (j * sp + w - base) / nx - 0.5;
          let lo, hi;
          if (nx > 0) { lo = Math.ceil(a); hi = Math.ceil(b); } else { lo = Math.floor(b) + 1; hi = Math.floor(a) + 1; }
          if (hi > bx0 && lo < bx1) put(row, lo, hi);
        }
      }
    }
    for (let r = by0; r < by1; r++) cover.fill(0, r * W + bx0, r * W + bx1);
  }
}
