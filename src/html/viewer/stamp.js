// Stamps: the pictures of small structures placed many times, drawn once
// and laid wherever the structure shows at that size. A view of a whole
// chip shows tens of thousands of standard cells a few pixels wide; each
// drawn shape by shape costs its shapes in every pass, laid as a stamp it
// costs its pixels.
//
// A stamp is the structure drawn exactly (render.js, without stamps) at
// the view's scale and turn, at one of STAMP_PHASES sub-pixel positions
// along each axis: a placement takes the stamp of the position nearest its
// own, so the picture may differ from the exact one by a pixel along the
// edges of shapes that lie within 1 / (2 STAMP_PHASES) of a pixel edge.
// The view draws with stamps unless asked for the exact picture.
//
// What a stamp holds: the marks (each pixel with the last pass marking
// it and all the passes that do: the walk lays them as it lays its own) and, by pass, the rows of the
// pixels its shapes fill (laid by that pass, hatched or not as it draws).
import { CoarseStore } from './coarse.js';
import { Render } from './render.js';
import { placeBox } from './transform.js';

// Placed structures that show at most this many device pixels each way
// are stamped...
export const STAMP_PIXELS = 32;
// ...when placed at least this many times under the top...
export const STAMP_MIN_COUNT = 64;
// ...at one of this many positions within a pixel along each axis...
export const STAMP_PHASES = 4;
// ...once seen more than this many times at the same scale and turn (a
// stamp costs a few drawings of the structure; a view of many placements
// lays each stamp many times).
export const STAMP_AFTER = 8;
// The numbers the stamps kept may hold together (about 4 bytes each); past
// it they are forgotten and drawn again when needed.
const STAMP_NUMBERS = 16e6;
// Pixels of room around a stamp's box: what the shapes' outlines reach
// beyond their box, and the sub-pixel shift.
const MARGIN = 2;
// A stamp that takes longer than this to draw (ms) is not made: the
// structure is walked as it is at that scale and turn, a slice at a time,
// and the page keeps answering whatever a small structure holds.
const STAMP_MS = 20;
// The side of the raster stamps are drawn on.
const STAMP_RASTER = STAMP_PIXELS + 2 * MARGIN + 3;

// A canvas context that draws nothing: a stamp's picture is read from
// its raster.
class NoCanvas {
  constructor(width, height) {
    this.canvas = { width, height };
  }

  setTransform() {}

  fillRect() {}

  putImageData() {}
}

// A stamp: `width` by `height` pixels whose pixel (0, 0) lies at (ox, oy)
// from the pixel of the placement's origin; `marks` [u, v, pass, passes
// (a mask, see raster.js), ...];
// `fills[pass]` [row, from, to (exclusive), ...] or undefined.
class Stamp {
  constructor({ width, height, ox, oy, marks, fills }) {
    this.width = width;
    this.height = height;
    this.ox = ox;
    this.oy = oy;
    this.marks = marks;
    this.fills = fills;
    this.fillPasses = [];  // the passes it fills in
    fills.forEach((f, p) => { if (f) this.fillPasses.push(p); });
    this.numbers = marks.length + fills.reduce((n, f) => n + (f ? f.length : 0), 0) + 16;
  }
}

// The stamps of one view's data, kept from one drawing to the next while
// the scale and the passes stay the same.
export class StampStore {
  constructor(data) {
    this.data = data;
    this.passKey = null;
    this.x = 0;  // where the last stamp laid goes (see lay())
    this.y = 0;
    // By structure, by turn (one of the eight that keep the axes, 8 for
    // the others): {linear (a b c d), seen (how often wanted), stamps (by
    // position within the pixel)}, or a Map of such by linear part for
    // structures placed at more than one magnification or turned otherwise.
    this.slots = [];
    this.numbers = 0;
    this.keep = {};  // the drawings of stamps share their buffers and leaf tables
    // The coarse pictures of large groups (coarse.js), the other
    // approximation a view with stamps makes.
    this.coarse = new CoarseStore();
  }

