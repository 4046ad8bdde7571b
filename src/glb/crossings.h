// Where the edges of a set of polygons cross each other, counted up to a
// limit, before the polygons go to the triangulator: its work grows faster
// than the crossings it has to sort out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qm {

struct CrossingCount {
  // Points where the insides of two edges cross (edges that only touch,
  // meet at a corner or run along each other do not count). Past the
  // limit, the count stops: it is then more than the limit, not the total.
  uint64_t crossings = 0;
  // The count gave up before it was done: more edges bunched together
  // than it could compare within its own limits of work.
  bool crowded = false;
  // Of several counts: their sum (each up to its limit).
  uint64_t total = 0;
};

// Counts the crossings of the edges of polygons: `coords` holds x, y and
// a third number per point (integer x and y), `starts` where each polygon
// begins (in points, ascending), `polygons` which of them to count (by
// number); each polygon is closed from its last point back to its first.
// Stops once the count passes `limit`, once `pairLimit` pairs of edges
// have been compared, or once `workLimit` pairs and placements of edges in
// boxes have been looked at. Time near n log n for n edges of shapes that
// are not bunched on top of each other, plus the crossings found.
CrossingCount countCrossings(std::span<const double> coords, std::span<const std::size_t> starts,
                             std::span<const uint32_t> polygons, uint64_t limit, uint64_t pairLimit,
                             uint64_t workLimit);

}  // namespace qm
