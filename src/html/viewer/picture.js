// The last complete picture, kept for the next view: a pan by whole device
// pixels at the same scale, size and layers reuses it shifted, and only
// the strips that came into view are drawn, each as a picture of its own
// at its place. The last few complete pictures are also kept as images
// (outside the script's heap): a view shown again, as when zooming back
// out, is put back from its image.
import { Render, passesOf } from './render.js';
import { MIN_TEXT_PIXELS } from './texts.js';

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

export class PictureStore {
  constructor() {
    this.key = null;       // of the picture kept
    this.corner = null;    // its top left corner (see corner())
    this.px = null;        // its pixels (RGBA words)
    this.spare = null;     // a second buffer for the picture being made
    this.stripKeeps = [{}, {}];  // what the strips' drawings keep (see Render)
    this.recent = new Map();     // images of pictures by view and key, oldest first
  }

  // Forgets the picture kept (the next view is drawn whole).
  clear() {
    this.key = null;
    this.px = null;
  }

  // Keeps the picture of `view` just completed (pixels px, RGBA words).
  remember(data, view, shortcuts, stamps, px) {
    if (!this.px || this.px.length !== px.length) this.px = new Uint32Array(px.length);
    if (px !== this.px) this.px.set(px);
    this.key = pictureKey(data, view, shortcuts, stamps);
    this.corner = corner(view);
    const at = `${view.cx} ${view.cy} ${this.key}`;
    if (this.recent.has(at) || typeof createImageBitmap !== 'function') return;
    const width = Math.round(view.W * view.dpr);
    if (!px.length || px.length % width) return;
    const copy = new ImageData(new Uint8ClampedArray(px.buffer.slice(px.byteOffset, px.byteOffset + 4 * px.length)), width);
    createImageBitmap(copy).then((bitmap) => {
      this.recent.delete(at);
      this.recent.set(at, bitmap);
      while (this.recent.size > RECENT) {
        const [oldest, image] = this.recent.entries().next().value;
        image.close();
        this.recent.delete(oldest);
      }
    }, () => {});
  }

  // The picture of `view` put back from its image, or null when none is kept.
  recall({ data, ctx, view, shortcuts, stamps }) {
    const at = `${view.cx} ${view.cy} ${pictureKey(data, view, shortcuts, stamps)}`;
    const bitmap = this.recent.get(at);
    if (!bitmap || bitmap.width !== ctx.canvas.width || bitmap.height !== ctx.canvas.height) return null;
    // The most recently used last.
    this.recent.delete(at);
    this.recent.set(at, bitmap);
    return new RecallJob({ ctx, view, shortcuts, stamps, bitmap });
  }

  // The picture kept moved to `view` with its new strips to draw (none
  // when it has not moved), or null when it cannot serve (another scale,
  // size or layer set, or moved by half the view or more).
  panTo({ data, ctx, view, keep, shortcuts, stamps }) {
    if (!this.px || this.key !== pictureKey(data, view, shortcuts, stamps)) return null;
    const c = corner(view);
    // Pixel (x, y) of the new picture is pixel (x + dx, y + dy) of the kept one.
    const fx = c.x - this.corner.x, fy = this.corner.y - c.y, dx = Math.round(fx), dy = Math.round(fy);
    if (Math.abs(fx - dx) > WHOLE || Math.abs(fy - dy) > WHOLE) return null;
    const Wd = ctx.canvas.width, Hd = ctx.canvas.height;
    // How far the ink of a text shown can reach from its origin (device
    // pixels): a strip is drawn with as much around it, so that the texts of
    // structures beside it that reach into it are drawn there too.
    const text = data.structs.length ? data.textBelow[data.top] / view.S : 0;
    const reach = text >= MIN_TEXT_PIXELS ? Math.ceil(1.5 * text * view.dpr * (data.longestText + 2)) + 4 : 0;
    if ((Math.abs(dx) + 2 * reach) * 2 >= Wd || (Math.abs(dy) + 2 * reach) * 2 >= Hd) return null;
    if (!this.spare || this.spare.length !== this.px.length) this.spare = new Uint32Array(this.px.length);
    return new PanJob({ store: this, data, ctx, view, keep, shortcuts, stamps, shift: { dx, dy }, reach });
  }
}

// A pan: the kept picture shifted, and the strips that came into view
// drawn one after the other (the rows above or below, full width, then the
// columns left or right between them).
class PanJob {
  constructor({ store, data, ctx, view, keep, shortcuts, stamps, shift, reach }) {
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
    this.strips = [];
    if (y0 > 0) this.strips.push({ x: 0, y: 0, width: W, height: y0 });
    if (y1 < H) this.strips.push({ x: 0, y: y1, width: W, height: H - y1 });
    if (x0 > 0) this.strips.push({ x: 0, y: y0, width: x0, height: y1 - y0 });
    if (x1 < W) this.strips.push({ x: x1, y: y0, width: W - x1, height: y1 - y0 });
    this.reach = reach;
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
        // Drawn with `reach` around it (within the picture).
        const r = this.reach, x0 = Math.max(0, strip.x - r), y0 = Math.max(0, strip.y - r);
        const area = { x: x0, y: y0, width: Math.min(this.width, strip.x + strip.width + r) - x0,
          height: Math.min(this.height, strip.y + strip.height + r) - y0 };
        const keep = this.store.stripKeeps[strip.width === this.width ? 0 : 1];
        // The leaves' tables are the same whatever the picture's size.
        keep.leafOf = this.keep.leafOf;
        keep.passKey = this.keep.passKey;
        const canvas = keep.canvas || (keep.canvas = document.createElement('canvas'));
        if (canvas.width !== area.width || canvas.height !== area.height) {
          canvas.width = area.width;
          canvas.height = area.height;
        }
        this.current = {
          strip, area,
          render: new Render({
            data: this.data, ctx: canvas.getContext('2d'), view: this.view, keep, shortcuts: this.shortcuts,
            stamps: this.stamps, origin: { x: area.x, y: area.y },
          }),
        };
      }
      if (!this.current.render.run(deadline)) return false;
      const { strip, area, render } = this.current, from = render.raster.px;
      for (let y = strip.y; y < strip.y + strip.height; y++) {
        const at = (y - area.y) * area.width + strip.x - area.x;
        this.px.set(from.subarray(at, at + strip.width), y * this.width + strip.x);
      }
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
}

// A view shown before, put back from its image.
class RecallJob {
  constructor({ ctx, view, shortcuts, stamps, bitmap }) {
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
}
