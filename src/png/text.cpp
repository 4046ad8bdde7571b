#include "png/text.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace qm::png {
namespace {

struct DPoint {
  double x, y;
};

// Curves are cut into lines no farther than this from them, in pixels.
constexpr double kFlatness = 1.0 / 16;
// Halvings of a curve, at most: enough for a curve 2^40 pixels long.
constexpr int kMaxDepth = 48;
// Rows of the band drawn at a time.
constexpr int64_t kRowsAtATime = 64;

// The lines of one contour, cut from curves. A curve whose control points
// all lie outside the window is replaced by its chord: both lie in the
// curve's hull, so nothing inside the window changes, and a curve far
// larger than the picture costs its part inside it.
class Flattener {
 public:
  Flattener(double x0, double y0, double x1, double y1, std::vector<DPoint>& out)
      : x0_(x0), y0_(y0), x1_(x1), y1_(y1), out_(out) {}

  void lineTo(DPoint p) { out_.push_back(p); }

  void cubicTo(DPoint p0, DPoint p1, DPoint p2, DPoint p3, int depth = kMaxDepth) {
    const double lx = std::min({p0.x, p1.x, p2.x, p3.x}), hx = std::max({p0.x, p1.x, p2.x, p3.x});
    const double ly = std::min({p0.y, p1.y, p2.y, p3.y}), hy = std::max({p0.y, p1.y, p2.y, p3.y});
    if (depth == 0 || hx < x0_ || lx > x1_ || hy < y0_ || ly > y1_ || flat(p0, p1, p2, p3)) {
      lineTo(p3);
      return;
    }
    const DPoint a = mid(p0, p1), b = mid(p1, p2), c = mid(p2, p3);
    const DPoint d = mid(a, b), e = mid(b, c), m = mid(d, e);
    cubicTo(p0, a, d, m, depth - 1);
    cubicTo(m, e, c, p3, depth - 1);
  }

 private:
  static DPoint mid(DPoint a, DPoint b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }
  // Both control points within the flatness of the chord.
  static bool flat(DPoint p0, DPoint p1, DPoint p2, DPoint p3) {
    const double dx = p3.x - p0.x, dy = p3.y - p0.y, len2 = dx * dx + dy * dy;
    const auto off = [&](DPoint q) {
      const double qx = q.x - p0.x, qy = q.y - p0.y;
      if (len2 == 0) return qx * qx + qy * qy;
      const double cr = qx * dy - qy * dx;
      return cr * cr / len2;
    };
    const double tol2 = kFlatness * kFlatness;
    return off(p1) <= tol2 && off(p2) <= tol2;
  }

  double x0_, y0_, x1_, y1_;
  std::vector<DPoint>& out_;
};

// A closed contour cut to the window, side by side: points inside keep
// the winding number they had.
void clipToWindow(std::vector<DPoint>& poly, double x0, double y0, double x1, double y1) {
  std::vector<DPoint> out;
  const auto side = [&](auto inside, auto cross) {
    out.clear();
    const std::size_t n = poly.size();
    for (std::size_t i = 0; i < n; ++i) {
      const DPoint a = poly[i], b = poly[(i + 1) % n];
      const bool ia = inside(a), ib = inside(b);
      if (ia) out.push_back(a);
      if (ia != ib) out.push_back(cross(a, b));
    }
    poly.swap(out);
  };
  const auto atX = [](DPoint a, DPoint b, double x) {
    return DPoint{x, a.y + (b.y - a.y) * ((x - a.x) / (b.x - a.x))};
  };
  const auto atY = [](DPoint a, DPoint b, double y) {
    return DPoint{a.x + (b.x - a.x) * ((y - a.y) / (b.y - a.y)), y};
  };
  side([&](DPoint p) { return p.x >= x0; }, [&](DPoint a, DPoint b) { return atX(a, b, x0); });
  side([&](DPoint p) { return p.x <= x1; }, [&](DPoint a, DPoint b) { return atX(a, b, x1); });
  side([&](DPoint p) { return p.y >= y0; }, [&](DPoint a, DPoint b) { return atY(a, b, y0); });
  side([&](DPoint p) { return p.y <= y1; }, [&](DPoint a, DPoint b) { return atY(a, b, y1); });
}

}  // namespace

