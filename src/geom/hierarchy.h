// The structures below a top structure, as the drawings that keep the
// hierarchy need them (one definition per structure, placements as
// instances): which structures there are, children before parents; what
// lies below each one; its extent; and the guard against cycles.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gds/model.h"
#include "geom/extent.h"
#include "geom/walk.h"

namespace qm {

class Hierarchy {
 public:
  // The hierarchy below `top` (a structure of the walk's library), with
  // `visibleLayers` the GDSII layer numbers a drawing shows (in any order).
  // Nothing is printed and nothing fails: a cycle is found, not reported
  // (see guardCycles).
  Hierarchy(WalkContext& walk, const GDSstruct& top, std::vector<int32_t> visibleLayers);

  const GDSlibrary& lib() const { return walk_.lib(); }
  int32_t top() const { return top_; }

  // The structures reachable from the top through bound references and
  // arrays with members, each once, children before parents, the top last.
  // Inside a cycle there is no such order: its structures come together,
  // in an order of their own.
  const std::vector<int32_t>& order() const { return order_; }
  // Whether structure idx is one of them.
  bool contains(int32_t idx) const;

  // Whether a cycle is reachable from the top.
  bool cyclic() const { return cyclic_; }
  // Ends the run the way a walk through every instance would when it meets
  // the cycle: "Cyclic reference to structure \"%s\". Aborting\n", naming
  // the first structure met again in cell order. Nothing when there is no
  // cycle.
  void guardCycles();

  // The layers used by boundaries, paths, boxes and texts of the structure
  // and of every structure below it, sorted, each once.
  std::span<const int32_t> layersBelow(int32_t idx) const;
  // Whether anything on a visible layer lies in the structure or below it.
  bool visibleBelow(int32_t idx) const;

  // The extent of what the structure draws, in its own frame: boundaries,
  // wire outlines and boxes, in it and below it; texts of the structure
  // itself are not counted (as for a placed structure). Computed on first
  // use, without messages; empty when nothing lies below, or when the
  // structure reaches a cycle. Where it cannot be had from the extent
  // memos (coordinates past 32 bits, placements that no memo stands for),
  // every instance is measured, and past Extents::kBoundedWork points the
  // run ends with a message and status 1.
  GDSbbox extent(int32_t idx);
  // The same, with nothing (and nothing failing) where the measure would
  // take more than `points` points placed one by one.
  std::optional<GDSbbox> boundedExtent(int32_t idx, uint64_t points);

 private:
  WalkContext& walk_;
  int32_t top_;
  std::vector<int32_t> order_;
  std::vector<uint8_t> in_;  // by structure: reachable from the top
  bool cyclic_ = false;
  std::vector<uint32_t> layerStart_;  // CSR by structure (reachable ones only)
  std::vector<int32_t> layers_;
  std::vector<uint8_t> visible_;
  std::vector<uint8_t> extentDone_;
  std::vector<GDSbbox> extent_;
};

}  // namespace qm
