#include "geom/textreach.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "gds/numeric.h"
#include "gds/transf.h"

namespace qm {

void ReachBox::add(double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  x0 = std::min(x0, x);
  y0 = std::min(y0, y);
  x1 = std::max(x1, x);
  y1 = std::max(y1, y);
}

void ReachBox::add(const ReachBox& b) {
  if (b.empty()) return;
  add(b.x0, b.y0);
  add(b.x1, b.y1);
}

namespace {

// What a structure's texts and those below it reach: the box of their ink
// (exact), the box of their anchors, and the box of their inks' offsets.
struct Reach {
  ReachBox ink, anchors, offsets;
  bool empty() const { return anchors.empty(); }
};

bool isShift(const GDStransf& t) { return t.a == 1 && t.b == 0 && t.c == 0 && t.d == 1; }

// `below` placed by the linear part of `t` and each translation (x, y)
// with x0 <= x <= x1 and y0 <= y <= y1, added to `into`: the same as each
// placed by itself, since every sum below grows with the translation.
void place(const Reach& below, const GDStransf& t, double x0, double x1, double y0, double y1, Reach& into) {
  if (below.empty()) return;
  if (isShift(t)) {
    into.ink.add(below.ink.x0 + x0, below.ink.y0 + y0);
    into.ink.add(below.ink.x1 + x1, below.ink.y1 + y1);
    into.anchors.add(below.anchors.x0 + x0, below.anchors.y0 + y0);
    into.anchors.add(below.anchors.x1 + x1, below.anchors.y1 + y1);
  } else {
    ReachBox a;
    for (double x : {below.anchors.x0, below.anchors.x1})
      for (double y : {below.anchors.y0, below.anchors.y1}) {
        const double u = t.a * x + t.b * y, v = t.c * x + t.d * y;
        a.add(u + x0, v + y0);
        a.add(u + x1, v + y1);
      }
    if (a.empty()) return;
    into.anchors.add(a);
    into.ink.add(a.x0 + below.offsets.x0, a.y0 + below.offsets.y0);
    into.ink.add(a.x1 + below.offsets.x1, a.y1 + below.offsets.y1);
  }
  into.offsets.add(below.offsets);
}

void place(const Reach& below, const GDStransf& t, Reach& into) { place(below, t, t.tx, t.tx, t.ty, t.ty, into); }

}  // namespace

ReachBox textsReach(const GDSlibrary& lib, int32_t top, const TextInkOf& inkOf, const RefGraph* graph) {
  const std::size_t n = lib.structs.size();
  if (top < 0 || static_cast<std::size_t>(top) >= n) return {};
  if (graph && graph->size() != n) graph = nullptr;
  enum : uint8_t { kNew, kOpen, kDone };
  std::vector<uint8_t> state(n, kNew);
  std::vector<Reach> reach(n);
  // Children before parents, without recursion: a structure is finished
  // when every structure it places is (one placed while open closes a
  // cycle, and adds nothing).
  std::vector<int32_t> stack{top};
  while (!stack.empty()) {
    const int32_t idx = stack.back();
    const std::size_t i = static_cast<std::size_t>(idx);
    const GDSstruct& s = lib.structs[i];
    // Where the graph sums up its references, a structure's references to
    // each child under each linear part are taken together, by the range
    // of their translations.
    const bool summed = graph && graph->wholeRefs(idx);
    if (state[i] == kNew) {
      state[i] = kOpen;
      const auto open = [&](int32_t child) {
        if (child >= 0 && state[static_cast<std::size_t>(child)] == kNew) stack.push_back(child);
      };
      if (summed) {
        for (int32_t child : graph->children(idx)) open(child);
      } else {
        for (const GDSsref& r : s.srefs) open(r.structptr);
      }
      for (const GDSaref& a : s.arefs) open(a.structptr);
      continue;
    }
    stack.pop_back();
    if (state[i] == kDone) continue;
    Reach& r = reach[i];
    for (const GDStext& t : s.texts) {
      ReachBox ink;
      if (!inkOf(t, &ink) || ink.empty()) continue;
      const double x = t.transf.tx, y = t.transf.ty;
      r.anchors.add(x, y);
      r.offsets.add(ink);
      r.ink.add(x + ink.x0, y + ink.y0);
      r.ink.add(x + ink.x1, y + ink.y1);
    }
    const auto done = [&](int32_t child) {
      return child >= 0 && child != idx && state[static_cast<std::size_t>(child)] == kDone;
    };
    if (summed) {
      const std::span<const int32_t> children = graph->children(idx);
      const std::span<const ShiftRange> shifts = graph->shifts(idx);
      for (std::size_t k = 0; k < children.size(); ++k) {
        const ShiftRange& sr = shifts[k];
        if (sr.count > 0 && done(children[k]))
          place(reach[static_cast<std::size_t>(children[k])], GDSidentity, sr.x0, sr.x1, sr.y0, sr.y1, r);
      }
      for (const TurnedRange& tr : graph->turned(idx)) {
        const ShiftRange& sr = tr.range;
        if (sr.count > 0 && done(tr.child))
          place(reach[static_cast<std::size_t>(tr.child)], GDStransf{tr.a, tr.b, 0, tr.c, tr.d, 0}, sr.x0, sr.x1, sr.y0,
                sr.y1, r);
      }
    } else {
      for (const GDSsref& ref : s.srefs)
        if (done(ref.structptr)) place(reach[static_cast<std::size_t>(ref.structptr)], ref.transf, r);
    }
    for (const GDSaref& a : s.arefs) {
      if (!done(a.structptr) || a.cols <= 0 || a.rows <= 0) continue;
      // The members' shifts are linear in their indices: the corner
      // members' boxes hold every member's.
      for (int32_t col : {0, a.cols - 1})
        for (int32_t row : {0, a.rows - 1}) {
          const GDStransf o = GDSoffsetTransf(GDSidentity, GDSpoint{wrapMul32(col, a.colspace), wrapMul32(row, a.rowspace)});
          place(reach[static_cast<std::size_t>(a.structptr)], GDScomposeTransf(o, a.transf), r);
        }
    }
    state[i] = kDone;
  }
  return reach[static_cast<std::size_t>(top)].ink;
}

}  // namespace qm
