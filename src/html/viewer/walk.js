// The walk of the hierarchy for one view: finds the placed structures that
// show as more than a pixel (kept with their transforms to device pixels)
// and marks the placements that fall within one pixel, in the last pass
// whose layer lies below them (with the raster's bits, in every such
// pass: see raster.js). However large the library unfolds, what a
// view walks follows what it shows: arrays are marked by region where
// their members mark whole boxes (the columns by the rows they mark),
// members off the picture are skipped by index, members on one another
// along a zero step are taken once with their copies, and a structure
// placed very often is walked once per transform.
import { SLICE } from './budget.js';
import { before, leafIndex, leafMarks, mergeRuns, passOfLayers, splits, within } from './leaf.js';
import { FEW_POINTS } from './raster.js';
import { MIN_TEXT_PIXELS } from './texts.js';
import { QUARTER_TURNS, compose, placeBox, translate } from './transform.js';

// A structure placed more often under the top is walked once per distinct
// transform in a drawing (see Walk.enter()).
const REPEATS = 65536;

// An array of at least DENSE_FROM members whose steps are at most
// 1/DENSE_STEP of its members' boxes across, whose members would cover the
// picture more than DENSE_COVER times over, is marked as a region
// (Walk.dense()).
const DENSE_FROM = 64;
const DENSE_STEP = 2;
const DENSE_COVER = 16;
// The most points of a structure's own shapes looked at for the hull of a
// region (else its box's corners).
const HULL_POINTS = 16384;

// The convex hull of points [x, y, ...] (device), counterclockwise as
// [x, y, ...] without repeats (monotone chain).
export function convexHull(pts) {
  const n = pts.length / 2, order = [...Array(n).keys()];
  order.sort((a, b) => pts[2 * a] - pts[2 * b] || pts[2 * a + 1] - pts[2 * b + 1]);
  const cross = (o, a, b) =>
    (pts[2 * a] - pts[2 * o]) * (pts[2 * b + 1] - pts[2 * o + 1]) - (pts[2 * a + 1] - pts[2 * o + 1]) * (pts[2 * b] - pts[2 * o]);
  const chain = (idx) => {
    const out = [];
    for (const k of idx) {
      while (out.length >= 2 && cross(out[out.length - 2], out[out.length - 1], k) <= 0) out.pop();
      out.push(k);
    }
    out.pop();
    return out;
  };
  const hull = n < 2 ? order : [...chain(order), ...chain([...order].reverse())];
  const out = [];
  for (const k of (hull.length ? hull : order.slice(0, 1))) out.push(pts[2 * k], pts[2 * k + 1]);
  return out;
}

// The points whose hull holds what structure s draws: its own shapes'
// points and texts' anchors where it places nothing and they are few, its
// box's corners otherwise.
function outlineOf(s) {
  const b = s.box, corners = [b[0], b[1], b[2], b[1], b[2], b[3], b[0], b[3]];
  if (s.srefChild.length || s.arefI.length) return corners;
  const out = [];
  for (const [, g] of s.layers) {
    const r = g.rects, pts = g.pts, tx = g.texts;
    if (out.length + 2 * r.length + pts.length + tx.length > HULL_POINTS) return corners;
    for (let i = 0; i < r.length; i += 4) out.push(r[i], r[i + 1], r[i + 2], r[i + 1], r[i + 2], r[i + 3], r[i], r[i + 3]);
    for (let i = 0; i < pts.length; i++) out.push(pts[i]);
    for (let i = 0; i < tx.length; i += 3) out.push(tx[i], tx[i + 1]);
  }
  return out.length ? out : corners;
}

// Marks in pass p (the bits of `mask`) every pixel a convex polygon ([x, y, ...], device)
// reaches, its edges included: row by row, the columns from the one of its
// least x within the row to the one of its greatest (for a box, the pixels
// from its least corner's to its greatest's, as Raster.markRect() takes
// them).
export function markHull(raster, poly, p, mask = 1 << p) {
  const n = poly.length / 2;
  if (!n) return;
  let ylo = Infinity, yhi = -Infinity;
  for (let k = 0; k < n; k++) { ylo = Math.min(ylo, poly[2 * k + 1]); yhi = Math.max(yhi, poly[2 * k + 1]); }
  const r0 = Math.max(-1, Math.floor(ylo)), r1 = Math.min(raster.height, Math.floor(yhi));
  for (let r = r0; r <= r1; r++) {
    // The row's band: from r up to (not including) r + 1.
    const a = Math.max(r, ylo), b = Math.min(r + 1 - 1e-9, yhi);
    let lo = Infinity, hi = -Infinity;
    for (let k = 0; k < n; k++) {
      const x1 = poly[2 * k], y1 = poly[2 * k + 1], x2 = poly[(2 * k + 2) % (2 * n)], y2 = poly[(2 * k + 3) % (2 * n)];
      const e0 = Math.max(a, Math.min(y1, y2)), e1 = Math.min(b, Math.max(y1, y2));
      if (e0 > e1) continue;
      if (y1 === y2) { lo = Math.min(lo, x1, x2); hi = Math.max(hi, x1, x2); continue; }
      const xa = x1 + (x2 - x1) * (e0 - y1) / (y2 - y1), xb = x1 + (x2 - x1) * (e1 - y1) / (y2 - y1);
      lo = Math.min(lo, xa, xb); hi = Math.max(hi, xa, xb);
    }
    if (n === 1) { lo = hi = poly[0]; }
    if (lo > hi) continue;
    const c0 = Math.max(-1, Math.floor(lo)), c1 = Math.min(raster.width, Math.floor(hi));
    if (c0 <= c1) raster.markRect(c0, r, c1, r, p, mask);
  }
}

