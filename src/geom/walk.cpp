/*
 * Runs walks over a library's structure hierarchy: structure lookup and nesting depth, a cycle
 * guard for each descent, per-layer tables of which structures hold something on a layer below
 * them, and the Placer that hands each placed element, transformed, to a sink. A WalkContext holds
 * the library, its reference graph, the extents and one mark per structure. Descent and TopDescent
 * stamp the current level into those marks on the way down and restore them on the way back, so
 * meeting a structure already stamped at the current level ends the run. Placer starts at a top
 * structure, follows references through contents() and cell(), and with a layer skips structures
 * that hold nothing on it below.
 */
#include "geom/walk.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "common/out.h"
#include "common/console.h"
#include "common/failure.h"
#include "gds/numeric.h"
#include "geom/transf.h"

namespace qm {

// Every mark starts at 0, one per structure in the library.
WalkContext::WalkContext(const GDSlibrary& lib)
    : lib_(lib), graph_(lib), extents_(lib, graph_), mark_(lib.structs.size(), 0) {}

// Identity is found by address, so a structure that is not stored in lib.structs, such as a copy,
// gives -1.
int32_t structIndex(const GDSlibrary& lib, const GDSstruct& s) {
  const GDSstruct* b = lib.structs.data();
  const GDSstruct* p = &s;
  if (lib.structs.empty() || p < b || p >= b + lib.structs.size()) return -1;
  return static_cast<int32_t>(p - b);
}

// Returns the longest chain of references below s: a leaf gives 0, and a structure placing only
// leaves gives 1. A structure outside the library gives 0.
std::size_t nestingDepth(const GDSlibrary& lib, const GDSstruct& s) {
  const int32_t top = structIndex(lib, s);
  if (top < 0) return 0;
  const std::size_t n = lib.structs.size();
  // Depth-first without recursion; depth[i] is known once i is done.
  constexpr uint32_t kNew = 0, kOpen = 1, kDone = 2;
  std::vector<uint32_t> state(n, kNew);
  std::vector<std::size_t> depth(n, 0);
  struct Frame {
    int32_t idx;
    std::size_t next;  // references looked at: srefs first, then arefs
  };
  std::vector<Frame> stack{{top, 0}};
  state[static_cast<std::size_t>(top)] = kOpen;
  while (!stack.empty()) {
    Frame& f = stack.back();
    const GDSstruct& cur = lib.structs[static_cast<std::size_t>(f.idx)];
    const std::size_t refs = cur.srefs.size() + cur.arefs.size();
    // Once every reference has been looked at, the structure's depth is final and is raised into
    // its parent's depth on the stack.
    if (f.next == refs) {
      state[static_cast<std::size_t>(f.idx)] = kDone;
      const std::size_t d = depth[static_cast<std::size_t>(f.idx)];
      stack.pop_back();
      if (!stack.empty()) {
        std::size_t& parent = depth[static_cast<std::size_t>(stack.back().idx)];
        parent = std::max(parent, d + 1);
      }
      continue;
    }
    const std::size_t k = f.next++;
    int32_t child = -1;
    if (k < cur.srefs.size()) {
      child = cur.srefs[k].structptr;
    } else {
      const GDSaref& a = cur.arefs[k - cur.srefs.size()];
      // Arrays with no columns or no rows place nothing and are not followed.
      if (a.cols > 0 && a.rows > 0) child = a.structptr;
    }
    if (child < 0 || static_cast<std::size_t>(child) >= n) continue;
    const std::size_t c = static_cast<std::size_t>(child);
    // A finished child counts right away. A child still open closes a cycle and is ignored, so for
    // A placing B placing A, B gets 0 and A gets 1.
    if (state[c] == kDone) {
      std::size_t& parent = depth[static_cast<std::size_t>(f.idx)];
      parent = std::max(parent, depth[c] + 1);
    } else if (state[c] == kNew) {
      state[c] = kOpen;
      stack.push_back({child, 0});
    }
  }
  return depth[static_cast<std::size_t>(top)];
}

// ---- descent path ----

Descent::Descent(WalkContext& walk, int32_t structptr) : walk_(walk), idx_(-1), s_(nullptr) {
  const GDSlibrary& lib = walk.lib();
  // Out-of-range pointers leave the target null, so the caller places nothing and the destructor
  // restores nothing.
  if (structptr < 0 || static_cast<std::size_t>(structptr) >= lib.structs.size()) return;
  uint32_t& m = walk.mark_[static_cast<std::size_t>(structptr)];
  // A mark equal to the current level means the structure is already on this walk's chain of
  // descents.
  if (m == walk.level_) {
    fatal("Cyclic reference to structure \"%s\". Aborting\n",
          lib.structs[static_cast<std::size_t>(structptr)].strname.c_str());
  }
  // The old mark is restored on exit, so a structure placed twice side by side is not taken for a
  // cycle the second time.
  prev_ = m;
  m = walk.level_;
  idx_ = structptr;
  s_ = &lib.structs[static_cast<std::size_t>(structptr)];
}

Descent::~Descent() {
  if (idx_ >= 0) walk_.mark_[static_cast<std::size_t>(idx_)] = prev_;
}

TopDescent::TopDescent(WalkContext& walk, const GDSstruct& top)
    : walk_(walk), idx_(structIndex(walk.lib(), top)) {
  // Raising the level makes marks left by an enclosing walk at a lower level stop matching, so a
  // walk started inside another walk guards only its own chain.
  ++walk.level_;
  if (idx_ >= 0) {
    uint32_t& m = walk.mark_[static_cast<std::size_t>(idx_)];
    prev_ = m;
    m = walk.level_;
  }
}

TopDescent::~TopDescent() {
  if (idx_ >= 0) walk_.mark_[static_cast<std::size_t>(idx_)] = prev_;
  --walk_.level_;
}

// ---- the layers below ----

const std::vector<uint8_t>& WalkContext::layerBelow(int32_t layer) {
  // Each layer's table is built once per context and kept.
  auto it = below_.find(layer);
  if (it != below_.end()) return it->second;
  std::vector<uint8_t>& val = below_[layer];
  val.assign(graph_.size(), 0);
  // A member reads its children's entries in val, which are final only when the children's
  // components come earlier. The loop counts on the graph numbering components that way.
  for (std::size_t k = 0; k < graph_.components(); ++k) {
    // A cyclic component counts as having every layer below, so skip() never hides it and the walk
    // reaches the cycle.
    bool r = graph_.componentCyclic(k);
    for (const int32_t v : graph_.members(k)) {
      if (r) break;
      if (graph_.usesLayer(v, layer)) r = true;
      for (const int32_t child : graph_.children(v)) {
        if (r) break;
        if (val[static_cast<std::size_t>(child)]) r = true;
      }
    }
    // All members of one component share one value.
    for (const int32_t v : graph_.members(k)) val[static_cast<std::size_t>(v)] = r ? 1 : 0;
  }
  return val;
}

std::span<const uint64_t> placedCopies(const WalkContext& walk, int32_t idx) { return walk.graph().copies(idx); }

std::span<const int32_t> placedStructures(const WalkContext& walk, int32_t idx) { return walk.graph().children(idx); }

bool reachesCycle(WalkContext& walk, int32_t structIdx) {
  if (structIdx < 0 || static_cast<std::size_t>(structIdx) >= walk.lib().structs.size()) return false;
  return walk.graph().reachesCycle(structIdx);
}

bool reachesCycle(WalkContext& walk, const GDSstruct& s) {
  int32_t idx = structIndex(walk.lib(), s);
  if (idx >= 0) return reachesCycle(walk, idx);
  // A structure outside the library: through its children.
  for (const GDSsref& r : s.srefs)
    if (reachesCycle(walk, r.structptr)) return true;
  for (const GDSaref& a : s.arefs)
    if (a.cols > 0 && a.rows > 0 && reachesCycle(walk, a.structptr)) return true;
  return false;
}

bool hasLayerBelow(WalkContext& walk, int32_t structIdx, int32_t layer) {
  if (structIdx < 0 || static_cast<std::size_t>(structIdx) >= walk.lib().structs.size()) return false;
  return walk.layerBelow(layer)[static_cast<std::size_t>(structIdx)] != 0;
}

bool hasLayerBelow(WalkContext& walk, const GDSstruct& s, int32_t layer) {
  int32_t idx = structIndex(walk.lib(), s);
  if (idx >= 0) return hasLayerBelow(walk, idx, layer);
  // A structure outside the library is checked element by element, and then through the tables of
  // the structures it places.
  for (const GDSboundary& b : s.boundaries)
    if (b.layer == layer) return true;
  for (const GDSpath& p : s.paths)
    if (p.layer == layer) return true;
  for (const GDStext& t : s.texts)
    if (t.layer == layer) return true;
  for (const GDSsref& r : s.srefs)
    if (hasLayerBelow(walk, r.structptr, layer)) return true;
  for (const GDSaref& a : s.arefs)
    if (a.cols > 0 && a.rows > 0 && hasLayerBelow(walk, a.structptr, layer)) return true;
  return false;
}

bool hasLayerBelow(const GDSlibrary& lib, int32_t structIdx, int32_t layer) {
  // A fresh context per call, so nothing is kept between calls.
  WalkContext walk(lib);
  return hasLayerBelow(walk, structIdx, layer);
}

bool hasLayerBelow(const GDSlibrary& lib, const GDSstruct& s, int32_t layer) {
  WalkContext walk(lib);
  return hasLayerBelow(walk, s, layer);
}

bool reachesCycle(const GDSlibrary& lib, int32_t structIdx) {
  WalkContext walk(lib);
  return reachesCycle(walk, structIdx);
}

// ---- the walk of placed elements ----

ArrayMembers::ArrayMembers(const GDSaref& a, const GDStransf& parent, MemberOrder order)
    : a_(a), parent_(parent), order_(order) {
  // With LatticeThenPlacement the array's transform and the parent's are composed once here, and
  // each member then needs a single composition.
  if (order_ == MemberOrder::LatticeThenPlacement) placed_ = GDScomposeTransf(a.transf, parent);
}

GDStransf ArrayMembers::member(int32_t i, int32_t j) const {
  // Member (i, j) is offset by (i * colspace, j * rowspace): i = 2 with colspace 100 gives x 200.
  const GDStransf o = GDSoffsetTransf(GDSidentity, GDSpoint{wrapMul32(i, a_.colspace), wrapMul32(j, a_.rowspace)});
  if (order_ == MemberOrder::LatticeThenPlacement) return GDScomposeTransf(o, placed_);
  return GDScomposeTransf(GDScomposeTransf(o, a_.transf), parent_);
}

namespace {

class Placer {
 public:
  Placer(WalkContext& walk, const WalkPlan& plan, PlacedSink& sink)
      : walk_(walk), lib_(walk.lib()), plan_(plan), sink_(sink),
        below_(plan.layer ? &walk.layerBelow(*plan.layer) : nullptr) {}

