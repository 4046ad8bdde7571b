/*
 * Computes convex hulls by the monotone chain method, and the x span a convex polygon covers in
 * one unit row of y. convexHull drops non-finite points, sorts the rest and builds the lower chain
 * and then the upper chain in one vector; rowReach reads the resulting polygon edge by edge.
 */
#include "geom/hull.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qm {

std::vector<HullPoint> convexHull(std::vector<HullPoint> pts) {
  pts.erase(std::remove_if(pts.begin(), pts.end(),
                           [](const HullPoint& p) { return !std::isfinite(p.x) || !std::isfinite(p.y); }),
            pts.end());
  // The chains need points sorted by x and then by y, and the sort also puts equal points side by
  // side.
  std::sort(pts.begin(), pts.end(), [](const HullPoint& a, const HullPoint& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  if (pts.size() < 2) return pts;
  const auto cross = [](const HullPoint& o, const HullPoint& a, const HullPoint& b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
  };
  // Monotone chain: the lower hull left to right, then the upper right to
  // left, each without its last point (the other's first).
  std::vector<HullPoint> out;
  out.reserve(2 * pts.size());
  for (int pass = 0; pass < 2; ++pass) {
    const std::size_t base = out.size();
    for (std::size_t k = 0; k < pts.size(); ++k) {
      const HullPoint& p = pass == 0 ? pts[k] : pts[pts.size() - 1 - k];
      while (out.size() >= base + 2 && cross(out[out.size() - 2], out.back(), p) <= 0) out.pop_back();
      out.push_back(p);
    }
    out.pop_back();
  }
  if (out.empty()) out.push_back(pts.front());
  return out;
}

bool rowReach(const std::vector<HullPoint>& poly, double r, double* lo, double* hi) {
  const std::size_t n = poly.size();
  if (n == 0) return false;
  double ylo = std::numeric_limits<double>::infinity(), yhi = -ylo;
  for (const HullPoint& p : poly) {
    ylo = std::min(ylo, p.y);
    yhi = std::max(yhi, p.y);
  }
  // The row [r, r+1) is treated as a closed band ending just short of r+1 and cut to the polygon's
  // y range: r = 2 with y from 0 to 2.5 gives a = 2 and b = 2.5.
  const double a = std::max(r, ylo), b = std::min(r + 1 - 1e-9, yhi);
  if (a > b) return false;
  double l = std::numeric_limits<double>::infinity(), h = -l;
  if (n == 1) {
    l = h = poly[0].x;
  }
  for (std::size_t k = 0; k < n && n > 1; ++k) {
    const HullPoint& p = poly[k];
    const HullPoint& q = poly[(k + 1) % n];
    const double e0 = std::max(a, std::min(p.y, q.y)), e1 = std::min(b, std::max(p.y, q.y));
    if (e0 > e1) continue;
    if (p.y == q.y) {
      l = std::min({l, p.x, q.x});
      h = std::max({h, p.x, q.x});
      continue;
    }
    // Each edge is cut to the band and x is taken at both cut ends; because the polygon is convex,
    // the extremes of these are the span. Edge (0,0)-(4,4) with r = 1 gives about 1 and 2.
    const double xa = p.x + (q.x - p.x) * (e0 - p.y) / (q.y - p.y);
    const double xb = p.x + (q.x - p.x) * (e1 - p.y) / (q.y - p.y);
    l = std::min({l, xa, xb});
    h = std::max({h, xa, xb});
  }
  if (l > h) return false;
  *lo = l;
  *hi = h;
  return true;
}

}  // namespace qm
