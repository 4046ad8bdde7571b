// The solids of the 3-D model: the polygons of one layer of one structure
// merged into one region, its top and bottom triangulated and its walls
// raised along its outline, every triangle facing out.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gds/model.h"
#include "glb/crossings.h"

namespace qm {

// Vertices and triangles of one solid, in the model's axes: x is the
// layout's x, y is the height, z is the layout's -y. Flat shading: every
// vertex carries the normal of its face, so faces share no vertices.
struct SolidMesh {
  std::vector<float> positions;  // x, y, z per vertex
  std::vector<float> normals;    // unit x, y, z per vertex
  std::vector<uint32_t> indices;  // three per triangle, counter-clockwise seen from outside
  std::size_t vertexCount() const { return positions.size() / 3; }
  bool empty() const { return indices.empty(); }
  void clear() {
    positions.clear();
    normals.clear();
    indices.clear();
  }
};

// Turns polygons into solids. One builder serves a whole drawing (it keeps
// its triangulator and scratch space between solids).
class SolidBuilder {
 public:
  SolidBuilder();
  ~SolidBuilder();
  SolidBuilder(const SolidBuilder&) = delete;
  SolidBuilder& operator=(const SolidBuilder&) = delete;

  // Adds a polygon of the next solid: n points, a closing point equal to
  // the first one or not, in either orientation. Holes are keyholes: the
  // region is every point that the polygon winds around (the union of all
  // polygons added). Polygons of fewer than three distinct points add
  // nothing.
  void add(const GDSpoint* pts, int32_t n);
  bool pending() const { return !starts_.empty(); }
  // The crossings of the edges of the polygons added since the last
  // build, in each group of them that lies apart from the others (the
  // tessellator takes each group at once; see countCrossings): the most
  // any group has, counted up to `limit`; their total, counted up to
  // `totalLimit`; and whether a group needed more than the limits of
  // work of countCrossings to tell.
  CrossingCount crossings(uint64_t limit, uint64_t totalLimit, uint64_t pairLimit, uint64_t workLimit);
  // The solid of the polygons added since the last build, from height
  // `bottom` to `top` (swapped when bottom lies above top), appended to
  // `out` (whose vertex numbering it continues). Forgets the polygons.
  // Returns false when the triangulator failed (out of memory).
  bool build(double bottom, double top, SolidMesh& out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::vector<double> coords_;    // x, y, 0 per point of the pending polygons
  std::vector<std::size_t> starts_;  // where each pending polygon begins in coords_ (in points)
  std::vector<std::vector<uint32_t>> groups_;  // the pending polygons in groups apart, once asked for
};

}  // namespace qm
