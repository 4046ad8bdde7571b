// The level-of-detail walk of a picture.
//
// Cells below a pixel: when everything a placed structure draws lies
// inside one pixel (of the drawing resolution), all its shapes would paint
// just that pixel in the pass's colour, so the pixel is painted and the
// structure not entered. The shortcut needs what a structure holds to be
// known beforehand (its extent, with wire outlines and text anchors, and
// texts too small to show): the geometry service sums that up for every
// structure below the top before the walks start (DrawnBoxes, told by
// drawnBoxes() which texts and layers the picture draws), and the threads'
// walkers share it. A structure below which a wire turns back on itself,
// a text shows or arrays reach beyond the coordinate range is always
// entered; and from a top structure that reaches a cycle the whole
// picture is drawn element by element, so that the cycle is met as the
// other drawings meet it. A structure across the edge between two pixels
// shows in each pixel where one of its shapes has a point (an outline one
// pen wide marks the pixel of each of its points); only shapes near the
// edge are drawn.
#include "png/lod.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include "geom/extent.h"
#include "geom/hull.h"
#include "png/breakpoints.h"
#include "png/painter.h"

namespace qm::png {

Repeats repeatsOf(const RefGraph& graph, int32_t top) {
  const std::size_t n = graph.size();
  Repeats out{std::vector<uint8_t>(n, 0), std::vector<uint8_t>(n, 0)};
  if (!graph.has(top)) return out;
  // The copies of each structure under the top, parents before children
  // (the top reaches no cycle: each structure below it is a component of
  // its own).
  std::vector<double> copies(n, 0);
  copies[static_cast<std::size_t>(top)] = 1;
  const std::span<const int32_t> order = graph.childrenFirst();
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const double here = copies[static_cast<std::size_t>(*it)];
    if (here == 0) continue;
    const std::span<const int32_t> children = graph.children(*it);
    const std::span<const uint64_t> times = graph.copies(*it);
    for (std::size_t k = 0; k < children.size(); ++k)
      copies[static_cast<std::size_t>(children[k])] += here * static_cast<double>(times[k]);
  }
  for (std::size_t i = 0; i < n; ++i) {
    out.again[i] = copies[i] > 1;
    out.often[i] = copies[i] > Repeats::kOften;
  }
  return out;
}

namespace {

// The last visible entry that draws on the layer (0: none).
png::Ink lastInk(const Look& look, int32_t layer) {
  const std::vector<png::Ink>* v = look.of(layer);
  return v && v->size() > 1 ? (*v)[v->size() - 2] : 0;
}

}  // namespace

DrawnBoxes drawnBoxes(const GDSlibrary& lib, const Look& look, const WalkContext& walk, int32_t top) {
  DrawnLook drawn;
  drawn.ink = [&look](int32_t layer) -> uint32_t { return lastInk(look, layer); };
  drawn.textSize = [&look](const GDStext& t, double* size) {
    return pageTextHeight(t, size) && lastInk(look, t.layer) != 0;
  };
  return DrawnBoxes(lib, walk.graph(), &walk.extents(), top, drawn);
}

namespace {

// The walk with the shortcut for structures below a pixel, through every
// visible entry at once. It places elements as the walk of placed elements
// does with the page's plan: the same transforms, the same copies.
class LodWalker {
 public:
  using Info = DrawnSummary;
  // repeated: by structure, whether it is placed so many times that its
  // placements are looked up among those just drawn (see place()).
  // budget: the placements the walk may enter (and array members it may
  // look at) before the picture is given up.
  LodWalker(const GDSlibrary& lib, const DrawnBoxes& drawn, ShapeBoxes& boxes, const Look& look, const Mapping& m,
            double S, const Repeats& repeats, uint64_t budget)
      : lib_(lib), summaries_(drawn), look_(look), m_(m), S_(S), pixel_(1 / m.inv), boxes_(boxes),
        sorted_(lib.structs.size()), maskMargin_(8.05 + 4.0 * pixel_ / static_cast<double>(kOne)),
        exactSlack_(0.5 + 4.0 * pixel_ / static_cast<double>(kOne)),
        repeated_(repeats.often), many_(repeats.again), budget_(budget) {}

  // The elements from..to-1 of the top structure.
  void walk(const GDSstruct& top, Painter& paint, std::size_t from, std::size_t to) {
    if (paint_ != &paint || &paint.band() != band_) std::fill(drawn_.begin(), drawn_.end(), Drawn{});
    paint_ = &paint;
    band_ = &paint.band();
    to = std::min(to, top.cells.size());
    for (std::size_t i = from; i < to; ++i) {
      const GDScell& c = top.cells[i];
      switch (c.kind) {
        case KIND_BOUNDARY: paint.boundary(top.boundary(c)); break;
        case KIND_PATH: paint.path(top.path(c)); break;
        case KIND_TEXT: paint.text(top.text(c), GDSidentity); break;
        case KIND_SREF: sref(top.sref(c), GDSidentity); break;
        case KIND_AREF: aref(top.aref(c), GDSidentity); break;
        default: break;
      }
    }
  }

 private:
  const Info& info(int32_t idx) const { return summaries_.of(idx); }

  enum class Fit { Enter, Skip, Pixel };
  // A structure entered whose placement spans at most two pixels each way:
  // the pixel edges that cross it (database units), for telling at once
  // which pixel each of its shapes lies in.
  // (The rest is set with `small`, and read only then: a split is made
  // for every placement entered, and clearing it costs more than the rest.)
  struct Split {
    bool small = false;
    int64_t c0, r0;
    bool cols, rows;  // an edge between columns c0, c0 + 1; rows r0, r0 + 1
    double xb, yb, eps;
  };
  // What to do with structure idx placed by t: enter it, leave it (it
  // draws nothing in the band), or paint the one pixel `c`, `r` it lies in.
  // Whether fit() looks at where structure `in` is placed at all (else it
  // is entered, or left when it draws nothing, wherever it is).
  bool fitsByBox(const Info& in) const {
    return in.ink != 0 && in.bounded && in.textSize / S_ < kMinTextPixels && !in.empty();
  }

  // The pixel columns u0..u1 and rows v0..v1 (drawing pixels, not yet
  // floored) that structure `in` placed by t may reach: its box placed,
  // widened for the rounding of placed points and of outlines built after
  // placement. The columns depend on t.a, t.b and t.tx alone, the rows on
  // t.c, t.d and t.ty alone.
  void placedBox(const Info& in, const GDStransf& t, double* u0, double* u1, double* v0, double* v1) const {
    const double cx = (in.x0 + in.x1) / 2, cy = (in.y0 + in.y1) / 2;
    const double hx = (in.x1 - in.x0) / 2, hy = (in.y1 - in.y0) / 2;
    const double mag = std::max(std::fabs(t.a) + std::fabs(t.b), std::fabs(t.c) + std::fabs(t.d));
    const double margin = 4 + 4 * mag;
    const double px = t.a * cx + t.b * cy + t.tx, py = t.c * cx + t.d * cy + t.ty;
    const double wx = std::fabs(t.a) * hx + std::fabs(t.b) * hy + margin;
    const double wy = std::fabs(t.c) * hx + std::fabs(t.d) * hy + margin;
    *u0 = m_.px(px - wx);
    *u1 = m_.px(px + wx);
    *v0 = m_.py(py + wy);
    *v1 = m_.py(py - wy);
  }

  Fit fit(const Info& in, const GDStransf& t, int64_t* c, int64_t* r, Split* split) const {
    if (in.ink == 0) return Fit::Skip;
    if (!fitsByBox(in)) return Fit::Enter;
    double u0, u1, v0, v1;
    placedBox(in, t, &u0, &u1, &v0, &v1);
    const Band& band = paint_->band();
    const double pen = 2 + band.pen();
    if (!(u1 >= -pen && u0 < band.width() + pen && v1 >= band.row0() - pen && v0 < band.row0() + band.rows() + pen)) {
      // NaN boxes are entered.
      if (u0 == u0 && u1 == u1 && v0 == v0 && v1 == v1) return Fit::Skip;
      return Fit::Enter;
    }
    const double fu = std::floor(u0 - 1e-3), fv = std::floor(v0 - 1e-3);
    const double fu1 = std::floor(u1 + 1e-3), fv1 = std::floor(v1 + 1e-3);
    if (fu != fu1 || fv != fv1) {
      if (fu1 - fu <= 1 && fv1 - fv <= 1 && std::fabs(fu) < 1e12 && std::fabs(fv) < 1e12) {
        *split = makeSplit(fu, fv, fu1, fv1);
      }
      return Fit::Enter;
    }
    *c = static_cast<int64_t>(fu);
    *r = static_cast<int64_t>(fv);
    return Fit::Pixel;
  }

  // The split of a structure whose placed box reaches from pixel column
  // fu to fu1 (at most one more) and row fv to fv1.
  Split makeSplit(double fu, double fv, double fu1, double fv1) const {
    Split split;
    split.small = true;
    split.c0 = static_cast<int64_t>(fu);
    split.r0 = static_cast<int64_t>(fv);
    split.cols = fu1 > fu;
    split.rows = fv1 > fv;
    split.xb = m_.X0 + (fu + 1) * pixel_;
    split.yb = m_.Y0 - (fv + 1) * pixel_;
    // Beyond the rounding of fixed-point pixels and of this arithmetic.
    split.eps = 4.0 * pixel_ / static_cast<double>(kOne) + 1e-9 * (std::fabs(split.xb) + std::fabs(split.yb) + 1);
    return split;
  }

  // The extents of the boundaries and wire outlines of a structure, by
  // cell, as stored (x0, y0, x1, y1; x0 > x1 for none, and for a wire that
  // turns back, which is drawn to meet it).
  const int32_t* cellBoxes(int32_t idx) { return boxes_.of(idx); }

