// The level-of-detail walk of a picture: the top structure's elements
// drawn into a band, with structures, arrays and shapes that fall within a
// pixel or two marked by their extents instead of drawn one by one (see
// lod.cpp), within a budget of work bounded by the picture's pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "gds/model.h"
#include "geom/walk.h"

namespace qm::png {

struct Look;
struct Mapping;
class Painter;

class LevelOfDetail {
 public:
  // walk: a context whose extent measure has run (its extents serve as the
  // structures' own); repeated: the structures placed often (see
  // placedOften); budget: the placements the walk may enter (and array
  // members it may look at) before the picture is given up, in words.
  LevelOfDetail(const GDSlibrary& lib, const Look& look, const WalkContext* walk, const Mapping& m, double S,
                const std::vector<uint8_t>& repeated, uint64_t budget);
  ~LevelOfDetail();
  LevelOfDetail(const LevelOfDetail&) = delete;
  LevelOfDetail& operator=(const LevelOfDetail&) = delete;
  // Draws the elements from..to-1 of the top structure into paint's band.
  void walk(const GDSstruct& top, Painter& paint, std::size_t from, std::size_t to);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

// By structure: whether it is placed more than `often` times under the
// top (counting every level's repeats).
std::vector<uint8_t> placedOften(const GDSlibrary& lib, int32_t top, double often);

}  // namespace qm::png