  // For a walk that places structures many times: each one's cells that
  // act are picked out once.
  void keepActingCells() {
    // Spans exist only for a walk with a layer. Without a layer spans_ stays empty and contents()
    // goes through every cell.
    if (below_) spans_.assign(lib_.structs.size(), Span{});
  }

  // The cells of the structure the walk starts in, as stored.
  void top(const GDSstruct& s) {
    for (const GDScell& c : s.cells) {
      switch (c.kind) {
        // Boxes are handed over as boundaries, and only when the plan asks for boxes.
        case KIND_BOX:
          if (!plan_.boxes) break;
          [[fallthrough]];
        case KIND_BOUNDARY: {
          const GDSboundary& b = s.boundary(c);
          if (onLayer(b.layer)) sink_.boundary(b);
          break;
        }
        case KIND_PATH: {
          const GDSpath& p = s.path(c);
          if (onLayer(p.layer)) sink_.path(p);
          break;
        }
        case KIND_SREF: {
          const GDSsref& r = s.sref(c);
          // Both branches skip structures with nothing on the layer. With composeTopRefs the
          // reference goes through the same composition as nested ones; otherwise its own
          // transform is used as it is. Arrays in the top are always composed with the identity.
          if (plan_.composeTopRefs) {
            sref(r, GDSidentity);
          } else if (!skip(r.structptr)) {
            contents(r.structptr, r.transf);
          }
          break;
        }
        case KIND_AREF: aref(s.aref(c), GDSidentity); break;
        case KIND_TEXT: {
          const GDStext& t = s.text(c);
          // Elements of the top go to the sink as stored, untransformed and uncopied.
          if (onLayer(t.layer)) sink_.text(t, GDSidentity);
          break;
        }
        default: break;
      }
    }
  }