  // Where an element of box b placed by t goes: outside the band, into
  // one pixel, or to be drawn.
  Fit fitBox(const int32_t* b, const GDStransf& t, int64_t* c, int64_t* r) const {
    if (b[0] > b[2]) return Fit::Enter;
    const double cx = (static_cast<double>(b[0]) + b[2]) / 2, cy = (static_cast<double>(b[1]) + b[3]) / 2;
    const double hx = (static_cast<double>(b[2]) - b[0]) / 2, hy = (static_cast<double>(b[3]) - b[1]) / 2;
    const double mag = std::max(std::fabs(t.a) + std::fabs(t.b), std::fabs(t.c) + std::fabs(t.d));
    const double margin = 4 + 4 * mag;
    const double px = t.a * cx + t.b * cy + t.tx, py = t.c * cx + t.d * cy + t.ty;
    const double wx = std::fabs(t.a) * hx + std::fabs(t.b) * hy + margin;
    const double wy = std::fabs(t.c) * hx + std::fabs(t.d) * hy + margin;
    const Fixed u0 = Mapping::fix(m_.px(px - wx)), u1 = Mapping::fix(m_.px(px + wx));
    const Fixed v0 = Mapping::fix(m_.py(py + wy)), v1 = Mapping::fix(m_.py(py - wy));
    if (!paint_->band().touches(u0, v0, u1, v1)) return Fit::Skip;
    if ((u0 >> png::kFrac) != (u1 >> png::kFrac) || (v0 >> png::kFrac) != (v1 >> png::kFrac)) return Fit::Enter;
    *c = u0 >> png::kFrac;
    *r = v0 >> png::kFrac;
    return Fit::Pixel;
  }

  // Where a shape of box b placed by t lies, when the split of its
  // structure tells it: in one pixel (1: pixel c, r), across the edge
  // between two pixels, which then both show it (2: pixel c, r and the one
  // after it in its row, or in its column when `down`), or near an edge
  // (0: to be drawn). Across an edge is told for outlines one pixel wide
  // under transforms that keep boxes boxes.
  int splitPixels(const Split& sp, const int32_t* b, const GDStransf& t, int64_t* c, int64_t* r, bool* down) const {
    if (b[0] > b[2]) return 0;
    const double cx = (static_cast<double>(b[0]) + b[2]) / 2, cy = (static_cast<double>(b[1]) + b[3]) / 2;
    const double hx = (static_cast<double>(b[2]) - b[0]) / 2, hy = (static_cast<double>(b[3]) - b[1]) / 2;
    const double mag = std::max(std::fabs(t.a) + std::fabs(t.b), std::fabs(t.c) + std::fabs(t.d));
    const double margin = 4 + 4 * mag + sp.eps;
    const double px = t.a * cx + t.b * cy + t.tx, py = t.c * cx + t.d * cy + t.ty;
    const double wx = std::fabs(t.a) * hx + std::fabs(t.b) * hy + margin;
    const double wy = std::fabs(t.c) * hx + std::fabs(t.d) * hy + margin;
    const bool across = paint_->band().pen() == 1 && keepsBoxes(t);
    bool acrossCols = false, acrossRows = false;
    *c = sp.c0;
    if (sp.cols) {
      if (px - wx > sp.xb) *c = sp.c0 + 1;
      else if (px + wx < sp.xb) {
      } else if (across && px - wx + 2 * margin < sp.xb && px + wx - 2 * margin > sp.xb) acrossCols = true;
      else return 0;
    }
    *r = sp.r0;
    if (sp.rows) {
      if (py + wy < sp.yb) *r = sp.r0 + 1;
      else if (py - wy > sp.yb) {
      } else if (across && py - wy + 2 * margin < sp.yb && py + wy - 2 * margin > sp.yb) acrossRows = true;
      else return 0;
    }
    if (acrossCols && acrossRows) return 0;
    *down = acrossRows;
    return acrossCols || acrossRows ? 2 : 1;
  }

  // Whether boxes placed by t stay boxes: each placed axis follows one axis
  // of the structure (quarter turns written as angles too, see
  // GDSquarterTurn).
  static bool keepsBoxes(const GDStransf& t) {
    return (t.b == 0 && t.c == 0) || (t.a == 0 && t.d == 0) || GDSquarterTurn(t) >= 0;
  }

  void markInks(int32_t layer, int64_t c, int64_t r) {
    const std::vector<png::Ink>* v = look_.of(layer);
    Band& band = paint_->band();
    for (const png::Ink* ink = v->data(); *ink; ++ink) {
      band.setInk(*ink);
      band.markPixel(c, r);
    }
  }

  // Marks the pixels a shape on `layer` of box b shows in, when the split
  // tells them (see splitPixels).
  bool markSplit(const Split& sp, int32_t layer, const int32_t* b, const GDStransf& t) {
    int64_t c, r;
    bool down = false;
    switch (splitPixels(sp, b, t, &c, &r, &down)) {
      case 1: markInks(layer, c, r); return true;
      case 2:
        markInks(layer, c, r);
        markInks(layer, down ? c : c + 1, down ? r + 1 : r);
        return true;
      default: return false;
    }
  }

  // `once`: a placement by a reference, not an array member.
  void place(int32_t idx, const GDStransf& t, bool once = false) {
    const Info& in = info(idx);
    int64_t c, r;
    Split split;
    switch (fit(in, t, &c, &r, &split)) {
      case Fit::Skip: return;
      case Fit::Pixel:
        paint_->band().setInk(static_cast<png::Ink>(in.ink));
        paint_->band().markPixel(c, r);
        return;
      case Fit::Enter: break;
    }
    spend(1);
    // A structure placed again exactly where it was just drawn paints the
    // same pixels again: left (hierarchies that place a structure twice at
    // each of many levels place it far more often than anywhere; members
    // of one array never repeat). A structure of shapes alone across a few
    // pixels is drawn again at once, for less than the look-up.
    const GDSstruct& s = lib_.structs[static_cast<std::size_t>(idx)];
    if (once && repeated_[static_cast<std::size_t>(idx)] && !(split.small && s.srefs.empty() && s.arefs.empty()) &&
        drawnBefore(idx, t))
      return;
    // (Boxes serve shapes only.)
    // What is learnt of a structure placed once is kept for this visit
    // alone: on a chip, most of the memory would go to the routing of
    // blocks each drawn once.
    std::vector<int32_t> ownBoxes;
    const int32_t* boxes = nullptr;
    if (!s.boundaries.empty() || !s.paths.empty()) {
      if (many_[static_cast<std::size_t>(idx)]) {
        boxes = cellBoxes(idx);
      } else {
        ShapeBoxes::fill(s, ownBoxes);
        boxes = ownBoxes.data();
      }
    }
    if (split.small && paint_->band().pen() == 1 && many_[static_cast<std::size_t>(idx)]) {
      const int turn = GDSquarterTurn(t);
      if (turn >= 0 && enterMasked(idx, s, boxes, t, GDSquarterTurns[turn], split)) return;
    }
    if (split.small && split.cols != split.rows && paint_->band().pen() == 1 && t.a == 1 && t.b == 0 && t.c == 0 &&
        t.d == 1 && s.cells.size() >= kSortedFrom) {
      enterAcross(idx, s, boxes, t, split);
      return;
    }
    if (split.small && paint_->band().pen() == 1 && s.cells.size() >= kSortedFrom && s.cells.size() <= kQuarterUpTo) {
      const int turn = GDSquarterTurn(t);
      if (turn >= 0) {
        enterQuarter(idx, s, boxes, t, GDSquarterTurns[turn], split);
        return;
      }
    }
    const bool shift = t.a == 1 && t.b == 0 && t.c == 0 && t.d == 1;
    const std::size_t n = s.cells.size();
    for (std::size_t ci = 0; ci < n; ++ci) {
      // The references ahead are fetched while this one is looked at.
      if (ci + 6 < n && s.cells[ci + 6].kind == KIND_SREF) __builtin_prefetch(&s.sref(s.cells[ci + 6]));
      if (shift && s.cells[ci].kind == KIND_SREF && shiftedRef(s.sref(s.cells[ci]), t)) continue;
      cell(s, ci, boxes, t, split);
    }
  }

