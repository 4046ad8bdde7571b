// The view's data: a little-endian buffer, packed in the page's data block
// (see loadData), read in place (typed arrays over the one buffer).
//
// Layout: "QMV1", u32 version, f64 userunit, meterunit, f64 page scale,
// page corner x, y (the hatching follows the page); u32 entries, each:
// string name, i32 gdsno, u8 red, green, blue, fill, hatch, hidden, f64
// angle, step. u32 structures, children before parents, the top last, each:
// string name, f64 x0 y0 x1 y1 (its extent, x0 > x1 when empty), u32
// layers, each: i32 layer, u32 rects, polygons, polygon points, texts; at
// the next multiple of 8: i32 rects x0 y0 x1 y1, i32 point counts; at 8:
// i32 points x y; at 8: f64 texts x y size; strings. Then u32 srefs, u32
// full transforms, u32 turned; at 8: i32 child; at 8: i32 steps in x, then
// in y, then (when turned is 1) codes, a column of one per sref (the offset
// x y of a sref is the sum of the steps up to it, wrapping as 32-bit
// integers; a code below 8 names a quarter turn or mirror of
// QUARTER_TURNS (transform.js) with that offset, 8 + n the full transform n; no codes:
// all 0); at 8: f64 a b tx c d ty per full
// transform. u32 arefs; at 8: i32 child cols rows colspace rowspace; at 8:
// f64 a b tx c d ty. Strings are u32 length and UTF-8 bytes (anything that
// is not UTF-8 shows as U+FFFD). Version 2: placements as codes; 3: in
// columns of steps.

// The data block: base64 of raw-deflate streams laid end to end.
// data-length is the size of the data inflated, data-pieces the size of
// each stream in order (none: one stream). The streams are inflated one
// after another into one buffer of that size.
export async function loadData() {
  const el = document.getElementById('qm-data');
  if (!el) throw new Error('no data block');
  const text = el.textContent;
  el.textContent = '';
  const bin = atob(text);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  const sizes = el.dataset.pieces ? el.dataset.pieces.split(',').map(Number) : [bytes.length];
  const length = Number(el.dataset.length);
  const out = new Uint8Array(length);
  let from = 0;
  let at = 0;
  for (const size of sizes) {
    at = await inflateInto(bytes.subarray(from, from + size), out, at);
    from += size;
  }
  if (from !== bytes.length || at !== length) throw new Error('the view\'s data is damaged');
  return parseData(out.buffer);
}

function inflated(packed) {
  return new Blob([packed]).stream().pipeThrough(new DecompressionStream('deflate-raw'));
}

// One stream inflated into `out` from `at`; returns where it ends.
async function inflateInto(packed, out, at) {
  const reader = inflated(packed).getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return at;
    if (at + value.length > out.length) throw new Error('the view\'s data is damaged');
    out.set(value, at);
    at += value.length;
  }
}

export function parseData(buf) {
  const dv = new DataView(buf);
  const td = new TextDecoder('utf-8');
  let o = 0;
  const u8 = () => dv.getUint8(o++);
  const u32 = () => { const v = dv.getUint32(o, true); o += 4; return v; };
  const i32 = () => { const v = dv.getInt32(o, true); o += 4; return v; };
  const f64 = () => { const v = dv.getFloat64(o, true); o += 8; return v; };
  const str = () => { const n = u32(); const s = td.decode(new Uint8Array(buf, o, n)); o += n; return s; };
  const pad8 = () => { o = Math.ceil(o / 8) * 8; };
  const ints = (n) => { const a = new Int32Array(buf, o, n); o += 4 * n; return a; };
  const reals = (n) => { const a = new Float64Array(buf, o, n); o += 8 * n; return a; };

  if (td.decode(new Uint8Array(buf, 0, 4)) !== 'QMV1') throw new Error('not a view');
  o = 4;
  const data = { version: u32() };
  if (data.version !== 3) throw new Error('a view of another version');
  data.userunit = f64();
  data.meterunit = f64();
  data.pageScale = f64();
  data.pageX = f64();
  data.pageY = f64();
  const nEntries = u32();
  data.entries = [];
  for (let i = 0; i < nEntries; i++) {
    const e = { name: str(), gdsno: i32() };
    const r = u8(), g = u8(), b = u8();
    e.rgb = [r, g, b];
    e.color = `rgb(${r},${g},${b})`;
    e.fill = u8() === 1;
    e.hatch = u8();
    e.hidden = u8() === 1;
    e.angle = f64();
    e.step = f64();
    e.on = !e.hidden;
    e.index = i;
    data.entries.push(e);
  }
  const n = u32();
  data.structs = new Array(n);
  for (let k = 0; k < n; k++) {
    const s = { name: str(), box: [f64(), f64(), f64(), f64()], layers: new Map() };
    const nl = u32();
    for (let l = 0; l < nl; l++) {
      const layer = i32();
      const nr = u32(), np = u32(), npts = u32(), nt = u32();
      pad8();
      const g = { rects: ints(4 * nr), counts: ints(np) };
      pad8();
      g.pts = ints(2 * npts);
      pad8();
      g.texts = reals(3 * nt);
      g.strings = [];
      for (let t = 0; t < nt; t++) g.strings.push(str());
      s.layers.set(layer, g);
    }
    const ns = u32(), nt = u32(), turned = u32();
    pad8();
    s.srefChild = ints(ns);
    pad8();
    s.srefX = sumSteps(ints(ns));
    s.srefY = sumSteps(ints(ns));
    s.srefCode = turned ? ints(ns) : null;
    pad8();
    s.srefT = reals(6 * nt);
    const na = u32();
    pad8();
    s.arefI = ints(5 * na);
    pad8();
    s.arefT = reals(6 * na);
    data.structs[k] = s;
  }
  data.top = n - 1;
  indexData(data);
  return data;
}

