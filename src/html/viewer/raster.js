// The picture, drawn pixel by pixel: RGBA words (white to start with), the
// marks of every pixel (the pass that marks it, -1 for none) and, for a
// hatched pass, which pixels its shapes cover. Shapes are filled by pixel
// centres; outlines and everything within a pixel or two are marks, laid
// opaque in the colour of the last pass marking each pixel.
//
// With at most MASK_PASSES passes the raster also keeps, by pixel, the
// passes that laid their colour there (`bits`, one bit a pass): every
// mark, fill and hatch line is opaque, so where no text was laid the
// picture is the colour of each pixel's last pass, and the picture of any
// fewer of the passes follows from the bits alone (composeLayers()).

// Passes that the bits can hold.
export const MASK_PASSES = 32;

// Polygons with more points are filled edge by edge along the rows.
export const FEW_POINTS = 32;

export class Raster {
  // A picture of `width` by `height` device pixels for `passCount` passes;
  // its buffers are taken from `keep` (an object kept from one drawing to
  // the next) when they have that size, and left there for the next one.
  // With `recordFills`, what the passes fill is recorded (see
  // recordedFills()) instead of drawn (the bits then hold the marks alone).
  constructor({ width, height, passCount, keep, shortcuts, recordFills = false }) {
    this.width = width;
    this.height = height;
    this.shortcuts = shortcuts;
    // (A configuration holds up to 1023 entries.)
    if (!keep.markPass || keep.markPass.length !== width * height) keep.markPass = new Int16Array(width * height);
    this.markPass = keep.markPass.fill(-1);
    this.bits = null;
    if (passCount <= MASK_PASSES) {
      if (!keep.bits || keep.bits.length !== width * height) keep.bits = new Uint32Array(width * height);
      this.bits = keep.bits.fill(0);
    }
    if (!keep.image || keep.image.width !== width || keep.image.height !== height) {
      keep.image = new ImageData(Math.max(1, width), Math.max(1, height));
      keep.cover = new Uint8Array(width * height);
    }
    this.image = keep.image;
    this.px = new Uint32Array(this.image.data.buffer).fill(0xffffffff);
    this.cover = keep.cover.fill(0);  // all 0 between passes (a drawing left unfinished may have left some)
    this.markCount = new Int32Array(Math.max(1, passCount));
    // The pixels each pass raised to itself, in order (a pixel a later pass
    // raised again is left to that pass).
    this.marked = Array.from({ length: Math.max(1, passCount) }, () => []);
    // The pass being drawn, its colour as a picture word, and whether its
    // own marks go straight into the picture.
    this.pass = -1;
    this.word = 0;
    this.direct = false;
    this.filled = 0;  // shapes filled or covered in this pass
    this.coverBox = [Infinity, Infinity, -Infinity, -Infinity];  // rows and columns covered, within
    // By pass, the pixels filled (1), when recording.
    this.fillsOf = recordFills ? [] : null;
  }

  // The pixels each pass filled, when recording: by pass, undefined or
  // the runs [row, from, to (exclusive), ...].
  recordedFills() {
    const W = this.width;
    return Array.from({ length: this.markCount.length }, (_, p) => {
      const mask = this.fillsOf[p];
      if (!mask) return undefined;
      const runs = [];
      for (let r = 0; r < this.height; r++) {
        for (let x = 0; x < W; x++) {
          if (!mask[r * W + x]) continue;
          const from = x;
          while (x < W && mask[r * W + x]) x++;
          runs.push(r, from, x);
        }
      }
      return Int32Array.from(runs);
    });
  }

  // Records row r from column L to R - 1 (within the picture) as filled by
  // the pass.
  record(L, R, r) {
    let mask = this.fillsOf[this.pass];
    if (!mask) mask = this.fillsOf[this.pass] = new Uint8Array(this.width * this.height);
    mask.fill(1, r * this.width + L, r * this.width + R);
  }

  // Starts pass `pass` drawn in `word`; `direct`: its own marks go straight
  // into the picture (whatever else the pass draws there is of its colour
  // too, and later passes draw over them as over the marks laid when the
  // pass ends).
  beginPass({ pass, word, direct }) {
    this.pass = pass;
    this.word = word;
    this.direct = direct;
    this.filled = 0;
    this.coverBox = [Infinity, Infinity, -Infinity, -Infinity];
  }

  // The pixels from (x0, y0) to (x1, y1) (whole, inclusive) marked by pass p.
  // Here and below `mask`: the passes whose bits the marks set (those
  // marking the same pixels that lie below p, p last), by default p alone.
  markRect(x0, y0, x1, y1, p, mask = 1 << p) {
    const W = this.width, mp = this.markPass, count = this.markCount, list = this.marked[p];
    const direct = this.direct && p === this.pass, px = this.px, word = this.word, bits = this.bits;
    x0 = Math.max(0, x0); y0 = Math.max(0, y0);
    x1 = Math.min(W - 1, x1); y1 = Math.min(this.height - 1, y1);
    if (x0 > x1 || y0 > y1) return;
    for (let y = y0; y <= y1; y++)
      for (let i = y * W + x0, e = y * W + x1; i <= e; i++) {
        if (bits) bits[i] |= mask;
        const q = mp[i];
        if (q >= p) continue;
        if (q >= 0) count[q]--;
        mp[i] = p;
        count[p]++;
        if (direct) px[i] = word; else list.push(i);
      }
  }