void TextBatch::add(const Band& band, std::string_view s, double x, double y, double em, Ink ink) {
  if (s.empty() || !(em > 0) || em > kMaxTextPixels) return;
  if (!(std::fabs(x) < kFarPixels) || !(std::fabs(y) < kFarPixels)) return;
  const double ox = std::floor(x), oy = std::floor(y);
  // Glyphs reach at most an em and a half from the baseline and advance
  // at most an em and a half each.
  const double reach = 1.5 * em;
  const double right = ox + reach * static_cast<double>(s.size());
  if (!band.touches(static_cast<Fixed>(ox - reach) * kOne, static_cast<Fixed>(oy - reach) * kOne,
                    static_cast<Fixed>(std::min(right, kFarPixels)) * kOne,
                    static_cast<Fixed>(std::min(oy + reach, kFarPixels)) * kOne))
    return;
  copies_.push_back({s, std::llround(em * 64), static_cast<int64_t>(ox), static_cast<int64_t>(oy), ink});
}

void TextBatch::draw(Band& band, Font& font) {
  if (copies_.empty()) return;
  const auto key = [](const TextCopy& c) { return std::tie(c.s, c.em64, c.ink, c.oy, c.ox); };
  std::sort(copies_.begin(), copies_.end(), [&](const TextCopy& a, const TextCopy& b) { return key(a) < key(b); });
  copies_.erase(std::unique(copies_.begin(), copies_.end(),
                            [&](const TextCopy& a, const TextCopy& b) { return key(a) == key(b); }),
                copies_.end());
  std::vector<PathStep> outline;
  for (std::size_t g = 0; g < copies_.size();) {
    std::size_t e = g + 1;
    while (e < copies_.size() && copies_[e].s == copies_[g].s && copies_[e].em64 == copies_[g].em64) ++e;
    // One outline for the text at its size, whatever its colours.
    outline.clear();
    font.outline(copies_[g].s, static_cast<double>(copies_[g].em64) / 64, outline);
    for (std::size_t i = g; i < e;) {
      std::size_t j = i + 1;
      while (j < e && copies_[j].ink == copies_[i].ink) ++j;
      band.setInk(copies_[i].ink);
      drawGroup(band, outline, i, j);
      i = j;
    }
    g = e;
  }
  copies_.clear();
}

// Copies of one text, size and colour, by rows: copies whose rows lie
// near each other share the rows of the outline they show; far apart,
// each is drawn from its own.
void TextBatch::drawGroup(Band& band, const std::vector<PathStep>& outline, std::size_t from, std::size_t to) {
  const int64_t near = band.rows() + 2;
  for (std::size_t i = from; i < to;) {
    std::size_t j = i + 1;
    int64_t xmin = copies_[i].ox, xmax = copies_[i].ox;
    while (j < to && copies_[j].oy - copies_[j - 1].oy <= near) {
      xmin = std::min(xmin, copies_[j].ox);
      xmax = std::max(xmax, copies_[j].ox);
      ++j;
    }
    if (xmax - xmin <= 4 * static_cast<int64_t>(band.width()) + 8) {
      drawCluster(band, outline, i, j);
    } else {
      for (std::size_t k = i; k < j; ++k) drawCluster(band, outline, k, k + 1);
    }
    i = j;
  }
}

// The outline's edges within the window, the text's origin at (0, 0).
void TextBatch::outlineEdges(const std::vector<PathStep>& outline, const Window& w) {
  edges_.clear();
  std::vector<DPoint> poly;
  Flattener flat(w.x0, w.y0, w.x1, w.y1, poly);
  const auto close = [&] {
    if (poly.size() >= 3) {
      clipToWindow(poly, w.x0, w.y0, w.x1, w.y1);
      contour_.clear();
      for (const DPoint& p : poly)
        contour_.push_back({static_cast<Fixed>(std::llround(p.x * kOne)), static_cast<Fixed>(std::llround(p.y * kOne))});
      edges_.add(contour_.data(), static_cast<int>(contour_.size()));
    }
    poly.clear();
  };
  for (const PathStep& st : outline) {
    const DPoint p0 = poly.empty() ? DPoint{0, 0} : poly.back();
    switch (st.kind) {
      case PathStep::Move:
        close();
        poly.push_back({st.x[0], st.y[0]});
        break;
      case PathStep::Line: flat.lineTo({st.x[0], st.y[0]}); break;
      case PathStep::Conic: {
        // The same curve as a cubic.
        const DPoint c{st.x[0], st.y[0]}, p3{st.x[1], st.y[1]};
        flat.cubicTo(p0, {p0.x + 2 * (c.x - p0.x) / 3, p0.y + 2 * (c.y - p0.y) / 3},
                     {p3.x + 2 * (c.x - p3.x) / 3, p3.y + 2 * (c.y - p3.y) / 3}, p3);
        break;
      }
      case PathStep::Cubic:
        flat.cubicTo(p0, {st.x[0], st.y[0]}, {st.x[1], st.y[1]}, {st.x[2], st.y[2]});
        break;
    }
  }
  close();
}