  // A reference by a shift or a quarter turn (see GDSquarterTurn), in a
  // structure placed by a shift: true when it draws nothing, lies in one
  // pixel (then marked) or lies across the edges between two or four (then
  // drawn as place() would: by the masks of its shapes, or, shifted across
  // one edge, by their sorted sides), as fit() tells, in fewer steps (the
  // composed transform is the reference's own with the shifts summed).
  bool shiftedRef(const GDSsref& ref, const GDStransf& t) {
    const GDStransf& rt = ref.transf;
    if (ref.structptr < 0) return false;
    const bool shifted = rt.a == 1 && rt.b == 0 && rt.c == 0 && rt.d == 1;
    const int turn = shifted ? 0 : GDSquarterTurn(rt);
    if (turn < 0) return false;
    const Info& in = info(ref.structptr);
    if (in.ink == 0) return true;
    if (!in.bounded || (in.textSize > 0 && in.textSize / S_ >= kMinTextPixels) || in.empty()) return false;
    const double tx = rt.tx + t.tx, ty = rt.ty + t.ty;
    // The box turned: each placed axis is one of the structure's, either way.
    double x0 = in.x0, x1 = in.x1, y0 = in.y0, y1 = in.y1;
    if (!shifted) {
      const double* q = GDSquarterTurns[turn];
      const auto along = [&](double sx, double sy, double* lo, double* hi) {
        const double a = sx != 0 ? sx * in.x0 : sy * in.y0, b = sx != 0 ? sx * in.x1 : sy * in.y1;
        *lo = std::min(a, b);
        *hi = std::max(a, b);
      };
      along(q[0], q[1], &x0, &x1);
      along(q[2], q[3], &y0, &y1);
    }
    constexpr double margin = 8;  // as fit() widens boxes under a shift or a quarter turn
    // The pixels reached, from the first column and row (the last ones are
    // at most one further for what follows).
    const double u1 = m_.px(x1 + tx + margin) + 1e-3, v1 = m_.py(y0 + ty - margin) + 1e-3;
    int64_t fu, fv;
    if (!floorOf(m_.px(x0 + tx - margin) - 1e-3, &fu) || !floorOf(m_.py(y1 + ty + margin) - 1e-3, &fv) ||
        !(u1 < static_cast<double>(fu + 2)) || !(v1 < static_cast<double>(fv + 2)))
      return false;
    const int64_t fu1 = u1 < static_cast<double>(fu + 1) ? fu : fu + 1;
    const int64_t fv1 = v1 < static_cast<double>(fv + 1) ? fv : fv + 1;
    Band& band = paint_->band();
    if (fu == fu1 && fv == fv1) {
      band.setInk(static_cast<png::Ink>(in.ink));
      band.markPixel(fu, fv);
      return true;
    }
    if (band.pen() != 1) return false;
    const GDSstruct& s = lib_.structs[static_cast<std::size_t>(ref.structptr)];
    const Split split =
        makeSplit(static_cast<double>(fu), static_cast<double>(fv), static_cast<double>(fu1), static_cast<double>(fv1));
    // (t is a shift: the reference's linear part with the summed shifts,
    // built field by field, which a copy of the whole does in a slower way.)
    const GDStransf placed{rt.a, rt.b, tx, rt.c, rt.d, ty};
    // (A structure that places others goes through place(), which leaves
    // placements drawn just before: hierarchies that place a structure
    // twice at one spot at each of many levels stay linear.)
    if (many_[static_cast<std::size_t>(ref.structptr)] && s.srefs.empty() && s.arefs.empty() &&
        enterMasked(ref.structptr, s, cellBoxes(ref.structptr), placed, GDSquarterTurns[turn], split)) {
      spend(1);  // entered, as place() counts it
      return true;
    }
    if (!shifted || (fu1 - fu) + (fv1 - fv) != 1 || s.cells.size() < kSortedFrom) return false;
    enterAcross(ref.structptr, s, cellBoxes(ref.structptr), placed, split);
    return true;
  }

  // Element ci of structure s placed by t.
  void cell(const GDSstruct& s, std::size_t ci, const int32_t* boxes, const GDStransf& t, const Split& split) {
    const GDScell& c2 = s.cells[ci];
    int64_t c, r;
    // A shape on `layer` that needs no drawing: on no visible entry, away
    // from the band, or told to lie in pixels (then marked). (Under a shift
    // of whole units, shiftedBox() tells that exactly, next.)
    const auto settled = [&](int32_t layer) {
      if (!look_.of(layer)) return true;
      if (split.small) return markSplit(split, layer, boxes + ci * 4, t);
      if (t.a == 1 && t.b == 0 && t.c == 0 && t.d == 1 && wholeUnits(t.tx) && wholeUnits(t.ty)) return false;
      const Fit f = fitBox(boxes + ci * 4, t, &c, &r);
      if (f == Fit::Pixel) markInks(layer, c, r);
      return f != Fit::Enter;
    };
    switch (c2.kind) {
      case KIND_BOUNDARY: {
        const GDSboundary& b = s.boundary(c2);
        if (settled(b.layer)) break;
        if (shiftedBox(boxes + ci * 4, t, b.layer, GDSisRectangle(b) != 0)) break;
        spend(GDSisRectangle(b) ? 2 : polygonWork(b.npoints));
        GDSboundary copy = b;
        copy.points = placePoints(b.points, b.npoints, t);
        paint_->boundary(copy);
        break;
      }
      case KIND_PATH: {
        const GDSpath& p = s.path(c2);
        if (settled(p.layer)) break;
        if (shiftedBox(boxes + ci * 4, t, p.layer, false)) break;
        spend(2 * polygonWork(p.npoints));  // its outline has twice the points
        GDSpath copy = p;
        copy.points = placePoints(p.points, p.npoints, t);
        GDStransfPathWidths(copy, t);
        paint_->path(copy);
        break;
      }
      case KIND_TEXT: {
        const GDStext& x = s.text(c2);
        if (!look_.of(x.layer)) break;
        double size;
        if (pageTextHeight(x, &size) && size / S_ >= kMinTextPixels) {
          // Its glyphs are laid row by row: a large text weighs the rows it
          // covers, a few runs a glyph.
          const double rows = std::min(1.5 * size / S_ * paint_->band().pen(), static_cast<double>(paint_->band().rows()));
          spend(kTextWork + x.string.size() * (1 + static_cast<uint64_t>(rows) / 4));
        }
        paint_->text(x, t);
        break;
      }
      case KIND_SREF: sref(s.sref(c2), t); break;
      case KIND_AREF: aref(s.aref(c2), t); break;
      default: break;
    }
  }

  // The shapes of a structure (boundaries and wires with an outline, on a
  // visible layer) by each side of their boxes, for a structure shifted
  // across the edge between two pixels: a shape with a point on one side
  // shows in the pixel there (its outline marks the pixel of each of its
  // points; its area adds no other), so what each pixel shows is the
  // largest entry of the shapes reaching past the edge on its side.
  struct Side {
    int32_t v;        // the side's coordinate
    png::Ink ink;     // the largest entry of the shapes before it in the order kept (see below)
    uint32_t cell;
  };
  // Where an edge between two pixels falls along one axis of a structure
  // (x or y of its own coordinates), which of its shapes lie wholly below
  // the edge, wholly above it, across it well clear of it both ways (their
  // outline crosses it, so they show on both sides) or near it (to be
  // drawn). Each shape is a bit of the masks; the answers change only
  // where the edge passes a side of a box widened or narrowed by the
  // margin, so they are kept by the intervals between those breakpoints.
  struct AxisMasks {
    uint64_t below = 0, above = 0, across = 0, near = 0;
  };
  struct Axis {
    png::Breakpoints at;
    std::vector<AxisMasks> masks;  // masks[k]: an edge between breakpoints k - 1 and k
    // The masks for an edge at e; null on a breakpoint itself.
    const AxisMasks* find(double e) const {
      std::size_t k;
      return at.below(e, &k) ? &masks[k] : nullptr;
    }
  };
  // The shapes of a structure of at most 64 (see Sorted::shapes) as bits,
  // the largest entry first, so that the entry a set of them shows is the
  // lowest bit's; and the masks along each of its axes, for edges told
  // with a margin of `margin` units.
  struct Masked {
    double margin = 0;  // (that of the boundaries; see masked())
    std::vector<uint32_t> cell;  // by bit
    std::vector<png::Ink> ink;   // by bit, not ascending; 0 from the last shape's on, to bit 64
    uint64_t all = 0;
    // The rectangles: their outline is their box, so across two edges
    // they show in all four pixels.
    uint64_t boxed = 0;
    Axis axis[2];
    // Masks for exact placements keep each shape's outline as stored (a
    // boundary's points, a wire's outline): those of bit k are points
    // from[k] to from[k + 1] - 1, told with margins[k] to spare.
    std::vector<GDSpoint> outline;
    std::vector<uint32_t> from;
    std::vector<double> margins;
  };
  static constexpr std::size_t kMaskedUpTo = 64;
  // The masks a walker keeps, in bytes, beyond which structures go without
  // (a library of very many small structures placed more than once).
  static constexpr std::size_t kMaskBytes = std::size_t{16} << 20;

  struct Sorted {
    // Ascending by the box's low side, with the largest entry from the
    // start up to each; by the high side, with the largest from each to
    // the end.
    std::vector<Side> lowX, highX, lowY, highY;
    // Their sides alone, in the same order (counted fast).
    std::vector<int32_t> lowXv, highXv, lowYv, highYv;
    std::vector<uint32_t> others;  // elements met one by one: texts, references, shapes without a box
    // Every shape of lowX, in the order of the elements, with its own entry.
    struct Shape {
      uint32_t cell;
      png::Ink ink;
    };
    std::vector<Shape> shapes;
    // The same shapes as bits, for a structure placed many times (see
    // Masked): made when first needed, for placements of any kind and for
    // exact ones (see exactPlacement()).
    std::unique_ptr<Masked> masked, exactMasked;
    // The largest magnitude of a coordinate of those boxes.
    int64_t far = 0;
  };
  static constexpr std::size_t kSortedFrom = 8;
  // Structures of up to this many elements are looked at shape by shape
  // when placed across two edges, or turned (see enterQuarter).
  static constexpr std::size_t kQuarterUpTo = 4096;

