// Runs the viewer's drawing walk outside a browser and checks that the
// shortcuts of the walk leave the same pixel marks as the plain way: for
// each view, the marks (the pass of every pixel and the count per pass)
// with the shortcuts on and off must be equal.
//   node draw_marks.mjs VIEW.html VIEWS
// VIEWS is JSON: [[cx, cy, S, W, H], ...] (database units, database units
// per pixel, pixels). Prints, per view, the pixels marked and how many
// leaves the shortcut marked; exits 1 on any difference.
//   node draw_marks.mjs VIEW.html polygons
// fills random polygons both ways of QmRender.fillPolygon(), compared.
//   node draw_marks.mjs VIEW.html placements
// prints the placements as the viewer reads them: a line per structure
// reference, "structure child a b tx c d ty".
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { inflateRawSync } from 'node:zlib';
import vm from 'node:vm';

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
const context = vm.createContext({
  performance, TextDecoder, Math, Infinity, Map, Float64Array, Int32Array, Int16Array, Int8Array,
  Uint8Array, Uint32Array, Uint8ClampedArray, DataView, Array, Error, isFinite,
  ImageData: class { constructor(w, h) { this.data = new Uint8ClampedArray(4 * w * h); } },
  document: { createElement: () => new Stub() },
});
for (const f of ['data.js', 'draw.js']) vm.runInContext(readFileSync(join(viewer, f), 'utf8'), context, { filename: f });

const page = readFileSync(file, 'latin1');
const block = /<script id="qm-data"[^>]*>([^<]*)<\/script>/.exec(page);
if (!block) throw new Error(`${file}: no data block`);
const bytes = inflateRawSync(Buffer.from(block[1], 'base64'));
context.buf = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
const data = vm.runInContext('qmParseData(buf)', context);
context.data = data;

if (viewsJson === 'placements') {
  const lines = vm.runInContext(`(() => {
    const lines = [];
    for (const s of data.structs)
      for (let i = 0; i < s.srefChild.length; i++)
        lines.push([s.name, data.structs[s.srefChild[i]].name, ...qmSrefTransform(s, i)].join(' '));
    return lines;
  })()`, context);
  console.log(lines.join('\n'));
  process.exit(0);
}

if (viewsJson === 'polygons') {
  // Random polygons (self-crossing, up to 400 points, combs crossing a row
  // up to 200 times, beyond the picture's edges) filled the plain way and
  // with their edges bucketed by row: the same pixels.
  const differ = vm.runInContext(`(() => {
    let seed = 12345;
    const rnd = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
    const fill = (shortcuts, u, v, n) => {
      const view = { cx: 0, cy: 0, S: 1, W: 200, H: 150, dpr: 1 };
      const r = new QmRender(data, new (document.createElement('canvas').constructor)(200, 150), view);
      r.shortcuts = shortcuts;
      r.word = 7;
      let y0 = Infinity, y1 = -Infinity;
      for (let i = 0; i < n; i++) { y0 = Math.min(y0, v[i]); y1 = Math.max(y1, v[i]); }
      r.fillPolygon(u, v, n, y0, y1);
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
  })()`, context);
  console.log(`polygons: ${differ[1]} pixels filled, ${differ[0]} differ`);
  process.exit(differ[0] || !differ[1] ? 1 : 0);
}

let failed = false;
for (const [cx, cy, S, W, H] of JSON.parse(viewsJson)) {
  const marks = (shortcuts) => {
    context.view = { cx, cy, S, W, H, dpr: 1 };
    context.shortcuts = shortcuts;
    return vm.runInContext(`(() => {
      // What the drawings learn is kept from view to view.
      globalThis.keep = globalThis.keep || {};
      const r = new QmRender(data, new (document.createElement('canvas').constructor)(view.W, view.H), view,
        shortcuts ? keep : null);
      r.shortcuts = shortcuts;
      let across = 0;
      const plain = r.markLeaf.bind(r);
      r.markLeaf = (...a) => { const done = plain(...a); if (done) across++; return done; };
      while (!r.run(Infinity));
      return { pass: r.markPass, count: r.markCount, across };
    })()`, context);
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
