// Placements' transforms.
// Transforms are [a, b, tx, c, d, ty]: x' = a x + b y + tx, y' = c x + d y + ty.

// The quarter turns and mirrors a placement's code names: [a, b, c, d].
export const QUARTER_TURNS = [[1, 0, 0, 1], [0, -1, 1, 0], [-1, 0, 0, -1], [0, 1, -1, 0],
  [1, 0, 0, -1], [0, 1, 1, 0], [-1, 0, 0, 1], [0, -1, -1, 0]];

// The transform of placement i of structure s. A placement is stored as
// its offset and the code of a quarter turn (below 8), or 8 + the number of
// its full transform in s.srefT.
export function srefTransform(s, i) {
  const x = s.srefX[i], y = s.srefY[i], code = s.srefCode ? s.srefCode[i] : 0;
  if (code >= 8) return Array.from(s.srefT.subarray(6 * (code - 8), 6 * (code - 8) + 6));
  const q = QUARTER_TURNS[code];
  return [q[0], q[1], x, q[2], q[3], y];
}
export function compose(m, t, o = 0) {
  // m after t (t from array at offset o).
  const a = t[o], b = t[o + 1], tx = t[o + 2], c = t[o + 3], d = t[o + 4], ty = t[o + 5];
  return [m[0] * a + m[1] * c, m[0] * b + m[1] * d, m[0] * tx + m[1] * ty + m[2],
    m[3] * a + m[4] * c, m[3] * b + m[4] * d, m[3] * tx + m[4] * ty + m[5]];
}
export function translate(m, x, y) {
  return [m[0], m[1], m[0] * x + m[1] * y + m[2], m[3], m[4], m[3] * x + m[4] * y + m[5]];
}
export function invert(m) {
  const det = m[0] * m[4] - m[1] * m[3];
  if (!det) return null;
  return [m[4] / det, -m[1] / det, (m[1] * m[5] - m[4] * m[2]) / det,
    -m[3] / det, m[0] / det, (m[3] * m[2] - m[0] * m[5]) / det];
}
// The box of box b placed by m: [x0, y0, x1, y1].
export function placeBox(m, b) {
  let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  for (const x of [b[0], b[2]]) for (const y of [b[1], b[3]]) {
    const u = m[0] * x + m[1] * y + m[2], v = m[3] * x + m[4] * y + m[5];
    if (u < x0) x0 = u; if (u > x1) x1 = u;
    if (v < y0) y0 = v; if (v > y1) y1 = v;
  }
  return [x0, y0, x1, y1];
}
