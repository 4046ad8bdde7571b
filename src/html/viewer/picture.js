// The last complete picture, kept for the next view: a pan by whole device
// pixels at the same scale, size and layers reuses it shifted, and only
// the strips that came into view are drawn, each as a picture of its own
// at its place. The last few complete pictures are also kept as images
// (outside the script's heap): a view shown again, as when zooming back
// out, is put back from its image. The passes each pixel of the last
// picture drawn took its colour from are kept too (see raster.js): a layer
// switched off, or on again, at the same view is composed from them
// without drawing anything.
import { composeLayers } from './raster.js';
import { Render, deviceMatrix, passesOf } from './render.js';

// A shift closer than this to whole device pixels counts as whole.
const WHOLE = 1e-6;
// The pictures kept as images, at most.
const RECENT = 12;

// The top left corner of view v in device pixels (not rounded).
function corner(v) {
  const k = v.dpr / v.S;
  return { x: (v.cx - v.W * v.S / 2) * k, y: (v.cy + v.H * v.S / 2) * k };
}

// What a picture depends on besides where it lies: the scale, the size,
// the layers drawn and the way of drawing.
function pictureKey(data, view, shortcuts, stamps) {
  return `${view.S} ${view.dpr} ${view.W} ${view.H} ${shortcuts} ${!!stamps} ${passesOf(data).map((e) => e.index).join(' ')}`;
}

// What a picture depends on besides its layers: where it lies and the
// rest of pictureKey().
function sameView(view, shortcuts, stamps) {
  return `${view.cx} ${view.cy} ${view.S} ${view.dpr} ${view.W} ${view.H} ${shortcuts} ${!!stamps}`;
}

export class PictureStore {
  constructor() {
    this.key = null;       // of the picture kept
    this.corner = null;    // its top left corner (see corner())
    this.px = null;        // its pixels (RGBA words)
    this.spare = null;     // a second buffer for the picture being made
    this.stripKeeps = [{}, {}];  // what the strips' drawings keep (see Render)
    // Images of pictures by view and key, oldest first: {bitmap, view, rest
    // (the key but for the scale)}.
    this.recent = new Map();
    this.at = null;              // the view and key of the picture kept
    // The bits of the last picture that had them (see Render.layerBits()):
    // {bits, words, passes, at (its view and key)}, or null.
    this.layered = null;
    this.composed = null;        // the buffer pictures are composed in
  }

  // Forgets the picture kept (the next view is drawn whole).
  clear() {
    this.key = null;
    this.px = null;
  }

  // Keeps the picture of `view` just completed (pixels px, RGBA words)
  // and, when given, the bits it was drawn with (`layered`, see
  // Render.layerBits(); the bits kept before stay otherwise).
  remember(data, view, shortcuts, stamps, px, layered = null) {
    if (!this.px || this.px.length !== px.length) this.px = new Uint32Array(px.length);
    if (px !== this.px) this.px.set(px);
    this.key = pictureKey(data, view, shortcuts, stamps);
    this.corner = corner(view);
    this.matrix = deviceMatrix(view);
    const at = `${view.cx} ${view.cy} ${this.key}`;
    this.at = at;
    // (Layers are switched by composing with the shortcuts alone.)
    if (layered && shortcuts && layered !== this.layered) {
      const L = this.layered && this.layered.bits.length === layered.bits.length ? this.layered
        : { bits: new Uint32Array(layered.bits.length) };
      L.bits.set(layered.bits);
      L.words = Int32Array.from(layered.words);
      L.passes = [...layered.passes];
      L.texts = layered.texts;
      L.at = at;
      L.view = sameView(view, shortcuts, stamps);
      this.layered = L;
    }
    if (this.recent.has(at) || typeof createImageBitmap !== 'function') return;
    const width = Math.round(view.W * view.dpr);
    if (!px.length || px.length % width) return;
    const copy = new ImageData(new Uint8ClampedArray(px.buffer.slice(px.byteOffset, px.byteOffset + 4 * px.length)), width);
    const rest = this.key.slice(this.key.indexOf(' ') + 1);
    createImageBitmap(copy).then((bitmap) => {
      this.recent.delete(at);
      this.recent.set(at, { bitmap, view: { ...view }, rest });
      while (this.recent.size > RECENT) {
        const [oldest, { bitmap: image }] = this.recent.entries().next().value;
        image.close();
        this.recent.delete(oldest);
      }
    }, () => {});
  }

