// The hierarchy walk and what every walk through references shares: a
// reference whose name matches no structure is a structure with nothing in
// it; a reference to a structure already on the walk's own descent path is
// a fatal cycle. And the set of layers present in a structure and below it,
// to prune passes.
#pragma once

#include <deque>
#include <span>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gds/model.h"
#include "geom/extent.h"
#include "geom/graph.h"
#include "common/console.h"
#include "common/failure.h"

namespace qm {

// What the walks of one drawing know and learn about a library: the
// reference graph (built by the constructor), the descent path, the layers
// below each structure, the extents measured. Whoever walks owns one (a
// drawing makes its own, so drawings on different threads share nothing
// but the library, which stays as it was read). Made for a library as it
// is: a library changed afterwards needs a new one.
class WalkContext {
 public:
  explicit WalkContext(const GDSlibrary& lib);
  WalkContext(const WalkContext&) = delete;
  WalkContext& operator=(const WalkContext&) = delete;
  const GDSlibrary& lib() const { return lib_; }
  const RefGraph& graph() const { return graph_; }
  Extents& extents() { return extents_; }
  const Extents& extents() const { return extents_; }
  // By structure: whether it or a structure below it uses the layer, or
  // reaches a cycle (worked out on first use for each layer).
  const std::vector<uint8_t>& layerBelow(int32_t layer);

 private:
  friend class Descent;
  friend class TopDescent;
  const GDSlibrary& lib_;
  RefGraph graph_;
  Extents extents_;
  // Descent path: mark_[i] == level_ when structure i is on the path of the
  // innermost walk.
  std::vector<uint32_t> mark_;
  uint32_t level_ = 1;
  std::unordered_map<int32_t, std::vector<uint8_t>> below_;
};

// The structures that structure idx places (bound references, and arrays
// with members), each once.
std::span<const int32_t> placedStructures(const WalkContext& walk, int32_t idx);
// How many instances of each of those structures it places (array members
// each), in the same order, saturating at kManyCopies.
std::span<const uint64_t> placedCopies(const WalkContext& walk, int32_t idx);

// Guards one descent into a referenced structure. target() is null for an
// unbound reference (nothing to walk). Constructing it for a structure that
// is already on the descent path prints
// "Cyclic reference to structure \"%s\". Aborting\n" and exits 1.
class Descent {
 public:
  Descent(WalkContext& walk, int32_t structptr);
  ~Descent();
  Descent(const Descent&) = delete;
  Descent& operator=(const Descent&) = delete;
  const GDSstruct* target() const { return s_; }

 private:
  WalkContext& walk_;
  int32_t idx_;
  const GDSstruct* s_;
  uint32_t prev_ = 0;
};

// Starts a walk: a fresh descent path holding the top structure. Walks may
// nest (a walk started inside another has a path of its own).
class TopDescent {
 public:
  TopDescent(WalkContext& walk, const GDSstruct& top);
  ~TopDescent();
  TopDescent(const TopDescent&) = delete;
  TopDescent& operator=(const TopDescent&) = delete;

