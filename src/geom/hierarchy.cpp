#include "geom/hierarchy.h"

#include <algorithm>
#include <optional>

#include "common/out.h"
#include "common/failure.h"
#include "geom/outline.h"

namespace qm {
namespace {

// Past its limit of points, QuietExtent stops the walk with this.
struct OverWork {};

// Measures placed boundaries and wire outlines without a word: what a
// drawing of the structure covers. Past `limit` points it throws OverWork.
class QuietExtent final : public PlacedSink {
 public:
  explicit QuietExtent(uint64_t limit) : limit_(limit) {}
  GDSbbox box;
  void boundary(const GDSboundary& b) override {
    spend(b.npoints);
    for (int32_t i = 0; i < b.npoints; ++i) box.merge(b.points[i]);
  }
  void path(const GDSpath& p) override {
    spend(p.npoints);
    if (PathOutline(p, outline_) != OutlineResult::Ok) return;
    for (int32_t i = 0; i < 2 * p.npoints + 1; ++i) box.merge(outline_[static_cast<std::size_t>(i)]);
  }
  void text(const GDStext&, const GDStransf&) override {}

 private:
  void spend(int32_t points) {
    work_ += static_cast<uint64_t>(std::max(points, 0));
    if (work_ > limit_) throw OverWork{};
  }
  std::vector<GDSpoint> outline_;
  uint64_t limit_;
  uint64_t work_ = 0;
};

}  // namespace

Hierarchy::Hierarchy(WalkContext& walk, const GDSstruct& top, std::vector<int32_t> visibleLayers)
    : walk_(walk), top_(structIndex(walk.lib(), top)) {
  const std::size_t n = walk.lib().structs.size();
  in_.assign(n, 0);
  layerStart_.assign(n + 1, 0);
  visible_.assign(n, 0);
  extentDone_.assign(n, 0);
  extent_.assign(n, GDSbbox{});
  if (top_ < 0) return;
  const RefGraph& g = walk.graph();
  cyclic_ = g.reachesCycle(top_);

  // Reachable structures.
  std::vector<int32_t> todo{top_};
  in_[static_cast<std::size_t>(top_)] = 1;
  while (!todo.empty()) {
    const int32_t v = todo.back();
    todo.pop_back();
    for (const int32_t child : g.children(v)) {
      const auto w = static_cast<std::size_t>(child);
      if (!in_[w]) {
        in_[w] = 1;
        todo.push_back(child);
      }
    }
  }

  // Components come children first; within one, members in their order.
  std::sort(visibleLayers.begin(), visibleLayers.end());
  const std::size_t ncomp = g.components();
  std::vector<std::vector<int32_t>> below(ncomp);
  // Where the structures reached use at most 64 layers, a set is a bit
  // mask (bit b for the b-th smallest of those layers): the same sets,
  // without merging and sorting lists.
  std::vector<int32_t> distinct;
  bool masks = true;
  for (std::size_t v = 0; v < n && masks; ++v) {
    if (!in_[v]) continue;
    for (const int32_t l : g.layers(static_cast<int32_t>(v))) {
      if (std::find(distinct.begin(), distinct.end(), l) != distinct.end()) continue;
      if (distinct.size() == 64) {
        masks = false;
        break;
      }
      distinct.push_back(l);
    }
  }
  std::sort(distinct.begin(), distinct.end());
  std::vector<uint64_t> mask(masks ? ncomp : 0, 0);
  for (std::size_t k = 0; k < ncomp; ++k) {
    if (!masks) break;
    if (!in_[static_cast<std::size_t>(g.members(k)[0])]) continue;
    uint64_t mine = 0;
    for (const int32_t v : g.members(k)) {
      order_.push_back(v);
      for (const int32_t l : g.layers(v))
        mine |= uint64_t{1} << (std::lower_bound(distinct.begin(), distinct.end(), l) - distinct.begin());
      for (const int32_t child : g.children(v)) {
        const std::size_t ck = g.componentOf(child);
        if (ck != k) mine |= mask[ck];
      }
    }
    mask[k] = mine;
    for (std::size_t b = 0; b < distinct.size(); ++b)
      if (mine >> b & 1) below[k].push_back(distinct[b]);
  }
  for (std::size_t k = 0; k < ncomp; ++k) {
    if (masks) break;
    if (!in_[static_cast<std::size_t>(g.members(k)[0])]) continue;
    std::vector<int32_t>& mine = below[k];
    for (const int32_t v : g.members(k)) {
      order_.push_back(v);
      const std::span<const int32_t> own = g.layers(v);
      mine.insert(mine.end(), own.begin(), own.end());
      for (const int32_t child : g.children(v)) {
        const std::size_t ck = g.componentOf(child);
        if (ck != k) mine.insert(mine.end(), below[ck].begin(), below[ck].end());
      }
      // Keep the list short as it grows.
      if (mine.size() > 64) {
        std::sort(mine.begin(), mine.end());
        mine.erase(std::unique(mine.begin(), mine.end()), mine.end());
      }
    }
    std::sort(mine.begin(), mine.end());
    mine.erase(std::unique(mine.begin(), mine.end()), mine.end());
  }
  // The top closes the order (it is last unless it shares a cycle).
  auto at = std::find(order_.begin(), order_.end(), top_);
  if (at != order_.end()) std::rotate(at, at + 1, order_.end());

  for (std::size_t v = 0; v < n; ++v) {
    layerStart_[v] = static_cast<uint32_t>(layers_.size());
    if (!in_[v]) continue;
    const std::vector<int32_t>& l = below[g.componentOf(static_cast<int32_t>(v))];
    layers_.insert(layers_.end(), l.begin(), l.end());
    bool any = false;
    for (int32_t layer : l) any = any || std::binary_search(visibleLayers.begin(), visibleLayers.end(), layer);
    visible_[v] = any ? 1 : 0;
  }
  layerStart_[n] = static_cast<uint32_t>(layers_.size());
}

bool Hierarchy::contains(int32_t idx) const {
  return idx >= 0 && static_cast<std::size_t>(idx) < in_.size() && in_[static_cast<std::size_t>(idx)];
}

std::span<const int32_t> Hierarchy::layersBelow(int32_t idx) const {
  if (!contains(idx)) return {};
  const auto v = static_cast<std::size_t>(idx);
  return std::span<const int32_t>(layers_.data() + layerStart_[v], layerStart_[v + 1] - layerStart_[v]);
}

bool Hierarchy::visibleBelow(int32_t idx) const { return contains(idx) && visible_[static_cast<std::size_t>(idx)]; }

void Hierarchy::guardCycles() {
  if (!cyclic_ || top_ < 0) return;
  // A walk through references in cell order meets the cycle where every
  // walk of the drawings meets it.
  const GDSlibrary& lib = walk_.lib();
  TopDescent guard(walk_, lib.structs[static_cast<std::size_t>(top_)]);
  const RefGraph& g = walk_.graph();
  walkReferences(
      walk_, top_, true,
      [&](int32_t child, const GDSstruct& s, const GDScell& cell) {
        if (cell.kind == KIND_AREF && (s.aref(cell).cols <= 0 || s.aref(cell).rows <= 0)) return false;
        return g.reachesCycle(child);  // nothing to meet below the others
      },
      [](int32_t) {}, [](int32_t) {});
}

GDSbbox Hierarchy::extent(int32_t idx) {
  const std::optional<GDSbbox> e = boundedExtent(idx, Extents::kBoundedWork);
  if (!e) Extents::fatalOverWork(Extents::kBoundedWork);
  return *e;
}

std::optional<GDSbbox> Hierarchy::boundedExtent(int32_t idx, uint64_t points) {
  if (!contains(idx)) return GDSbbox{};
  const auto v = static_cast<std::size_t>(idx);
  if (extentDone_[v]) return extent_[v];
  GDSbbox box;
  if (!GDSbboxQuiet(walk_, idx, box)) {
    box = GDSbbox{};
    if (!walk_.graph().reachesCycle(idx)) {
      // Every instance, the way a drawing places them.
      QuietExtent sink(points);
      GDSstruct placed;
      placed.srefs.push_back(GDSsref{idx, 0, GDSidentity});
      placed.cells.push_back(GDScell{KIND_SREF, 0});
      try {
        walkPlaced(walk_, placed, WalkPlan{}, sink);
      } catch (const OverWork&) {
        return std::nullopt;
      }
      box = sink.box;
    }
  }
  extentDone_[v] = 1;
  extent_[v] = box;
  return box;
}

}  // namespace qm
