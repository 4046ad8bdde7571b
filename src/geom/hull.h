// Convex hulls, and the pixels a convex polygon reaches row by row: how a
// region swept by many copies of a shape is marked.
#pragma once

#include <vector>

namespace qm {

struct HullPoint {
  double x = 0, y = 0;
};

// The convex hull of `pts`, counterclockwise (y up) without repeats: one
// point when they are all alike, none for none. Points with a coordinate
// that is not finite are left out.
std::vector<HullPoint> convexHull(std::vector<HullPoint> pts);

// The least and the greatest x of convex polygon `poly` (see convexHull())
// between y = r and y = r + 1 (r + 1 itself left out): false when it does
// not reach there.
bool rowReach(const std::vector<HullPoint>& poly, double r, double* lo, double* hi);

}  // namespace qm