  void sref(const GDSsref& r, const GDStransf& parent) {
    if (skip(r.structptr)) return;
    contents(r.structptr, GDScomposeTransf(r.transf, parent));
  }

  void aref(const GDSaref& a, const GDStransf& parent) {
    if (skip(a.structptr)) return;
    const ArrayMembers members(a, parent, plan_.members);
    // Columns form the outer loop and rows the inner one; zero or negative counts place nothing.
    for (int32_t i = 0; i < a.cols; ++i)
      for (int32_t j = 0; j < a.rows; ++j) contents(a.structptr, members.member(i, j));
  }

 private:
  bool onLayer(int32_t layer) const { return !plan_.layer || layer == *plan_.layer; }

  bool skip(int32_t structptr) const {
    // Without a layer nothing is skipped here, and Descent handles bad pointers.
    if (!below_) return false;
    return structptr < 0 || static_cast<std::size_t>(structptr) >= below_->size() ||
           !(*below_)[static_cast<std::size_t>(structptr)];
  }

  // The cells of a referenced structure placed by t.
  void contents(int32_t structptr, const GDStransf& t) {
    // The Descent lives through the whole call, so the structure stays marked while everything
    // below it is walked.
    Descent d(walk_, structptr);
    const GDSstruct* s = d.target();
    if (!s) return;
    if (spans_.empty()) {
      for (const GDScell& c : s->cells) cell(*s, c, t);
      return;
    }
    const Span sp = span(structptr, *s);
    if (sp.state == Span::kAll) {
      for (const GDScell& c : s->cells) cell(*s, c, t);
      return;
    }
    // By index: a structure met below appends its own cells.
    for (uint32_t k = sp.begin; k < sp.end; ++k) cell(*s, GDScell(kept_[k]), t);
  }

