// Scanline filling over fixed-point coordinates: every crossing of an edge
// with the centre line of a row is computed from the edge's end points in
// 128-bit integers, so nothing drifts along long edges or rows.
#include "png/raster.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

namespace qm::png {
namespace {

// floor(a / kOne) and ceil(a / kOne).
inline int64_t floorPx(Fixed a) { return a >> kFrac; }
inline int64_t ceilPx(Fixed a) { return -((-a) >> kFrac); }

// floor(n / d) for d > 0.
inline Fixed floorDiv(__int128 n, __int128 d) {
  __int128 q = n / d;
  if ((n % d != 0) && (n < 0)) --q;
  return static_cast<Fixed>(q);
}

}  // namespace

Band::Band(int width, int row0, int rows)
    : width_(width), row0_(row0), rows_(rows), px_(static_cast<std::size_t>(width) * static_cast<std::size_t>(rows)) {}

bool Band::touches(Fixed x0, Fixed y0, Fixed x1, Fixed y1) const {
  const Fixed m = static_cast<Fixed>(pen_ + 1) * kOne;
  return x1 >= -m && x0 < static_cast<Fixed>(width_) * kOne + m && y1 >= static_cast<Fixed>(row0_) * kOne - m &&
         y0 < static_cast<Fixed>(row0_ + rows_) * kOne + m;
}

void Band::layOver(const Band& other) {
  const std::size_t n = std::min(px_.size(), other.px_.size());
  Ink* d = px_.data();
  const Ink* o = other.px_.data();
  for (std::size_t i = 0; i < n; ++i) d[i] = std::max(d[i], o[i]);
}

// The hatch lines of family k over pixels c0 <= c < c1 of row r: the
// pixels whose centre has s = (c + 1/2) nx + base in [j spacing, j spacing
// + width) for some whole j. Each run of pixels is found from its line's
// number j alone, so nothing adds up along the row.
void Band::hatchRow(int k, int r, int64_t c0, int64_t c1) {
  const double sp = hatch_->spacing, w = hatch_->width[k], nx = hatch_->nx[k];
  const double base = -(static_cast<double>(r) + 0.5) * hatch_->ny[k] - hatch_->offset[k];
  Ink* row = at(r);
  const auto on = [&](double s) { return s - std::floor(s / sp) * sp < w; };
  if (std::fabs(nx) < 1e-12) {
    if (on(0.5 * nx + base))
      for (int64_t c = c0; c < c1; ++c) put(row + c);
    return;
  }
  const double sa = (static_cast<double>(c0) + 0.5) * nx + base, sb = (static_cast<double>(c1) - 0.5) * nx + base;
  const double j0 = std::floor((std::min(sa, sb) - w) / sp), j1 = std::floor(std::max(sa, sb) / sp);
  for (double j = j0; j <= j1; ++j) {
    // (c + 1/2) nx + base in [j sp, j sp + w)
    const double a = (j * sp - base) / nx - 0.5, b = (j * sp + w - base) / nx - 0.5;
    int64_t lo, hi;  // pixels lo <= c < hi
    if (nx > 0) {
      lo = static_cast<int64_t>(std::ceil(a));
      hi = static_cast<int64_t>(std::ceil(b));
    } else {
      lo = static_cast<int64_t>(std::floor(b)) + 1;
      hi = static_cast<int64_t>(std::floor(a)) + 1;
    }
    lo = std::max(lo, c0);
    hi = std::min(hi, c1);
    for (int64_t c = lo; c < hi; ++c) put(row + c);
  }
}

void Band::span(int r, int64_t c0, int64_t c1) {
  if (r < row0_ || r >= row0_ + rows_) return;
  c0 = std::max<int64_t>(c0, 0);
  c1 = std::min<int64_t>(c1, width_);
  if (c0 >= c1) return;
  Ink* p = at(r) + c0;
  if (hatch_) {
    for (int k = 0; k < hatch_->families; ++k) hatchRow(k, r, c0, c1);
    return;
  }
  for (int64_t c = c0; c < c1; ++c, ++p) put(p);
}

void Band::run(int r, int64_t c0, int64_t c1) {
  if (r < row0_ || r >= row0_ + rows_) return;
  c0 = std::max<int64_t>(c0, 0);
  c1 = std::min<int64_t>(c1, width_);
  for (Ink* p = at(r) + c0; c0 < c1; ++c0, ++p) put(p);
}

void Band::fillRect(Fixed x0, Fixed y0, Fixed x1, Fixed y1) {
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  // Pixels whose centre lies in [x0, x1) x [y0, y1).
  const int64_t c0 = ceilPx(x0 - kHalf), c1 = ceilPx(x1 - kHalf);
  int64_t r0 = ceilPx(y0 - kHalf), r1 = ceilPx(y1 - kHalf);
  r0 = std::max<int64_t>(r0, row0_);
  r1 = std::min<int64_t>(r1, row0_ + rows_);
  for (int64_t r = r0; r < r1; ++r) span(static_cast<int>(r), c0, c1);
}

void EdgeSet::add(const FPoint* p, int n) {
  if (n >= 2 && p[0].x == p[n - 1].x && p[0].y == p[n - 1].y) --n;
  if (n < 3) return;
  for (int i = 0; i < n; ++i) {
    const FPoint a = p[i], b = p[(i + 1) % n];
    if (a.y == b.y) continue;
    if (a.y < b.y) edges_.push_back({a.x, a.y, b.x, b.y, 1});
    else edges_.push_back({b.x, b.y, a.x, a.y, -1});
  }
}

void EdgeSet::scan(int64_t r0, int64_t r1, const std::function<void(int64_t, int64_t, int64_t)>& span) {
  if (edges_.empty()) return;
  Fixed ymin = edges_[0].y0, ymax = edges_[0].y1;
  for (const Edge& e : edges_) ymin = std::min(ymin, e.y0), ymax = std::max(ymax, e.y1);
  r0 = std::max<int64_t>(r0, ceilPx(ymin - kHalf));
  r1 = std::min<int64_t>(r1, ceilPx(ymax - kHalf));
  if (r0 >= r1) return;
  // Edges by their upper end; the active ones are those whose span of y
  // holds the row's centre line (upper end included, lower end not).
  std::sort(edges_.begin(), edges_.end(), [](const Edge& a, const Edge& b) { return a.y0 < b.y0; });
  active_.clear();
  std::size_t next = 0;
  for (int64_t r = r0; r < r1; ++r) {
    const Fixed yc = static_cast<Fixed>(r) * kOne + kHalf;
    while (next < edges_.size() && edges_[next].y0 <= yc) active_.push_back(&edges_[next++]);
    active_.erase(std::remove_if(active_.begin(), active_.end(), [yc](const Edge* e) { return e->y1 <= yc; }),
                  active_.end());
    if (active_.empty()) {
      // Nothing between here and the next edge's upper end.
      if (next == edges_.size()) break;
      r = std::max(r, ceilPx(edges_[next].y0 - kHalf) - 1);
      continue;
    }
    cross_.clear();
    for (const Edge* e : active_) {
      if (e->y0 > yc) continue;
      const Fixed x = e->x0 + floorDiv(static_cast<__int128>(yc - e->y0) * (e->x1 - e->x0), e->y1 - e->y0);
      cross_.push_back({x, e->dir});
    }
    std::sort(cross_.begin(), cross_.end());
    int winding = 0;
    for (std::size_t k = 0; k + 1 < cross_.size(); ++k) {
      winding += cross_[k].second;
      if (winding != 0) span(r, ceilPx(cross_[k].first - kHalf), ceilPx(cross_[k + 1].first - kHalf));
    }
  }
}

void Band::fillPolygon(const FPoint* p, int n) {
  edges_.clear();
  edges_.add(p, n);
  edges_.scan(row0_, row0_ + rows_, [this](int64_t r, int64_t c0, int64_t c1) { span(static_cast<int>(r), c0, c1); });
}

void Band::paintRun(int64_t r, int64_t c0, int64_t c1) {
  if (r < row0_ || r >= row0_ + rows_) return;
  run(static_cast<int>(r), c0, c1);
}

void Band::markBlock(int64_t c, int64_t r) {
  const int64_t lo = (pen_ - 1) / 2;
  for (int64_t y = r - lo; y < r - lo + pen_; ++y) {
    if (y < row0_ || y >= row0_ + rows_) continue;
    for (int64_t x = c - lo; x < c - lo + pen_; ++x)
      if (x >= 0 && x < width_) put(at(static_cast<int>(y)) + x);
  }
}

void Band::mark(Fixed x, Fixed y) { markPixel(floorPx(x), floorPx(y)); }

void Band::line(FPoint a, FPoint b) {
  int64_t x0 = floorPx(a.x), y0 = floorPx(a.y), x1 = floorPx(b.x), y1 = floorPx(b.y);
  const int64_t lo = -pen_ - 1, hiX = width_ + pen_, loY = row0_ - pen_ - 1, hiY = row0_ + rows_ + pen_;
  if ((x0 < lo && x1 < lo) || (x0 > hiX && x1 > hiX) || (y0 < loY && y1 < loY) || (y0 > hiY && y1 > hiY)) return;
  if (x0 == x1 && y0 == y1) {
    markPixel(x0, y0);
    return;
  }
  if (y0 == y1 || x0 == x1) {
    // Along an axis: straight runs.
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
    x0 = std::max(x0, lo);
    x1 = std::min(x1, hiX);
    y0 = std::max(y0, loY);
    y1 = std::min(y1, hiY);
    if (pen_ == 1) {
      if (y0 == y1) {
        run(static_cast<int>(y0), x0, x1 + 1);
        return;
      }
      for (int64_t y = std::max<int64_t>(y0, row0_); y <= std::min<int64_t>(y1, row0_ + rows_ - 1); ++y)
        if (x0 >= 0 && x0 < width_) put(at(static_cast<int>(y)) + x0);
      return;
    }
    for (int64_t y = y0; y <= y1; ++y)
      for (int64_t x = x0; x <= x1; ++x) markPixel(x, y);
    return;
  }
  // A slanted edge: the steps of the line between the two pixels, over the
  // part that can show (cut in whole steps, so that every band takes the
  // same pixels).
  const int64_t dx = std::llabs(x1 - x0), dy = std::llabs(y1 - y0);
  const int64_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  const bool alongX = dx >= dy;
  const int64_t steps = alongX ? dx : dy;
  // Steps before the line reaches the band, and after which it has left.
  int64_t first = 0, last = steps;
  {
    const double fx0 = static_cast<double>(x0), fy0 = static_cast<double>(y0);
    const double fdx = static_cast<double>(x1 - x0) / static_cast<double>(steps);
    const double fdy = static_cast<double>(y1 - y0) / static_cast<double>(steps);
    double t0 = 0, t1 = static_cast<double>(steps);
    auto clip = [&](double p, double q) {  // p * t <= q
      if (p == 0) return q >= 0;
      const double t = q / p;
      if (p < 0) t0 = std::max(t0, t);
      else t1 = std::min(t1, t);
      return true;
    };
    if (!clip(-fdx, fx0 - static_cast<double>(lo)) || !clip(fdx, static_cast<double>(hiX) - fx0) ||
        !clip(-fdy, fy0 - static_cast<double>(loY)) || !clip(fdy, static_cast<double>(hiY) - fy0) || t0 > t1)
      return;
    first = std::max<int64_t>(0, static_cast<int64_t>(std::floor(t0)) - 1);
    last = std::min<int64_t>(steps, static_cast<int64_t>(std::ceil(t1)) + 1);
  }
  // The minor coordinate at step i is the nearest one to the exact line,
  // computed from the end points alone.
  const int64_t major0 = alongX ? x0 : y0, minor0 = alongX ? y0 : x0;
  const int64_t smaj = alongX ? sx : sy, smin = alongX ? sy : sx;
  const int64_t dmin = alongX ? dy : dx;
  for (int64_t i = first; i <= last; ++i) {
    const __int128 num = static_cast<__int128>(2) * i * dmin + steps;
    const int64_t off = static_cast<int64_t>(num / (2 * static_cast<__int128>(steps)));
    const int64_t maj = major0 + i * smaj, mnr = minor0 + off * smin;
    const int64_t c = alongX ? maj : mnr, r = alongX ? mnr : maj;
    if (pen_ == 1) {
      if (c >= 0 && c < width_ && r >= row0_ && r < row0_ + rows_) put(at(static_cast<int>(r)) + c);
    } else {
      markPixel(c, r);
    }
  }
}

void Band::strokePolygon(const FPoint* p, int n) {
  if (n <= 0) return;
  if (n == 1) {
    mark(p[0].x, p[0].y);
    return;
  }
  for (int i = 0; i + 1 < n; ++i) line(p[i], p[i + 1]);
  if (p[0].x != p[n - 1].x || p[0].y != p[n - 1].y) line(p[n - 1], p[0]);
}

void Band::strokeRect(Fixed x0, Fixed y0, Fixed x1, Fixed y1) {
  line({x0, y0}, {x1, y0});
  line({x1, y0}, {x1, y1});
  line({x1, y1}, {x0, y1});
  line({x0, y1}, {x0, y0});
}

}  // namespace qm::png
