// The drawing: the page's look on a canvas, drawn pixel by pixel into one
// picture that is put on the canvas when complete (texts are drawn by the
// canvas). One pass per visible layer entry that is switched on, in table
// order, each drawing the shapes of the placed structures that show as
// more than a pixel (found by the walk, walk.js), with the transform to
// device pixels. A shape is filled (or hatched) by pixel centres and its
// outline drawn through the pixels its edges cross (raster.js); a shape,
// text origin or placed structure that lies within one pixel marks that
// pixel. The work is cut into slices (budget.js).
import { shapesShown } from './bins.js';
import { layCoarse } from './coarse.js';
import { SLICE } from './budget.js';
import { Raster } from './raster.js';
import { MIN_TEXT_PIXELS, TextLayer, textItem } from './texts.js';
import { Walk, polygonReach } from './walk.js';

// The transform from database units to device pixels of view v ({cx, cy,
// S, W, H, dpr}: centre, database units per CSS pixel, CSS pixels, device
// pixels per CSS pixel; and, for a view a pan came to, tx and ty: the
// device pixel of the database's origin, exactly the last view's moved by
// whole pixels, which the centre gives only within rounding). The origin's
// pixel is taken to 2^-16 of a pixel: moved by whole pixels, as pans move
// it, it stays exact (pixels up to 2^37 off), and a pan need not draw the
// view afresh for want of it.
export function deviceMatrix(v) {
  const k = v.dpr / v.S;
  if (v.tx !== undefined) return [k, 0, v.tx, 0, -k, v.ty];
  const X0 = v.cx - v.W * v.S / 2, Y0 = v.cy + v.H * v.S / 2;
  const snap = (u) => Math.round(u * 65536) / 65536;
  return [k, 0, snap(-X0 * k), 0, -k, snap(Y0 * k)];
}

// The hatch lines of an entry as the page draws them, or null for none.
export function hatchOf(data, e) {
  if (e.fill || (e.hatch !== 1 && e.hatch !== 2)) return null;
  const step = Math.abs(e.step);
  const units = e.hatch === 1 ? step * 72 / 25.4 : step;
  const spacing = units * 24.0 / data.pageScale;  // database units
  const th = Math.PI * e.angle / 180;
  const s = Math.sin(th), c = Math.cos(th);
  return { spacing, width: Math.max(Math.abs(s), Math.abs(c)), families: e.hatch === 2 ? [[-s, c], [s, c]] : [[-s, c]] };
}

// The layer entries a view of `data` draws, in order.
export function passesOf(data) {
  return data.entries.filter((e) => e.on && !e.hidden && data.hasBelow(data.top, e.gdsno));
}