 private:
  WalkContext& walk_;
  int32_t idx_;
  uint32_t prev_ = 0;
};

// Follows the references below structure `root` depth first, in cell
// order, the way a walk through every instance meets them (arrays without
// members too). For each reference cell of a structure walked,
// follow(child, s, cell) says whether to go into child (-1 when the
// reference names no structure, which is never gone into); with `guard`,
// child is then put on the descent path (a reference back into the path
// is the fatal cycle) before arrive(child). leave(idx) follows once
// everything below a structure walked is done, the root last. The root's
// own place on the descent path is the caller's.
//
// `frames` is the walk's stack, above what it holds already: a caller that
// walks again and again passes the same one, so that no walk allocates.
struct ReferenceFrame {
  int32_t idx;
  std::size_t pos;
};
template <class Follow, class Arrive, class Leave>
void walkReferences(WalkContext& walk, int32_t root, bool guard, std::vector<ReferenceFrame>& frames, Follow&& follow,
                    Arrive&& arrive, Leave&& leave) {
  const GDSlibrary& lib = walk.lib();
  if (root < 0 || static_cast<std::size_t>(root) >= lib.structs.size()) return;
  const std::size_t base = frames.size();
  frames.push_back({root, 0});
  std::optional<std::deque<Descent>> guards;  // made only when asked for: an empty deque allocates
  if (guard) guards.emplace();
  while (frames.size() > base) {
    ReferenceFrame& f = frames.back();
    const GDSstruct& s = lib.structs[static_cast<std::size_t>(f.idx)];
    if (f.pos == s.cells.size()) {
      const int32_t done = f.idx;
      frames.pop_back();
      if (guards && !guards->empty()) guards->pop_back();
      leave(done);
      continue;
    }
    const GDScell& c = s.cells[f.pos++];
    if (c.kind != KIND_SREF && c.kind != KIND_AREF) continue;
    const int32_t child = c.kind == KIND_SREF ? s.sref(c).structptr : s.aref(c).structptr;
    if (!follow(child, s, c) || child < 0 || static_cast<std::size_t>(child) >= lib.structs.size()) continue;
    if (guards) guards->emplace_back(walk, child);
    frames.push_back({child, 0});
    arrive(child);
  }
}
template <class Follow, class Arrive, class Leave>
void walkReferences(WalkContext& walk, int32_t root, bool guard, Follow&& follow, Arrive&& arrive, Leave&& leave) {
  std::vector<ReferenceFrame> frames;
  walkReferences(walk, root, guard, frames, std::forward<Follow>(follow), std::forward<Arrive>(arrive),
                 std::forward<Leave>(leave));
}

// True when layer `layer` is used by a boundary, path or text of the
// structure or of any structure below it (through bound references and
// arrays with members). Also true when a cycle is reachable from the
// structure, so that a pass pruned with it still meets the cycle.
bool hasLayerBelow(WalkContext& walk, int32_t structIdx, int32_t layer);
bool hasLayerBelow(WalkContext& walk, const GDSstruct& s, int32_t layer);

// True when a walk from the structure meets a cycle (a structure that
// references itself, directly or through others).
bool reachesCycle(WalkContext& walk, int32_t structIdx);
bool reachesCycle(WalkContext& walk, const GDSstruct& s);

// The same questions asked once, with a context of their own.
bool hasLayerBelow(const GDSlibrary& lib, int32_t structIdx, int32_t layer);
bool hasLayerBelow(const GDSlibrary& lib, const GDSstruct& s, int32_t layer);
bool reachesCycle(const GDSlibrary& lib, int32_t structIdx);

// Index of s in lib.structs, or -1 when s is not one of them.
int32_t structIndex(const GDSlibrary& lib, const GDSstruct& s);

// The levels of nesting below s: 0 for a structure that places nothing,
// else one more than the deepest structure it places (a reference back
// into a structure being looked at, a cycle, adds nothing: the drawings
// stop there).
std::size_t nestingDepth(const GDSlibrary& lib, const GDSstruct& s);

// ---- the walk of placed elements ----
//
// Follows a structure through all its references down to the leaves and
// hands every element to a sink with its placement: boundaries and paths
// of the structure the walk starts in as they are stored, those below a
// reference as transformed copies (points through the accumulated
// transform, a wire's width scaled by its magnification), texts with the
// transform of the structure they stand in. Cells are visited in list
// order, array members column by column, and a reference's own transform
// acts before its parent's.

// How the transform of array member (i, j) is put together from the
// lattice translation o = GDSoffsetTransf(GDSidentity, (i*colspace,
// j*rowspace)) (32-bit products), the array's own transform R and the
// transform P the array stands under. Both give the same mapping; they
// differ in rounding, and each writer keeps its own.
enum class MemberOrder {
  LatticeThenPlacement,  // GDScomposeTransf(o, GDScomposeTransf(R, P))
  OwnThenParent,         // GDScomposeTransf(GDScomposeTransf(o, R), P)
};

struct WalkPlan {
  MemberOrder members = MemberOrder::LatticeThenPlacement;
  // A reference standing in the structure the walk starts in: its own
  // transform composed with the identity, or its own transform as it is.
  bool composeTopRefs = true;
  // BOX cells are placed like boundaries.
  bool boxes = false;
  // When set, only what can draw on this layer is visited: elements on
  // other layers are left out before they are copied, and references
  // whose structure holds nothing on the layer (hasLayerBelow), or no
  // structure at all, are not followed.
  std::optional<int32_t> layer;
};

// What a walk hands its placed elements to. A sink may be handed elements
// of layers other than the one it draws (a walk without a layer does so),
// and then draws nothing for them.
class PlacedSink {
 public:
  virtual void boundary(const GDSboundary& b) = 0;
  virtual void path(const GDSpath& p) = 0;
  virtual void text(const GDStext& t, const GDStransf& parent) = 0;

