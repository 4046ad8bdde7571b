// What lies at a point (database units): the innermost placed structure
// whose extent holds it, with the path of placements down to it (array
// members with their column and row), and the layers whose shapes hold it.
import { compose, invert, srefTransform, translate } from './transform.js';

function inPolygon(pts, off, n, x, y) {
  let wind = 0;
  for (let i = 0, j = n - 1; i < n; j = i++) {
    const xi = pts[off + 2 * i], yi = pts[off + 2 * i + 1], xj = pts[off + 2 * j], yj = pts[off + 2 * j + 1];
    if (yj <= y) {
      if (yi > y && (xi - xj) * (y - yj) - (x - xj) * (yi - yj) > 0) wind++;
    } else if (yi <= y && (xi - xj) * (y - yj) - (x - xj) * (yi - yj) < 0) wind--;
  }
  return wind !== 0;
}

const PICK_VISITS = 100000;

function inBox(b, x, y, tol) {
  return x >= b[0] - tol && x <= b[2] + tol && y >= b[1] - tol && y <= b[3] + tol;
}

// Layers (GDSII numbers) whose shapes in structure k hold the local point.
function layersAt(s, x, y, tol, out) {
  for (const [layer, g] of s.layers) {
    if (out.has(layer)) continue;
    const r = g.rects;
    let hit = false;
    for (let i = 0; i < r.length && !hit; i += 4)
      hit = x >= r[i] - tol && x <= r[i + 2] + tol && y >= r[i + 1] - tol && y <= r[i + 3] + tol;
    let off = 0;
    for (let p = 0; p < g.counts.length && !hit; p++) {
      hit = inPolygon(g.pts, off, g.counts[p], x, y);
      off += 2 * g.counts[p];
    }
    if (hit) out.add(layer);
  }
}

// pick(x, y): { path: [{name, k, transform, col, row}], layers: Set }.
// `tol` widens extents and rectangles (database units).
export function pick(data, x, y, tol = 0) {
  const layers = new Set();
  let best = null, bestHit = false;
  // The placements looked at, at most: a library whose placements overlap
  // by the million at one point answers from the first of them.
  let budget = PICK_VISITS;
  const visit = (k, m, path) => {
    if (--budget < 0) return;
    const s = data.structs[k];
    const inv = invert(m);
    if (!inv) return;
    const lx = inv[0] * x + inv[1] * y + inv[2], ly = inv[3] * x + inv[4] * y + inv[5];
    const own = new Set();
    layersAt(s, lx, ly, tol, own);
    for (const l of own) layers.add(l);
    // Where extents overlap, an instance with a shape at the point wins,
    // then the deeper one.
    const hit = own.size > 0;
    if (!best || (hit && !bestHit) || (hit === bestHit && path.length > best.length)) {
      best = path;
      bestHit = hit;
    }
    for (let i = 0; i < s.srefChild.length; i++) {
      const c = s.srefChild[i];
      const t = srefTransform(s, i);
      const ti = invert(t);
      if (!ti) continue;
      const cx = ti[0] * lx + ti[1] * ly + ti[2], cy = ti[3] * lx + ti[4] * ly + ti[5];
      if (!inBox(data.structs[c].box, cx, cy, tol)) continue;
      visit(c, compose(m, t), path.concat([{ name: data.structs[c].name, k: c, transform: t }]));
    }
    for (let a = 0; a < s.arefI.length / 5; a++) {
      const [c, cols, rows, cs, rs] = s.arefI.subarray(5 * a, 5 * a + 5);
      const t = s.arefT.subarray(6 * a, 6 * a + 6);
      const ti = invert(t);
      if (!ti) continue;
      const px = ti[0] * lx + ti[1] * ly + ti[2], py = ti[3] * lx + ti[4] * ly + ti[5];
      const b = data.structs[c].box;
      if (b[0] > b[2]) continue;
      const span = (p, lo, hi, sp, n) => {
        if (sp === 0) return p >= lo - tol && p <= hi + tol ? [0, n - 1] : [0, -1];
        let u = (p - hi - tol) / sp, v = (p - lo + tol) / sp;
        if (u > v) [u, v] = [v, u];
        return [Math.max(0, Math.ceil(u)), Math.min(n - 1, Math.floor(v))];
      };
      const [i0, i1] = span(px, b[0], b[2], cs, cols), [j0, j1] = span(py, b[1], b[3], rs, rows);
      let visits = 0;
      for (let i = i0; i <= i1 && visits < 64; i++) for (let j = j0; j <= j1 && visits < 64; j++, visits++) {
        const mt = translate(Array.from(t), i * cs, j * rs);
        visit(c, compose(m, mt), path.concat([{ name: data.structs[c].name, k: c, transform: mt, col: i, row: j }]));
      }
    }
  };
  const top = data.top;
  if (top >= 0) visit(top, [1, 0, 0, 0, 1, 0], [{ name: data.structs[top].name, k: top, transform: [1, 0, 0, 0, 1, 0] }]);
  return { path: best || [], layers };
}

// The text of a path: top/cell[col,row]/...
export function pathText(path) {
  return path.map((p) => (p.col !== undefined ? `${p.name}[${p.col},${p.row}]` : p.name)).join('/');
}

// Every placement of structure `want` under the top (its transform to the
// top's frame), up to `limit` of them.
export function placements(data, want, limit) {
  const out = [];
  const below = new Uint8Array(data.structs.length);
  // Which structures hold `want` (children come first).
  data.structs.forEach((s, k) => {
    if (k === want) { below[k] = 1; return; }
    for (const c of s.srefChild) if (below[c]) below[k] = 1;
    for (let a = 0; a < s.arefI.length; a += 5) if (below[s.arefI[a]]) below[k] = 1;
  });
  const visit = (k, m) => {
    if (out.length >= limit) return;
    if (k === want) { out.push(m); return; }
    const s = data.structs[k];
    for (let i = 0; i < s.srefChild.length && out.length < limit; i++)
      if (below[s.srefChild[i]]) visit(s.srefChild[i], compose(m, srefTransform(s, i)));
    for (let a = 0; a < s.arefI.length / 5; a++) {
      const [c, cols, rows, cs, rs] = s.arefI.subarray(5 * a, 5 * a + 5);
      if (!below[c]) continue;
      const mr = compose(m, s.arefT, 6 * a);
      for (let i = 0; i < cols && out.length < limit; i++)
        for (let j = 0; j < rows && out.length < limit; j++) visit(c, translate(mr, i * cs, j * rs));
    }
  };
  if (data.top >= 0 && below[data.top]) visit(data.top, [1, 0, 0, 0, 1, 0]);
  return out;
}