  // A job that shows job.view ({data, ctx, view, keep, shortcuts, stamps})
  // from what is kept, or null: a view shown before put back from its
  // image, a layer switched at the same view composed from the bits, a pan
  // reusing the last picture. A pan from a picture whose bits are kept goes
  // before an image, so that they are kept (a layer switched next is then
  // composed).
  reuse(job) {
    const bits = this.layered !== null && this.layered.at === this.at;
    const pan = bits ? this.panTo(job) : null;
    return pan || this.recall(job) || this.relayer(job) || (bits ? null : this.panTo(job));
  }

  // The picture of `view` put back from its image, or null when none is
  // kept. A view within rounding of one kept (its scale within 1e-9 of it,
  // its corner within WHOLE of a pixel: a view come back to by zooming
  // back, whose numbers were worked out again) is that one: the job's view
  // is the one kept, which the viewer then shows.
  recall({ data, ctx, view, shortcuts, stamps }) {
    const key = pictureKey(data, view, shortcuts, stamps);
    let at = `${view.cx} ${view.cy} ${key}`;
    let kept = this.recent.get(at);
    if (!kept) {
      const rest = key.slice(key.indexOf(' ') + 1), c = corner(view);
      for (const [a, e] of this.recent) {
        const v = e.view, d = corner(v);
        if (e.rest === rest && Math.abs(v.S - view.S) <= 1e-9 * view.S &&
            Math.abs(d.x - c.x) <= WHOLE && Math.abs(d.y - c.y) <= WHOLE) {
          at = a;
          kept = e;
          break;
        }
      }
    }
    if (!kept || kept.bitmap.width !== ctx.canvas.width || kept.bitmap.height !== ctx.canvas.height) return null;
    // The most recently used last.
    this.recent.delete(at);
    this.recent.set(at, kept);
    // The bits kept are this picture's where they were drawn with it.
    const layered = this.layered && this.layered.at === at ? this.layered : null;
    return new RecallJob({ ctx, view: { ...kept.view }, shortcuts, stamps, bitmap: kept.bitmap, layered });
  }

  // The picture of `view` composed from the bits kept, where they were
  // drawn at the same view with every layer it shows (and maybe more), or
  // null.
  relayer({ data, ctx, view, shortcuts, stamps }) {
    const L = this.layered;
    if (!L) return null;
    if (L.view !== sameView(view, shortcuts, stamps)) return null;
    const passes = passesOf(data).map((e) => e.index);
    let shown = 0;
    for (const k of passes) {
      const p = L.passes.indexOf(k);
      if (p < 0) return null;
      shown |= 1 << p;
    }
    if (L.bits.length !== ctx.canvas.width * ctx.canvas.height) return null;
    if (!this.composed || this.composed.length !== L.bits.length) this.composed = new Uint32Array(L.bits.length);
    return new LayersJob({ store: this, ctx, view, shortcuts, stamps, shown });
  }

  // The picture kept moved to `view` with its new strips to draw (none
  // when it has not moved), or null when it cannot serve (another scale,
  // size or layer set, or moved by half the view or more). The job's view
  // carries the kept picture's transform moved by the whole pixels (tx,
  // ty: see deviceMatrix()), which the viewer keeps for this view: drawn
  // afresh, it is the same picture, shapes' sides that lie on pixel edges
  // included.
  panTo({ data, ctx, view, keep, shortcuts, stamps }) {
    if (!this.px || this.key !== pictureKey(data, view, shortcuts, stamps)) return null;
    const c = corner(view);
    // Pixel (x, y) of the new picture is pixel (x + dx, y + dy) of the kept one.
    const fx = c.x - this.corner.x, fy = this.corner.y - c.y, dx = Math.round(fx), dy = Math.round(fy);
    if (Math.abs(fx - dx) > WHOLE || Math.abs(fy - dy) > WHOLE) return null;
    // (Moved by whole pixels without rounding, or drawn afresh.)
    const tx = this.matrix[2] - dx, ty = this.matrix[5] - dy;
    if (tx + dx !== this.matrix[2] || ty + dy !== this.matrix[5]) return null;
    view = { ...view, tx, ty };
    const Wd = ctx.canvas.width, Hd = ctx.canvas.height;
    // (The strips are drawn alone: the walk looks at what lies beside a
    // part of the picture and may reach into it, texts included.)
    if (Math.abs(dx) * 2 >= Wd || Math.abs(dy) * 2 >= Hd) return null;
    if (!this.spare || this.spare.length !== this.px.length) this.spare = new Uint32Array(this.px.length);
    return new PanJob({ store: this, data, ctx, view, keep, shortcuts, stamps, shift: { dx, dy } });
  }
}