 protected:
  ~PlacedSink() = default;
};

// Walks structure `top` (a descent path of its own, with top on it).
void walkPlaced(WalkContext& walk, const GDSstruct& top, const WalkPlan& plan, PlacedSink& sink);
// The same with a context of its own.
void walkPlaced(const GDSlibrary& lib, const GDSstruct& top, const WalkPlan& plan, PlacedSink& sink);
// Walks one reference placed under `parent`.
void walkPlacedSref(WalkContext& walk, const GDSsref& r, const GDStransf& parent, const WalkPlan& plan,
                    PlacedSink& sink);
void walkPlacedAref(WalkContext& walk, const GDSaref& a, const GDStransf& parent, const WalkPlan& plan,
                    PlacedSink& sink);

// The transforms of the members of one array placed under a parent, in
// the order given.
class ArrayMembers {
 public:
  ArrayMembers(const GDSaref& a, const GDStransf& parent, MemberOrder order);
  GDStransf member(int32_t i, int32_t j) const;

 private:
  const GDSaref& a_;
  const GDStransf& parent_;
  MemberOrder order_;
  GDStransf placed_;  // R composed with P, for LatticeThenPlacement
};

// ---- extents through a walk context ----
//
// A structure that reaches a cycle is measured by the walk of placed
// elements through every instance (which meets the cycle and ends the
// run); any other through the context's extents, which give the same
// extent and the same messages with less work.

GDSbbox GDSbboxSref(const Console& con, WalkContext& walk, const GDSsref& r, const GDStransf& parent);
GDSbbox GDSbboxAref(const Console& con, WalkContext& walk, const GDSaref& a, const GDStransf& parent);
// Prints "minx = %d, miny = %d, maxx = %d, maxy = %d\n" on standard error.
GDSbbox GDSbboxStruct(const Console& con, WalkContext& walk, const GDSstruct& s);
// The same with a context of their own.
GDSbbox GDSbboxSref(const Console& con, const GDSlibrary& lib, const GDSsref& r, const GDStransf& parent);
GDSbbox GDSbboxAref(const Console& con, const GDSlibrary& lib, const GDSaref& a, const GDStransf& parent);
GDSbbox GDSbboxStruct(const Console& con, const GDSlibrary& lib, const GDSstruct& s);
// The extent of structure idx placed as it is (as a reference measures it:
// its own texts left out), without messages, into `out`; false when that
// cannot be had this way (a cycle below it, a failure or saturation on the
// way): then only a walk through every instance tells.
bool GDSbboxQuiet(WalkContext& walk, int32_t idx, GDSbbox& out);
// Makes the extent memos of the structures below structure `top` ahead,
// on the machine's threads, for the quiet measures that follow (a large
// hierarchy only; nothing otherwise). Nothing is printed.
void GDSmeasureAhead(WalkContext& walk, int32_t top);

// The walks a writer runs: the extent of the structure it draws (printing
// its line, as GDSbboxStruct does) and the placed elements of a pass.
// Writers run the library's own (fastWalks()); tests hand in reference
// walks to compare with.
struct Walks {
  GDSbbox (*extent)(const Console& con, WalkContext& walk, const GDSstruct& s);
  void (*place)(WalkContext& walk, const GDSstruct& top, const WalkPlan& plan, PlacedSink& sink);
};
const Walks& fastWalks();

}  // namespace qm
