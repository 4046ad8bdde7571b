// The texts of a pass over the picture: the canvas draws them (smoothed) on
// a clear sheet, and their pixels are laid on the picture in the pass's
// colour, as much as the canvas covered each.

// Texts smaller than this on screen (CSS pixels) are not drawn.
export const MIN_TEXT_PIXELS = 6;
// The most copies of one text at one place laid on one another (each
// blends into those before it, until one more changes nothing).
const TEXT_COPIES = 1024;
// Small inks are drawn together on a sheet this wide (and at most this
// high), this far apart.
const INK_SHEET = 1024;
const INK_GAP = 8;
// Inks taller than this (device pixels) are not kept: such texts are drawn
// where they lie, and only what shows of them is read back (zoomed in,
// labels are large, few and seldom shown twice at one size).
const INK_TALL = 64;
const FONT = 'Helvetica, Arial, "Liberation Sans", sans-serif';

// A text to draw: its string, its origin on the picture (device pixels),
// its size (device pixels) and the copies of it that lie on one another.
export function textItem(string, u, v, size, copies) {
  return { string, u, v, size, copies };
}

export class TextLayer {
  // Texts on a picture of `width` by `height` device pixels; what is drawn
  // once (ink, sheets) is kept in `keep` for the drawings to come.
  constructor({ width, height, keep, shortcuts }) {
    this.width = width;
    this.height = height;
    this.keep = keep;
    this.shortcuts = shortcuts;
    this.lastTexts = null;
    this.lastCover = null;
  }

  // Lays `texts` (textItem()s) on `raster` in colour rgb, and returns what
  // they cover (see coverOf()). Entries that share a layer draw the same
  // texts: what the sheet showed for the pass before is used again then.
  draw(texts, raster, rgb) {
    const last = this.lastTexts;
    const same = this.shortcuts && last && last.length === texts.length &&
      texts.every((t, i) => t.string === last[i].string && t.u === last[i].u && t.v === last[i].v &&
        t.size === last[i].size && t.copies === last[i].copies);
    if (!same) {
      this.lastTexts = texts;
      this.lastCover = this.coverOf(texts);
    }
    for (const c of this.lastCover) layCover(c, raster, rgb);
    return this.lastCover;
  }

  // Where the ink of text s at size px lies, its origin on a whole pixel
  // (generous where a browser does not say): {x0, y0, w, h, a}, w by h
  // pixels from (x0, y0) off the origin, with a the alpha bytes the canvas
  // draws there. Drawn once and kept for the drawings to come (glyphs on
  // whole pixels come out the same wherever they are drawn); a is null for
  // ink larger than the picture or taller than INK_TALL, which the canvas
  // draws where it lies.
  ink(s, px) {
    const g = this.measure(s, px);
    if (!g.drawn) this.makeInks([[s, px]]);
    return g;
  }

  // The ink record of text s at size px (see ink()), measured, its alpha
  // maybe not drawn yet (`drawn` false).
  measure(s, px) {
    const inks = this.inks(), key = `${px} ${s}`;
    let g = inks.get(key);
    if (g !== undefined) return g;
    const ctx = this.inkContext(), or = (a, b) => (Number.isFinite(a) ? a : b);
    ctx.font = `${px}px ${FONT}`;
    const t = ctx.measureText(s);
    const left = -Math.floor(-or(t.actualBoundingBoxLeft, px)) + 2, up = -Math.floor(-or(t.actualBoundingBoxAscent, 1.5 * px)) + 2;
    const w = left + Math.ceil(or(t.actualBoundingBoxRight, t.width + px)) + 2;
    const h = up + Math.ceil(or(t.actualBoundingBoxDescent, px)) + 2;
    g = { x0: -left, y0: -up, w: Math.max(0, w), h: Math.max(0, h), a: null, drawn: false };
    inks.set(key, g);
    return g;
  }

  // The canvas inks are drawn on, made when first needed.
  inkContext() {
    const k = this.keep;
    if (!k.inkSheet) {
      k.inkSheet = document.createElement('canvas');
      k.inkContext = k.inkSheet.getContext('2d', { willReadFrequently: true });
    }
    return k.inkContext;
  }

  // The inks kept, by `${px} ${s}` (forgotten by coverOf() when they grow
  // many).
  inks() {
    const k = this.keep;
    if (!k.inks) k.inks = new Map();
    return k.inks;
  }

