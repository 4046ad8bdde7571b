/*
 * Works out, bottom-up over the reference graph, the DrawnSummary of a top structure and of
 * everything below it, and picks the points whose hull covers one structure's drawing. The
 * constructor first marks the structures below top, then follows the graph's children-first order
 * so each child's summary is final before a parent reads its ink, text size, boundedness and box.
 * drawnHullPoints falls back to a finished summary's box when a structure places others or has too
 * many points.
 */
#include "geom/drawn.h"

#include <span>

#include "gds/transf.h"
#include "geom/outline.h"
#include "geom/walk.h"

namespace qm {

void DrawnSummary::addPlaced(const DrawnSummary& in, const GDStransf& t) {
  if (in.empty()) return;
  // A pure shift keeps the box axis-aligned, so the two shifted corners bound what the four would.
  if (t.a == 1 && t.b == 0 && t.c == 0 && t.d == 1) {  // a shift: the same sums, fewer of them
    add(in.x0 + t.tx, in.y0 + t.ty);
    add(in.x1 + t.tx, in.y1 + t.ty);
    return;
  }
  const double xs[2] = {in.x0, in.x1}, ys[2] = {in.y0, in.y1};
  for (double x : xs)
    for (double y : ys) add(t.a * x + t.b * y + t.tx, t.c * x + t.d * y + t.ty);
}

DrawnBoxes::DrawnBoxes(const GDSlibrary& lib, const RefGraph& graph, const Extents* made, int32_t top,
                       const DrawnLook& look)
    : sums_(graph.size()) {
  // Whatever the loop skips, outside top's tree or reaching a cycle, stays unbounded and empty.
  for (DrawnSummary& s : sums_) s.bounded = false;
  if (!graph.has(top)) return;
  // The structures below top: parents come after their children in the
  // graph's order (where no cycle is reachable, each is a component of its
  // own).
  std::vector<uint8_t> below(graph.size(), 0);
  below[static_cast<std::size_t>(top)] = 1;
  const std::span<const int32_t> order = graph.childrenFirst();
  // Walking the order backwards visits parents before children where no cycle is reachable, so
  // each mark reaches every descendant of top.
  for (auto it = order.rbegin(); it != order.rend(); ++it)
    if (below[static_cast<std::size_t>(*it)])
      for (int32_t c : graph.children(*it)) below[static_cast<std::size_t>(c)] = 1;

  std::vector<GDSpoint> outline;
  for (int32_t idx : order) {
    const std::size_t i = static_cast<std::size_t>(idx);
    if (!below[i] || graph.reachesCycle(idx)) continue;
    DrawnSummary in;
    const GDSstruct& s = lib.structs[i];
    for (int32_t c : graph.children(idx)) {
      const DrawnSummary& child = sums_[static_cast<std::size_t>(c)];
      // One unbounded child makes the parent unbounded; the parent's ink and text size are at
      // least the greatest of its children's.
      in.bounded = in.bounded && child.bounded;
      in.textSize = std::max(in.textSize, child.textSize);
      in.ink = std::max(in.ink, child.ink);
    }
    for (const GDSboundary& b : s.boundaries)
      if (b.npoints > 0 && b.points) in.ink = std::max(in.ink, look.ink(b.layer));
    for (const GDSpath& p : s.paths) {
      switch (PathOutline(p, outline)) {
        case OutlineResult::Short: break;
        case OutlineResult::Reversal:  // no outline: the box cannot hold it
          in.bounded = false;
          in.ink = std::max(in.ink, look.ink(p.layer));
          break;
        case OutlineResult::Ok:
          for (int32_t k = 0; k < 2 * p.npoints + 1; ++k)
            in.add(outline[static_cast<std::size_t>(k)].x, outline[static_cast<std::size_t>(k)].y);
          in.ink = std::max(in.ink, look.ink(p.layer));
          break;
      }
    }
    for (const GDStext& t : s.texts) {
      double size;
      if (!look.textSize(t, &size)) continue;
      in.textSize = std::max(in.textSize, size);
      in.add(t.transf.tx, t.transf.ty);
      in.ink = std::max(in.ink, look.ink(t.layer));
    }
    for (const GDSaref& a : s.arefs) {
      if (!graph.has(a.structptr) || a.cols <= 0 || a.rows <= 0) continue;
      const int64_t cx = static_cast<int64_t>(a.cols - 1) * a.colspace;
      const int64_t ry = static_cast<int64_t>(a.rows - 1) * a.rowspace;
      // The span is computed in 64 bits: 3 columns 2e9 apart span 4e9, past the 32-bit range, so
      // the structure is unbounded.
      if (cx != static_cast<int32_t>(cx) || ry != static_cast<int32_t>(ry)) in.bounded = false;
    }
    // Where the measure made the extent and no drawn text below adds its
    // anchor, the extent holds the shapes and what is placed.
    GDSbbox extent;
    // in.textSize already holds the children's sizes, so a drawn text anywhere below falls back to
    // the points and placed boxes.
    if (made && made->made(idx, extent) && in.textSize == 0) {
      if (!extent.empty()) {
        in.add(extent.minx, extent.miny);
        in.add(extent.maxx, extent.maxy);
      }
    } else {
      for (const GDSboundary& b : s.boundaries)
        if (b.npoints > 0 && b.points)
          for (int32_t k = 0; k < b.npoints; ++k) in.add(b.points[k].x, b.points[k].y);
      for (const GDSsref& r : s.srefs)
        if (graph.has(r.structptr)) in.addPlaced(sums_[static_cast<std::size_t>(r.structptr)], r.transf);
      for (const GDSaref& a : s.arefs) {
        if (!graph.has(a.structptr) || a.cols <= 0 || a.rows <= 0) continue;
        const DrawnSummary& member = sums_[static_cast<std::size_t>(a.structptr)];
        const ArrayMembers members(a, GDSidentity, MemberOrder::OwnThenParent);
        // Only the four corner members of the array are placed into the box, not every member of
        // the lattice.
        for (int32_t col : {0, a.cols - 1})
          for (int32_t row : {0, a.rows - 1}) in.addPlaced(member, members.member(col, row));
      }
    }
    sums_[i] = in;
  }
}

std::vector<HullPoint> drawnHullPoints(const GDSstruct& s, const DrawnSummary& sum,
                                       const std::function<bool(int32_t layer)>& drawn, std::size_t most) {
  std::vector<HullPoint> out;
  const auto corners = [&] {
    out.assign({{sum.x0, sum.y0}, {sum.x1, sum.y0}, {sum.x1, sum.y1}, {sum.x0, sum.y1}});
    return out;
  };
  // The points gathered below are only this structure's own shapes and texts, so anything it
  // places would be missed; its box's four corners are used instead.
  if (!s.srefs.empty() || !s.arefs.empty()) return corners();
  for (const GDSboundary& b : s.boundaries) {
    if (b.npoints <= 0 || !b.points || !drawn(b.layer)) continue;
    for (int32_t i = 0; i < b.npoints; ++i)
      out.push_back({static_cast<double>(b.points[i].x), static_cast<double>(b.points[i].y)});
    // Checking after each shape stops gathering as soon as `most` is passed instead of collecting
    // every point first.
    if (out.size() > most) return corners();
  }
  std::vector<GDSpoint> outline;
  for (const GDSpath& p : s.paths) {
    if (!drawn(p.layer) || PathOutline(p, outline) != OutlineResult::Ok) continue;
    for (int32_t i = 0; i < 2 * p.npoints + 1; ++i) {
      const GDSpoint q = outline[static_cast<std::size_t>(i)];
      out.push_back({static_cast<double>(q.x), static_cast<double>(q.y)});
    }
    if (out.size() > most) return corners();
  }
  for (const GDStext& t : s.texts)
    if (drawn(t.layer)) out.push_back({t.transf.tx, t.transf.ty});
  // Text anchors are added without the per-shape check, so this last test catches them; nothing
  // drawn also falls back to the corners.
  if (out.empty() || out.size() > most) return corners();
  return out;
}

}  // namespace qm