  // Every cell of a placed structure goes through here.
  void cell(const GDSstruct& s, const GDScell& c, const GDStransf& t) {
    switch (c.kind) {
      case KIND_BOX:
        if (!plan_.boxes) break;
        [[fallthrough]];
      case KIND_BOUNDARY: {
        const GDSboundary& b = s.boundary(c);
        if (!onLayer(b.layer)) break;
        GDSboundary copy = b;
        // The copy's points live in the shared buffer and are overwritten by the next placed
        // element.
        copy.points = placePoints(b.points, b.npoints, t);
        sink_.boundary(copy);
        break;
      }
      case KIND_PATH: {
        const GDSpath& p = s.path(c);
        if (!onLayer(p.layer)) break;
        GDSpath copy = p;
        copy.points = placePoints(p.points, p.npoints, t);
        // Wire widths are transformed along with the points.
        GDStransfPathWidths(copy, t);
        sink_.path(copy);
        break;
      }
      case KIND_SREF: sref(s.sref(c), t); break;
      case KIND_AREF: aref(s.aref(c), t); break;
      case KIND_TEXT: {
        const GDStext& x = s.text(c);
        if (onLayer(x.layer)) sink_.text(x, t);
        break;
      }
      default: break;
    }
  }

  // Whether cell() does anything for c: an element on the layer, or a
  // reference that is followed.
  bool acts(const GDSstruct& s, const GDScell& c) const {
    switch (c.kind) {
      case KIND_BOX:
        if (!plan_.boxes) return false;
        [[fallthrough]];
      case KIND_BOUNDARY: return onLayer(s.boundary(c).layer);
      case KIND_PATH: return onLayer(s.path(c).layer);
      case KIND_TEXT: return onLayer(s.text(c).layer);
      case KIND_SREF: return !skip(s.sref(c).structptr);
      case KIND_AREF: return !skip(s.aref(c).structptr);
      default: return false;
    }
  }