// Copies sorted by row, near each other: the outline's pixel runs over
// every row some copy shows in the band, found once, then laid at each
// copy and painted, a run of overlapping copies once.
void TextBatch::drawCluster(Band& band, const std::vector<PathStep>& outline, std::size_t from, std::size_t to) {
  int64_t xmin = copies_[from].ox, xmax = xmin;
  for (std::size_t k = from; k < to; ++k) xmin = std::min(xmin, copies_[k].ox), xmax = std::max(xmax, copies_[k].ox);
  const int64_t ymin = copies_[from].oy, ymax = copies_[to - 1].oy;
  const int64_t r0 = band.row0(), r1 = band.row0() + band.rows();
  // The rows and columns of the outline some copy shows, and a margin.
  const int64_t g0 = r0 - ymax, g1 = r1 - ymin;
  const Window w{static_cast<double>(-xmax - 2), static_cast<double>(g0 - 2),
                 static_cast<double>(band.width() - xmin + 2), static_cast<double>(g1 + 2)};
  outlineEdges(outline, w);
  if (edges_.empty()) return;
  spans_.clear();
  edges_.scan(g0, g1, [&](int64_t r, int64_t c0, int64_t c1) { spans_.push_back({r, c0, c1}); });
  if (spans_.empty()) return;
  const int64_t first = spans_.front().r, last = spans_.back().r;
  if (to - from == 1) {
    // One copy: its runs, disjoint in each row, painted as they are.
    const TextCopy& c = copies_[from];
    for (const Run& q : spans_) band.paintRun(q.r + c.oy, q.c0 + c.ox, q.c1 + c.ox);
    return;
  }
  // Where each row's runs start, from the first row on.
  rowStart_.assign(static_cast<std::size_t>(last - first + 2), 0);
  for (const Run& s : spans_) ++rowStart_[static_cast<std::size_t>(s.r - first + 1)];
  for (std::size_t k = 1; k < rowStart_.size(); ++k) rowStart_[k] += rowStart_[k - 1];
  // The rows and columns the copies' runs can reach.
  int64_t left = spans_.front().c0, right = spans_.front().c1;
  for (const Run& q : spans_) left = std::min(left, q.c0), right = std::max(right, q.c1);
  const int64_t top = std::max(r0, first + ymin), bottom = std::min(r1, last + 1 + ymax);
  const int64_t c0 = std::max<int64_t>(0, left + xmin), c1 = std::min<int64_t>(band.width(), right + xmax);
  if (top >= bottom || c0 >= c1) return;
  // Rows a few at a time: each copy's runs counted into the rows' starts
  // and ends, then each row painted where some run holds it.
  const std::size_t width = static_cast<std::size_t>(c1 - c0);
  for (int64_t a = top; a < bottom; a += kRowsAtATime) {
    const int64_t b = std::min(bottom, a + kRowsAtATime);
    depth_.assign(static_cast<std::size_t>(b - a) * (width + 1), 0);
    for (std::size_t k = from; k < to; ++k) {
      const TextCopy& c = copies_[k];
      for (int64_t r = std::max(a, first + c.oy); r < std::min(b, last + 1 + c.oy); ++r) {
        const std::size_t g = static_cast<std::size_t>(r - c.oy - first);
        int32_t* row = depth_.data() + static_cast<std::size_t>(r - a) * (width + 1);
        for (std::size_t q = rowStart_[g]; q < rowStart_[g + 1]; ++q) {
          const int64_t u0 = std::max<int64_t>(spans_[q].c0 + c.ox, c0);
          const int64_t u1 = std::min<int64_t>(spans_[q].c1 + c.ox, c1);
          if (u0 >= u1) continue;
          ++row[u0 - c0];
          --row[u1 - c0];
        }
      }
    }
    for (int64_t r = a; r < b; ++r) {
      const int32_t* row = depth_.data() + static_cast<std::size_t>(r - a) * (width + 1);
      int32_t d = 0;
      int64_t start = -1;
      for (std::size_t c = 0; c < width; ++c) {
        d += row[c];
        if (d != 0 && start < 0) {
          start = static_cast<int64_t>(c);
        } else if (d == 0 && start >= 0) {
          band.paintRun(r, c0 + start, c0 + static_cast<int64_t>(c));
          start = -1;
        }
      }
      if (start >= 0) band.paintRun(r, c0 + start, c1);
    }
  }
}

}  // namespace qm::png