  // The sorted shapes of structure idx: kept for a structure placed more
  // than once, held in `own` for one placed once.
  Sorted& sorted(int32_t idx, const GDSstruct& s, const int32_t* boxes, std::unique_ptr<Sorted>& own) {
    std::unique_ptr<Sorted>& slot = many_[static_cast<std::size_t>(idx)] ? sorted_[static_cast<std::size_t>(idx)] : own;
    if (slot) return *slot;
    slot = std::make_unique<Sorted>();
    Sorted& so = *slot;
    for (std::size_t ci = 0; ci < s.cells.size(); ++ci) {
      const GDScell& c = s.cells[ci];
      int32_t layer;
      if (c.kind == KIND_BOUNDARY) layer = s.boundary(c).layer;
      else if (c.kind == KIND_PATH) layer = s.path(c).layer;
      else {
        so.others.push_back(static_cast<uint32_t>(ci));
        continue;
      }
      const std::vector<png::Ink>* inks = look_.of(layer);
      if (!inks) continue;
      const int32_t* b = boxes + ci * 4;
      if (b[0] > b[2]) {
        so.others.push_back(static_cast<uint32_t>(ci));
        continue;
      }
      const png::Ink ink = (*inks)[inks->size() - 2];
      const auto cell = static_cast<uint32_t>(ci);
      so.shapes.push_back({cell, ink});
      so.lowX.push_back({b[0], ink, cell});
      so.highX.push_back({b[2], ink, cell});
      so.lowY.push_back({b[1], ink, cell});
      so.highY.push_back({b[3], ink, cell});
      for (int k = 0; k < 4; ++k) so.far = std::max(so.far, std::abs(static_cast<int64_t>(b[k])));
    }
    const auto byV = [](const Side& a, const Side& b) { return a.v < b.v; };
    for (std::vector<Side>* v : {&so.lowX, &so.highX, &so.lowY, &so.highY}) std::sort(v->begin(), v->end(), byV);
    for (std::vector<Side>* v : {&so.lowX, &so.lowY})
      for (std::size_t i = 1; i < v->size(); ++i) (*v)[i].ink = std::max((*v)[i].ink, (*v)[i - 1].ink);
    for (std::vector<Side>* v : {&so.highX, &so.highY})
      for (std::size_t i = v->size(); i-- > 1;) (*v)[i - 1].ink = std::max((*v)[i - 1].ink, (*v)[i].ink);
    const auto values = [](const std::vector<Side>& from, std::vector<int32_t>& to) {
      for (const Side& x : from) to.push_back(x.v);
    };
    values(so.lowX, so.lowXv);
    values(so.highX, so.highXv);
    values(so.lowY, so.lowYv);
    values(so.highY, so.highYv);
    return so;
  }

  // The number of sides below x0 and below x1 (the positions lower_bound
  // gives in the ascending sides): counted straight through, without
  // branches, where they are few.
  static void below(const std::vector<int32_t>& v, double x0, double x1, std::size_t* n0, std::size_t* n1) {
    if (v.size() > 64) {
      const auto at = [&](double x) {
        return static_cast<std::size_t>(
            std::lower_bound(v.begin(), v.end(), x, [](int32_t a, double y) { return a < y; }) - v.begin());
      };
      *n0 = at(x0);
      *n1 = at(x1);
      return;
    }
    // For a whole number v, v < x when v <= ceil(x) - 1; thresholds beyond
    // the sides' range count none or all.
    const auto last = [](double x) -> int64_t {
      if (!(x > -4e9)) return INT64_MIN;  // (NaN too: none below)
      if (x > 4e9) return INT64_MAX;
      return static_cast<int64_t>(std::ceil(x)) - 1;
    };
    const auto count = [&](int64_t u) -> std::size_t {
      if (u < INT32_MIN) return 0;
      if (u >= INT32_MAX) return v.size();
      const auto w = static_cast<int32_t>(u);
      std::size_t n = 0;
      for (int32_t x : v) n += x <= w;
      return n;
    };
    *n0 = count(last(x0));
    *n1 = count(last(x1));
  }

  // Structure idx shifted by t across the edge between two pixels (split
  // across columns or across rows, not both), drawn with one pen.
  void enterAcross(int32_t idx, const GDSstruct& s, const int32_t* boxes, const GDStransf& t, const Split& split) {
    std::unique_ptr<Sorted> own;
    const Sorted& so = sorted(idx, s, boxes, own);
    // The edge in the structure's coordinates, and how far the sides of
    // placed points and outlines may lie from those of the boxes.
    const double margin = 8 + split.eps;
    const double e = split.cols ? split.xb - t.tx : split.yb - t.ty;
    const std::vector<Side>& low = split.cols ? so.lowX : so.lowY;
    const std::vector<Side>& high = split.cols ? so.highX : so.highY;
    // Low sides well before the edge reach the first pixel along the axis
    // (left; for rows, with y upwards, the lower row); high sides well past
    // it the second.
    std::size_t lowSure, lowNear, highNear, highSure;
    below(split.cols ? so.lowXv : so.lowYv, e - margin, e + margin, &lowSure, &lowNear);
    below(split.cols ? so.highXv : so.highYv, e - margin, e + margin, &highNear, &highSure);
    const png::Ink before = lowSure > 0 ? low[lowSure - 1].ink : 0;
    const png::Ink after = highSure < high.size() ? high[highSure].ink : 0;
    Band& band = paint_->band();
    const auto mark = [&](png::Ink ink, int64_t c, int64_t r) {
      if (!ink) return;
      band.setInk(ink);
      band.markPixel(c, r);
    };
    if (split.cols) {
      mark(before, split.c0, split.r0);
      mark(after, split.c0 + 1, split.r0);
    } else {
      mark(before, split.c0, split.r0 + 1);
      mark(after, split.c0, split.r0);
    }
    // Sides near the edge: drawn.
    for (std::size_t i = lowSure; i < lowNear; ++i) cell(s, low[i].cell, boxes, t, split);
    for (std::size_t i = highNear; i < highSure; ++i) cell(s, high[i].cell, boxes, t, split);
    for (uint32_t ci : so.others) cell(s, ci, boxes, t, split);
  }

  // Structure idx placed by t, the quarter turn `turn` = {a, b, c, d} (see
  // GDSquarterTurn), across the edges between two columns, two rows or
  // both (drawn with one pen): each shape whose box
  // lies on one side of every edge, well clear of it, shows in the pixel
  // there (its outline marks the pixel of each of its points), so each of
  // those pixels shows the largest entry of its shapes; the shapes near an
  // edge and the other elements are met one by one.
  void enterQuarter(int32_t idx, const GDSstruct& s, const int32_t* boxes, const GDStransf& t, const double* turn,
                    const Split& split) {
    std::unique_ptr<Sorted> own;
    const Sorted& so = sorted(idx, s, boxes, own);
    const double margin = 8 + split.eps;
    // Each placed axis as an axis of the structure (0: x, 1: y), its sign,
    // and the edge across it in the structure's coordinates.
    const int ax = turn[0] != 0 ? 0 : 1, ay = turn[3] != 0 ? 1 : 0;
    const double sx = turn[0] != 0 ? turn[0] : turn[1], sy = turn[3] != 0 ? turn[3] : turn[2];
    const double ex = (split.xb - t.tx) * sx, ey = (split.yb - t.ty) * sy;
    // Entries of the pixels (c0, r0), (c0 + 1, r0), (c0, r0 + 1), (c0 + 1, r0 + 1).
    png::Ink quad[4] = {0, 0, 0, 0};
    // Where a shape lies along one placed axis, from its box [lo, hi] in
    // the structure's coordinates: in the first pixel (0), the second (1),
    // across the edge, well clear of it both ways, so in both (2: its
    // outline crosses the edge), or near it (3: to be drawn). With sign < 0
    // the placed axis runs against the structure's.
    const auto side = [margin](double lo, double hi, double e, double sign) {
      const bool low = hi < e - margin, high = lo > e + margin;
      if (low || high) return (sign > 0) == high ? 1 : 0;
      return lo < e - margin && hi > e + margin ? 2 : 3;
    };
    for (const Sorted::Shape& sh : so.shapes) {
      const int32_t* b = boxes + sh.cell * 4;
      const int col = split.cols ? side(b[ax], b[ax + 2], ex, sx) : 0;
      // Rows go down while y goes up: the row after the edge lies below it.
      const int row = split.rows ? side(b[ay], b[ay + 2], ey, -sy) : 0;
      if (col == 3 || row == 3 || (col == 2 && row == 2)) {
        cell(s, sh.cell, boxes, t, split);
        continue;
      }
      // A shape across one edge shows on both sides of it.
      for (int c = col == 2 ? 0 : col; c <= (col == 2 ? 1 : col); ++c)
        for (int r = row == 2 ? 0 : row; r <= (row == 2 ? 1 : row); ++r) {
          png::Ink& q = quad[r * 2 + c];
          q = std::max(q, sh.ink);
        }
    }
    Band& band = paint_->band();
    for (int k = 0; k < 4; ++k) {
      if (!quad[k]) continue;
      band.setInk(quad[k]);
      band.markPixel(split.c0 + (k & 1), split.r0 + (k >> 1));
    }
    for (uint32_t ci : so.others) cell(s, ci, boxes, t, split);
  }

  // Whether v is a whole number of units (of magnitude below 2^62), told
  // without a call for floor().
  static bool wholeUnits(double v) {
    return std::fabs(v) < 4.6e18 && static_cast<double>(static_cast<int64_t>(v)) == v;
  }

  // Whether t, a quarter turn (see GDSquarterTurn), places the shapes of
  // `so` exactly: a shift of whole units, every placed point a whole
  // number well within 32 bits, so that points are placed without
  // rounding (the entries of turns written as angles, 1e-16 off, move
  // none of them by a millionth). So placed, a boundary's points land on
  // its own points turned and shifted, and a wire's outline (built from
  // its placed points) within a unit of its own outline turned and
  // shifted (the mitres' sines and cosines of other angles round
  // otherwise; a shift moves it exactly): the masks for such placements
  // tell the sides with exactSlack_ to spare for the pixel edges'
  // rounding (see Split::eps), a wire's with a unit more.
  static bool exactPlacement(const Sorted& so, const GDStransf& t) {
    constexpr double kFar = 1 << 30;
    return so.far < (int64_t{1} << 30) && std::fabs(t.tx) < kFar && std::fabs(t.ty) < kFar && wholeUnits(t.tx) &&
           wholeUnits(t.ty);
  }

