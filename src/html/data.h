// The data block of the interactive view.
//
// The data is one little-endian buffer (its layout is read by
// viewer/data.js): the units and the page's fit (the hatching follows the
// page), the layer table, then the structures below the top, children
// before parents, the top last. A structure holds its extent, its own
// shapes grouped by GDSII layer (axis-parallel rectangles as four numbers,
// every other shape, wire outlines included, as a polygon turning
// counter-clockwise), its texts and its placements, arrays kept as arrays.
// Only layers that a visible entry draws are kept. Bulk arrays start at
// multiples of eight bytes, so the viewer reads them in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "gds/model.h"
#include "geom/box.h"
#include "geom/extent.h"
#include "layers/config.h"

namespace qm::html {

class Buf;
// The structures written so far, for those that place them.
struct Written;
// One structure's own shapes, by layer.
struct OwnShapes;

class ViewData {
 public:
  // Takes a piece of the data; returns an empty string to build on next
  // (one whose room is kept for reuse, or a new one).
  using Sink = std::function<std::string(std::string&&)>;

  ViewData(const GDSlibrary& lib, const LayerTable& table);

  // The data after its head (see head()), handed to `sink` in pieces (the
  // whole of it returned when there is no sink); returns it, or what was
  // not handed over.
  std::string build(const GDSstruct& top, Sink sink = {});

  // The head of the data (its units, the page's fit, the layer table and
  // the number of structures), once build() is done.
  const std::string& head() const { return head_; }

  std::size_t size() const { return size_; }

 private:
  Box writeStruct(Buf& b, const GDSstruct& s, const Written& below);
  OwnShapes ownShapes(const GDSstruct& s);
  std::string makeHead(const GDSbbox& extent, std::size_t structs);

  const GDSlibrary& lib_;
  const LayerTable& table_;
  std::size_t size_ = 0;
  std::string head_;
  std::unordered_set<int32_t> shown_;
  std::vector<GDSpoint> outline_;
};

}  // namespace qm::html
