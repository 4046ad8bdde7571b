// Runs the viewer's drawing walk outside a browser and checks that the
// shortcuts of the walk leave the same pixel marks as the plain way: for
// each view, the marks (the pass of every pixel and the count per pass)
// with the shortcuts on and off must be equal.
//   node draw_marks.mjs VIEW.html VIEWS
// VIEWS is JSON: [[cx, cy, S, W, H], ...] (database units, database units
// per pixel, pixels). Prints, per view, the pixels marked and how many
// leaves the shortcut marked; exits 1 on any difference.
//   node draw_marks.mjs VIEW.html polygons
// fills random polygons both ways of Raster.fillPolygon(), compared.
//   node draw_marks.mjs VIEW.html approximations VIEWS
// draws each view with the approximations (stamps and coarse pictures)
// and exactly (both with the shortcuts) and checks that an approximation
// was made and that each picture shows at least 97% of the other's pixels
// within one pixel, as the view must show the PNG's (an approximation moves a shape's edge by a pixel at
// most, which can open or close a gap of a pixel between two shapes: the
// pixels of such a gap find no match within one pixel).
//   node draw_marks.mjs VIEW.html placements
// prints the placements as the viewer reads them: a line per structure
// reference, "structure child a b tx c d ty".
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { inflateRawSync } from 'node:zlib';

const [file, viewsJson] = process.argv.slice(2);
const viewer = join(dirname(fileURLToPath(import.meta.url)), '../../src/html/viewer');

// The drawing calls of a canvas, doing nothing: only the marks are compared.
class Stub {
  constructor(width = 0, height = 0) {
    this.width = width;
    this.height = height;
    this.canvas = this;
  }
  getContext() { return this; }
  setTransform() {}
  fillRect() {}
  fill() {}
  fillText() {}
  save() {}
  restore() {}
  clip() {}
  drawImage() {}
  putImageData() {}
  createImageData(w, h) { return { data: new Uint8ClampedArray(4 * w * h) }; }
  getImageData(x, y, w, h) { return this.createImageData(w, h); }
  clearRect() {}
  measureText() { return { actualBoundingBoxLeft: 0, actualBoundingBoxRight: 1, actualBoundingBoxAscent: 1, actualBoundingBoxDescent: 0 }; }
}
// What the modules take from a browser.
globalThis.ImageData = class { constructor(w, h) { this.width = w; this.height = h; this.data = new Uint8ClampedArray(4 * w * h); } };
globalThis.document = { createElement: () => new Stub() };
const load = (f) => import(pathToFileURL(join(viewer, f)).href);
const { parseData } = await load('data.js');
const { srefTransform } = await load('transform.js');
const { Render } = await load('render.js');
const { Raster } = await load('raster.js');
const { StampStore } = await load('stamp.js');

const page = readFileSync(file, 'latin1');
const block = /<script id="qm-data"[^>]*data-pieces="([0-9,]*)"[^>]*>([^<]*)<\/script>/.exec(page);
if (!block) throw new Error(`${file}: no data block`);
// The data block holds raw-deflate streams end to end, each of the size
// data-pieces gives.
const packed = Buffer.from(block[2], 'base64');
const parts = [];
let from = 0;
for (const size of block[1].split(',').map(Number)) {
  parts.push(inflateRawSync(packed.subarray(from, from + size)));
  from += size;
}
const bytes = Buffer.concat(parts);
const data = parseData(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength));

if (viewsJson === 'placements') {
  const lines = [];
  for (const s of data.structs)
    for (let i = 0; i < s.srefChild.length; i++)
      lines.push([s.name, data.structs[s.srefChild[i]].name, ...srefTransform(s, i)].join(' '));
  console.log(lines.join('\n'));
  process.exit(0);
}

