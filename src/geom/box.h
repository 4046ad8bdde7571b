// A rectangle of real coordinates that grows to hold what is added to it:
// the rough extents the drawings keep beside the exact integer ones
// (GDSbbox), where texts or transformed placements reach past whole
// numbers or the 32-bit range.
#pragma once

#include <algorithm>
#include <cmath>

#include "gds/transf.h"

namespace qm {

struct Box {
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;

  bool empty() const { return x0 > x1; }
  // A point; one with a coordinate that is not finite is left out.
  void add(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x);
    y1 = std::max(y1, y);
  }
  // b's corners, each as add() takes a point.
  void add(const Box& b) {
    if (b.empty()) return;
    add(b.x0, b.y0);
    add(b.x1, b.y1);
  }
  // b's corners shifted by (dx, dy), each as add() takes a point: where
  // everything is finite, two corners give what the four give.
  void addShifted(const Box& b, double dx, double dy) {
    if (b.empty()) return;
    add(b.x0 + dx, b.y0 + dy);
    add(b.x1 + dx, b.y1 + dy);
  }
  // b's four corners placed by t.
  void addPlaced(const Box& b, const GDStransf& t) {
    if (b.empty()) return;
    for (double x : {b.x0, b.x1})
      for (double y : {b.y0, b.y1}) add(t.a * x + t.b * y + t.tx, t.c * x + t.d * y + t.ty);
  }
};

}  // namespace qm