// Placement offsets are stored as the steps from one to the next (wrapping
// as 32-bit integers): summed up here, in place.
function sumSteps(steps) {
  let v = 0;
  for (let i = 0; i < steps.length; i++) {
    v = (v + steps[i]) | 0;
    steps[i] = v;
  }
  return steps;
}

// What the drawing and the lists need beyond the data: the layers below
// each structure, and how often each structure is placed under the top.
function indexData(data) {
  const layerIds = new Map();
  for (const s of data.structs) for (const l of s.layers.keys()) if (!layerIds.has(l)) layerIds.set(l, layerIds.size);
  const nl = layerIds.size;
  data.layerIds = layerIds;
  const below = new Uint8Array(Math.max(1, data.structs.length * nl));
  data.structs.forEach((s, k) => {
    for (const l of s.layers.keys()) below[k * nl + layerIds.get(l)] = 1;
    const children = [...s.srefChild];
    for (let a = 0; a < s.arefI.length; a += 5) children.push(s.arefI[a]);
    for (const c of children) for (let i = 0; i < nl; i++) if (below[c * nl + i]) below[k * nl + i] = 1;
  });
  data.hasBelow = (k, layer) => {
    const i = layerIds.get(layer);
    return i !== undefined && below[k * nl + i] === 1;
  };
  const counts = new Float64Array(data.structs.length);
  if (data.structs.length) counts[data.top] = 1;
  for (let k = data.structs.length - 1; k >= 0; k--) {
    const s = data.structs[k];
    if (!counts[k]) continue;
    for (const c of s.srefChild) counts[c] += counts[k];
    for (let a = 0; a < s.arefI.length; a += 5) counts[s.arefI[a]] += counts[k] * s.arefI[a + 1] * s.arefI[a + 2];
  }
  data.counts = counts;
  // The largest text in each structure or below it (database units): a
  // placement whose texts stay below the size drawn shows none; and the
  // longest (UTF-16 units): how far the ink of a text placed there can
  // reach from the placement's box, in text heights.
  const textBelow = new Float64Array(data.structs.length);
  const longestBelow = new Float64Array(data.structs.length);
  data.structs.forEach((s, k) => {
    let t = 0, n = 0;
    for (const g of s.layers.values()) {
      for (let i = 2; i < g.texts.length; i += 3) t = Math.max(t, Math.abs(g.texts[i]));
      for (const str of g.strings) n = Math.max(n, str.length);
    }
    for (const c of s.srefChild) { t = Math.max(t, textBelow[c]); n = Math.max(n, longestBelow[c]); }
    for (let a = 0; a < s.arefI.length; a += 5) {
      t = Math.max(t, textBelow[s.arefI[a]]);
      n = Math.max(n, longestBelow[s.arefI[a]]);
    }
    textBelow[k] = t;
    longestBelow[k] = n;
  });
  data.textBelow = textBelow;
  data.longestBelow = longestBelow;
  // The extents of all structures in one array, four numbers each.
  data.boxes = new Float64Array(4 * data.structs.length);
  data.structs.forEach((s, k) => data.boxes.set(s.box, 4 * k));
  data.perMicron = data.meterunit > 0 && isFinite(1e-6 / data.meterunit) ? 1e-6 / data.meterunit : 1000;
}