// A pan: the kept picture shifted, and the strips that came into view
// drawn one after the other (the rows above or below, full width, then the
// columns left or right between them).
class PanJob {
  constructor({ store, data, ctx, view, keep, shortcuts, stamps, shift }) {
    this.kind = 'panned';
    this.store = store;
    this.data = data;
    this.ctx = ctx;
    this.view = view;
    this.shortcuts = shortcuts;
    this.stamps = stamps;
    const W = ctx.canvas.width, H = ctx.canvas.height, { dx, dy } = shift;
    this.width = W;
    this.height = H;
    // The rows and columns the kept picture covers.
    const x0 = Math.max(0, -dx), x1 = Math.min(W, W - dx), y0 = Math.max(0, -dy), y1 = Math.min(H, H - dy);
    const px = store.spare, old = store.px;
    px.fill(0xffffffff);
    for (let y = y0; y < y1; y++) px.set(old.subarray((y + dy) * W + x0 + dx, (y + dy) * W + x1 + dx), y * W + x0);
    this.px = px;
    // The bits, likewise, where those kept are the picture's own.
    const L = store.layered;
    this.layered = null;
    if (L && L.at === store.at && L.bits.length === px.length) {
      if (!store.spareBits || store.spareBits.length !== px.length) store.spareBits = new Uint32Array(px.length);
      const bits = store.spareBits.fill(0), from = L.bits;
      for (let y = y0; y < y1; y++) bits.set(from.subarray((y + dy) * W + x0 + dx, (y + dy) * W + x1 + dx), y * W + x0);
      // (The texts' covers, likewise: those of the kept part moved.)
      this.layered = { bits, words: L.words, passes: L.passes, texts: shiftCovers(L.texts, W, H, dx, dy) };
    }
    this.strips = [];
    if (y0 > 0) this.strips.push({ x: 0, y: 0, width: W, height: y0 });
    if (y1 < H) this.strips.push({ x: 0, y: y1, width: W, height: H - y1 });
    if (x0 > 0) this.strips.push({ x: 0, y: y0, width: x0, height: y1 - y0 });
    if (x1 < W) this.strips.push({ x: x1, y: y0, width: W - x1, height: y1 - y0 });
    this.keep = keep;
    this.current = null;
    this.done = false;
  }

  progress() {
    return this.done ? 1 : 0.5;
  }

  // Works until `deadline` (performance.now()); true when the view is complete.
  run(deadline) {
    while (!this.done) {
      if (!this.current) {
        const strip = this.strips.shift();
        if (!strip) {
          this.done = true;
          this.present();
          break;
        }
        const keep = this.store.stripKeeps[strip.width === this.width ? 0 : 1];
        // The leaves' tables are the same whatever the picture's size.
        keep.leafOf = this.keep.leafOf;
        keep.passKey = this.keep.passKey;
        const canvas = keep.canvas || (keep.canvas = document.createElement('canvas'));
        if (canvas.width !== strip.width || canvas.height !== strip.height) {
          canvas.width = strip.width;
          canvas.height = strip.height;
        }
        this.current = {
          strip,
          render: new Render({
            data: this.data, ctx: canvas.getContext('2d'), view: this.view, keep, shortcuts: this.shortcuts,
            stamps: this.stamps, origin: { x: strip.x, y: strip.y },
          }),
        };
      }
      if (!this.current.render.run(deadline)) return false;
      const { strip, render } = this.current, from = render.raster.px;
      const stripBits = this.layered && render.layerBits();
      if (!stripBits) this.layered = null;
      for (let y = strip.y; y < strip.y + strip.height; y++) {
        const at = (y - strip.y) * strip.width;
        this.px.set(from.subarray(at, at + strip.width), y * this.width + strip.x);
        if (stripBits) this.layered.bits.set(stripBits.bits.subarray(at, at + strip.width), y * this.width + strip.x);
      }
      if (stripBits) this.layered.texts = addCovers(this.layered.texts, stripBits.texts, strip, this.width);
      this.current = null;
      if (performance.now() > deadline) return false;
    }
    return true;
  }

