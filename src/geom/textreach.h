// How far the texts a drawing draws reach beyond their anchors: a drawing
// whose frame holds its labels whole.
#pragma once

#include <cstdint>
#include <functional>

#include "gds/model.h"
#include "geom/graph.h"

namespace qm {

// A box in database units, possibly empty.
struct ReachBox {
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  bool empty() const { return x0 > x1 || y0 > y1; }
  void add(double x, double y);
  void add(const ReachBox& b);
};

// The ink of a text as a drawing draws it, as offsets from its anchor in
// database units (texts keep their size and stay upright whatever places
// them); false when the drawing does not draw it.
using TextInkOf = std::function<bool(const GDStext& t, ReachBox* ink)>;

// The box the drawn texts of structure `top` and of every structure it
// places reach, in `top`'s coordinates. Exact where placements are shifts;
// under turns, mirrors and magnifications a box that holds them (the
// placed anchors' box widened by every text's ink). Each structure is
// looked at once, however often it is placed; cycles are cut. With the
// library's reference graph, the references it sums up are taken by its
// ranges (the same box, without reading each reference).
ReachBox textsReach(const GDSlibrary& lib, int32_t top, const TextInkOf& inkOf, const RefGraph* graph = nullptr);

}  // namespace qm
