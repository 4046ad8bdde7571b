// What a drawing draws of each structure, told before any walk: the box of
// everything it draws (shapes by their points, wires by their outlines, the
// anchors of the texts the drawing draws, and the same of every structure
// it places), its largest drawn text, the greatest ink of what it draws,
// and whether the box may stand for the structure at all. Which texts are
// drawn, at what size, and what ink a layer has are the drawing's own: it
// tells them through a DrawnLook.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "gds/model.h"
#include "geom/extent.h"
#include "geom/graph.h"
#include "geom/hull.h"

namespace qm {

struct DrawnLook {
  // The ink of a layer: 0 when the drawing gives it none; of several, the
  // greatest is kept.
  std::function<uint32_t(int32_t layer)> ink;
  // Whether the drawing draws text t, and its size (database units).
  std::function<bool(const GDStext& t, double* size)> textSize;
};

// One structure, in its own coordinates.
struct DrawnSummary {
  // The box holds everything it draws: no wire in it or below turns back
  // on itself, no array's lattice reaches beyond 32 bits, no cycle is
  // reachable from it.
  bool bounded = true;
  uint32_t ink = 0;     // the greatest ink of what it draws, 0 when none
  double textSize = 0;  // the largest text drawn in it or below
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;

  bool empty() const { return x0 > x1; }
  void add(double x, double y) {
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x);
    y1 = std::max(y1, y);
  }
  // The box of `in` placed by t (the corners of its box placed), added.
  void addPlaced(const DrawnSummary& in, const GDStransf& t);
};

// The summaries of a top structure and of every structure below it, made
// whole by the constructor, children before parents, each structure once
// however often it is placed.
class DrawnBoxes {
 public:
  // made: the extents a measure of this library made before (their
  // Extents, or null). A structure whose extent it made, with no drawn
  // text of a size above 0 in it or below, takes that extent (widened by
  // its wires' outlines and texts' anchors) instead of its shapes' points
  // and its placements' boxes. A structure that reaches a cycle, or that
  // is not below top, is not bounded, and nothing else is told of it.
  DrawnBoxes(const GDSlibrary& lib, const RefGraph& graph, const Extents* made, int32_t top, const DrawnLook& look);

  const DrawnSummary& of(int32_t idx) const { return sums_[static_cast<std::size_t>(idx)]; }

 private:
  std::vector<DrawnSummary> sums_;
};

// The points whose convex hull holds what structure s (summed up as `sum`)
// draws, in its own coordinates, on the layers `drawn` tells: its shapes'
// points, its wires' outlines and its texts' anchors where it places
// nothing and they are at most `most`; its box's corners otherwise.
std::vector<HullPoint> drawnHullPoints(const GDSstruct& s, const DrawnSummary& sum,
                                       const std::function<bool(int32_t layer)>& drawn, std::size_t most);

}  // namespace qm