export class Render {
  // Draws `view` of `data` into ctx (a canvas of view.W*dpr by view.H*dpr
  // pixels).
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
  // buffers, are kept there for the next ones. `shortcuts` (default true):
  // small leaves marked from tables, placements by shifts alone walked on
  // their own, outlines of rectangles marked in one go, polygons of many
  // points filled edge by edge, texts read once for the passes that draw
  // the same ones, a pass's own marks laid as they come. False: the plain
  // way, which gives the same picture. `origin`: the device pixel of the
  // view at the picture's top left corner (a part of the view drawn alone).
  // `stamps`, when given, a StampStore (stamp.js): small structures placed
  // many times are laid as their stamps, which may differ from the exact
  // picture by a pixel along shapes' edges.
  //
  // For drawing a stamp: `top` (the structure drawn, default the top),
  // `matrix` (its transform to the picture's pixels, default the view's),
  // `recordFills` (the raster records what the passes fill).
  constructor({
    data, ctx, view, keep = null, shortcuts = true, origin = { x: 0, y: 0 }, stamps = null,
    top = data.top, matrix = null, recordFills = false,
  }) {
    this.kind = 'drawn';  // how the picture came (see Viewer.lastKind)
    this.data = data;
    this.ctx = ctx;
    this.view = view;
    this.shortcuts = shortcuts;
    this.stamps = stamps;
    this.width = ctx.canvas.width;
    this.height = ctx.canvas.height;
    this.passes = passesOf(data);
    this.pass = -1;
    this.done = false;
    this.keep = keep || {};
    this.raster = new Raster({
      width: this.width, height: this.height, passCount: this.passes.length, keep: this.keep, shortcuts, recordFills,
    });
    this.texts = new TextLayer({ width: this.width, height: this.height, keep: this.keep, shortcuts });
    // By structure, its own shapes indexed for marking it as a small leaf,
    // made when first needed; kept for the drawings to come, whichever
    // layers they show (the indices hold layers; the walk maps them to its
    // passes, named by passKey).
    const passKey = this.passes.map((e) => e.index).join(' ');
    if (this.keep.passKey !== passKey) this.keep.passKey = passKey;
    if (!this.keep.leafOf) this.keep.leafOf = new Array(data.structs.length);
    this.walk = new Walk({
      data, raster: this.raster, scale: view.S, dpr: view.dpr, passes: this.passes, passKey: this.keep.passKey,
      leafOf: this.keep.leafOf, shortcuts,
      stamps: stamps && shortcuts ? { store: stamps, view } : null,
    });
    this.origin = origin;
    this.M = matrix ? [...matrix] : deviceMatrix(view);
    this.M[2] -= origin.x;
    this.M[5] -= origin.y;
    this.walk.start(this.M, top);
    // By pass with texts, what they cover (see composeLayers() in raster.js).
    this.textCovers = [];
    this.words = markWords(this.passes);
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, this.width, this.height);
  }

  progress() {
    if (this.pass < 0) return 0;
    return this.passes.length ? Math.min(1, (this.pass + (this.done ? 1 : 0)) / this.passes.length) : 1;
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
    this.hatch = hatchOf(this.data, e);
    if (this.hatch) {
      const px = this.hatch.spacing / this.view.S;
      if (!(px > this.hatch.width * 1.5) || !isFinite(px)) {
        this.hatch = null;
        this.area = true;
      }
    }
    this.raster.beginPass({ pass: this.pass, word: this.words[this.pass], direct: this.shortcuts });
    this.passTexts = [];
    this.next = 0;   // the next structure kept
    this.at = 0;     // the next shape of it
  }

  // Works until `deadline` (performance.now()); true when the view is complete.
  run(deadline) {
    if (this.pass < 0) {
      if (!this.walk.run(deadline)) return false;
      this.nextPass();
    }
    const kept = this.walk.kept;
    let n = 0;
    while (!this.done) {
      if (this.next >= kept.length) {
        // (A pass's texts come last: composing the picture of fewer
        // passes takes them so.)
        this.stampFills(this.walk.laid[this.pass]);
        this.raster.drawMarks();
        this.flush();
        this.nextPass();
        if (this.done) this.present();
        continue;
      }
      const { struct, transform, copies, textsOnly } = kept[this.next];
      this.keptCopies = copies;
      const g = this.data.structs[struct].layers.get(this.layer);
      const at = g ? this.shapes(g, transform, this.at, textsOnly) : -1;
      if (at >= 0) {
        this.at = at;  // more than a slice's worth: the rest next time
      } else {
        this.next++;
        this.at = 0;
      }
      if ((++n % SLICE.shapeStepsBetweenClocks) === 0 && performance.now() > deadline) break;
    }
    // What a pass gathers is drawn when the pass ends (hatching costs a
    // picture's worth of pixels each time).
    return this.done;
  }

  // Fills what the stamps laid (`laid`: stamp, x, y, ..., each with its
  // pixel (0, 0) at (x, y), or undefined for none) fill in this pass.
  stampFills(laid) {
    if (!laid) return;
    const hatched = !!this.hatch, raster = this.raster, H = this.height, p = this.pass;
    for (let k = 0; k < laid.length; k += 3) {
      const runs = laid[k].fills[p], x = laid[k + 1], y = laid[k + 2];
      for (let i = 0; i < runs.length; i += 3) {
        const r = runs[i] + y;
        if (r >= 0 && r < H) raster.fillRow(runs[i + 1] + x, runs[i + 2] + x, r, hatched);
      }
    }
    raster.filled++;
  }

  // Puts the picture drawn so far on the canvas.
  present() {
    this.ctx.putImageData(this.raster.image, 0, 0);
  }

  // The picture's pixels (RGBA words).
  pixels() {
    return this.raster.px;
  }

  // What the picture of fewer of its passes follows from, once complete
  // (see composeLayers() in raster.js): {bits, words, passes (the entries'
  // indices), texts}; null where it does not (more passes than the bits
  // hold).
  layerBits() {
    const r = this.raster;
    if (!this.done || !r.bits) return null;
    return { bits: r.bits, words: this.words, passes: this.passes.map((e) => e.index), texts: this.textCovers };
  }

  // Draws the shapes of group g placed by m, from item `at` on; the item to
  // go on from when a slice's worth was drawn, else -1. With the
  // shortcuts, of a large group only those that can show (bins.js).
  // `textsOnly`: the group lies off the picture; its texts alone.
  shapes(g, m, at, textsOnly = false) {
    const W = this.width, H = this.height, area = this.area || this.hatch, raster = this.raster;
    const hatched = !!this.hatch;
    const axis = (m[1] === 0 && m[3] === 0) || (m[0] === 0 && m[4] === 0);
    if (at === 0 && !textsOnly) {
      // A large group shown small, with stamps: from its coarse picture;
      // else what can show of it.
      this.coarse = !!this.stamps && layCoarse(this.stamps.coarse, g, m, raster, { pass: this.pass, area: !!area, hatched });
      this.shown = this.shortcuts && !this.coarse ? shapesShown(g, m, W, H) : null;
    }
    const shown = this.shown, coarse = this.coarse;
    const nr = textsOnly || coarse ? 0 : shown ? shown.rects.length : g.rects.length / 4;
    const np = textsOnly || coarse ? 0 : shown ? shown.polys.length : g.counts.length;
    const nt = g.strings.length;
    const end = at + SLICE.shapes;
    const r = g.rects;
    let i = at;
    for (; i < nr && i < end; i++) {
      const k = shown ? shown.rects[i] : i;
      const x0 = r[4 * k], y0 = r[4 * k + 1], x1 = r[4 * k + 2], y1 = r[4 * k + 3];
      if (!axis) {
        this.polygon({ pts: [x0, y0, x1, y0, x1, y1, x0, y1], off: 0, n: 4, m, area });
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
        raster.markRect(fu0, fv0, fu1, fv1, this.pass);
        continue;
      }
      if (area) {
        const L = Math.max(-4, Math.ceil(u0 - 0.5)), R = Math.min(W + 4, Math.ceil(u1 - 0.5));
        const T = Math.max(-4, Math.ceil(v0 - 0.5)), B = Math.min(H + 4, Math.ceil(v1 - 0.5));
        if (R > L && B > T) raster.fillRect(L, T, R, B, hatched);
      }
      // The outline: the pixels of its four sides, marked (crisp, as the
      // picture's, also where it is one pixel thin).
      const p = this.pass;
      if (this.shortcuts) raster.markOutline(fu0, fv0, fu1, fv1, p);
      else {
        raster.markRect(fu0, fv0, fu1, fv0, p);
        raster.markRect(fu0, fv1, fu1, fv1, p);
        raster.markRect(fu0, fv0, fu0, fv1, p);
        raster.markRect(fu1, fv0, fu1, fv1, p);
      }
    }
    if (i < nr) return i;
    if (shown) {
      for (let p = Math.max(0, at - nr); p < np && nr + p < end; p++) {
        const q = shown.polys[p];
        this.polygon({ pts: g.pts, off: shown.pointsAt[q], n: g.counts[q], m, area, group: g, index: q });
      }
    } else {
      let off = 0;
      for (let p = 0; p < np; p++) {
        const n = g.counts[p];
        if (nr + p >= at && nr + p < end) this.polygon({ pts: g.pts, off, n, m, area, group: g, index: p });
        off += 2 * n;
      }
    }
    if (nr + np > end) return end;
    const S = this.view.S;
    for (let k = Math.max(0, at - nr - np); k < nt; k++) {
      const x = g.texts[3 * k], y = g.texts[3 * k + 1], size = g.texts[3 * k + 2];
      const u = m[0] * x + m[1] * y + m[2], v = m[3] * x + m[4] * y + m[5];
      if (!(u >= -1e6 && u <= W + 1e6 && v >= -1e6 && v <= H + 1e6)) continue;
      if (u >= -1 && u < W + 1 && v >= -1 && v < H + 1) raster.mark(u, v);
      const px = size / S;
      if (px >= MIN_TEXT_PIXELS) this.passTexts.push(textItem(g.strings[k], u, v, px * this.view.dpr, this.keptCopies));
    }
    return -1;
  }

  // Draws the polygon of the n points from pts[off] placed by m (filled
  // when `area`); polygon `index` of layer group `group`, when given.
  polygon({ pts, off, n, m, area, group = null, index = 0 }) {
    const W = this.width, H = this.height, raster = this.raster;
    if (group && this.shortcuts && n > 4) {
      // Its reach from its box (see polygonReach()), without placing its
      // points: the same answers below where it lies off the picture or
      // within two pixels each way (the points are kept within 1e7 pixels
      // as below). Most polygons of a large view are that small.
      const r = polygonReach(group, index, m);
      if (r) {
        const [x0, y0, x1, y1] = r.map((z) => Math.max(-1e7, Math.min(1e7, z)));
        if (!(x1 >= -2 && x0 <= W + 2 && y1 >= -2 && y0 <= H + 2)) return;
        if (Math.floor(x1) - Math.floor(x0) <= 1 && Math.floor(y1) - Math.floor(y0) <= 1) {
          raster.markRect(Math.floor(x0), Math.floor(y0), Math.floor(x1), Math.floor(y1), this.pass);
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
      raster.markRect(Math.floor(x0), Math.floor(y0), Math.floor(x1), Math.floor(y1), this.pass);
      return;
    }
    if (area) raster.fillPolygon(u, v, n, y0, y1, !!this.hatch);
    // The outline: every pixel an edge passes through, as the picture
    // steps it (a stroke would blend slanted edges with what lies below).
    for (let i = 0; i < n; i++) {
      const k = i + 1 < n ? i + 1 : 0;
      raster.markLine(Math.floor(u[i]), Math.floor(v[i]), Math.floor(u[k]), Math.floor(v[k]), this.pass);
    }
  }

  // Draws what the pass gathered: the hatching on the pixels its shapes
  // cover, and its texts.
  flush() {
    if (!this.entry) return;
    if (this.hatch && this.raster.filled) {
      const v = this.view, d = this.data, M = this.M;
      const Sd = v.S / v.dpr;  // database units per device pixel
      // The page's corner on the picture (x; y as a distance upwards), by
      // the transform the shapes take.
      this.raster.hatchLines({
        families: this.hatch.families, spacing: this.hatch.spacing / Sd, width: this.hatch.width * v.dpr,
        ox: M[0] * d.pageX + M[2], oy: -(M[4] * d.pageY + M[5]),
      });
    }
    if (this.passTexts.length) {
      const covers = this.texts.draw(this.passTexts, this.raster, this.entry.rgb);
      if (covers.length) this.textCovers.push({ pass: this.pass, covers, rgb: this.entry.rgb });
    }
    this.passTexts = [];
  }
}

// The colour of each pass as a pixel of the picture (RGBA bytes, opaque).
function markWords(passes) {
  const words = new Int32Array(passes.length), bytes = new Uint8Array(words.buffer);
  passes.forEach((e, p) => {
    const c = /(\d+)\D+(\d+)\D+(\d+)/.exec(e.color) || [0, 0, 0, 0];
    bytes.set([+c[1], +c[2], +c[3], 255], 4 * p);
  });
  return words;
}
