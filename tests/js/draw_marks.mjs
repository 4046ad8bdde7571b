// Runs the viewer's drawing walk outside a browser and checks that the
// shortcuts of the walk leave the same pixel marks as the plain way: for
// each view, the marks (the pass of every pixel and the count per pass)
// with the shortcuts on and off must be equal.
//   node draw_marks.mjs VIEW.html VIEWS
// VIEWS is JSON: [[cx, cy, S, W, H], ...] (database units, database units
// per pixel, pixels). Prints, per view, the pixels marked and how many
// leaves the shortcut marked; exits 1 on any difference.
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
  Path2D: class { rect() {} moveTo() {} lineTo() {} },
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