  // Makes the inks of the texts [s, px] not yet kept (see ink()). The small
  // ones are drawn side by side on one sheet and read back together:
  // reading a canvas waits for it, once a read rather than once a text.
  makeInks(list) {
    const fresh = [];
    for (const [s, px] of list) {
      const g = this.measure(s, px);
      if (g.drawn) continue;
      g.drawn = true;
      const { w, h } = g;
      if (w > 0 && h > 0 && w <= this.width && h <= Math.min(this.height, INK_TALL)) fresh.push({ s, px, left: -g.x0, up: -g.y0, g });
    }
    // Shelves of INK_SHEET pixels wide, a gap between neighbours; inks wider
    // than a shelf get a sheet of their own.
    let batch = [], x = 0, y = 0, shelf = 0;
    const flush = () => {
      if (batch.length) this.drawInks(batch, Math.max(INK_SHEET, ...batch.map((e) => e.x + e.g.w)), y + shelf);
      batch = []; x = 0; y = 0; shelf = 0;
    };
    for (const e of fresh) {
      const { w, h } = e.g;
      if (x > 0 && x + w > INK_SHEET) { x = 0; y += shelf + INK_GAP; shelf = 0; }
      if (y > 0 && y + h > INK_SHEET) flush();
      e.x = x; e.y = y;
      batch.push(e);
      x += w + INK_GAP; shelf = Math.max(shelf, h);
    }
    flush();
  }

  // Draws the inks of `batch` ({s, px, left, up, g, x, y}: the text, its
  // size, where its origin lies in its box, its ink record, its box's place
  // on the sheet) on a clear sheet of w by h and keeps the alpha of each.
  drawInks(batch, w, h) {
    const k = this.keep, ctx = k.inkContext;
    if (k.inkSheet.width < w || k.inkSheet.height < h) {
      k.inkSheet.width = Math.max(k.inkSheet.width, w);
      k.inkSheet.height = Math.max(k.inkSheet.height, h);
    }
    ctx.clearRect(0, 0, w, h);
    ctx.fillStyle = '#000';
    ctx.textBaseline = 'alphabetic';
    let font = '';
    for (const { s, px, left, up, x, y } of batch) {
      const f = `${px}px ${FONT}`;
      if (f !== font) { ctx.font = f; font = f; }
      ctx.fillText(s, x + left, y + up);
    }
    const rgba = ctx.getImageData(0, 0, w, h).data;
    for (const { g, x, y } of batch) {
      g.a = new Uint8Array(g.w * g.h);
      for (let r = 0; r < g.h; r++)
        for (let c = 0, j = 4 * ((y + r) * w + x) + 3, i = r * g.w; c < g.w; c++, j += 4, i++) g.a[i] = rgba[j];
    }
  }

