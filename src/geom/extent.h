// Extents of elements and structures, and the rectangle test.
#pragma once

#include <climits>

#include "common/out.h"
#include "common/console.h"
#include "gds/model.h"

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
GDSbbox GDSbboxSref(const Console& con, const GDSlibrary& lib, const GDSsref& r, const GDStransf& parent);
GDSbbox GDSbboxAref(const Console& con, const GDSlibrary& lib, const GDSaref& a, const GDStransf& parent);
GDSbbox GDSbboxText(const GDStext& t);
// Prints "minx = %d, miny = %d, maxx = %d, maxy = %d\n" on standard error.
// The reference extents walk every instance (walkPlaced) when a cycle is
// reachable; otherwise they reuse, per structure and linear part,
// the extent of an earlier walk wherever it gives the same points (same
// results, same messages).
GDSbbox GDSbboxStruct(const Console& con, const GDSlibrary& lib, const GDSstruct& s);

// The same with the walk context of a drawing: what one measure learns
// about the library (the reference graph, memoised extents) serves the
// next ones of that drawing.
class WalkContext;
GDSbbox GDSbboxSref(const Console& con, WalkContext& walk, const GDSsref& r, const GDStransf& parent);
GDSbbox GDSbboxAref(const Console& con, WalkContext& walk, const GDSaref& a, const GDStransf& parent);
GDSbbox GDSbboxStruct(const Console& con, WalkContext& walk, const GDSstruct& s);
// The extent of structure idx placed as it is (as a reference measures it:
// its own texts left out), without messages, into `out`; false when that
// cannot be had this way (a cycle below it, a failure or saturation on the
// way): then only a walk through every instance tells.
bool GDSbboxQuiet(WalkContext& walk, int32_t idx, GDSbbox& out);
// Makes the extent memos of the structures below structure `top` ahead,
// on the machine's threads, for the quiet measures that follow (a large
// hierarchy only; nothing otherwise). Nothing is printed.
void GDSmeasureAhead(WalkContext& walk, int32_t top);
// The same when an earlier measure of this walk context made it, without
// computing anything (false otherwise): threads may ask it side by side
// while nothing else uses the context.
bool GDSbboxMade(const WalkContext& walk, int32_t idx, GDSbbox& out);

}  // namespace qm