  // Puts the picture drawn so far on the canvas.
  present() {
    const image = new ImageData(new Uint8ClampedArray(this.px.buffer, this.px.byteOffset, 4 * this.px.length), this.width, this.height);
    this.ctx.putImageData(image, 0, 0);
  }

  // The picture's pixels (RGBA words).
  pixels() {
    return this.px;
  }

  // The bits of the picture (see Render.layerBits()), once complete:
  // those kept shifted, with the strips'; null where some had none.
  layerBits() {
    return this.done ? this.layered : null;
  }
}

// The texts' covers of a picture (see composeLayers() in raster.js) moved
// with it: pixel (x, y) of the W by H picture comes to (x - dx, y - dy);
// what leaves it is left.
function shiftCovers(texts, W, H, dx, dy) {
  return texts.map(({ pass, covers, rgb }) => ({
    pass, rgb,
    covers: covers.map(({ at, a }) => {
      const to = new Int32Array(at.length), alpha = new Uint8Array(at.length);
      let n = 0;
      for (let k = 0; k < at.length; k++) {
        const x = at[k] % W - dx, y = Math.floor(at[k] / W) - dy;
        if (x >= 0 && x < W && y >= 0 && y < H) { to[n] = y * W + x; alpha[n++] = a[k]; }
      }
      return { at: to.subarray(0, n), a: alpha.subarray(0, n) };
    }),
  }));
}

// The texts' covers of a picture with those of a strip drawn into it
// (`strip`: {x, y, width}, the picture W wide), in the order of their
// passes (the strip's pixels are none of the picture's others).
function addCovers(texts, stripTexts, strip, W) {
  const added = stripTexts.map(({ pass, covers, rgb }) => ({
    pass, rgb,
    covers: covers.map(({ at, a }) => ({
      at: at.map((i) => (strip.y + Math.floor(i / strip.width)) * W + strip.x + i % strip.width), a,
    })),
  }));
  return [...texts, ...added].sort((p, q) => p.pass - q.pass);
}

// A view shown before, put back from its image.
class RecallJob {
  constructor({ ctx, view, shortcuts, stamps, bitmap, layered }) {
    this.kind = 'recalled';
    this.layered = layered;
    this.ctx = ctx;
    this.view = view;
    this.shortcuts = shortcuts;
    this.stamps = stamps;
    this.bitmap = bitmap;
    this.px = null;
  }

  progress() {
    return this.px ? 1 : 0;
  }

  run() {
    const ctx = this.ctx, { width, height } = ctx.canvas;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, width, height);
    ctx.drawImage(this.bitmap, 0, 0);
    this.px = new Uint32Array(ctx.getImageData(0, 0, width, height).data.buffer);
    return true;
  }

  present() {}

  pixels() {
    return this.px;
  }

  // The bits kept, where they are this picture's (else null).
  layerBits() {
    return this.layered;
  }
}

// A layer switched at the view of the bits kept: the picture composed from
// them, in one go (a few milliseconds a million pixels).
class LayersJob {
  constructor({ store, ctx, view, shortcuts, stamps, shown }) {
    this.kind = 'composed';
    this.store = store;
    this.layered = store.layered;
    this.ctx = ctx;
    this.view = view;
    this.shortcuts = shortcuts;
    this.stamps = stamps;
    this.shown = shown;  // the passes of the bits shown (a mask)
    this.px = null;
  }

  progress() {
    return this.px ? 1 : 0;
  }

  run() {
    const L = this.layered;
    this.px = composeLayers(L.bits, L.words, this.shown, this.store.composed, L.texts);
    this.present();
    return true;
  }

  present() {
    const { width, height } = this.ctx.canvas;
    const image = new ImageData(new Uint8ClampedArray(this.px.buffer, this.px.byteOffset, 4 * this.px.length), width, height);
    this.ctx.putImageData(image, 0, 0);
  }

  pixels() {
    return this.px;
  }

  // The bits it was composed from, kept as they are.
  layerBits() {
    return this.layered;
  }
}