// A structure to walk: `struct` placed by `transform` (device), going on
// with its placements from number `from`; `small`: its own shapes are
// marked rather than drawn; `copies`: the copies of it that lie exactly on
// one another (which matter to texts alone).
// `textsOnly`: it lies off the picture, and only its texts, which may reach
// into it, are drawn.
export function structTask({ struct, transform, from = 0, small = false, copies = 1, textsOnly = false }) {
  return { isArray: false, struct, transform, from, small, copies, textsOnly };
}

// One placement looked at: structure `child`, whose last pass is `pass`
// (its passes `mask`), placed by `m` (a b tx c d ty, device) into the device box `box` (x0 y0
// x1 y1). The walk fills one record again and again.
class Placement {
  constructor() {
    this.child = 0;
    this.pass = 0;
    this.mask = 0;
    this.m = new Float64Array(6);
    this.box = new Float64Array(4);
  }
}

export class Walk {
  // The walk of `data` for a picture of raster.width by raster.height
  // device pixels at `scale` (database units per CSS pixel), drawing the
  // `passes` (layer entries), named by `passKey`; `leafOf` holds the
  // leaves' indices by structure, kept from one drawing to the next.
  // `stamps`: {store (a StampStore), view}, or null for none.
  constructor({ data, raster, scale, dpr = 1, passes, passKey = '', leafOf, shortcuts, stamps = null }) {
    this.data = data;
    this.dpr = dpr;
    this.passKey = passKey;
    this.raster = raster;
    this.scale = scale;
    this.passes = passes;
    this.leafOf = leafOf;
    this.shortcuts = shortcuts;
    this.stamps = stamps;
    this.width = raster.width;
    this.height = raster.height;
    // The tasks to do: structTask()s and arrayTask()s.
    this.stack = [];
    // The structures kept: {struct, transform, copies}.
    this.kept = [];
    // By pass, the stamps laid that fill in it: stamp, x, y (the pixel of
    // its (0, 0)), stamp, x, y, ...
    this.laid = [];
    this.copies = 1;  // those of the structure being walked
    // Structures walked so far by transform, for those placed very often
    // (see enter()).
    this.walked = new Set();
    this.solidOf = new Map();  // see solidAt()
    this.lastPassOf = new Int16Array(data.structs.length).fill(-2);  // -2: not known yet
    // By structure, the passes whose layers lie in it or below (one bit a
    // pass, for the raster's bits), known with lastPassOf.
    this.maskOf = new Int32Array(data.structs.length);
    this.hasOwn = new Int8Array(data.structs.length).fill(-1);
    this.textOf = new Float64Array(data.structs.length).fill(-1);
    this.reachOf = new Float64Array(data.structs.length).fill(-1);  // see textReach()
    // The last pass of each layer (entries may share a layer number), and
    // all of them as a mask.
    this.passOfLayer = new Map();
    this.maskOfLayer = new Map();
    passes.forEach((e, p) => {
      this.passOfLayer.set(e.gdsno, p);
      this.maskOfLayer.set(e.gdsno, (this.maskOfLayer.get(e.gdsno) || 0) | (1 << p));
    });
    this.placement = new Placement();
  }

  // Starts with structure `top` placed by m.
  start(m, top) {
    if (this.passes.length && this.lastPass(top) >= 0)
      this.stack.push(structTask({ struct: top, transform: m }));
  }

  // Works until the tasks are done (true) or `deadline` (performance.now())
  // has passed (false).
  run(deadline) {
    let n = 0;
    while (this.stack.length) {
      const t = this.stack.pop();
      if (t.isArray) this.array(t);
      else this.struct(t);
      if ((++n % SLICE.tasksBetweenClocks) === 0 && performance.now() > deadline) return false;
    }
    return true;
  }