  // The masks of a sorted structure's shapes (see Masked), made when first
  // asked for; null where it has more shapes than the masks hold. `exact`:
  // those for exact placements, whose sides are told with exactSlack_ to
  // spare (a wire's with one unit more), else with maskMargin_.
  const Masked* masked(const GDSstruct& s, Sorted& so, const int32_t* boxes, bool exact) {
    std::unique_ptr<Masked>& slot = exact ? so.exactMasked : so.masked;
    if (slot) return slot.get();
    if (so.shapes.size() > kMaskedUpTo || maskBytes_ > kMaskBytes) return nullptr;
    auto mk = std::make_unique<Masked>();
    mk->margin = exact ? exactSlack_ : maskMargin_;
    std::vector<Sorted::Shape> shapes = so.shapes;
    std::stable_sort(shapes.begin(), shapes.end(),
                     [](const Sorted::Shape& a, const Sorted::Shape& b) { return a.ink > b.ink; });
    for (const Sorted::Shape& sh : shapes) {
      mk->cell.push_back(sh.cell);
      mk->ink.push_back(sh.ink);
    }
    mk->ink.resize(kMaskedUpTo + 1, 0);
    mk->all = shapes.size() == 64 ? ~uint64_t{0} : (uint64_t{1} << shapes.size()) - 1;
    for (std::size_t bit = 0; bit < shapes.size(); ++bit) {
      const GDScell& c = s.cells[shapes[bit].cell];
      if (c.kind == KIND_BOUNDARY && GDSisRectangle(s.boundary(c))) mk->boxed |= uint64_t{1} << bit;
    }
    // The margin of each shape.
    std::vector<double>& margins = mk->margins;
    for (uint32_t ci : mk->cell)
      margins.push_back(mk->margin + (exact && s.cells[ci].kind == KIND_PATH ? 1.0 : 0.0));
    if (exact) {
      std::vector<GDSpoint> outline;
      for (uint32_t ci : mk->cell) {
        mk->from.push_back(static_cast<uint32_t>(mk->outline.size()));
        const GDScell& c = s.cells[ci];
        if (c.kind == KIND_BOUNDARY) {
          const GDSboundary& b = s.boundary(c);
          mk->outline.insert(mk->outline.end(), b.points, b.points + b.npoints);
        } else if (PathOutline(s.path(c), outline) == OutlineResult::Ok) {
          mk->outline.insert(mk->outline.end(), outline.begin(), outline.end());
        }
      }
      mk->from.push_back(static_cast<uint32_t>(mk->outline.size()));
    }
    for (int a = 0; a < 2; ++a) {
      Axis& axis = mk->axis[a];
      std::vector<double> at;
      for (std::size_t bit = 0; bit < mk->cell.size(); ++bit) {
        const uint32_t ci = mk->cell[bit];
        const double lo = boxes[ci * 4 + a], hi = boxes[ci * 4 + a + 2], M = margins[bit];
        at.insert(at.end(), {lo - M, lo + M, hi - M, hi + M});
      }
      std::sort(at.begin(), at.end());
      at.erase(std::unique(at.begin(), at.end()), at.end());
      axis.masks.resize(at.size() + 1);
      const auto pos = [&at](double v) {
        return static_cast<std::size_t>(std::lower_bound(at.begin(), at.end(), v) - at.begin());
      };
      for (std::size_t bit = 0; bit < mk->cell.size(); ++bit) {
        const uint32_t ci = mk->cell[bit];
        const double lo = boxes[ci * 4 + a], hi = boxes[ci * 4 + a + 2], M = margins[bit];
        const std::size_t loOut = pos(lo - M), loIn = pos(lo + M), hiIn = pos(hi - M), hiOut = pos(hi + M);
        const uint64_t b = uint64_t{1} << bit;
        // An edge between at[k - 1] and at[k] lies past a breakpoint at
        // index p when p < k, before it when p >= k.
        for (std::size_t k = 0; k < axis.masks.size(); ++k) {
          AxisMasks& m = axis.masks[k];
          if (hiOut < k) m.below |= b;
          else if (loOut >= k) m.above |= b;
          else if (loIn < k && hiIn >= k) m.across |= b;
          else m.near |= b;
        }
      }
      axis.at = png::Breakpoints(std::move(at));
    }
    for (const Axis& axis : mk->axis) maskBytes_ += axis.at.bytes() + axis.masks.size() * sizeof(AxisMasks);
    maskBytes_ += mk->outline.size() * sizeof(GDSpoint);
    slot = std::move(mk);
    return slot.get();
  }

  // Structure idx, placed many times, placed by t, the quarter turn `turn`
  // = {a, b, c, d} (see GDSquarterTurn), across the edges between two
  // columns, two rows or both (drawn with one pen), as enterQuarter() draws
  // it, told by the masks of its shapes: each pixel shows the largest entry
  // of the shapes on its side of every edge or across an edge, the shapes
  // near an edge and the other elements are met one by one. False, having
  // drawn nothing, where the masks do not tell it (too many shapes, an
  // edge on a breakpoint, a margin too narrow for these coordinates).
  bool enterMasked(int32_t idx, const GDSstruct& s, const int32_t* boxes, const GDStransf& t, const double* turn,
                   const Split& split) {
    // The masks' margin holds the one enterQuarter() uses (or for exact
    // placements, what placing may move a side, see exactPlacement()), with
    // some to spare for the rounding of the sums below.
    std::unique_ptr<Sorted> own;  // (unused: the structure is placed many times)
    Sorted& so = sorted(idx, s, boxes, own);
    const bool exact = exactPlacement(so, t) && split.eps + 1e-3 <= exactSlack_;
    if (!exact && !(8 + split.eps + 1e-3 <= maskMargin_)) return false;
    const Masked* mk = masked(s, so, boxes, exact);
    if (!mk) return false;
    const int ax = turn[0] != 0 ? 0 : 1, ay = turn[3] != 0 ? 1 : 0;
    const double sx = turn[0] != 0 ? turn[0] : turn[1], sy = turn[3] != 0 ? turn[3] : turn[2];
    // The shapes in the first and second column and row, across the edge
    // between them, and near an edge.
    uint64_t col[2] = {mk->all, 0}, row[2] = {mk->all, 0}, acrossX = 0, acrossY = 0, near = 0;
    // The shapes on each side of an edge at e along the structure's axis a,
    // in placed order (`rising`: the placed axis runs with a), and across
    // it; false on a breakpoint.
    const auto sides = [&](int a, double e, bool rising, uint64_t* pair, uint64_t* across) {
      const AxisMasks* m = mk->axis[a].find(e);
      if (!m) return false;
      pair[0] = rising ? m->below : m->above;
      pair[1] = rising ? m->above : m->below;
      *across = m->across;
      near |= m->near;
      return true;
    };
    if (split.cols && !sides(ax, (split.xb - t.tx) * sx, sx > 0, col, &acrossX)) return false;
    // Rows go down while y goes up: the first row lies above the edge.
    if (split.rows && !sides(ay, (split.yb - t.ty) * sy, sy < 0, row, &acrossY)) return false;
    // Across both edges: the outline may pass by a corner pixel, unless it
    // is the box.
    near |= acrossX & acrossY & ~mk->boxed;
    // (The inks end with a 0 at bit 64, which none shown tells.)
    png::Ink quad[4];
    for (int k = 0; k < 4; ++k) {
      const uint64_t shown = (col[k & 1] | acrossX) & (row[k >> 1] | acrossY) & ~near;
      quad[k] = mk->ink[static_cast<std::size_t>(std::countr_zero(shown))];
    }
    paint_->band().markQuad(split.c0, split.r0, quad);
    for (uint64_t n = near; n; n &= n - 1) {
      const auto bit = static_cast<std::size_t>(std::countr_zero(n));
      if (exact && markOutline(*mk, bit, split, ax, (split.xb - t.tx) * sx, sx > 0, ay, (split.yb - t.ty) * sy, sy < 0))
        continue;
      cell(s, mk->cell[bit], boxes, t, split);
    }
    for (uint32_t ci : so.others) cell(s, ci, boxes, t, split);
    return true;
  }

  // A shape of masks for exact placements (`bit`), placed exactly across
  // the edges of `split`, marked by its outline: true when every point of
  // its outline lies clear of the edges (ex along the structure's axis ax,
  // the first column below it when `risingX`; ey along ay, the first row
  // below it when `risingY`), and each edge of the outline stays in one
  // row or one column of pixels. Drawn with one pen, it then shows in the
  // pixels its edges run through, each run whole (a line along an axis);
  // its area adds none, since no pixel within two by two lies inside it
  // without holding a point of its outline. False, having marked nothing,
  // otherwise.
  bool markOutline(const Masked& mk, std::size_t bit, const Split& split, int ax, double ex, bool risingX, int ay,
                   double ey, bool risingY) {
    const GDSpoint* p = mk.outline.data() + mk.from[bit];
    const std::size_t n = mk.from[bit + 1] - mk.from[bit];
    if (n == 0) return false;
    const double m = mk.margins[bit];
    // The pixel (column, row: 0 or 1) of a point; false near an edge.
    const auto pixel = [&](const GDSpoint& q, int* c, int* r) {
      *c = *r = 0;
      if (split.cols) {
        const double v = ax == 0 ? q.x : q.y;
        if (!(v < ex - m) && !(v > ex + m)) return false;
        *c = (v > ex) == risingX ? 1 : 0;
      }
      if (split.rows) {
        const double v = ay == 0 ? q.x : q.y;
        if (!(v < ey - m) && !(v > ey + m)) return false;
        *r = (v > ey) == risingY ? 1 : 0;
      }
      return true;
    };
    unsigned quad = 0;  // bit r * 2 + c
    int c0, r0;
    if (!pixel(p[0], &c0, &r0)) return false;
    int pc = c0, pr = r0;
    for (std::size_t i = 1; i <= n; ++i) {
      int c = c0, r = r0;  // (the closing edge back to the first point)
      if (i < n && !pixel(p[i], &c, &r)) return false;
      if (c != pc && r != pr) return false;
      for (int y = std::min(r, pr); y <= std::max(r, pr); ++y)
        for (int x = std::min(c, pc); x <= std::max(c, pc); ++x) quad |= 1u << (y * 2 + x);
      pc = c;
      pr = r;
    }
    Band& band = paint_->band();
    band.setInk(mk.ink[bit]);
    for (int k = 0; k < 4; ++k)
      if (quad & (1u << k)) band.markPixel(split.c0 + (k & 1), split.r0 + (k >> 1));
    return true;
  }