  // Structure c placed by m (device) into the device box `box`, in `view`
  // drawing `passes`, laid as a stamp where one is wanted (small enough,
  // placed often enough, without a text that shows, and seen often enough
  // already): the stamp, with the pixel its (0, 0) goes to in this.x and
  // this.y (nothing is made for each placement); else null.
  lay(c, m, box, view, passes, minTextPixels) {
    const d = this.data;
    if (!(box[2] - box[0] <= STAMP_PIXELS && box[3] - box[1] <= STAMP_PIXELS &&
      d.counts[c] >= STAMP_MIN_COUNT && d.textBelow[c] / view.S < minTextPixels)) return null;
    if (view !== this.view) {
      const passKey = `${view.S} ${view.dpr} ${passes.map((e) => e.index).join(' ')}`;
      if (passKey !== this.passKey) this.forget(passKey);
      this.view = view;
    }
    const slot = this.slotOf(c, m);
    if (++slot.seen <= STAMP_AFTER || slot.refused) return null;
    // The origin's pixel and the nearest of the positions within it.
    let ix = Math.floor(m[2]), iy = Math.floor(m[5]);
    let qx = Math.round((m[2] - ix) * STAMP_PHASES), qy = Math.round((m[5] - iy) * STAMP_PHASES);
    if (qx === STAMP_PHASES) { ix++; qx = 0; }
    if (qy === STAMP_PHASES) { iy++; qy = 0; }
    let stamp = slot.stamps[qy * STAMP_PHASES + qx];
    if (!stamp) {
      stamp = this.draw(c, [m[0], m[1], qx / STAMP_PHASES, m[3], m[4], qy / STAMP_PHASES], view);
      if (!stamp) {
        slot.refused = true;
        return null;
      }
      // Full: the stamps kept so far are forgotten.
      if (this.numbers + stamp.numbers > STAMP_NUMBERS) this.forget(this.passKey);
      slot.stamps[qy * STAMP_PHASES + qx] = stamp;
      this.numbers += stamp.numbers;
    }
    this.x = ix + stamp.ox;
    this.y = iy + stamp.oy;
    return stamp;
  }

  // The slot of structure c under the linear part of m.
  slotOf(c, m) {
    const a = m[0], b = m[1], cc = m[3], dd = m[4];
    let turn = 8;
    if (b === 0 && cc === 0 && Math.abs(a) === Math.abs(dd)) turn = (a < 0 ? 1 : 0) + (dd < 0 ? 2 : 0);
    else if (a === 0 && dd === 0 && Math.abs(b) === Math.abs(cc)) turn = 4 + (b < 0 ? 1 : 0) + (cc < 0 ? 2 : 0);
    const slots = this.slots[c] || (this.slots[c] = []);
    let slot = slots[turn];
    const fresh = () => ({ linear: [a, b, cc, dd], seen: 0, stamps: [], refused: false });
    if (!slot) slot = slots[turn] = fresh();
    if (slot.linear[0] === a && slot.linear[1] === b && slot.linear[2] === cc && slot.linear[3] === dd) return slot;
    // Another magnification or turn: by its linear part.
    const other = slot.other || (slot.other = new Map()), key = `${a} ${b} ${cc} ${dd}`;
    let o = other.get(key);
    if (!o) other.set(key, o = fresh());
    return o;
  }

  forget(passKey) {
    this.passKey = passKey;
    this.slots = [];
    this.numbers = 0;
  }

  // Structure c drawn exactly by m, whose shift lies within one pixel;
  // null when that takes longer than STAMP_MS.
  draw(c, m, view) {
    const b = placeBox(m, this.data.structs[c].box);
    const ox = Math.floor(b[0]) - MARGIN, oy = Math.floor(b[1]) - MARGIN;
    // Every stamp is drawn on a raster of the same size, whose buffers the
    // drawings share (a stamp spans at most STAMP_PIXELS and its margins).
    const width = STAMP_RASTER, height = STAMP_RASTER;
    const render = new Render({
      data: this.data, ctx: new NoCanvas(width, height), view, keep: this.keep, shortcuts: true,
      top: c, matrix: [m[0], m[1], m[2] - ox, m[3], m[4], m[5] - oy], recordFills: true,
    });
    if (!render.run(performance.now() + STAMP_MS)) return null;
    const raster = render.raster, mp = raster.markPass, bits = raster.bits, marks = [];
    for (let i = 0; i < mp.length; i++) {
      if (mp[i] >= 0) marks.push(i % width, Math.floor(i / width), mp[i], bits ? bits[i] : 0);
    }
    return new Stamp({ width, height, ox, oy, marks: Int32Array.from(marks), fills: raster.recordedFills() });
  }
}