  // A point (device), marked in the current pass.
  mark(x, y) {
    this.markRect(Math.floor(x), Math.floor(y), Math.floor(x), Math.floor(y), this.pass);
  }

  // The pixels of the four sides of the box from pixel (x0, y0) to pixel
  // (x1, y1) (whole, inclusive) marked by pass p: markRect() of each side.
  markOutline(x0, y0, x1, y1, p) {
    const W = this.width, H = this.height;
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
  // inclusive) is marked by pass p or a later one (with the bits: has the
  // bits of every pass of `mask`, so that the picture of fewer passes
  // keeps their marks).
  allMarked([x0, y0, x1, y1], p, mask = 1 << p) {
    const W = this.width, mp = this.markPass, bits = this.bits;
    x0 = Math.max(0, x0); y0 = Math.max(0, y0); x1 = Math.min(W - 1, x1); y1 = Math.min(this.height - 1, y1);
    for (let y = y0; y <= y1; y++) for (let i = y * W + x0, e = y * W + x1; i <= e; i++) {
      if (bits ? (bits[i] & mask) !== mask : mp[i] < p) return false;
    }
    return true;
  }

  // Pixel i (of the picture) marked by pass p.
  markAt(i, p, mask = 1 << p) {
    if (this.bits) this.bits[i] |= mask;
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

  // The pixels of the line from pixel (x0, y0) to pixel (x1, y1), marked by
  // pass p: runs along an axis; else one pixel per step along the major
  // axis, the minor coordinate the nearest to the exact line (computed
  // from the end points alone, so that a clipped line keeps its pixels).
  markLine(x0, y0, x1, y1, p, mask = 1 << p) {
    const W = this.width, H = this.height;
    if ((x0 < -1 && x1 < -1) || (x0 > W && x1 > W) || (y0 < -1 && y1 < -1) || (y0 > H && y1 > H)) return;
    if (x0 === x1 || y0 === y1) {
      this.markRect(Math.min(x0, x1), Math.min(y0, y1), Math.max(x0, x1), Math.max(y0, y1), p, mask);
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
    const mp = this.markPass, count = this.markCount, list = this.marked[p], bits = this.bits;
    const direct = this.direct && p === this.pass, px = this.px, word = this.word;
    for (let i = first; i <= last; i++) {
      const off = Math.floor((2 * i * dmin + steps) / (2 * steps));
      const x = alongX ? x0 + i * sx : x0 + off * sx, y = alongX ? y0 + off * sy : y0 + i * sy;
      if (x < 0 || y < 0 || x >= W || y >= H) continue;
      const at = y * W + x, q = mp[at];
      if (bits) bits[at] |= mask;
      if (q >= p) continue;
      if (q >= 0) count[q]--;
      mp[at] = p;
      count[p]++;
      if (direct) px[at] = word; else list.push(at);
    }
  }

  // Fills the pixels of columns L to R - 1 in rows T to B - 1 (clipped to
  // the picture) in the pass's colour; with `hatched`, marks them covered
  // (the hatching is laid on them when the pass ends).
  fillRect(L, T, R, B, hatched) {
    const W = this.width;
    L = Math.max(0, L); T = Math.max(0, T); R = Math.min(W, R); B = Math.min(this.height, B);
    if (L >= R || T >= B) return;
    this.filled++;
    if (this.fillsOf) {
      for (let y = T; y < B; y++) this.record(L, R, y);
    } else if (hatched) {
      const cover = this.cover, box = this.coverBox;
      for (let y = T; y < B; y++) cover.fill(1, y * W + L, y * W + R);
      if (L < box[0]) box[0] = L; if (T < box[1]) box[1] = T;
      if (R > box[2]) box[2] = R; if (B > box[3]) box[3] = B;
    } else {
      const px = this.px, word = this.word;
      for (let y = T; y < B; y++) {
        px.fill(word, y * W + L, y * W + R);
        this.setBits(y * W + L, y * W + R);
      }
    }
  }

  // The pixels from i to e - 1 painted by the pass being drawn (its bit set).
  setBits(i, e) {
    const bits = this.bits;
    if (!bits) return;
    const bit = 1 << this.pass;
    for (; i < e; i++) bits[i] |= bit;
  }

  // Fills the polygon of device points (u[i], v[i]), i < n, rows y0 to y1,
  // as the picture does: each pixel whose centre lies inside (non-zero
  // winding; a centre on an edge belongs to the pixel's right or lower
  // side of it). `hatched` as for fillRect().
  fillPolygon(u, v, n, y0, y1, hatched) {
    const H = this.height;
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
    if (this.shortcuts && n > FEW_POINTS) {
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
      if (c > FEW_POINTS) {
        if (this.fillRowByWinding(r, c, x0, x1, hatched)) any = true;
        continue;
      }
      let wind = 0, from = 0;
      for (let j = 0; j < c; j++) {
        const before = wind;
        wind += ds[j];
        if (before === 0 && wind !== 0) from = xs[j];
        else if (before !== 0 && wind === 0) {
          const L = Math.ceil(from - 0.5), R = Math.ceil(xs[j] - 0.5);
          if (R > L) { this.fillRow(L, R, r, hatched); any = true; }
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
    if (c < FEW_POINTS) for (; j > 0 && xs[j - 1] > x; j--) { xs[j] = xs[j - 1]; ds[j] = ds[j - 1]; }
    xs[j] = x; ds[j] = d;
    return c + 1;
  }

  // Fills row r from its c crossings (this.crossX, this.crossD, in any
  // order) of a polygon whose device x lies within x0..x1, without sorting
  // them: pixel q is filled where the crossings with ceil(x - 0.5) <= q (those
  // left of its centre, or on it) wind non-zero, which are the pixels the
  // spans between sorted crossings fill. The work is the crossings and the
  // columns of the polygon. Whether something was filled.
  fillRowByWinding(r, c, x0, x1, hatched) {
    const xs = this.crossX, ds = this.crossD;
    const qa = Math.max(0, Math.floor(x0) - 1), qb = Math.min(this.width, Math.ceil(x1) + 2);  // columns qa .. qb - 1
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
        this.fillRow(start, q, r, hatched);
        any = true;
        start = -1;
      }
    }
    if (start >= 0) { this.fillRow(start, qb, r, hatched); any = true; }
    return any;
  }

  // fillRect() of one row.
  fillRow(L, R, r, hatched) {
    const W = this.width;
    L = Math.max(0, L); R = Math.min(W, R);
    if (L >= R) return;
    if (this.fillsOf) this.record(L, R, r);
    else if (hatched) {
      this.cover.fill(1, r * W + L, r * W + R);
      const box = this.coverBox;
      if (L < box[0]) box[0] = L; if (r < box[1]) box[1] = r;
      if (R > box[2]) box[2] = R; if (r + 1 > box[3]) box[3] = r + 1;
    } else {
      this.px.fill(this.word, r * W + L, r * W + R);
      this.setBits(r * W + L, r * W + R);
    }
  }

  // The hatch lines of `hatch` (see hatchOf() in render.js) on the pixels
  // the pass's shapes cover: families of parallel lines counted from the
  // page's corner (ox, oy: device pixels), as the picture draws them: a
  // pixel is on a line when its centre's distance s along the family's
  // normal falls in [j spacing, j spacing + width) for some whole j (both
  // device pixels). Leaves the cover clear.
  hatchLines({ families, spacing, width, ox, oy }) {
    const W = this.width, [bx0, by0, bx1, by1] = this.coverBox;
    if (!(bx1 > bx0 && by1 > by0) || this.fillsOf) return;
    const sp = spacing, w = width;
    const px = this.px, cover = this.cover, word = this.word, bits = this.bits, bit = 1 << this.pass;
    const put = (row, lo, hi) => {
      for (let i = row + Math.max(lo, bx0), e = row + Math.min(hi, bx1); i < e; i++) {
        if (!cover[i]) continue;
        px[i] = word;
        if (bits) bits[i] |= bit;
      }
    };
    for (const [nx, ny] of families) {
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

// The picture of some of the passes a raster drew, from its bits: each
// pixel in the colour of its last pass among `shown` (a mask of passes),
// white where none of them laid a colour; then the texts of the passes
// shown blended in, pass after pass, where no later pass shown laid a
// colour (a pass lays its texts after its colours). words: by pass, its
// colour as a picture word; px: the picture to fill (RGBA words); texts:
// [{pass, covers, rgb}] in the order of their passes, covers as
// TextLayer.draw() lays them.
export function composeLayers(bits, words, shown, px, texts = []) {
  // By the leading zeros of a pixel's shown bits (31 - its last pass).
  const top = new Uint32Array(33);
  top[32] = 0xffffffff;
  for (let p = 0; p < 32 && p < words.length; p++) top[31 - p] = words[p];
  for (let i = 0; i < bits.length; i++) px[i] = top[Math.clz32(bits[i] & shown)];
  const bytes = new Uint8Array(px.buffer, px.byteOffset, 4 * px.length);
  for (const { pass, covers, rgb: [r, g, b] } of texts) {
    if (!((shown >>> pass) & 1)) continue;
    for (const { at, a } of covers) {
      for (let k = 0; k < at.length; k++) {
        const i = at[k];
        if (31 - Math.clz32(bits[i] & shown) > pass) continue;
        // (As the texts are laid, see texts.js.)
        const al = a[k], o = 4 * i, na = 255 - al;
        bytes[o] = (r * al + bytes[o] * na + 127) / 255;
        bytes[o + 1] = (g * al + bytes[o + 1] * na + 127) / 255;
        bytes[o + 2] = (b * al + bytes[o + 2] * na + 127) / 255;
      }
    }
  }
  return px;
}
