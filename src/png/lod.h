// The level-of-detail walk of a picture: the top structure's elements
// drawn into a band, with structures, arrays and shapes that fall within a
// pixel or two marked by their extents instead of drawn one by one (see
// lod.cpp), within a budget of work bounded by the picture's pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "gds/model.h"
#include "geom/drawn.h"
#include "geom/graph.h"
#include "geom/walk.h"

namespace qm::png {

struct Look;
struct Mapping;
class Painter;

// The boxes of each structure's elements (x0, y0, x1, y1; a shape's
// points, a wire's outline; x0 > x1 for an element without one), made when
// a walk first needs them and shared by the walks of all threads.
class ShapeBoxes {
 public:
  explicit ShapeBoxes(const GDSlibrary& lib);
  // Four numbers an element of structure idx; null for a structure
  // without elements.
  const int32_t* of(int32_t idx);
  // The boxes of the elements of s into v.
  static void fill(const GDSstruct& s, std::vector<int32_t>& v);

 private:
  void build(std::size_t idx);
  const GDSlibrary& lib_;
  std::vector<std::vector<int32_t>> boxes_;
  std::unique_ptr<std::once_flag[]> once_;
};

// By structure: whether the hierarchy below the top (which reaches no
// cycle) places it more than once, and more than kOften times (where the
// walk looks up its placements among those just drawn).
struct Repeats {
  static constexpr double kOften = 65536;
  std::vector<uint8_t> again, often;
};
Repeats repeatsOf(const RefGraph& graph, int32_t top);

// What the walk needs to know of structure `top` and of each structure
// below it (top reaching no cycle) before it meets them: the boxes of what
// they draw, with the anchors of the texts the picture draws, the largest
// of those texts, and the last entry that draws something in them. walk:
// a context whose extent measure of top has run (the extents it made serve
// as the structures' own).
DrawnBoxes drawnBoxes(const GDSlibrary& lib, const Look& look, const WalkContext& walk, int32_t top);

class LevelOfDetail {
 public:
  // drawn: drawnBoxes() of the top structure; budget: the placements the
  // walk may enter (and array members it may look at) before the picture
  // is given up, in words.
  LevelOfDetail(const GDSlibrary& lib, const Look& look, const DrawnBoxes& drawn, ShapeBoxes& boxes, const Mapping& m,
                double S, const Repeats& repeats, uint64_t budget);
  ~LevelOfDetail();
  LevelOfDetail(const LevelOfDetail&) = delete;
  LevelOfDetail& operator=(const LevelOfDetail&) = delete;
  // Draws the elements from..to-1 of the top structure into paint's band.
  void walk(const GDSstruct& top, Painter& paint, std::size_t from, std::size_t to);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace qm::png