if (viewsJson === 'polygons') {
  // Random polygons (self-crossing, up to 400 points, combs crossing a row
  // up to 200 times, beyond the picture's edges) filled the plain way and
  // with their edges bucketed by row: the same pixels.
  const differ = (() => {
    let seed = 12345;
    const rnd = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
    const fill = (shortcuts, u, v, n) => {
      const r = new Raster({ width: 200, height: 150, passCount: 1, keep: {}, shortcuts });
      r.word = 7;
      let y0 = Infinity, y1 = -Infinity;
      for (let i = 0; i < n; i++) { y0 = Math.min(y0, v[i]); y1 = Math.max(y1, v[i]); }
      r.fillPolygon(u, v, n, y0, y1, false);
      return r.px;
    };
    let bad = 0, filled = 0;
    for (let t = 0; t < 300; t++) {
      const n = t % 3 === 0 ? 3 + Math.floor(rnd() * 20) : 33 + Math.floor(rnd() * 370);
      const u = new Float64Array(n), v = new Float64Array(n);
      for (let i = 0; i < n; i++) {
        if (t % 5 === 4) {  // a comb
          u[i] = -20 + (240 * Math.floor(i / 2)) / (n / 2); v[i] = i % 4 < 2 ? -10 + rnd() * 20 : 140 + rnd() * 30;
        } else { u[i] = -50 + rnd() * 300; v[i] = -40 + rnd() * 230; }
      }
      const a = fill(true, u, v, n).slice(), b = fill(false, u, v, n);
      for (let i = 0; i < a.length; i++) { if (a[i] !== b[i]) bad++; if (b[i] === 7) filled++; }
    }
    return [bad, filled];
  })();
  console.log(`polygons: ${differ[1]} pixels filled, ${differ[0]} differ`);
  process.exit(differ[0] || !differ[1] ? 1 : 0);
}

if (viewsJson === 'approximations') {
  let bad = false;
  // Share of the pixels of p that q shows within one pixel.
  const within = (p, q, W, H) => {
    let ok = 0;
    for (let y = 0; y < H; y++) for (let x = 0; x < W; x++) {
      let hit = false;
      for (let dy = -1; dy <= 1 && !hit; dy++) for (let dx = -1; dx <= 1 && !hit; dx++) {
        const X = x + dx, Y = y + dy;
        hit = X >= 0 && Y >= 0 && X < W && Y < H && p[y * W + x] === q[Y * W + X];
      }
      if (hit) ok++;
    }
    return ok / (W * H);
  };
  const stamps = new StampStore(data);
  for (const [cx, cy, S, W, H] of JSON.parse(process.argv[4])) {
    const view = { cx, cy, S, W, H, dpr: 1 };
    const draw = (store) => {
      const r = new Render({ data, ctx: new Stub(W, H), view, keep: {}, shortcuts: true, stamps: store });
      let laid = 0, coarse = 0;
      const plain = r.walk.stampAt.bind(r.walk);
      r.walk.stampAt = (...a) => { const done = plain(...a); if (done) laid++; return done; };
      const shapes = r.shapes.bind(r);
      r.shapes = (...a) => { const at = shapes(...a); if (r.coarse) coarse++; return at; };
      while (!r.run(Infinity));
      return { px: Uint32Array.from(r.raster.px), laid, coarse };
    };
    const exact = draw(null), stamped = draw(stamps);
    let differ = 0;
    for (let i = 0; i < exact.px.length; i++) if (exact.px[i] !== stamped.px[i]) differ++;
    const a = within(stamped.px, exact.px, W, H), b = within(exact.px, stamped.px, W, H);
    console.log(`view ${cx} ${cy} ${S} ${W}x${H}: ${stamped.laid} stamps laid, ${stamped.coarse} groups drawn coarse, ` +
      `${differ} pixels differ, approximate in exact ${a.toFixed(4)}, exact in approximate ${b.toFixed(4)}`);
    if (!(stamped.laid + stamped.coarse) || a < 0.97 || b < 0.97) bad = true;
  }
  process.exit(bad ? 1 : 0);
}

let failed = false;
// What the drawings learn is kept from view to view.
const keep = {};
for (const [cx, cy, S, W, H] of JSON.parse(viewsJson)) {
  const marks = (shortcuts) => {
    const view = { cx, cy, S, W, H, dpr: 1 };
    const r = new Render({ data, ctx: new Stub(W, H), view, keep: shortcuts ? keep : null, shortcuts });
    let across = 0;
    const plain = r.walk.markLeaf.bind(r.walk);
    r.walk.markLeaf = (...a) => { const done = plain(...a); if (done) across++; return done; };
    while (!r.run(Infinity));
    return { pass: r.raster.markPass, count: r.raster.markCount, across };
  };
  const fast = marks(true), plain = marks(false);
  let differ = 0, marked = 0;
  for (let i = 0; i < fast.pass.length; i++) {
    if (fast.pass[i] !== plain.pass[i]) differ++;
    if (plain.pass[i] >= 0) marked++;
  }
  const counts = fast.count.every((c, p) => c === plain.count[p]);
  console.log(`view ${cx} ${cy} ${S} ${W}x${H}: ${marked} pixels marked, ${fast.across} leaves marked from tables, ` +
    `${differ} pixels differ${counts ? '' : ', counts differ'}`);
  if (differ || !counts || plain.across !== 0) failed = true;
}
process.exit(failed ? 1 : 0);
