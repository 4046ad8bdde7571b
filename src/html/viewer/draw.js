// The drawing: the page's look on a canvas. One pass per visible layer
// entry that is switched on, in table order, each walking the hierarchy
// from the top with the transform to device pixels. A shape is filled by
// pixel centres (edges put on the pixel grid, so axis-parallel shapes come
// out crisp) and its outline drawn through the pixels its edges cross; a
// shape, text origin or placed structure that lies within one pixel marks
// that pixel; an array whose members are below a pixel and closer than a
// pixel fills the pixels it covers. The work is cut into slices, so the
// page keeps answering while a large view is drawn.

const QM_MIN_TEXT_PIXELS = 6;
const QM_SLICE_MS = 25;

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
  constructor(data, ctx, view) {
    this.data = data;
    this.ctx = ctx;
    this.view = view;
    this.Wd = ctx.canvas.width;
    this.Hd = ctx.canvas.height;
    this.M = qmDeviceMatrix(view);
    this.passes = data.entries.filter((e) => e.on && !e.hidden && data.hasBelow(data.top, e.gdsno));
    this.pass = -1;
    this.stack = [];
    this.done = false;
    this.items = 0;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, this.Wd, this.Hd);
    this.nextPass();
  }

  progress() {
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
    this.hatch = qmHatchOf(this.data, e);
    if (this.hatch) {
      const px = this.hatch.spacing / this.view.S;
      if (!(px > this.hatch.width * 1.5) || !isFinite(px)) {
        this.hatch = null;
        this.area = true;
      }
    }
    this.fillP = new Path2D();
    this.strokeP = new Path2D();
    this.marks = new Path2D();
    this.texts = [];
    this.stack.push({ k: this.data.top, m: this.M, at: 0 });
  }

  // Works until `deadline` (performance.now()); true when the view is complete.
  run(deadline) {
    let n = 0;
    while (!this.done) {
      if (!this.stack.length) {
        this.flush();
        this.nextPass();
        continue;
      }
      const t = this.stack.pop();
      if (t.arr) this.array(t);
      else this.struct(t);
      if ((++n & 15) === 0 && performance.now() > deadline) break;
    }
    this.flush();
    return this.done;
  }

  // What a placed box (device) asks for: 0 nothing, 1 one pixel, 2 enter.
  classify(b) {
    if (!(b[2] >= -2 && b[0] <= this.Wd + 2 && b[3] >= -2 && b[1] <= this.Hd + 2)) return 0;
    if (Math.floor(b[0]) === Math.floor(b[2]) && Math.floor(b[1]) === Math.floor(b[3])) return 1;
    return 2;
  }

  mark(x, y) {
    this.marks.rect(Math.floor(x), Math.floor(y), 1, 1);
    this.items++;
  }

  struct(t) {
    const data = this.data, s = data.structs[t.k], m = t.m, g = s.layers.get(this.layer);
    let at = t.at;
    if (g && at >= 0) {
      at = this.shapes(g, m, at);
      if (at >= 0) {
        // More than a slice's worth: come back for the rest.
        this.stack.push({ k: t.k, m, at });
        return;
      }
    }
    if (t.at === -2) return;
    for (let i = 0; i < s.srefChild.length; i++) {
      const c = s.srefChild[i];
      if (!data.hasBelow(c, this.layer)) continue;
      const mc = qmCompose(m, s.srefT, 6 * i);
      const b = qmPlaceBox(mc, data.structs[c].box);
      const how = this.classify(b);
      if (how === 1) this.mark(b[0], b[1]);
      else if (how === 2) this.stack.push({ k: c, m: mc, at: 0 });
    }
    for (let a = 0; a < s.arefI.length / 5; a++) {
      const c = s.arefI[5 * a];
      if (!data.hasBelow(c, this.layer)) continue;
      const mr = qmCompose(m, s.arefT, 6 * a);
      this.stack.push(this.arrayTask(c, mr, s.arefI[5 * a + 1], s.arefI[5 * a + 2], s.arefI[5 * a + 3], s.arefI[5 * a + 4]));
    }
  }

  arrayTask(c, mr, cols, rows, cs, rs) {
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
    return { arr: true, c, mr, cs, rs, b0, vi, vj, i0: ir[0], i1: ir[1], j0: jr[0], j1: jr[1], i: ir[0], j: jr[0] };
  }

  array(t) {
    if (t.i0 > t.i1 || t.j0 > t.j1) return;
    const { b0, vi, vj } = t;
    if (t.i === t.i0 && t.j === t.j0 && b0[2] - b0[0] < 1 && b0[3] - b0[1] < 1 &&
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
      if (x1 >= x0 && y1 >= y0) this.marks.rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
      return;
    }
    let budget = 4096;
    while (t.i <= t.i1) {
      const i = t.i, j = t.j;
      if (++t.j > t.j1) { t.j = t.j0; t.i++; }
      const dx = i * vi[0] + j * vj[0], dy = i * vi[1] + j * vj[1];
      const b = [b0[0] + dx, b0[1] + dy, b0[2] + dx, b0[3] + dy];
      const how = this.classify(b);
      if (how === 1) this.mark(b[0], b[1]);
      else if (how === 2) {
        if (t.i <= t.i1) this.stack.push(t);
        this.stack.push({ k: t.c, m: qmTranslate(t.mr, i * t.cs, j * t.rs), at: 0 });
        return;
      }
      if (--budget === 0) {
        if (t.i <= t.i1) this.stack.push(t);
        return;
      }
    }
  }

  // Draws the shapes of group g placed by m, from item `at` on; the item to
  // go on from when a slice's worth was drawn, else -1.
  shapes(g, m, at) {
    const W = this.Wd, H = this.Hd, area = this.area || this.hatch;
    const fillP = this.fillP, strokeP = this.strokeP;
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
      if (u0 > u1) [u0, u1] = [u1, u0];
      if (v0 > v1) [v0, v1] = [v1, v0];
      if (u1 < -2 || u0 > W + 2 || v1 < -2 || v0 > H + 2) continue;
      const fu0 = Math.floor(u0), fu1 = Math.floor(u1), fv0 = Math.floor(v0), fv1 = Math.floor(v1);
      this.items++;
      if (fu0 === fu1 && fv0 === fv1) {
        this.marks.rect(fu0, fv0, 1, 1);
        continue;
      }
      if (area) {
        const L = Math.max(-4, Math.ceil(u0 - 0.5)), R = Math.min(W + 4, Math.ceil(u1 - 0.5));
        const T = Math.max(-4, Math.ceil(v0 - 0.5)), B = Math.min(H + 4, Math.ceil(v1 - 0.5));
        if (R > L && B > T) fillP.rect(L, T, R - L, B - T);
      }
      const a0 = Math.max(-4, fu0), a1 = Math.min(W + 4, fu1), b0 = Math.max(-4, fv0), b1 = Math.min(H + 4, fv1);
      strokeP.rect(a0 + 0.5, b0 + 0.5, a1 - a0, b1 - b0);
    }
    if (i < nr) return i;
    let off = 0;
    for (let p = 0; p < np; p++) {
      const n = g.counts[p];
      if (nr + p >= at && nr + p < end) this.polygon(g.pts, off, n, m, area);
      off += 2 * n;
    }
    if (nr + np > end) return end;
    for (let k = Math.max(0, at - nr - np); k < nt; k++) {
      const x = g.texts[3 * k], y = g.texts[3 * k + 1], size = g.texts[3 * k + 2];
      const u = m[0] * x + m[1] * y + m[2], v = m[3] * x + m[4] * y + m[5];
      if (!(u >= -1e6 && u <= W + 1e6 && v >= -1e6 && v <= H + 1e6)) continue;
      if (u >= -1 && u < W + 1 && v >= -1 && v < H + 1) this.mark(u, v);
      const px = size / this.view.S;
      if (px >= QM_MIN_TEXT_PIXELS) this.texts.push([g.strings[k], u, v, px * this.view.dpr]);
    }
    return -1;
  }

  polygon(pts, off, n, m, area) {
    const W = this.Wd, H = this.Hd;
    let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
    const u = new Float64Array(n), v = new Float64Array(n);
    for (let i = 0; i < n; i++) {
      const x = pts[off + 2 * i], y = pts[off + 2 * i + 1];
      const a = m[0] * x + m[1] * y + m[2], b = m[3] * x + m[4] * y + m[5];
      u[i] = Math.max(-1e7, Math.min(1e7, a));
      v[i] = Math.max(-1e7, Math.min(1e7, b));
      if (u[i] < x0) x0 = u[i]; if (u[i] > x1) x1 = u[i];
      if (v[i] < y0) y0 = v[i]; if (v[i] > y1) y1 = v[i];
    }
    if (!(x1 >= -2 && x0 <= W + 2 && y1 >= -2 && y0 <= H + 2)) return;
    this.items++;
    if (Math.floor(x0) === Math.floor(x1) && Math.floor(y0) === Math.floor(y1)) {
      this.marks.rect(Math.floor(x0), Math.floor(y0), 1, 1);
      return;
    }
    const rev = m[0] * m[4] - m[1] * m[3] < 0;
    if (area) {
      for (let q = 0; q < n; q++) {
        const i = rev ? n - 1 - q : q;
        const X = Math.ceil(u[i] - 0.5), Y = Math.ceil(v[i] - 0.5);
        if (q === 0) this.fillP.moveTo(X, Y); else this.fillP.lineTo(X, Y);
      }
      this.fillP.closePath();
    }
    for (let i = 0; i < n; i++) {
      const X = Math.floor(u[i]) + 0.5, Y = Math.floor(v[i]) + 0.5;
      if (i === 0) this.strokeP.moveTo(X, Y); else this.strokeP.lineTo(X, Y);
    }
    this.strokeP.closePath();
  }

  flush() {
    if (!this.entry) return;
    const ctx = this.ctx, e = this.entry;
    ctx.fillStyle = e.color;
    ctx.strokeStyle = e.color;
    ctx.lineWidth = 1;
    if (this.area) ctx.fill(this.fillP);
    else if (this.hatch) this.hatchLines();
    ctx.fill(this.marks);
    ctx.stroke(this.strokeP);
    if (this.texts.length) {
      ctx.textBaseline = 'alphabetic';
      let font = '';
      for (const [s, u, v, px] of this.texts) {
        const f = `${px}px Helvetica, Arial, "Liberation Sans", sans-serif`;
        if (f !== font) { ctx.font = f; font = f; }
        // The origin on whole pixels, as the picture places it.
        ctx.fillText(s, Math.floor(u), Math.floor(v));
      }
    }
    this.fillP = new Path2D();
    this.strokeP = new Path2D();
    this.marks = new Path2D();
    this.texts = [];
  }

  // The hatch lines inside the shapes gathered: families of parallel lines
  // counted from the page's corner, as the picture draws them: a pixel is
  // on a line when its centre's distance s along the family's normal falls
  // in [j spacing, j spacing + width) for some whole j. The lines are laid
  // out pixel by pixel (no blending with what lies below) and cut by the
  // shapes.
  hatchLines() {
    const ctx = this.ctx, h = this.hatch, v = this.view, d = this.data;
    const W = this.Wd, H = this.Hd;
    if (!(W > 0 && H > 0)) return;
    const Sd = v.S / v.dpr;  // database units per device pixel
    const sp = h.spacing / Sd, w = h.width * v.dpr;
    const X0 = v.cx - v.W * v.S / 2, Y0 = v.cy + v.H * v.S / 2;
    const ox = (d.pageX - X0) / Sd, oy = -(Y0 - d.pageY) / Sd;
    const img = ctx.createImageData(W, H), px = img.data;
    const m = /(\d+)\D+(\d+)\D+(\d+)/.exec(this.entry.color) || [0, 0, 0, 0];
    const rgb = [+m[1], +m[2], +m[3]];
    const put = (row, c) => {
      const i = 4 * (row + c);
      px[i] = rgb[0]; px[i + 1] = rgb[1]; px[i + 2] = rgb[2]; px[i + 3] = 255;
    };
    for (const [nxr, nyr] of h.families) {
      // The picture's normal: x across, y down the rows.
      const nx = nxr, ny = nyr, off = ox * nx + oy * ny;
      for (let r = 0; r < H; r++) {
        const base = -(r + 0.5) * ny - off, row = r * W;
        if (Math.abs(nx) < 1e-12) {
          const s = 0.5 * nx + base;
          if (s - Math.floor(s / sp) * sp < w) for (let c = 0; c < W; c++) put(row, c);
          continue;
        }
        const sa = 0.5 * nx + base, sb = (W - 0.5) * nx + base;
        const j0 = Math.floor((Math.min(sa, sb) - w) / sp), j1 = Math.floor(Math.max(sa, sb) / sp);
        for (let j = j0; j <= j1; j++) {
          const a = (j * sp - base) / nx - 0.5, b = (j * sp + w - base) / nx - 0.5;
          let lo, hi;
          if (nx > 0) { lo = Math.ceil(a); hi = Math.ceil(b); } else { lo = Math.floor(b) + 1; hi = Math.floor(a) + 1; }
          lo = Math.max(lo, 0); hi = Math.min(hi, W);
          for (let c = lo; c < hi; c++) put(row, c);
        }
      }
    }
    const lines = document.createElement('canvas');
    lines.width = W; lines.height = H;
    lines.getContext('2d').putImageData(img, 0, 0);
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.imageSmoothingEnabled = false;
    ctx.clip(this.fillP);
    ctx.drawImage(lines, 0, 0);
    ctx.restore();
  }
}
