// Extents through a walk context: through every instance where a cycle is
// reachable, through the context's extents otherwise.
#include "common/console.h"
#include "geom/extent.h"
#include "geom/walk.h"

namespace qm {
namespace {

// Measures every placed element: the extent as the walk of placed elements
// gives it, each instance walked and each element copied.
class ExtentSink final : public PlacedSink {
 public:
  explicit ExtentSink(const Console& con) : con_(con) {}
  GDSbbox box;
  void boundary(const GDSboundary& b) override { box.merge(GDSbboxBoundary(b)); }
  void path(const GDSpath& p) override { box.merge(GDSbboxPath(con_, p)); }
  void text(const GDStext& t, const GDStransf&) override { box.merge(GDSbboxText(t)); }

 private:
  const Console& con_;
};

constexpr WalkPlan kExtentPlan{};

}  // namespace

namespace {

// `every` hands a sink every placed element where a cycle is reachable;
// `memo` measures through the extents otherwise.
template <class Every, class Memo>
GDSbbox measure(const Console& con, bool cyclic, Every every, Memo memo) {
  if (!cyclic) return memo();
  ExtentSink sink(con);
  every(sink);
  return sink.box;
}

}  // namespace

GDSbbox GDSbboxSref(const Console& con, WalkContext& walk, const GDSsref& r, const GDStransf& parent) {
  return measure(
      con, reachesCycle(walk, r.structptr), [&](ExtentSink& sink) { walkPlacedSref(walk, r, parent, kExtentPlan, sink); },
      [&] { return walk.extents().sref(con.err, r, parent); });
}

GDSbbox GDSbboxAref(const Console& con, WalkContext& walk, const GDSaref& a, const GDStransf& parent) {
  return measure(
      con, reachesCycle(walk, a.structptr), [&](ExtentSink& sink) { walkPlacedAref(walk, a, parent, kExtentPlan, sink); },
      [&] { return walk.extents().aref(con.err, a, parent); });
}

GDSbbox GDSbboxStruct(const Console& con, WalkContext& walk, const GDSstruct& s) {
  const GDSbbox box = measure(
      con, reachesCycle(walk, s), [&](ExtentSink& sink) { walkPlaced(walk, s, kExtentPlan, sink); },
      [&] { return walk.extents().structure(con.err, s); });
  con.err.printf("minx = %d, miny = %d, maxx = %d, maxy = %d\n", box.minx, box.miny, box.maxx, box.maxy);
  return box;
}

GDSbbox GDSbboxSref(const Console& con, const GDSlibrary& lib, const GDSsref& r, const GDStransf& parent) {
  WalkContext walk(lib);
  return GDSbboxSref(con, walk, r, parent);
}

GDSbbox GDSbboxAref(const Console& con, const GDSlibrary& lib, const GDSaref& a, const GDStransf& parent) {
  WalkContext walk(lib);
  return GDSbboxAref(con, walk, a, parent);
}

GDSbbox GDSbboxStruct(const Console& con, const GDSlibrary& lib, const GDSstruct& s) {
  WalkContext walk(lib);
  return GDSbboxStruct(con, walk, s);
}

bool GDSbboxQuiet(WalkContext& walk, int32_t idx, GDSbbox& out) { return walk.extents().quiet(idx, out); }

void GDSmeasureAhead(WalkContext& walk, int32_t top) { walk.extents().measureAhead(top); }

const Walks& fastWalks() {
  static constexpr GDSbbox (*extent)(const Console&, WalkContext&, const GDSstruct&) = GDSbboxStruct;
  static constexpr Walks walks{extent, walkPlaced};
  return walks;
}

}  // namespace qm