  void sref(const GDSsref& r, const GDStransf& parent) {
    if (r.structptr < 0) return;
    place(r.structptr, GDScomposeTransf(r.transf, parent), true);
  }

  void aref(const GDSaref& a, const GDStransf& parent) {
    if (a.structptr < 0 || a.cols <= 0 || a.rows <= 0 || info(a.structptr).ink == 0) return;
    const ArrayMembers members(a, parent, MemberOrder::LatticeThenPlacement);
    // Members a zero step apart are the same placement, which draws the
    // same pixels again: drawn once.
    const int32_t cols = a.colspace == 0 ? 1 : a.cols;
    const int32_t rows = a.rowspace == 0 ? 1 : a.rows;
    if (static_cast<int64_t>(cols) * rows >= kLatticeFrom && dense(a.structptr, members, cols, rows)) return;
    if (static_cast<int64_t>(cols) * rows >= kLatticeFrom && lattice(a.structptr, members, cols, rows)) return;
    for (int32_t i = 0; i < cols; ++i)
      for (int32_t j = 0; j < rows; ++j) place(a.structptr, members.member(i, j));
  }

  // An array whose steps are at most 1/kDenseStep of its members' boxes
  // across, whose members that can show would cover the picture more than
  // kDenseCover times over: a lattice finer than its members, which no real
  // design places and whose members would each be drawn over the others.
  // What they cover is marked as a region: the hull of a member placed at
  // the lattice's four corners, each pixel it reaches in the member's last
  // ink (as a structure within a pixel marks its pixel). False (nothing
  // done) for other arrays.
  bool dense(int32_t idx, const ArrayMembers& members, int32_t cols, int32_t rows) {
    const Info& in = info(idx);
    if (!fitsByBox(in)) return false;
    const GDStransf t0 = members.member(0, 0);
    double u0, u1, v0, v1;
    placedBox(in, t0, &u0, &u1, &v0, &v1);
    const double w = u1 - u0, h = v1 - v0, across = std::min(w, h) / kDenseStep;
    // The steps in drawing pixels.
    const auto step = [&](const GDStransf& t) {
      return HullPoint{(t.tx - t0.tx) * m_.inv, (t0.ty - t.ty) * m_.inv};
    };
    const HullPoint vi = cols > 1 ? step(members.member(1, 0)) : HullPoint{};
    const HullPoint vj = rows > 1 ? step(members.member(0, 1)) : HullPoint{};
    if (!(std::hypot(vi.x, vi.y) <= across) || !(std::hypot(vj.x, vj.y) <= across)) return false;
    // The members whose boxes can reach the picture: at most those whose
    // first corner lies within it widened by a box, one a lattice cell (the
    // picture taken as square, its width each way, so that every band
    // decides alike).
    const double cell = std::fabs(vi.x * vj.y - vi.y * vj.x);
    const double W = paint_->band().width(), all = static_cast<double>(cols) * rows;
    const double show = cell > 0 ? std::min(all, (W + 2 * w + 4) * (W + 2 * h + 4) / cell) : all;
    if (!(show * std::min(w * h, W * W) > kDenseCover * W * W)) return false;
    spend(kDenseWork);
    const std::vector<HullPoint> member = convexHull(drawnHullPoints(
        lib_.structs[static_cast<std::size_t>(idx)], in, [this](int32_t layer) { return look_.of(layer) != nullptr; },
        kHullPoints));
    std::vector<HullPoint> swept;
    for (int32_t i : {0, cols - 1})
      for (int32_t j : {0, rows - 1}) {
        const GDStransf t = members.member(i, j);
        for (const HullPoint& p : member)
          swept.push_back({m_.px(t.a * p.x + t.b * p.y + t.tx), m_.py(t.c * p.x + t.d * p.y + t.ty)});
      }
    const std::vector<HullPoint> region = convexHull(std::move(swept));
    Band& band = paint_->band();
    band.setInk(static_cast<png::Ink>(in.ink));
    for (int r = band.row0(); r < band.row0() + band.rows(); ++r) {
      double lo, hi;
      if (!rowReach(region, r, &lo, &hi)) continue;
      const double c0 = std::max(0.0, std::floor(lo)), c1 = std::min(W - 1, std::floor(hi));
      for (double c = c0; c <= c1; ++c) band.markPixel(static_cast<int64_t>(c), r);
    }
    return true;
  }

  // A shape of box b (as stored: its points, or a wire's outline) placed
  // by a shift of whole database units, which moves every point (and a
  // wire's outline) by as much: true when its box settles it (see
  // Painter::smallShape), without placing its points.
  bool shiftedBox(const int32_t* b, const GDStransf& t, int32_t layer, bool rect) {
    if (b[0] > b[2] || t.a != 1 || t.b != 0 || t.c != 0 || t.d != 1) return false;
    if (!wholeUnits(t.tx) || !wholeUnits(t.ty)) return false;
    const double x0 = b[0] + t.tx, y0 = b[1] + t.ty, x1 = b[2] + t.tx, y1 = b[3] + t.ty;
    if (!(x0 >= INT32_MIN && x1 <= INT32_MAX && y0 >= INT32_MIN && y1 <= INT32_MAX)) return false;
    return paint_->smallShape(layer, static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1),
                              static_cast<int32_t>(y1), rect);
  }

  // The work of entering n placements (or of looking at n members of an
  // array): past the budget the picture is given up, in words.
  void spend(uint64_t n) {
    spent_ += n;
    if (spent_ > budget_)
      fatal("The picture needs more work than a PNG picture of this size may take (%llu placements and shapes "
            "drawn one by one): arrays or references repeat far below a pixel. A window or a smaller picture "
            "shows them. Aborting...\n",
            static_cast<unsigned long long>(budget_));
  }

  // Work about to be spent: past the budget, the picture is given up now.
  void spendAhead(uint64_t n) {
    if (n > budget_ - std::min(spent_, budget_)) spend(n);
  }

  // Whether structure idx was drawn by t among the placements remembered
  // (a direct-mapped table: a placement may be forgotten, never confused);
  // remembers it.
  struct Drawn {
    int32_t idx = -1;
    double t[6] = {0, 0, 0, 0, 0, 0};
  };
  bool drawnBefore(int32_t idx, const GDStransf& t) {
    const double v[6] = {t.a, t.b, t.c, t.d, t.tx, t.ty};
    uint64_t h = static_cast<uint64_t>(idx) * 0x9e3779b97f4a7c15ull;
    for (double x : v) {
      uint64_t bits;
      std::memcpy(&bits, &x, sizeof bits);
      h = (h ^ bits) * 0xff51afd7ed558ccdull;
      h ^= h >> 29;
    }
    if (drawn_.empty()) drawn_.resize(kDrawnSlots);
    Drawn& d = drawn_[h & (kDrawnSlots - 1)];
    if (d.idx == idx && std::memcmp(d.t, v, sizeof v) == 0) return true;
    d.idx = idx;
    std::memcpy(d.t, v, sizeof v);
    return false;
  }
  static constexpr std::size_t kDrawnSlots = std::size_t{1} << 16;
  // Filling a polygon of n points weighs about a sort of its edges.
  static uint64_t polygonWork(int32_t n) {
    const auto m = static_cast<uint64_t>(std::max(n, 1));
    return 2 + m * static_cast<uint64_t>(std::bit_width(m)) / 4;
  }
  // A text drawn with its glyphs weighs as much as this many placements.
  static constexpr uint64_t kTextWork = 16;

  // Arrays from this many members on are looked at by rows and columns.
  static constexpr int64_t kLatticeFrom = 64;
  // Dense arrays (see dense()).
  static constexpr double kDenseStep = 2;
  static constexpr double kDenseCover = 16;
  static constexpr std::size_t kHullPoints = 16384;
  static constexpr uint64_t kDenseWork = 1024;

  // Where the members along one lattice direction fall on their axis of
  // the picture, as fit() tells it for that axis.
  enum class Along : uint8_t { Out, One, More, Unknown };
  struct AxisFit {
    Along along = Along::Unknown;
    int64_t at = 0;  // the column or row, for One
  };
  // The members' fits along one axis: (lo, hi) the pixels a member reaches
  // there, `size` the axis's pixels (columns; or rows from `first`).
  static AxisFit axisFit(double lo, double hi, double first, double size, double pen) {
    if (lo != lo || hi != hi) return {};
    if (!(hi >= first - pen && lo < first + size + pen)) return {Along::Out, 0};
    const double f0 = std::floor(lo - 1e-3), f1 = std::floor(hi + 1e-3);
    if (f0 != f1) return {Along::More, 0};
    return {Along::One, static_cast<int64_t>(f0)};
  }

