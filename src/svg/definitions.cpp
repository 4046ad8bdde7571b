// The SVG drawing: the definitions of the structures, their level of
// detail and their instance lists.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/failure.h"
#include "common/format.h"
#include "common/xml.h"
#include "gds/numeric.h"
#include "geom/outline.h"
#include "svg/drawing.h"

namespace qm::svg {
namespace {

// A rectangle as a path, from its lower left corner, turning left.
void putRectPath(Out& f, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  char* q = f.reserve(96);
  *q++ = 'M';
  q = formatInt(q, x0);
  *q++ = ' ';
  q = formatInt(q, y0);
  *q++ = 'H';
  q = formatInt(q, x1);
  *q++ = 'V';
  q = formatInt(q, y1);
  *q++ = 'H';
  q = formatInt(q, x0);
  *q++ = 'Z';
  f.commit(q);
}

// ---------------------------------------------------------------------------
// Level of detail

// The extent of box b placed by t.
GDSbbox placedBox(const GDSbbox& b, const GDStransf& t, double dx = 0, double dy = 0) {
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  for (double x : {static_cast<double>(b.minx), static_cast<double>(b.maxx)})
    for (double y : {static_cast<double>(b.miny), static_cast<double>(b.maxy)}) {
      const double u = t.a * (x + dx) + t.b * (y + dy) + t.tx, v = t.c * (x + dx) + t.d * (y + dy) + t.ty;
      x0 = std::min(x0, u);
      x1 = std::max(x1, u);
      y0 = std::min(y0, v);
      y1 = std::max(y1, v);
    }
  const auto clamp = [](double v) {
    if (!(v > -2147483647.0)) return -2147483647;
    if (!(v < 2147483647.0)) return 2147483647;
    return static_cast<int32_t>(std::lround(v));
  };
  return GDSbbox{clamp(x0), clamp(y0), clamp(x1), clamp(y1)};
}

}  // namespace

bool SvgWriter::small(int32_t idx, const GDStransf& t, double mag, GDSbbox* box) {
  if (detail_ <= 0) return false;
  const GDSbbox e = h_->extent(idx);
  if (e.empty()) return false;
  const GDSbbox placed = placedBox(e, t);
  const double side = std::max(static_cast<double>(placed.maxx) - placed.minx,
                               static_cast<double>(placed.maxy) - placed.miny);
  if (!(side * mag * pixel_ < detail_)) return false;
  *box = placed;
  return true;
}

int32_t SvgWriter::topLayer(int32_t idx) const {
  const auto below = h_->layersBelow(idx);
  for (auto it = shown_.rbegin(); it != shown_.rend(); ++it) {
    const int32_t layer = table_[*it].gdsno;
    if (std::binary_search(below.begin(), below.end(), layer)) return layer;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Structure definitions

void SvgWriter::widen(const GDSbbox& b, double mag, double* x0, double* y0, double* x1, double* y1) const {
  const double least = 1 / (std::max(mag, 1e-300) * pixel_);
  *x0 = b.minx, *y0 = b.miny, *x1 = b.maxx, *y1 = b.maxy;
  if (*x1 - *x0 < least) *x0 = (*x0 + *x1 - least) / 2, *x1 = *x0 + least;
  if (*y1 - *y0 < least) *y0 = (*y0 + *y1 - least) / 2, *y1 = *y0 + least;
}

void SvgWriter::coarsen(std::vector<Rect>& rects, double mag) const {
  const double cell = 0.5 / (std::max(mag, 1e-300) * pixel_);
  if (!(cell > 0) || !std::isfinite(cell)) return;
  // The cells each rectangle covers, and the grid of them all.
  struct Span {
    int64_t x0, y0, x1, y1;  // cells, the ends excluded
    uint16_t rank;           // the last entry of its layer in shown_, plus 1
  };
  std::vector<Span> spans;
  spans.reserve(rects.size());
  int64_t gx0 = INT64_MAX, gy0 = INT64_MAX, gx1 = INT64_MIN, gy1 = INT64_MIN;
  for (const Rect& r : rects) {
    double x0, y0, x1, y1;
    widen(r.box, mag, &x0, &y0, &x1, &y1);
    const double cx0 = std::floor(x0 / cell), cy0 = std::floor(y0 / cell);
    const double cx1 = std::ceil(x1 / cell), cy1 = std::ceil(y1 / cell);
    if (!(std::fabs(cx0) < 1e15 && std::fabs(cy0) < 1e15 && std::fabs(cx1) < 1e15 && std::fabs(cy1) < 1e15)) return;
    const auto vi = std::lower_bound(visible_.begin(), visible_.end(), r.layer) - visible_.begin();
    if (vi >= static_cast<std::ptrdiff_t>(visible_.size()) || visible_[static_cast<std::size_t>(vi)] != r.layer) return;
    Span sp{static_cast<int64_t>(cx0), static_cast<int64_t>(cy0), static_cast<int64_t>(cx1), static_cast<int64_t>(cy1),
            static_cast<uint16_t>(lastEntry_[static_cast<std::size_t>(vi)] + 1)};
    gx0 = std::min(gx0, sp.x0), gy0 = std::min(gy0, sp.y0), gx1 = std::max(gx1, sp.x1), gy1 = std::max(gy1, sp.y1);
    spans.push_back(sp);
  }
  constexpr int64_t kMostCells = int64_t{4} << 20;
  const int64_t w = gx1 - gx0, h = gy1 - gy0;
  if (w <= 0 || h <= 0 || w > kMostCells || h > kMostCells || w * h > kMostCells) return;
  std::vector<uint16_t> grid(static_cast<std::size_t>(w * h), 0);
  for (const Span& sp : spans)
    for (int64_t y = sp.y0; y < sp.y1; ++y) {
      uint16_t* row = grid.data() + (y - gy0) * w - gx0;
      for (int64_t x = sp.x0; x < sp.x1; ++x) row[x] = std::max(row[x], sp.rank);
    }
  const auto at = [cell](int64_t k) {
    return static_cast<int32_t>(std::clamp(std::floor(static_cast<double>(k) * cell), -2147483648.0, 2147483647.0));
  };
  std::vector<Rect> runs;
  for (int64_t y = 0; y < h; ++y) {
    const uint16_t* row = grid.data() + y * w;
    for (int64_t x = 0; x < w;) {
      const uint16_t v = row[x];
      int64_t end = x + 1;
      while (end < w && row[end] == v) ++end;
      if (v)
        runs.push_back({table_[shown_[static_cast<std::size_t>(v - 1)]].gdsno,
                        GDSbbox{at(gx0 + x), at(gy0 + y), at(gx0 + end), at(gy0 + y + 1)}});
      x = end;
    }
  }
  rects = std::move(runs);
}

const uint32_t* SvgWriter::knownDef(int32_t idx, double mag) const {
  if (mag == 1) {
    const uint32_t* id = &plainDefIds_[static_cast<std::size_t>(idx)];
    return *id == kNoDef ? nullptr : id;
  }
  const auto found = defIds_.find(std::make_pair(idx, mag));
  return found == defIds_.end() ? nullptr : &found->second;
}

void SvgWriter::storeDef(int32_t idx, double mag, uint32_t id) {
  if (mag == 1)
    plainDefIds_[static_cast<std::size_t>(idx)] = id;
  else
    defIds_.emplace(std::make_pair(idx, mag), id);
}

uint32_t SvgWriter::def(int32_t idx, double mag) {
  if (!h_->visibleBelow(idx)) return 0;
  if (detail_ <= 0) mag = 1;
  if (const uint32_t* known = knownDef(idx, mag)) return *known;
  const GDSstruct& s = lib_.structs[static_cast<std::size_t>(idx)];
  // The referenced definitions first (children before parents), the rows
  // of the arrays that have more than one row and column, and the
  // rectangles of the instances drawn as such.
  Placed placed;
  placed.refs.resize(s.srefs.size() + s.arefs.size());
  // Where every structure it places is defined already (the later
  // structures of a large hierarchy mostly) and its instances are listed
  // aside, the references need no look here: the list takes each one's
  // definition as it is formatted.
  const bool quick =
      lists_ && detail_ <= 0 && placed.refs.size() >= UseLists::kLeast && placedDefined(idx, &placed.any);
  for (const GDScell& c : s.cells) {
    if (c.kind == KIND_SREF) {
      if (!quick) placeSref(s.sref(c), mag, placed.refs[c.idx], placed);
    } else if (c.kind == KIND_AREF) {
      placeAref(s.aref(c), mag, placed.refs[s.srefs.size() + c.idx], placed);
    }
  }
  const std::vector<Shape> shapes = ownShapes(s);
  std::vector<Rect>& rects = placed.rects;
  if (rects.size() >= kCoarseLeast) coarsen(rects, mag);
  std::stable_sort(rects.begin(), rects.end(), [](const Rect& a, const Rect& b) { return a.layer < b.layer; });
  if (!placed.any && shapes.empty()) {
    storeDef(idx, mag, 0);
    return 0;
  }
  const uint32_t id = ++next_;
  f_->put("<g id=\"");
  putId(*f_, 'g', id);
  f_->put("\"><title>");
  putXmlText(*f_, s.strname);
  f_->put("</title>");
  putLayers(s, shapes, rects, mag);
  // The instances: a long list formatted aside.
  if (lists_ && placed.refs.size() >= UseLists::kLeast)
    f_ = &lists_->add(idx, std::move(placed.refs), quick);
  else
    putInstances(*f_, idx, placed.refs, false);
  f_->put("</g>\n");
  storeDef(idx, mag, id);
  return id;
}

void SvgWriter::placeSref(const GDSsref& r, double mag, Ref& ref, Placed& placed) {
  if (r.structptr < 0 || !h_->visibleBelow(r.structptr)) return;
  GDSbbox box;
  if (small(r.structptr, r.transf, mag, &box)) {
    placed.rects.push_back({topLayer(r.structptr), box});
    placed.any = true;
    return;
  }
  ref.child = def(r.structptr, mag * magnificationOf(r.transf));
  placed.any = placed.any || ref.child;
}

void SvgWriter::placeAref(const GDSaref& a, double mag, Ref& ref, Placed& placed) {
  if (a.structptr < 0 || a.cols <= 0 || a.rows <= 0 || !h_->visibleBelow(a.structptr)) return;
  GDSbbox box;
  if (small(a.structptr, a.transf, mag, &box)) {
    placeSmallArray(a, box, mag, placed.rects);
    placed.any = true;
    return;
  }
  ref.child = def(a.structptr, mag * magnificationOf(a.transf));
  if (!ref.child) return;
  placed.any = true;
  if (a.cols > 1 && a.rows > 1) ref.row = defineRow(a, ref.child);
}

// Members too small to show: one rectangle each, or one for the whole
// lattice when the members lie closer than the threshold too. `box` is the
// first member's.
void SvgWriter::placeSmallArray(const GDSaref& a, const GDSbbox& box, double mag, std::vector<Rect>& rects) {
  const GDSbbox e = h_->extent(a.structptr);
  const int32_t layer = topLayer(a.structptr);
  const double pitch = std::max(std::fabs(static_cast<double>(a.colspace)) * (a.cols > 1),
                                std::fabs(static_cast<double>(a.rowspace)) * (a.rows > 1));
  if (pitch * mag * magnificationOf(a.transf) * pixel_ < detail_) {
    GDSbbox all = box;
    all.merge(placedBox(e, a.transf, wrapMul32(a.cols - 1, a.colspace), wrapMul32(a.rows - 1, a.rowspace)));
    rects.push_back({layer, all});
    return;
  }
  for (int32_t i = 0; i < a.cols; ++i)
    for (int32_t j = 0; j < a.rows; ++j)
      rects.push_back({layer, placedBox(e, a.transf, wrapMul32(i, a.colspace), wrapMul32(j, a.rowspace))});
}

uint32_t SvgWriter::defineRow(const GDSaref& a, uint32_t child) {
  const uint32_t row = ++next_;
  f_->put("<g id=\"");
  putId(*f_, 'r', row);
  f_->put("\">");
  for (int32_t i = 0; i < a.cols; ++i) putTranslatedUse('g', child, wrapMul32(i, a.colspace), 0);
  f_->put("</g>\n");
  return row;
}

// The own shapes on visible layers, by layer.
std::vector<SvgWriter::Shape> SvgWriter::ownShapes(const GDSstruct& s) const {
  std::vector<Shape> shapes;
  for (std::size_t k = 0; k < s.cells.size(); ++k) {
    const GDScell& c = s.cells[k];
    if (c.kind == KIND_BOUNDARY) {
      const GDSboundary& b = s.boundary(c);
      if (b.npoints >= 2 && b.points && visibleLayer(b.layer)) shapes.push_back({b.layer, static_cast<uint32_t>(k)});
    } else if (c.kind == KIND_PATH) {
      const GDSpath& p = s.path(c);
      if (p.npoints >= 2 && visibleLayer(p.layer)) shapes.push_back({p.layer, static_cast<uint32_t>(k)});
    }
  }
  std::stable_sort(shapes.begin(), shapes.end(), [](const Shape& a, const Shape& b) { return a.layer < b.layer; });
  return shapes;
}

void SvgWriter::putLayers(const GDSstruct& s, const std::vector<Shape>& shapes, const std::vector<Rect>& rects,
                          double mag) {
  std::size_t si = 0, ri = 0;
  while (si < shapes.size() || ri < rects.size()) {
    const int32_t layer = si < shapes.size() && (ri >= rects.size() || shapes[si].layer <= rects[ri].layer)
                              ? shapes[si].layer
                              : rects[ri].layer;
    const std::size_t s0 = si, r0 = ri;
    while (si < shapes.size() && shapes[si].layer == layer) ++si;
    while (ri < rects.size() && rects[ri].layer == layer) ++ri;
    if (r0 < ri) putRects(layer, rects.data() + r0, rects.data() + ri, mag);
    putShapes(s, shapes.data() + s0, shapes.data() + si, layer);
  }
}

// The instances drawn as rectangles: a path of their own, filled in the
// entry's colour whatever the entry draws (as the picture marks the pixels
// of cells below a pixel), at least a pixel wide, with crisp edges: a mark
// of a pixel or two smoothed would show only as a lighter colour that no
// layer has.
void SvgWriter::putRects(int32_t layer, const Rect* first, const Rect* last, double mag) {
  f_->put("<path class=\"");
  putLayerName(*f_, layer);
  f_->put("\" fill=\"currentColor\" stroke=\"none\" shape-rendering=\"crispEdges\" d=\"");
  const auto round = [](double v) { return static_cast<int32_t>(std::clamp(std::floor(v), -2147483648.0, 2147483647.0)); };
  const auto roundUp = [](double v) { return static_cast<int32_t>(std::clamp(std::ceil(v), -2147483648.0, 2147483647.0)); };
  for (const Rect* r = first; r != last; ++r) {
    double x0, y0, x1, y1;
    widen(r->box, mag, &x0, &y0, &x1, &y1);
    putRectPath(*f_, round(x0), round(y0), roundUp(x1), roundUp(y1));
  }
  f_->put("\"/>");
}

// The shapes of one layer share one path wherever that draws the same:
// outlines alone always; filled or hatched shapes when each is a simple
// polygon, all written turned the same way, so that the nonzero rule fills
// their union. Every other shape has a path of its own.
void SvgWriter::putShapes(const GDSstruct& s, const Shape* first, const Shape* last, int32_t layer) {
  const auto vi = std::lower_bound(visible_.begin(), visible_.end(), layer) - visible_.begin();
  const bool filled = vi < static_cast<std::ptrdiff_t>(visible_.size()) && filledLayer_[static_cast<std::size_t>(vi)];
  // Pass 0: the shapes that share a path; pass 1: the others.
  for (int pass = 0; pass < 2; ++pass) {
    bool opened = false;
    for (const Shape* sh = first; sh != last; ++sh) {
      const Points pts = pointsOf(s, s.cells[sh->cell]);
      if (pts.n == 0) continue;
      bool reverse = false;
      const bool shared = pts.rect || !filled || simplePolygon(pts.p, pts.n, &reverse);
      if (shared != (pass == 0)) continue;
      if (!opened || pass == 1) {
        if (opened) f_->put("\"/>");
        f_->put("<path class=\"");
        putLayerName(*f_, layer);
        f_->put("\" d=\"");
        opened = true;
      }
      if (pts.rect) {
        // Lower left corner first, turning left.
        const GDSpoint* p = pts.p;
        putRectPath(*f_, std::min(p[0].x, p[2].x), std::min(p[0].y, p[2].y), std::max(p[0].x, p[2].x),
                    std::max(p[0].y, p[2].y));
        continue;
      }
      putPolygon(pts.p, pts.n, reverse);
    }
    if (opened) f_->put("\"/>");
  }
}

SvgWriter::Points SvgWriter::pointsOf(const GDSstruct& s, const GDScell& c) {
  if (c.kind == KIND_BOUNDARY) {
    const GDSboundary& b = s.boundary(c);
    return Points{b.points, b.npoints, GDSisRectangle(b) != 0};
  }
  const GDSpath& p = s.path(c);
  switch (PathOutline(p, outline_)) {
    case OutlineResult::Short: return Points{};
    case OutlineResult::Reversal: fatal("%s", kReversalMessage);
    case OutlineResult::Ok: break;
  }
  return Points{outline_.data(), 2 * p.npoints + 1, false};
}

void SvgWriter::putPolygon(const GDSpoint* pts, int32_t n, bool reverse) {
  for (int32_t i = 0; i < n; ++i) {
    const GDSpoint& p = pts[reverse ? n - 1 - i : i];
    char* q = f_->reserve(32);
    *q++ = i == 0 ? 'M' : i == 1 ? 'L' : ' ';
    q = formatInt(q, p.x);
    *q++ = ' ';
    q = formatInt(q, p.y);
    f_->commit(q);
  }
  f_->put('Z');
}

bool SvgWriter::placedDefined(int32_t idx, bool* any) const {
  bool some = false;
  for (int32_t child : placedStructures(walk_, idx)) {
    if (!h_->visibleBelow(child)) continue;
    const uint32_t* known = knownDef(child, 1);
    if (!known) return false;
    some = some || *known;
  }
  *any = *any || some;
  return true;
}

void SvgWriter::putInstances(Out& o, int32_t idx, const std::vector<Ref>& refs, bool lookUp) const {
  const GDSstruct& s = lib_.structs[static_cast<std::size_t>(idx)];
  // The definition a structure reference uses (0: none). Looked up, it is
  // the one its structure has: a structure that shows nothing below has
  // none, and every other one placed here is defined already.
  const auto childOf = [&](const GDScell& c, const GDSsref& r) {
    if (!lookUp || r.structptr < 0) return refs[c.idx].child;
    const uint32_t id = plainDefIds_[static_cast<std::size_t>(r.structptr)];
    return id == kNoDef ? 0 : id;
  };
  const std::size_t n = s.cells.size();
  for (std::size_t i = 0; i < n;) {
    const GDScell& c = s.cells[i];
    if (c.kind == KIND_SREF) {
      const std::size_t end = rowEnd(s, i);
      if (end > i) {
        // A row: its references in a group moved to the row's height, each
        // placed along it alone (the same placements, in fewer bytes).
        bool open = false;
        for (; i < end; ++i) {
          const GDSsref& r = s.sref(s.cells[i]);
          const uint32_t child = childOf(s.cells[i], r);
          if (!child) continue;
          if (!open) {
            o.put("<g transform=\"translate(0 ");
            o.putInt(static_cast<long long>(r.transf.ty));
            o.put(")\">");
            open = true;
          }
          translatedUseTo(o, 'g', child, r.transf.tx, 0, childSet(idx, r.structptr));
        }
        if (open) o.put("</g>");
        continue;
      }
      const GDSsref& r = s.sref(c);
      if (const uint32_t child = childOf(c, r)) useTo(o, 'g', child, r.transf, childSet(idx, r.structptr));
    } else if (c.kind == KIND_AREF) {
      const Ref& ref = refs[s.srefs.size() + c.idx];
      const GDSaref& a = s.aref(c);
      if (ref.child) arrayTo(o, a, ref.child, ref.row, childSet(idx, a.structptr));
    }
    ++i;
  }
}

// Where the row of structure references starting at cell i ends: the
// references from i on that shift by whole numbers to the same height
// other than 0. i when there are fewer than kRowLeast of them.
std::size_t SvgWriter::rowEnd(const GDSstruct& s, std::size_t i) const {
  const GDStransf& first = s.sref(s.cells[i]).transf;
  if (!translation(first) || first.ty == 0 || !plainInt32(first.tx) || !plainInt32(first.ty)) return i;
  std::size_t end = i + 1;
  for (; end < s.cells.size() && s.cells[end].kind == KIND_SREF; ++end) {
    const GDStransf& t = s.sref(s.cells[end]).transf;
    if (!translation(t) || t.ty != first.ty || !plainInt32(t.tx)) break;
  }
  return end - i >= kRowLeast ? end : i;
}

bool simplePolygon(const GDSpoint* p, int32_t n, bool* reverse) {
  if (n > 1 && p[n - 1].x == p[0].x && p[n - 1].y == p[0].y) --n;
  if (n < 3 || n > 64) return false;
  const int64_t lim = int64_t{1} << 26;
  std::vector<int64_t> x(static_cast<std::size_t>(n)), y(static_cast<std::size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    x[i] = static_cast<int64_t>(p[i].x) - p[0].x;
    y[i] = static_cast<int64_t>(p[i].y) - p[0].y;
    if (x[i] <= -lim || x[i] >= lim || y[i] <= -lim || y[i] >= lim) return false;
  }
  const auto orient = [&](int a, int b, int c) {
    const int64_t v = (x[b] - x[a]) * (y[c] - y[a]) - (y[b] - y[a]) * (x[c] - x[a]);
    return (v > 0) - (v < 0);
  };
  const auto within = [&](int a, int b, int c) {  // c on the line through a and b: between them?
    return std::min(x[a], x[b]) <= x[c] && x[c] <= std::max(x[a], x[b]) && std::min(y[a], y[b]) <= y[c] &&
           y[c] <= std::max(y[a], y[b]);
  };
  int64_t area = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t j = (i + 1) % n;
    if (x[i] == x[j] && y[i] == y[j]) return false;
    area += x[i] * y[j] - x[j] * y[i];
  }
  if (area == 0) return false;
  for (int32_t i = 0; i < n; ++i) {
    const int a = i, b = (i + 1) % n;
    // The next edge must not fold back onto this one.
    const int c = (i + 2) % n;
    if (orient(a, b, c) == 0 && (x[b] - x[a]) * (x[c] - x[b]) + (y[b] - y[a]) * (y[c] - y[b]) < 0) return false;
    for (int32_t j = i + 2; j < n; ++j) {
      if (i == 0 && j == n - 1) continue;  // neighbours across the closing corner
      const int d = j, e = (j + 1) % n;
      const int o1 = orient(a, b, d), o2 = orient(a, b, e), o3 = orient(d, e, a), o4 = orient(d, e, b);
      if (o1 * o2 < 0 && o3 * o4 < 0) return false;
      if ((o1 == 0 && within(a, b, d)) || (o2 == 0 && within(a, b, e)) || (o3 == 0 && within(d, e, a)) ||
          (o4 == 0 && within(d, e, b)))
        return false;
    }
  }
  *reverse = area < 0;
  return true;
}

}  // namespace qm::svg