  // The cells of a structure that act in this walk, found on its first
  // placement: every cell, or a run of kept_.
  struct Span {
    enum : uint8_t { kUnknown, kAll, kSome };
    uint32_t begin = 0;
    uint32_t end = 0;
    uint8_t state = kUnknown;
  };
  Span span(int32_t idx, const GDSstruct& s) {
    Span& sp = spans_[static_cast<std::size_t>(idx)];
    if (sp.state != Span::kUnknown) return sp;
    const std::size_t begin = kept_.size();
    for (const GDScell& c : s.cells)
      if (acts(s, c)) kept_.push_back(c);
    // When every cell acts, the run is dropped and the cells are read in place. The same happens
    // once kept_ passes UINT32_MAX, since the indices would no longer fit. For 10 cells with 3
    // acting, the result is kSome with a run of 3.
    if (kept_.size() - begin == s.cells.size() || kept_.size() > UINT32_MAX) {
      kept_.resize(begin);
      sp.state = Span::kAll;
    } else {
      sp.begin = static_cast<uint32_t>(begin);
      sp.end = static_cast<uint32_t>(kept_.size());
      sp.state = Span::kSome;
    }
    return sp;
  }

  // One transformed copy lives at a time: the sink is done with it before
  // the next one is made. The buffer only grows.
  GDSpoint* placePoints(const GDSpoint* p, int32_t n, const GDStransf& t) {
    // An element with no points is handed over with a null point array.
    if (n <= 0 || !p) return nullptr;
    if (points_.size() < static_cast<std::size_t>(n)) points_.resize(static_cast<std::size_t>(n));
    GDStransfPointsTo(p, n, points_.data(), t);
    return points_.data();
  }

  WalkContext& walk_;
  const GDSlibrary& lib_;
  const WalkPlan& plan_;
  PlacedSink& sink_;
  // With a layer: whether each structure holds something on it, below.
  const std::vector<uint8_t>* below_;
  std::vector<GDSpoint> points_;
  // A whole walk with a layer: the acting cells of each structure placed
  // (empty otherwise, and then every cell is looked at).
  std::vector<Span> spans_;
  std::vector<GDScell> kept_;
};

}  // namespace

void walkPlaced(WalkContext& walk, const GDSstruct& top, const WalkPlan& plan, PlacedSink& sink) {
  // The top is marked before anything else, so a reference back to it ends the run. With a layer
  // and nothing on it below, the walk ends before a Placer is made.
  TopDescent guard(walk, top);
  if (plan.layer && !hasLayerBelow(walk, top, *plan.layer)) return;
  Placer placer(walk, plan, sink);
  placer.keepActingCells();
  placer.top(top);
}

void walkPlaced(const GDSlibrary& lib, const GDSstruct& top, const WalkPlan& plan, PlacedSink& sink) {
  WalkContext walk(lib);
  walkPlaced(walk, top, plan, sink);
}

void walkPlacedSref(WalkContext& walk, const GDSsref& r, const GDStransf& parent, const WalkPlan& plan,
                    PlacedSink& sink) {
  // Single-reference walks keep no spans and raise no level: the marks are compared with the
  // context's current level.
  Placer(walk, plan, sink).sref(r, parent);
}

void walkPlacedAref(WalkContext& walk, const GDSaref& a, const GDStransf& parent, const WalkPlan& plan,
                    PlacedSink& sink) {
  Placer(walk, plan, sink).aref(a, parent);
}

}  // namespace qm