  // The last pass whose layer lies in structure k or below it; -1 for none.
  lastPass(k) {
    let p = this.lastPassOf[k];
    if (p !== -2) return p;
    p = -1;
    let mask = 0;
    for (let q = this.passes.length - 1; q >= 0; q--) {
      if (!this.data.hasBelow(k, this.passes[q].gdsno)) continue;
      if (p < 0) p = q;
      mask |= 1 << q;
    }
    this.lastPassOf[k] = p;
    this.maskOf[k] = mask;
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

  // How far (device pixels) the ink of a text shown of structure c or
  // below it can reach beyond the box of a placement of c: a glyph is
  // taken to reach at most 1.5 times the size per character from the
  // origin, and two more (as the texts take it, see texts.js); 0 where no
  // text shows.
  textReach(c) {
    let r = this.reachOf[c];
    if (r < 0) {
      const px = this.data.textBelow[c] / this.scale;
      r = px >= MIN_TEXT_PIXELS ? Math.ceil(1.5 * px * this.dpr * (this.data.longestBelow[c] + 2)) + 4 : 0;
      this.reachOf[c] = r;
    }
    return r;
  }

  // Whether structure c placed into the device box x0, y0, x1, y1, off
  // the picture, is walked for its texts, which may reach into it: so the
  // picture of a part of the view (a pan's strip) is the view's there.
  textsReachIn(c, x0, y0, x1, y1) {
    const r = this.textReach(c);
    return r > 0 && x1 >= -r && x0 <= this.width + r && y1 >= -r && y0 <= this.height + r;
  }

  // Whether structure c placed into the device box (x0, y0)-(x1, y1) is
  // drawn by marking the pixels of its shapes' boxes: it spans at most two
  // pixels each way (its shapes are below a pixel or cross one pixel edge)
  // and shows no text.
  small(c, [x0, y0, x1, y1]) {
    return Math.floor(x1) - Math.floor(x0) <= 1 && Math.floor(y1) - Math.floor(y0) <= 1 &&
      this.textSize(c) / this.scale < MIN_TEXT_PIXELS;
  }

  // Marks the pixels of the own shapes of structure k placed by m, each in
  // the pass of its layer: the boxes of its rectangles, the outlines of its
  // polygons and its texts' origins.
  markShapes(k, m) {
    const [a, b, tx, c, d, ty] = m, raster = this.raster;
    // The device box of (x0, y0)-(x1, y1), marked by pass p.
    const box = (x0, y0, x1, y1, p, mask) => {
      const ua = a * x0, ub = a * x1, va = c * x0, vb = c * x1;
      const uc = b * y0 + tx, ud = b * y1 + tx, vc = d * y0 + ty, vd = d * y1 + ty;
      const u0 = Math.min(ua, ub) + Math.min(uc, ud), u1 = Math.max(ua, ub) + Math.max(uc, ud);
      const v0 = Math.min(va, vb) + Math.min(vc, vd), v1 = Math.max(va, vb) + Math.max(vc, vd);
      raster.markRect(Math.floor(u0), Math.floor(v0), Math.floor(u1), Math.floor(v1), p, mask);
    };
    for (const [layer, g] of this.data.structs[k].layers) {
      const p = this.passOfLayer.get(layer), mask = this.maskOfLayer.get(layer);
      if (p === undefined) continue;
      const r = g.rects;
      for (let i = 0; i < r.length; i += 4) box(r[i], r[i + 1], r[i + 2], r[i + 3], p, mask);
      // Polygons by their outlines (below two pixels, the pixels of their
      // outlines are those they show).
      const pts = g.pts, counts = g.counts;
      let next = 0;
      for (let q = 0; q < counts.length; q++) {
        const n = counts[q];
        let off = next, px = 0, py = 0, fx = 0, fy = 0;
        next += 2 * n;
        // A polygon of many points whose pixels are known ahead (see
        // polygonReach()): none marked off the picture, and no more
        // edges once every pixel of its reach is marked by this pass or a
        // later one, or has the bits of its passes (an edge marks pixels
        // within its reach alone).
        let reach = null;
        if (this.shortcuts && n > FEW_POINTS && (reach = polygonReach(g, q, m))) {
          reach = reach.map(Math.floor);
          if (reach[2] < 0 || reach[3] < 0 || reach[0] >= this.width || reach[1] >= this.height) continue;
          if ((reach[2] - reach[0] + 1) * (reach[3] - reach[1] + 1) > 16) reach = null;
        }
        for (let i = 0; i < n; i++, off += 2) {
          const x = pts[off], y = pts[off + 1];
          const cx = Math.floor(a * x + b * y + tx), cy = Math.floor(c * x + d * y + ty);
          if (i === 0) { fx = cx; fy = cy; } else raster.markLine(px, py, cx, cy, p, mask);
          px = cx; py = cy;
          if (reach && (i & 7) === 7 && raster.allMarked(reach, p, mask)) break;
        }
        if (n > 0) raster.markLine(px, py, fx, fy, p, mask);
      }
      const t = g.texts;
      for (let i = 0; i < t.length; i += 3) box(t[i], t[i + 1], t[i], t[i + 1], p, mask);
    }
  }

  // Leaf k's index for markLeaf() (see leafIndex()), made when first needed.
  leafOfStruct(k) {
    let e = this.leafOf[k];
    if (e === undefined) {
      const s = this.data.structs[k];
      e = this.leafOf[k] = leafIndex(s, s.srefChild.length || s.arefI.length ? 0 : this.textSize(k));
    }
    return e;
  }

  // The last pass of each layer of leaf index e (see leafIndex()), and
  // its passes as a mask (maskOf), for the passes of this walk: worked out
  // again when they change.
  passOfLeaf(e) {
    if (e.passKey !== this.passKey) {
      e.passOf = Int16Array.from(e.layers, (l) => this.passOfLayer.get(l) ?? -1);
      e.maskOf = Int32Array.from(e.layers, (l) => this.maskOfLayer.get(l) ?? 0);
      e.passKey = this.passKey;
    }
    return e.passOf;
  }

  // Marks the leaf of Placement pl (a structure without placements) whose
  // device box spans at most four pixels each way, under a placement that
  // keeps or swaps the axes, as drawing it would: within two pixels each
  // way as markShapes() marks it, else shape by shape when every shape
  // lies within two pixels each way (then each marks the pixels of its
  // box). Which pixel a coordinate falls in depends on the coordinate
  // alone along its axis and grows with it (or falls, mirrored), so the
  // pixels of all its shapes follow from where the columns and rows split
  // the sorted coordinates: the marks of each split are worked out once
  // and kept. False, with nothing marked, in any other case (shown larger,
  // turned otherwise, with a text to draw).
  markLeaf(pl) {
    if (!this.shortcuts) return false;
    const e = this.leafOfStruct(pl.child);
    if (!e) return false;
    const m = pl.m, m0 = m[0], m1 = m[1], m2 = m[2], m3 = m[3], m4 = m[4], m5 = m[5];
    const kept = m1 === 0 && m3 === 0;
    if (!kept && !(m0 === 0 && m4 === 0)) return false;
    const [x0, y0, x1, y1] = pl.box;
    const fx = Math.floor(x0), fy = Math.floor(y0);
    const cols = Math.floor(x1) - fx + 1, rows = Math.floor(y1) - fy + 1;
    if (cols > 4 || rows > 4 || (e.text > 0 && e.text / this.scale >= MIN_TEXT_PIXELS)) return false;
    // Device x from the leaf's x (axes kept) or its y (swapped); y likewise.
    const ax = kept ? m0 : m1, ay = kept ? m4 : m3;
    const us = kept ? e.xs : e.ys, vs = kept ? e.ys : e.xs;
    const variant = (kept ? 0 : 4) | (ax < 0 ? 2 : 0) | (ay < 0 ? 1 : 0);
    let marks;
    if (cols <= 2 && rows <= 2) {
      // The most frequent case, looked up by index: along each axis 0 for
      // one column, 1 + the split for two.
      if (!within(us, ax, m2, fx, cols) || !within(vs, ay, m5, fy, rows)) return false;
      const su = cols === 1 ? -1 : before(us, ax, m2, fx, 2, 1), sv = rows === 1 ? -1 : before(vs, ay, m5, fy, 2, 1);
      const nv = vs.length + 2, at = (su + 1) * nv + sv + 1;
      let near = e.near[variant];
      if (!near) near = e.near[variant] = new Array((us.length + 2) * nv);
      marks = near[at];
      if (marks === undefined) {
        const kx = cols + (cols === 1 ? 0 : 5 * su), ky = rows + (rows === 1 ? 0 : 5 * sv);
        marks = near[at] = leafMarks(e.points, {
          kept, columns: { count: us.length, key: kx, flip: ax < 0 }, rows: { count: vs.length, key: ky, flip: ay < 0 },
        });
      }
    } else {
      const kx = splits(us, ax, m2, fx, cols), ky = splits(vs, ay, m5, fy, rows);
      if (kx < 0 || ky < 0) return false;
      let tables = e.tables.get(variant);
      if (!tables) e.tables.set(variant, tables = new Map());
      const key = kx * 16777216 + ky;
      marks = tables.get(key);
      if (marks === undefined) {
        marks = leafMarks(e.boxes, {
          kept, columns: { count: us.length, key: kx, flip: ax < 0 }, rows: { count: vs.length, key: ky, flip: ay < 0 },
        });
        tables.set(key, marks);
      }
    }
    if (!marks) return false;
    const W = this.width, H = this.height, raster = this.raster, passOf = this.passOfLeaf(e);
    if (raster.bits) {
      // The passes of the pixel's layers; the last of them shows.
      const maskOf = e.maskOf;
      for (let i = 0; i < marks.length; i += 3) {
        const x = fx + marks[i], y = fy + marks[i + 1];
        if (!(x >= 0 && y >= 0 && x < W && y < H)) continue;
        let mask = 0;
        for (let l = marks[i + 2]; l; l &= l - 1) mask |= maskOf[31 - Math.clz32(l & -l)];
        if (mask) raster.markAt(y * W + x, 31 - Math.clz32(mask), mask);
      }
      return true;
    }
    for (let i = 0; i < marks.length; i += 3) {
      const x = fx + marks[i], y = fy + marks[i + 1];
      if (!(x >= 0 && y >= 0 && x < W && y < H)) continue;
      const p = passOfLayers(marks[i + 2], passOf);
      if (p >= 0) raster.markAt(y * W + x, p);
    }
    return true;
  }

  // Walks structure task t: keeps its structure when it has shapes of its
  // own, and goes on with its placements from number t.from.
  struct(t) {
    const data = this.data, s = data.structs[t.struct], m = t.transform;
    this.copies = t.copies;
    if (t.from === 0 && this.ownShapes(t.struct)) {
      if (t.small) this.markShapes(t.struct, m);
      else this.kept.push({ struct: t.struct, transform: m, copies: t.copies, textsOnly: t.textsOnly });
    }
    const child = s.srefChild, offX = s.srefX, offY = s.srefY, codes = s.srefCode, n = child.length;
    const structs = data.structs, lastPassOf = this.lastPassOf, maskOf = this.maskOf, pl = this.placement, pm = pl.m, pb = pl.box;
    const end = Math.min(n, t.from + SLICE.placements);
    if (!codes && m[1] === 0 && m[3] === 0 && this.shortcuts) this.shifts(t, end);
    else for (let i = t.from; i < end; i++) {
      const c = child[i];
      let p = lastPassOf[c];
      if (p === -2) p = this.lastPass(c);
      if (p < 0) continue;
      const x = offX[i], y = offY[i], code = codes ? codes[i] : 0;
      let a, b, cc, d, tx, ty;
      if (code < 8) {
        const q = QUARTER_TURNS[code];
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
        const pa = m0 * bx0 + m1 * by0 + m2, pb2 = m0 * bx1 + m1 * by0 + m2;
        const qa = m3 * bx0 + m4 * by0 + m5, qb = m3 * bx0 + m4 * by1 + m5;
        if (pa < pb2) { x0 = pa; x1 = pb2; } else { x0 = pb2; x1 = pa; }
        if (qa < qb) { y0 = qa; y1 = qb; } else { y0 = qb; y1 = qa; }
      } else {
        for (let u = 0; u < 4; u++) {
          const bx = box[u & 1 ? 2 : 0], by = box[u & 2 ? 3 : 1];
          const px = m0 * bx + m1 * by + m2, py = m3 * bx + m4 * by + m5;
          if (px < x0) x0 = px; if (px > x1) x1 = px;
          if (py < y0) y0 = py; if (py > y1) y1 = py;
        }
      }
      pl.child = c; pl.pass = p; pl.mask = maskOf[c];
      pm[0] = m0; pm[1] = m1; pm[2] = m2; pm[3] = m3; pm[4] = m4; pm[5] = m5;
      pb[0] = x0; pb[1] = y0; pb[2] = x1; pb[3] = y1;
      this.place(pl);
    }
    if (end < n) {
      // More than a slice's worth: come back for the rest, and the arrays.
      this.stack.push(structTask({ struct: t.struct, transform: m, from: end, copies: t.copies, textsOnly: t.textsOnly }));
      return;
    }
    for (let a = 0; a < s.arefI.length / 5; a++) {
      const c = s.arefI[5 * a];
      if (this.lastPass(c) < 0) continue;
      this.stack.push(this.arrayTask({
        child: c, transform: compose(m, s.arefT, 6 * a), cols: s.arefI[5 * a + 1], rows: s.arefI[5 * a + 2],
        colStep: s.arefI[5 * a + 3], rowStep: s.arefI[5 * a + 4], copies: t.copies,
      }));
    }
  }

  // Placement pl: nothing when off the picture, its pixel marked when it
  // lies within one (the most frequent case of a large view), else marked
  // as a small leaf or walked.
  place(pl) {
    const W = this.width, H = this.height, [x0, y0, x1, y1] = pl.box;
    const fx = Math.floor(x0), fy = Math.floor(y0);
    if (!(x1 >= -2 && x0 <= W + 2 && y1 >= -2 && y0 <= H + 2)) {
      // (A placement within one pixel, or marked as a leaf or a stamp,
      // shows no text.)
      if (this.textsReachIn(pl.child, x0, y0, x1, y1) && !(fx === Math.floor(x1) && fy === Math.floor(y1)))
        this.enter(pl.child, Array.from(pl.m), pl.box, this.copies, true);
      return;
    }
    if (fx === Math.floor(x1) && fy === Math.floor(y1)) {
      if (fx >= 0 && fy >= 0 && fx < W && fy < H) this.raster.markAt(fy * W + fx, pl.pass, pl.mask);
    } else if (!this.markLeaf(pl) && !this.stampAt(pl))
      this.enter(pl.child, Array.from(pl.m), pl.box, this.copies);
  }

  // Lays Placement pl as its structure's stamp (see stamp.js) where one is
  // wanted: its marks now, its fills kept for the passes. False, with
  // nothing laid, where none is wanted.
  stampAt(pl) {
    const st = this.stamps;
    const stamp = st && st.store.lay(pl.child, pl.m, pl.box, st.view, this.passes, MIN_TEXT_PIXELS);
    if (!stamp) return false;
    const x = st.store.x, y = st.store.y, marks = stamp.marks, W = this.width, H = this.height, raster = this.raster;
    for (let i = 0; i < marks.length; i += 4) {
      const u = x + marks[i], v = y + marks[i + 1];
      if (u >= 0 && v >= 0 && u < W && v < H) raster.markAt(v * W + u, marks[i + 2], marks[i + 3]);
    }
    for (const p of stamp.fillPasses) (this.laid[p] || (this.laid[p] = [])).push(stamp, x, y);
    return true;
  }

  // Walks structure c placed by m into the device box `box`, `copies` on
  // one another. A structure placed more than REPEATS times under the top,
  // none of whose texts shows at this scale, is walked once per distinct
  // transform: walked again by the same numbers it would mark and fill the
  // same pixels again, which changes nothing.
  // `textsOnly`: see structTask().
  enter(c, m, box, copies, textsOnly = false) {
    const data = this.data;
    if (this.shortcuts && data.counts[c] > REPEATS && data.textBelow[c] / this.scale < MIN_TEXT_PIXELS) {
      const key = `${c} ${m[0]} ${m[1]} ${m[2]} ${m[3]} ${m[4]} ${m[5]}`;
      if (this.walked.has(key)) return;
      this.walked.add(key);
    }
    this.stack.push(structTask({ struct: c, transform: m, small: this.small(c, box), copies, textsOnly }));
  }

  // The placements t.from up to `end` of structure task t, all shifts,
  // placed by t.transform, which keeps the axes: struct() in fewer steps.
  // Composed with a shift (x, y), m is (m0, 0, m0 x + m2, 0, m4, m4 y +
  // m5), and a point (u, v) of the child goes to (m0 u + m0 x + m2, m4 v +
  // m4 y + m5): the numbers struct() computes (the terms it adds that are
  // zero here change none of them).
  shifts(t, end) {
    const data = this.data, s = data.structs[t.struct], m = t.transform;
    const child = s.srefChild, offX = s.srefX, offY = s.srefY;
    const lastPassOf = this.lastPassOf, maskOf = this.maskOf, pl = this.placement, pm = pl.m, pb = pl.box;
    const k0 = m[0], k2 = m[2], k4 = m[4], k5 = m[5], boxes = data.boxes;
    for (let i = t.from; i < end; i++) {
      const c = child[i];
      let p = lastPassOf[c];
      if (p === -2) p = this.lastPass(c);
      if (p < 0) continue;
      const m2 = k0 * offX[i] + k2, m5 = k4 * offY[i] + k5;
      const pa = k0 * boxes[4 * c] + m2, pb2 = k0 * boxes[4 * c + 2] + m2;
      const qa = k4 * boxes[4 * c + 1] + m5, qb = k4 * boxes[4 * c + 3] + m5;
      if (pa < pb2) { pb[0] = pa; pb[2] = pb2; } else { pb[0] = pb2; pb[2] = pa; }
      if (qa < qb) { pb[1] = qa; pb[3] = qb; } else { pb[1] = qb; pb[3] = qa; }
      pl.child = c; pl.pass = p; pl.mask = maskOf[c];
      pm[0] = k0; pm[1] = 0; pm[2] = m2; pm[3] = 0; pm[4] = k4; pm[5] = m5;
      this.place(pl);
    }
  }

  // The task of an array of structure `child` placed by `transform`
  // (device), `copies` on one another: member (i, j) lies at the box
  // firstBox moved by i colVector + j rowVector. Where a step is zero,
  // every member along it lies on the first: with the shortcuts the array
  // keeps that one, with as many copies. The members that can show along
  // axes the lattice follows are kept as index ranges (colFrom..colTo,
  // rowFrom..rowTo); the member to go on from is (col, row).
  arrayTask({ child, transform, cols, rows, colStep, rowStep, copies }) {
    if (this.shortcuts && colStep === 0 && cols > 1) { copies *= cols; cols = 1; }
    if (this.shortcuts && rowStep === 0 && rows > 1) { copies *= rows; rows = 1; }
    const mr = transform;
    const b0 = placeBox(mr, this.data.structs[child].box);
    const vi = [mr[0] * colStep, mr[3] * colStep], vj = [mr[1] * rowStep, mr[4] * rowStep];
    const W = this.width, H = this.height;
    // The members that can show: index ranges along the axes the lattice follows.
    const range = (lo, hi, v, min, max, n) => {
      if (v === 0) return lo <= max && hi >= min ? [0, n - 1] : [0, -1];
      let a = (min - hi) / v, b = (max - lo) / v;
      if (a > b) [a, b] = [b, a];
      return [Math.max(0, Math.ceil(a - 1e-9)), Math.min(n - 1, Math.floor(b + 1e-9))];
    };
    let ir = [0, cols - 1], jr = [0, rows - 1];
    const reach = this.textReach(child), m2 = 2 + reach;
    if (Math.abs(vi[1]) < 1e-9 && Math.abs(vj[0]) < 1e-9) {
      ir = range(b0[0], b0[2], vi[0], -m2, W + m2, cols);
      jr = range(b0[1], b0[3], vj[1], -m2, H + m2, rows);
    } else if (Math.abs(vi[0]) < 1e-9 && Math.abs(vj[1]) < 1e-9) {
      ir = range(b0[1], b0[3], vi[1], -m2, H + m2, cols);
      jr = range(b0[0], b0[2], vj[0], -m2, W + m2, rows);
    }
    return {
      isArray: true, child, pass: this.lastPass(child), mask: this.maskOf[child], transform: mr, colStep, rowStep,
      firstBox: b0, colVector: vi, rowVector: vj, copies, reach,
      colFrom: ir[0], colTo: ir[1], rowFrom: jr[0], rowTo: jr[1], col: ir[0], row: jr[0], rowEnd: undefined,
      solid: false, runFrom: null, runTo: null,
    };
  }

  // The rows of column i of array task t whose members can reach the
  // picture (a pixel of slack beyond what classify() looks at): [first,
  // last], empty when first > last. Off-screen members are skipped by
  // index, whatever the lattice's slant.
  rowsOf(t, i) {
    const { firstBox: b0, colVector: vi, rowVector: vj } = t, W = this.width, H = this.height;
    let lo = t.rowFrom, hi = t.rowTo;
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
    const r = 3 + t.reach;
    clip(b0[0] + i * vi[0], b0[2] + i * vi[0], vj[0], -r, W + r);
    clip(b0[1] + i * vi[1], b0[3] + i * vi[1], vj[1], -r, H + r);
    return [lo, hi];
  }

  // What the box (device) of a member of array task t asks for: 0
  // nothing, 1 one pixel, 2 enter, 3 enter for its texts alone (off the
  // picture).
  classify(x0, y0, x1, y1, t) {
    if (!(x1 >= -2 && x0 <= this.width + 2 && y1 >= -2 && y0 <= this.height + 2)) {
      if (!t.reach || !this.textsReachIn(t.child, x0, y0, x1, y1)) return 0;
      return Math.floor(x0) === Math.floor(x1) && Math.floor(y0) === Math.floor(y1) ? 0 : 3;
    }
    if (Math.floor(x0) === Math.floor(x1) && Math.floor(y0) === Math.floor(y1)) return 1;
    return 2;
  }

  array(t) {
    if (t.colFrom > t.colTo || t.rowFrom > t.rowTo) return;
    const { firstBox: b0, colVector: vi, rowVector: vj } = t, raster = this.raster;
    if (t.col === t.colFrom && t.row === t.rowFrom && t.rowEnd === undefined) {
      if (b0[2] - b0[0] < 1 && b0[3] - b0[1] < 1 &&
          Math.abs(vi[0]) <= 1 && Math.abs(vi[1]) <= 1 && Math.abs(vj[0]) <= 1 && Math.abs(vj[1]) <= 1) {
        // Members below a pixel, closer than a pixel: every pixel they span.
        this.markSwept(t, this.data.structs[t.child].box);
        return;
      }
      if (this.dense(t)) {
        // Members on one another many deep, more of them than the picture
        // could take one by one: every pixel they span (see dense()).
        this.markSwept(t, null);
        return;
      }
      if (this.shortcuts && this.markLattice(t)) return;
      t.solid = this.solid(t);
    }
    let budget = SLICE.arrayMembers;
    const pl = this.placement;
    while (t.col <= t.colTo) {
      if (t.rowEnd === undefined) [t.row, t.rowEnd] = this.rowsOf(t, t.col);
      if (t.row > t.rowEnd) {
        t.col++;
        t.rowEnd = undefined;
      } else {
        const i = t.col, j = t.row++;
        const dx = i * vi[0] + j * vj[0], dy = i * vi[1] + j * vj[1];
        const x0 = b0[0] + dx, y0 = b0[1] + dy, x1 = b0[2] + dx, y1 = b0[3] + dy;
        const how = this.classify(x0, y0, x1, y1, t);
        if (how === 1) raster.markRect(Math.floor(x0), Math.floor(y0), Math.floor(x0), Math.floor(y0), t.pass, t.mask);
        else if (how === 2 && t.solid) {
          // Marked as walking it would mark; a tall one counts for more of
          // the slice.
          const T = Math.max(0, Math.floor(y0)), B = Math.min(this.height - 1, Math.floor(y1));
          this.markSolid(t, Math.max(0, Math.floor(x0)), T, Math.min(this.width - 1, Math.floor(x1)), B);
          budget -= Math.min(budget - 1, Math.floor((B - T + 1) / 64));
        } else if (how >= 2) {
          const m = translate(t.transform, i * t.colStep, j * t.rowStep);
          pl.child = t.child; pl.pass = t.pass; pl.mask = t.mask;
          pl.m.set(m);
          pl.box[0] = x0; pl.box[1] = y0; pl.box[2] = x1; pl.box[3] = y1;
          if (how === 3 || (!this.markLeaf(pl) && !this.stampAt(pl))) {
            // The member first, then the rest of the array.
            const before = this.stack.length;
            this.enter(t.child, m, [x0, y0, x1, y1], t.copies, how === 3);
            if (this.stack.length > before) {
              const member = this.stack.pop();
              this.stack.push(t, member);
              return;
            }
          }
        }
      }
      if (--budget === 0) {
        if (t.col <= t.colTo) this.stack.push(t);
        return;
      }
    }
  }

  // Whether the members of array task t lie on one another many deep (a
  // step along each axis with more than one member at most 1/DENSE_STEP of
  // the member's box across) and drawing those that can show would cover
  // the picture more than DENSE_COVER times over: a lattice finer than its
  // members, which no real design places and whose members would each be
  // drawn over the others. What they cover is then a region: the lattice's
  // span swept by a member (markSwept()).
  dense(t) {
    const { firstBox: b0, colVector: vi, rowVector: vj } = t, W = this.width, H = this.height;
    // (Members a zero step apart count once, as the shortcuts take them.)
    const cols = t.colStep === 0 ? 1 : t.colTo - t.colFrom + 1, rows = t.rowStep === 0 ? 1 : t.rowTo - t.rowFrom + 1;
    if (!(cols * rows >= DENSE_FROM)) return false;
    const w = b0[2] - b0[0], h = b0[3] - b0[1], across = Math.min(w, h) / DENSE_STEP;
    if (cols > 1 && !(Math.hypot(vi[0], vi[1]) <= across)) return false;
    if (rows > 1 && !(Math.hypot(vj[0], vj[1]) <= across)) return false;
    // The members whose boxes can reach the picture: at most those whose
    // first corner lies within the picture widened by a box, one a cell.
    const cell = Math.abs(vi[0] * vj[1] - vi[1] * vj[0]);
    const show = cell > 0 ? Math.min(cols * rows, (W + 2 * w + 4) * (H + 2 * h + 4) / cell) : cols * rows;
    return show * Math.min(w * h, W * H) > DENSE_COVER * W * H;
  }

  // Marks in array task t's pass every pixel its members' span reaches:
  // the hull of a member placed at the lattice's four corners (from the
  // members that can show along axes the lattice follows), the member
  // taken as its box `box` (x0 y0 x1 y1 in its own frame) or, null, as
  // the hull of its shapes. For a box on a lattice that follows the device
  // axes, these are the pixels from the least corner's to the greatest's.
  markSwept(t, box) {
    const { transform: m, colVector: vi, rowVector: vj } = t;
    const own = box ? [box[0], box[1], box[2], box[1], box[2], box[3], box[0], box[3]]
      : outlineOf(this.data.structs[t.child]);
    const placed = [];
    for (let k = 0; k < own.length; k += 2) {
      const x = own[k], y = own[k + 1];
      placed.push(m[0] * x + m[1] * y + m[2], m[3] * x + m[4] * y + m[5]);
    }
    const member = convexHull(placed), pts = [];
    for (const i of [t.colFrom, t.colTo]) for (const j of [t.rowFrom, t.rowTo]) {
      const dx = i * vi[0] + j * vj[0], dy = i * vi[1] + j * vj[1];
      for (let k = 0; k < member.length; k += 2) pts.push(member[k] + dx, member[k + 1] + dy);
    }
    markHull(this.raster, convexHull(pts), t.pass, t.mask);
  }

  // Marks the pixels from (L, T) to (R, B) (within the picture) for a
  // solid member of array task t (see solid()). The task keeps, by row, a
  // run of pixels it marked already (their passes are the task's or later,
  // and stay so): only what lies beyond it is marked again, so members
  // that lie mostly on one another cost their rows, not their pixels.
  markSolid(t, L, T, R, B) {
    if (L > R || T > B) return;
    if (!t.runFrom) {
      t.runFrom = new Int32Array(this.height).fill(1);  // empty runs: from > to
      t.runTo = new Int32Array(this.height);
    }
    const from = t.runFrom, to = t.runTo, raster = this.raster;
    for (let y = T; y <= B; y++) {
      const a = from[y], b = to[y];
      if (a > b || R < a - 1 || L > b + 1) {
        raster.markRect(L, y, R, y, t.pass, t.mask);
        from[y] = L; to[y] = R;
      } else {
        if (L < a) raster.markRect(L, y, a - 1, y, t.pass, t.mask);
        if (R > b) raster.markRect(b + 1, y, R, y, t.pass, t.mask);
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
    const { firstBox: b0, colVector: vi, rowVector: vj } = t;
    let alongX;  // the index device x follows: 0 for i, 1 for j (y the other)
    if (vi[1] === 0 && vj[0] === 0) alongX = 0;
    else if (vi[0] === 0 && vj[1] === 0) alongX = 1;
    else return false;
    const W = this.width, H = this.height, solid = this.solid(t);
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
      return mergeRuns(spans, step < 0);
    };
    const [xf, xt, yf, yt] = alongX === 0 ? [t.colFrom, t.colTo, t.rowFrom, t.rowTo] : [t.rowFrom, t.rowTo, t.colFrom, t.colTo];
    const xs = runs(b0[0], b0[2], xf, xt, alongX === 0 ? vi[0] : vj[0], W);
    if (!xs) return false;
    const ys = runs(b0[1], b0[3], yf, yt, alongX === 0 ? vj[1] : vi[1], H);
    if (!ys) return false;
    for (let b = 0; b < ys.length; b += 2)
      for (let a = 0; a < xs.length; a += 2) this.raster.markRect(xs[a], ys[b], xs[a + 1], ys[b + 1], t.pass, t.mask);
    return true;
  }

  // Whether a member of array task t, placed anywhere, marks just the
  // pixels of its box's corners and all between, in the array's pass (see
  // solidAt()).
  solid(t) {
    return this.shortcuts && this.lastPass(t.child) === t.pass && this.solidAt(t.child, t.transform);
  }

  // Whether structure c placed by the linear part of mr (device), at any
  // shift, marks just the pixels from its box's lower corner to its upper
  // one, in its last pass: it holds nothing but one array, whose lattice
  // follows the device axes and whose members are below a pixel and closer
  // than a pixel (array() marks such an array by the pixels it spans, which
  // a shift does not change), or whose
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
      const m = compose(mr, s.arefT, 0), b = placeBox(m, this.data.structs[c2].box);
      const vi = [m[0] * cs, m[3] * cs], vj = [m[1] * rs, m[4] * rs];
      const w = b[2] - b[0], h = b[3] - b[1];
      // The steps along x and along y (one of each is zero where the
      // lattice follows the device axes).
      const sx = cols > 1 && cs !== 0 ? Math.abs(vi[0]) : 0, sy = cols > 1 && cs !== 0 ? Math.abs(vi[1]) : 0;
      const tx = rows > 1 && rs !== 0 ? Math.abs(vj[0]) : 0, ty = rows > 1 && rs !== 0 ? Math.abs(vj[1]) : 0;
      const axes = (sy === 0 && tx === 0) || (sx === 0 && ty === 0);
      // (A turned lattice of members below a pixel marks the pixels of its
      // hull, not all of its box: see markSwept().)
      if (w < 1 && h < 1 && [...vi, ...vj].every((x) => Math.abs(x) <= 1)) v = axes;
      else v = axes && Math.max(sx, tx) <= w + 1 && Math.max(sy, ty) <= h + 1 && this.solidAt(c2, m);
    }
    this.solidOf.set(key, v);
    return v;
  }
}

// The box of each polygon of layer group g in its structure's frame, four
// numbers each (made when first needed, kept with the group).
function polygonBoxes(g) {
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
export function polygonReach(g, q, m) {
  const [a, b, tx, c, d, ty] = m;
  const kept = b === 0 && c === 0;
  if ((!kept && !(a === 0 && d === 0)) || !g.counts[q]) return null;
  const boxes = polygonBoxes(g), o = 4 * q;
  const bx0 = boxes[o], by0 = boxes[o + 1], bx1 = boxes[o + 2], by1 = boxes[o + 3];
  // x and y of the corners: each extreme is reached by some point with
  // that coordinate, and the other coordinate's term is zero.
  const ua = a * bx0 + b * by0 + tx, ub = a * bx1 + b * by1 + tx;
  const va = c * bx0 + d * by0 + ty, vb = c * bx1 + d * by1 + ty;
  return [Math.min(ua, ub), Math.min(va, vb), Math.max(ua, ub), Math.max(va, vb)];
}