  // What texts cover of each pixel: [] or [{at, a}], the pixels covered
  // (indices into the picture, each once) and the alpha byte of each, as
  // the canvas draws them one after the other on a clear sheet. The copies at one place are drawn
  // together (see mergeTexts()). A text whose ink meets no other's, drawn
  // once, is its ink as ink() keeps it; the others are drawn by the canvas,
  // in order, where they lie.
  coverOf(texts) {
    const W = this.width, H = this.height, k = this.keep;
    if (!k.textAlpha || k.textAlpha.length !== W * H) {
      k.textAlpha = new Uint8Array(W * H);
      k.textCount = new Uint8Array(W * H);
    }
    const sheet = k.textAlpha, count = k.textCount;
    if (this.inks().size > 4096) k.inks = new Map();  // (forgotten when they grow many)
    // Texts whose ink cannot reach the picture are left out before their
    // inks are made: a glyph is taken to reach at most 1.5 times the size
    // per character from the origin, and two more (as pans take it, see
    // picture.js). Zoomed in, most texts placed lie far off the picture.
    // Those that pass are measured, and those whose ink's box misses the
    // picture left too before their inks are drawn.
    const merged = mergeTexts(texts).filter(({ string, X, Y, size }) => {
      const r = 1.5 * size * (string.length + 2);
      if (!(X + r >= 0 && X - r < W && Y + r >= 0 && Y - r < H)) return false;
      const g = this.measure(string, size);
      return X + g.x0 + g.w > 0 && X + g.x0 < W && Y + g.y0 + g.h > 0 && Y + g.y0 < H;
    });
    this.makeInks(merged.map(({ string, size }) => [string, size]));
    // Each text's box on the picture [x0, y0, x1, y1] (null off it), and how
    // many boxes hold each pixel (up to 2).
    const boxes = merged.map(({ string, X, Y, size }) => {
      const g = this.ink(string, size);
      const b = [Math.max(0, X + g.x0), Math.max(0, Y + g.y0), Math.min(W, X + g.x0 + g.w), Math.min(H, Y + g.y0 + g.h)];
      return b[0] < b[2] && b[1] < b[3] ? b : null;
    });
    // (The boxes' pixels are gone through row by row, in loops of their own:
    // a function called a pixel costs more than the rest.)
    for (const b of boxes) {
      if (!b) continue;
      for (let y = b[1]; y < b[3]; y++)
        for (let i = y * W + b[0], e = y * W + b[2]; i < e; i++) if (count[i] < 2) count[i]++;
    }
    let ctx = null, font = '';
    const drawn = [];
    merged.forEach(({ string, X, Y, size, copies }, q) => {
      const b = boxes[q], g = this.ink(string, size);
      if (!b) return;
      let alone = g.a !== null && copies === 1;
      for (let y = b[1]; alone && y < b[3]; y++)
        for (let i = y * W + b[0], e = y * W + b[2]; i < e; i++) if (count[i] > 1) { alone = false; break; }
      if (alone) {
        for (let y = b[1]; y < b[3]; y++)
          for (let x = b[0], j = (y - Y - g.y0) * g.w + (x - X - g.x0); x < b[2]; x++, j++) sheet[y * W + x] = g.a[j];
        return;
      }
      if (!ctx) ctx = this.sheet();
      const f = `${size}px ${FONT}`;
      if (f !== font) { ctx.font = f; font = f; }
      fillCopies(ctx, { string, X, Y, copies, box: b });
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
    // What the texts cover, read box by box from the sheet and cleared
    // from it (a pixel two boxes share is read once).
    const kept = boxes.filter((b) => b);
    let n = 0;
    for (const b of kept) {
      for (let y = b[1]; y < b[3]; y++)
        for (let i = y * W + b[0], e = y * W + b[2]; i < e; i++) { count[i] = 0; if (sheet[i]) n++; }
    }
    if (!n) return [];  // (and the sheet is clear)
    const at = new Int32Array(n), a = new Uint8Array(n);
    n = 0;
    for (const b of kept) {
      for (let y = b[1]; y < b[3]; y++)
        for (let i = y * W + b[0], e = y * W + b[2]; i < e; i++) {
          if (!sheet[i]) continue;
          at[n] = i; a[n++] = sheet[i]; sheet[i] = 0;
        }
    }
    return [{ at: at.subarray(0, n), a: a.subarray(0, n) }];
  }

  // The canvas texts are drawn on where they lie: the picture's size, clear.
  sheet() {
    const W = this.width, H = this.height, k = this.keep;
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
}

// The texts of a pass (textItem()s) as they are drawn: the same string at
// the same size on the same whole pixel once ({string, X, Y, size,
// copies}), with the copies of all, in the order each first came.
export function mergeTexts(texts) {
  const at = new Map(), out = [];
  for (const { string, u, v, size, copies } of texts) {
    const X = Math.floor(u), Y = Math.floor(v), key = `${size} ${X} ${Y} ${string}`;
    const j = at.get(key);
    if (j === undefined) {
      at.set(key, out.length);
      out.push({ string, X, Y, size, copies });
    } else out[j].copies += copies;
  }
  return out;
}

// Draws a text on the sheet (ctx) `copies` times at (X, Y), its ink within
// `box`: a copy blends into those before it until one more changes no
// pixel; the copies after that change nothing either (each makes the same
// change to the same pixels), and are left out.
function fillCopies(ctx, { string, X, Y, copies, box }) {
  ctx.fillText(string, X, Y);
  if (copies <= 1) return;
  const w = box[2] - box[0], h = box[3] - box[1];
  let before = ctx.getImageData(box[0], box[1], w, h).data;
  for (let c = 1; c < Math.min(copies, TEXT_COPIES); c++) {
    ctx.fillText(string, X, Y);
    const after = ctx.getImageData(box[0], box[1], w, h).data;
    let same = true;
    for (let i = 3; i < after.length && same; i += 4) same = after[i] === before[i];
    if (same) return;
    before = after;
  }
}

// Lays text cover (see TextLayer.coverOf(): the pixels `at` of the picture
// and the alpha `a` of each) on the picture of `raster` in colour rgb.
function layCover({ at, a }, raster, [r, g, b]) {
  const bytes = new Uint8Array(raster.px.buffer);
  for (let k = 0; k < at.length; k++) {
    const al = a[k], o = 4 * at[k], na = 255 - al;
    bytes[o] = (r * al + bytes[o] * na + 127) / 255;
    bytes[o + 1] = (g * al + bytes[o + 1] * na + 127) / 255;
    bytes[o + 2] = (b * al + bytes[o + 2] * na + 127) / 255;
  }
}