  // An array whose placement keeps boxes boxes: a member's columns then
  // depend on one of its indices and its rows on the other, and fit()
  // tells each member by its column and its row. Members off the band
  // are left by whole columns and rows; members that lie in one pixel each
  // mark the pixels of their columns and rows together (however many of
  // them share a pixel); the others are placed one by one. False (nothing
  // done) for other arrays.
  bool lattice(int32_t idx, const ArrayMembers& members, int32_t cols, int32_t rows) {
    const Info& in = info(idx);
    if (!fitsByBox(in)) return false;
    // Each member along either axis is placed and fitted: twice the work
    // of entering a placement.
    spend(2 * (static_cast<uint64_t>(cols) + static_cast<uint64_t>(rows)));
    const GDStransf t0 = members.member(0, 0);
    // Turns by right angles leave the rounding of their cosine or sine
    // (6e-17) where a zero would be: far below any pixel, and any
    // database unit, a placed point can reach.
    constexpr double kFlat = 1e-12;
    const double scale = std::fabs(t0.a) + std::fabs(t0.b) + std::fabs(t0.c) + std::fabs(t0.d);
    const bool keep = std::fabs(t0.b) <= kFlat * scale && std::fabs(t0.c) <= kFlat * scale;
    const bool swap = std::fabs(t0.a) <= kFlat * scale && std::fabs(t0.d) <= kFlat * scale;
    if (keep == swap) return false;
    const Band& band = paint_->band();
    const double pen = 2 + band.pen();
    // Along i and along j: the column (keep) or the row (swap) of member
    // (i, 0), and the other of member (0, j).
    std::vector<AxisFit>& fi = alongI_;
    std::vector<AxisFit>& fj = alongJ_;
    fi.resize(static_cast<std::size_t>(cols));
    fj.resize(static_cast<std::size_t>(rows));
    double u0, u1, v0, v1;
    for (int32_t i = 0; i < cols; ++i) {
      placedBox(in, members.member(i, 0), &u0, &u1, &v0, &v1);
      fi[static_cast<std::size_t>(i)] = keep ? axisFit(u0, u1, 0, band.width(), pen)
                                             : axisFit(v0, v1, band.row0(), band.rows(), pen);
      if (fi[static_cast<std::size_t>(i)].along == Along::Unknown) return false;
    }
    for (int32_t j = 0; j < rows; ++j) {
      placedBox(in, members.member(0, j), &u0, &u1, &v0, &v1);
      fj[static_cast<std::size_t>(j)] = keep ? axisFit(v0, v1, band.row0(), band.rows(), pen)
                                             : axisFit(u0, u1, 0, band.width(), pen);
      if (fj[static_cast<std::size_t>(j)].along == Along::Unknown) return false;
    }
    // The members in one pixel each: their columns and rows, each once.
    std::vector<int64_t>& ci = onesI_;
    std::vector<int64_t>& cj = onesJ_;
    ci.clear();
    cj.clear();
    for (const AxisFit& f : fi)
      if (f.along == Along::One) ci.push_back(f.at);
    for (const AxisFit& f : fj)
      if (f.along == Along::One) cj.push_back(f.at);
    for (std::vector<int64_t>* v : {&ci, &cj}) {
      std::sort(v->begin(), v->end());
      v->erase(std::unique(v->begin(), v->end()), v->end());
    }
    spend(static_cast<uint64_t>(ci.size()) * cj.size() / 8);
    if (!ci.empty() && !cj.empty()) {
      Band& b = paint_->band();
      b.setInk(static_cast<png::Ink>(in.ink));
      // Row after row.
      const std::vector<int64_t>& cs = keep ? ci : cj;
      const std::vector<int64_t>& rs = keep ? cj : ci;
      for (int64_t y : rs)
        for (int64_t x : cs) b.markPixel(x, y);
    }
    // Members of a leaf that reach more than one pixel along one axis only,
    // each in one pixel along the other: told by rows and columns as well.
    bool both = false;
    const bool lines = leafLines(idx, members, keep, cols, rows, &both);
    // The other members on the band: placed.
    const auto indices = [](const std::vector<AxisFit>& f, Along want, std::vector<int32_t>& out) {
      out.clear();
      for (std::size_t k = 0; k < f.size(); ++k)
        if (f[k].along == want) out.push_back(static_cast<int32_t>(k));
    };
    // Placing may meet arrays below, which use the walker's lists again:
    // the members to place are taken into lists of this call's own.
    std::vector<int32_t> moreI, moreJ, oneI, oneJ;
    indices(fi, Along::More, moreI);
    indices(fj, Along::More, moreJ);
    if (!lines) {
      indices(fi, Along::One, oneI);
      indices(fj, Along::One, oneJ);
    }
    if (!both) {
      // Each of these members is entered, at a placement's work at least:
      // a picture that cannot afford them all is given up before them.
      spendAhead(static_cast<uint64_t>(moreI.size()) * moreJ.size());
      for (int32_t i : moreI)
        for (int32_t j : moreJ) place(idx, members.member(i, j));
    }
    for (int32_t i : moreI)
      for (int32_t j : oneJ) place(idx, members.member(i, j));
    for (int32_t i : oneI)
      for (int32_t j : moreJ) place(idx, members.member(i, j));
    return true;
  }

  // A shape of a leaf as it draws when placed without a shift: its box
  // (a text: its anchor) and the entries that draw it.
  struct ShapeBox {
    int32_t x0, y0, x1, y1;
    const png::Ink* inks;
    bool box = false;  // its points are the corners of its box (or one point)
  };

  // The shapes of leaf idx placed by the rows a, b, c, d of t alone.
  const std::vector<ShapeBox>& leafBoxes(int32_t idx, const GDStransf& t) {
    const std::array<double, 4> key{t.a, t.b, t.c, t.d};
    auto& byTurn = leafBoxes_[idx];
    for (const auto& [k, boxes] : byTurn)
      if (k == key) return boxes;
    std::vector<ShapeBox> boxes;
    const GDStransf t0{t.a, t.b, 0, t.c, t.d, 0};
    const GDSstruct& s = lib_.structs[static_cast<std::size_t>(idx)];
    const auto add = [&](const GDSpoint* p, int32_t n, int32_t layer) {
      const std::vector<png::Ink>* inks = look_.of(layer);
      if (!inks || n <= 0 || !p) return;
      ShapeBox b{p[0].x, p[0].y, p[0].x, p[0].y, inks->data()};
      for (int32_t k = 1; k < n; ++k) {
        b.x0 = std::min(b.x0, p[k].x);
        b.y0 = std::min(b.y0, p[k].y);
        b.x1 = std::max(b.x1, p[k].x);
        b.y1 = std::max(b.y1, p[k].y);
      }
      b.box = true;
      for (int32_t k = 0; k < n; ++k)
        b.box = b.box && (p[k].x == b.x0 || p[k].x == b.x1) && (p[k].y == b.y0 || p[k].y == b.y1);
      boxes.push_back(b);
    };
    for (const GDSboundary& b : s.boundaries) add(placePoints(b.points, b.npoints, t0), b.npoints, b.layer);
    for (const GDSpath& p : s.paths) {
      if (!look_.of(p.layer) || p.npoints <= 0 || !p.points) continue;
      GDSpath copy = p;
      copy.points = placePoints(p.points, p.npoints, t0);
      GDStransfPathWidths(copy, t0);
      if (PathOutline(copy, outline_) == OutlineResult::Ok) add(outline_.data(), 2 * copy.npoints + 1, p.layer);
    }
    for (const GDStext& x : s.texts) {
      double size;
      if (!look_.of(x.layer) || !pageTextHeight(x, &size)) continue;
      const GDSpoint o = GDStransfPoint(GDSpoint{0, 0}, GDScomposeTransf(x.transf, t0));
      add(&o, 1, x.layer);
    }
    byTurn.emplace_back(key, std::move(boxes));
    return byTurn.back().second;
  }

  // For an array of a leaf (a structure that places nothing) whose
  // members are shifted by whole database units, under unit or swapped
  // axes: a member in one pixel row draws, with each of its shapes,
  // every pixel of that row from the shape's first column to its last (its
  // outline passes through them all, and its area adds none outside), and
  // likewise a member in one pixel column. Such members are marked by the
  // distinct column spans of their shapes, once for every row (or column)
  // members lie in. False (nothing done) for other arrays.
  // *both: the members that reach more than one pixel along both axes were
  // marked too (see markBoxes).
  bool leafLines(int32_t idx, const ArrayMembers& members, bool keep, int32_t cols, int32_t rows, bool* both) {
    *both = false;
    const GDSstruct& s = lib_.structs[static_cast<std::size_t>(idx)];
    if (!s.srefs.empty() || !s.arefs.empty()) return false;
    const GDStransf t0 = members.member(0, 0);
    const auto unit = [](double v) { return v == 1 || v == -1; };
    if (keep ? !(unit(t0.a) && unit(t0.d)) : !(unit(t0.b) && unit(t0.c))) return false;
    const std::vector<ShapeBox>& boxes = leafBoxes(idx, t0);
    // The shifts along each direction: whole numbers that keep every
    // point in 32 bits.
    int64_t lo = 0, hi = 0;
    for (const ShapeBox& b : boxes) {
      lo = std::min<int64_t>({lo, b.x0, b.y0});
      hi = std::max<int64_t>({hi, b.x1, b.y1});
    }
    const auto whole = [&](double v) {
      return std::fabs(v - std::nearbyint(v)) <= 1e-6 && v + static_cast<double>(lo) >= INT32_MIN &&
             v + static_cast<double>(hi) <= INT32_MAX;
    };
    shiftI_.resize(static_cast<std::size_t>(cols));
    shiftJ_.resize(static_cast<std::size_t>(rows));
    for (int32_t i = 0; i < cols; ++i) {
      const GDStransf t = members.member(i, 0);
      const double v = keep ? t.tx : t.ty;  // the shift along the axis i runs on
      if (!whole(v) || !whole(keep ? t.ty : t.tx)) return false;
      shiftI_[static_cast<std::size_t>(i)] = std::llround(v);
    }
    for (int32_t j = 0; j < rows; ++j) {
      const GDStransf t = members.member(0, j);
      const double v = keep ? t.ty : t.tx;
      if (!whole(v) || !whole(keep ? t.tx : t.ty)) return false;
      shiftJ_[static_cast<std::size_t>(j)] = std::llround(v);
    }
    // i runs along columns (keep) or rows; j along the other.
    markLines(boxes, alongI_, shiftI_, onesJ_, keep);
    markLines(boxes, alongJ_, shiftJ_, onesI_, !keep);
    *both = markBoxes(boxes, keep);
    return true;
  }

