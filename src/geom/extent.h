// Extents of elements and structures, and the rectangle test.
#pragma once

#include <climits>
#include <memory>

#include "common/out.h"
#include "common/console.h"
#include "gds/model.h"
#include "geom/graph.h"

namespace qm {

struct GDSbbox {
  int32_t minx = INT32_MAX;
  int32_t miny = INT32_MAX;
  int32_t maxx = -INT32_MAX;
  int32_t maxy = -INT32_MAX;
  void merge(const GDSbbox& e) {
    if (e.minx < minx) minx = e.minx;
    if (e.miny < miny) miny = e.miny;
    if (e.maxx > maxx) maxx = e.maxx;
    if (e.maxy > maxy) maxy = e.maxy;
  }
  void merge(GDSpoint p) {
    if (p.x < minx) minx = p.x;
    if (p.y < miny) miny = p.y;
    if (p.x > maxx) maxx = p.x;
    if (p.y > maxy) maxy = p.y;
  }
  bool empty() const { return minx == INT32_MAX && miny == INT32_MAX && maxx == -INT32_MAX && maxy == -INT32_MAX; }
  bool operator==(const GDSbbox&) const = default;
};

int GDSisRectangle(const GDSboundary& b);
GDSbbox GDSbboxBoundary(const GDSboundary& b);
GDSbbox GDSbboxPath(const Console& con, const GDSpath& p);
GDSbbox GDSbboxText(const GDStext& t);

// Extents of structures measured through the reference graph, each
// structure's extent under the identity and under other linear parts kept
// for the measures that follow (its own memo). A measure here may only be
// asked of what reaches no cycle (the graph tells; a walk through every
// instance measures the rest); the walk context (walk.h) chooses.
class Extents {
 public:
  Extents(const GDSlibrary& lib, const RefGraph& graph);
  ~Extents();
  Extents(const Extents&) = delete;
  Extents& operator=(const Extents&) = delete;

  // The extent of the cells of s placed as they are (its own texts
  // included, which measure nothing), the short-wire messages on `err`;
  // before it, the memos below s are made ahead where that pays.
  GDSbbox structure(Out& err, const GDSstruct& s);
  // A reference placed under `parent`, the same way.
  GDSbbox sref(Out& err, const GDSsref& r, const GDStransf& parent);
  GDSbbox aref(Out& err, const GDSaref& a, const GDStransf& parent);
  // The extent of structure idx placed as it is, without messages, into
  // `out`; false when a failure or saturation on the way leaves it to a
  // walk through every instance.
  bool quiet(int32_t idx, GDSbbox& out);
  // The same when an earlier measure made it, without computing anything
  // (false otherwise): threads may ask it side by side while nothing else
  // uses these extents.
  bool made(int32_t idx, GDSbbox& out) const;
  // From now on, a measure that places more than `points` points one by
  // one (where no memo stands for what it measures) ends the run with a
  // message and status 1: for drawings whose work must stay bounded
  // whatever the library unfolds to. The page and the other specified
  // drawings set no limit.
  void limitWork(uint64_t points);
  // The limit the drawings beyond the specified ones set: a few seconds of
  // measuring (the measures of real designs place no point one by one:
  // their memos stand for what they place).
  static constexpr uint64_t kBoundedWork = uint64_t{1} << 26;
  // Ends the run: a measure placed more than `limit` points one by one.
  [[noreturn]] static void fatalOverWork(uint64_t limit);
  // Makes the memos of the structures below structure `top` ahead, on the
  // machine's threads (a large hierarchy only; nothing otherwise).
  void measureAhead(int32_t top);

  struct Memos;  // what is kept, private to extent.cpp

 private:
  const GDSlibrary& lib_;
  const RefGraph& graph_;
  std::unique_ptr<Memos> memos_;
};

}  // namespace qm