  // The pixels the shapes of boxes reach, shifted by `shift` along one
  // axis: a span (first, last) a shape, in `out`.
  void spansOf(const std::vector<ShapeBox>& boxes, int64_t shift, bool columns, std::vector<int64_t>& out) const {
    out.clear();
    for (const ShapeBox& b : boxes) {
      const double v0 = static_cast<double>(columns ? b.x0 : b.y0) + static_cast<double>(shift);
      const double v1 = static_cast<double>(columns ? b.x1 : b.y1) + static_cast<double>(shift);
      // As the painter places the box's corners: columns from x, rows
      // from y (downwards).
      if (columns) {
        out.push_back(Mapping::fix(m_.px(v0)) >> png::kFrac);
        out.push_back(Mapping::fix(m_.px(v1)) >> png::kFrac);
      } else {
        out.push_back(Mapping::fix(m_.py(v1)) >> png::kFrac);
        out.push_back(Mapping::fix(m_.py(v0)) >> png::kFrac);
      }
    }
  }

  // The members that reach more than one pixel along both axes, when every
  // shape of the leaf is a box (or a point) and lies within two pixels each
  // way in each of them: such a shape marks every pixel of its box, so the
  // members mark, shape by shape, every column one of them reaches by every
  // row one of them reaches. False (nothing done) otherwise.
  bool markBoxes(const std::vector<ShapeBox>& boxes, bool keep) {
    for (const ShapeBox& b : boxes)
      if (!b.box) return false;
    const std::size_t n = boxes.size();
    std::vector<std::vector<int64_t>>& reach = reach_;  // by shape: columns, then rows
    reach.assign(2 * n, {});
    for (int axis = 0; axis < 2; ++axis) {
      const bool alongI = axis == 0;
      const std::vector<AxisFit>& along = alongI ? alongI_ : alongJ_;
      const std::vector<int64_t>& shift = alongI ? shiftI_ : shiftJ_;
      const bool columns = alongI == keep;
      for (std::size_t k = 0; k < along.size(); ++k) {
        if (along[k].along != Along::More) continue;
        spansOf(boxes, shift[k], columns, spans_);
        for (std::size_t s = 0; s < n; ++s) {
          const int64_t p0 = spans_[2 * s], p1 = spans_[2 * s + 1];
          if (p1 - p0 > 1) return false;
          std::vector<int64_t>& r = reach[2 * s + (columns ? 0 : 1)];
          r.push_back(p0);
          if (p1 != p0) r.push_back(p1);
        }
      }
    }
    Band& band = paint_->band();
    for (std::size_t s = 0; s < n; ++s) {
      std::vector<int64_t>& cs = reach[2 * s];
      std::vector<int64_t>& rs = reach[2 * s + 1];
      for (std::vector<int64_t>* v : {&cs, &rs}) {
        std::sort(v->begin(), v->end());
        v->erase(std::unique(v->begin(), v->end()), v->end());
      }
      spend(static_cast<uint64_t>(cs.size()) * rs.size() / 8);
      for (const png::Ink* ink = boxes[s].inks; *ink; ++ink) {
        band.setInk(*ink);
        for (int64_t y : rs)
          for (int64_t x : cs) band.markPixel(x, y);
      }
    }
    return true;
  }

  // Marks the members that reach more than one pixel along one axis
  // (`along`, their shifts `shift` on it) and lie in the pixels `ones`
  // along the other: horizontally (spans of columns, in rows) when
  // `columns`, else vertically.
  void markLines(const std::vector<ShapeBox>& boxes, const std::vector<AxisFit>& along,
                 const std::vector<int64_t>& shift, const std::vector<int64_t>& ones, bool columns) {
    if (ones.empty()) return;
    std::vector<std::vector<int64_t>>& seen = seenSpans_;
    seen.clear();
    for (std::size_t k = 0; k < along.size(); ++k) {
      if (along[k].along != Along::More) continue;
      spansOf(boxes, shift[k], columns, spans_);
      seen.push_back(spans_);
    }
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    Band& band = paint_->band();
    spend(static_cast<uint64_t>(seen.size()) * boxes.size() * ones.size() / 8);
    // Pixels whose pen reaches the band at most (a wider pen marks a block
    // around each pixel).
    const int64_t pen = band.pen();
    for (const std::vector<int64_t>& sp : seen) {
      for (std::size_t n = 0; n < boxes.size(); ++n) {
        const int64_t p0 = std::max<int64_t>(sp[2 * n], columns ? -pen : band.row0() - pen);
        const int64_t p1 = std::min<int64_t>(sp[2 * n + 1], columns ? band.width() + pen : band.row0() + band.rows() + pen);
        for (const png::Ink* ink = boxes[n].inks; *ink; ++ink) {
          band.setInk(*ink);
          for (int64_t at : ones)
            for (int64_t p = p0; p <= p1; ++p) columns ? band.markPixel(p, at) : band.markPixel(at, p);
        }
      }
    }
  }

  GDSpoint* placePoints(const GDSpoint* p, int32_t n, const GDStransf& t) {
    if (n <= 0 || !p) return nullptr;
    if (points_.size() < static_cast<std::size_t>(n)) points_.resize(static_cast<std::size_t>(n));
    GDStransfPointsTo(p, n, points_.data(), t);
    return points_.data();
  }

  const GDSlibrary& lib_;
  const DrawnBoxes& summaries_;  // what each structure draws, shared by the threads' walkers
  const Look& look_;
  const Mapping& m_;
  double S_;
  double pixel_;  // database units a drawing pixel
  ShapeBoxes& boxes_;  // cellBoxes, shared by the threads' walkers
  std::vector<std::unique_ptr<Sorted>> sorted_;  // by structure
  // The margin of the masks: at least that of enterQuarter() wherever the
  // pixel edges lie within some 5e7 units of the origin (see makeSplit).
  double maskMargin_;
  // That of the masks for exact placements (see exactPlacement()), likewise.
  double exactSlack_;
  std::size_t maskBytes_ = 0;  // kept in the masks so far
  std::vector<GDSpoint> outline_;
  std::vector<GDSpoint> points_;
  const std::vector<uint8_t>& repeated_;  // placed often (see drawnBefore)
  const std::vector<uint8_t>& many_;      // placed more than once
  uint64_t budget_;
  uint64_t spent_ = 0;
  const Band* band_ = nullptr;
  std::vector<Drawn> drawn_;  // drawnBefore(): for the band being drawn
  // lattice() and leafLines(): kept from one array to the next.
  std::vector<AxisFit> alongI_, alongJ_;
  std::vector<int64_t> onesI_, onesJ_, shiftI_, shiftJ_, spans_;
  std::vector<std::vector<int64_t>> seenSpans_, reach_;
  std::unordered_map<int32_t, std::vector<std::pair<std::array<double, 4>, std::vector<ShapeBox>>>> leafBoxes_;
  Painter* paint_ = nullptr;
};

}  // namespace

struct LevelOfDetail::Parts {
  LodWalker walker;
};

LevelOfDetail::LevelOfDetail(const GDSlibrary& lib, const Look& look, const DrawnBoxes& drawn, ShapeBoxes& boxes,
                             const Mapping& m, double S, const Repeats& repeats, uint64_t budget)
    : parts_(std::make_unique<Parts>(Parts{LodWalker(lib, drawn, boxes, look, m, S, repeats, budget)})) {}

ShapeBoxes::ShapeBoxes(const GDSlibrary& lib)
    : lib_(lib), boxes_(lib.structs.size()), once_(std::make_unique<std::once_flag[]>(lib.structs.size())) {}

const int32_t* ShapeBoxes::of(int32_t idx) {
  const std::size_t i = static_cast<std::size_t>(idx);
  std::call_once(once_[i], [&] { build(i); });
  return boxes_[i].data();
}

void ShapeBoxes::build(std::size_t idx) { fill(lib_.structs[idx], boxes_[idx]); }

void ShapeBoxes::fill(const GDSstruct& s, std::vector<int32_t>& v) {
  v.clear();
  if (s.cells.empty()) return;
  v.assign(s.cells.size() * 4, 0);
  std::vector<GDSpoint> outline;
  for (std::size_t i = 0; i < s.cells.size(); ++i) {
    const GDScell& c = s.cells[i];
    int32_t* b = &v[i * 4];
    b[0] = 1;
    b[2] = 0;
    const GDSpoint* p = nullptr;
    int32_t n = 0;
    if (c.kind == KIND_BOUNDARY) {
      p = s.boundary(c).points;
      n = s.boundary(c).npoints;
    } else if (c.kind == KIND_PATH) {
      const GDSpath& path = s.path(c);
      if (PathOutline(path, outline) != OutlineResult::Ok) continue;
      p = outline.data();
      n = 2 * path.npoints + 1;
    }
    if (!p || n <= 0) continue;
    GDSbbox e;
    for (int32_t k = 0; k < n; ++k) e.merge(p[k]);
    b[0] = e.minx;
    b[1] = e.miny;
    b[2] = e.maxx;
    b[3] = e.maxy;
  }
}

LevelOfDetail::~LevelOfDetail() = default;

void LevelOfDetail::walk(const GDSstruct& top, Painter& paint, std::size_t from, std::size_t to) {
  parts_->walker.walk(top, paint, from, to);
}

}  // namespace qm::png
