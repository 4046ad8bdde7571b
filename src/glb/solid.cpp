// Solids from polygons. The triangulation is the GLU tessellator's: it
// takes the polygons of a layer with the nonzero winding rule, every group
// of them that lies apart from the others at once, so overlapping and
// touching shapes merge, keyhole cuts close up, spikes of no area and
// repeated or collinear points vanish, and self-intersections get their
// crossing points. The outline of the merged region is then read off the
// triangles themselves (every edge that only one triangle has), so walls
// and caps meet edge to edge.
#include "glb/solid.h"

#include <GL/glu.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <unordered_map>

namespace qm {

struct SolidBuilder::Impl {
  GLUtesselator* tess = nullptr;
  const double* input = nullptr;       // the pending coordinates while tessellating
  std::size_t inputCount = 0;          // points in input
  std::deque<std::array<double, 3>> made;  // points the tessellator made (crossings, merges)
  std::vector<uint32_t> triangles;     // point numbers (input first, then made), three per triangle
  bool failed = false;

  double x(uint32_t v) const { return v < inputCount ? input[3 * v] : made[v - inputCount][0]; }
  double y(uint32_t v) const { return v < inputCount ? input[3 * v + 1] : made[v - inputCount][1]; }

  static void vertex(void* data, void* self) {
    auto* im = static_cast<Impl*>(self);
    im->triangles.push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data)));
  }
  static void edgeFlag(GLboolean, void*) {}  // asks for plain triangles
  static void combine(GLdouble coords[3], void*[4], GLfloat[4], void** out, void* self) {
    auto* im = static_cast<Impl*>(self);
    im->made.push_back({coords[0], coords[1], 0});
    *out = reinterpret_cast<void*>(static_cast<uintptr_t>(im->inputCount + im->made.size() - 1));
  }
  static void error(GLenum, void* self) { static_cast<Impl*>(self)->failed = true; }

  // The triangles made, one number per distinct point (the tessellator
  // may hand out several for one place; `pointOf` takes each distinct
  // point's first tessellator number), counter-clockwise seen from above;
  // triangles that repeat a point hold nothing.
  std::vector<uint32_t> distinctTriangles(std::vector<uint32_t>& pointOf) const;
  // The top face at yTop (normals up) and the bottom face at yBottom.
  void putFaces(const std::vector<uint32_t>& tri, const std::vector<uint32_t>& pointOf, float yBottom, float yTop,
                SolidMesh& out) const;
  // The walls between them along the outline: every edge that is not
  // matched by the reverse edge of a neighbouring triangle, the region on
  // its left.
  void putWalls(const std::vector<uint32_t>& tri, const std::vector<uint32_t>& pointOf, float yBottom, float yTop,
                SolidMesh& out) const;
};

namespace {
using Callback = void (*)();
template <class F>
Callback cb(F* f) {
  return reinterpret_cast<Callback>(reinterpret_cast<void (*)()>(f));
}
}  // namespace

SolidBuilder::SolidBuilder() : impl_(std::make_unique<Impl>()) {
  impl_->tess = gluNewTess();
  GLUtesselator* t = impl_->tess;
  gluTessProperty(t, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_NONZERO);
  gluTessNormal(t, 0, 0, 1);
  gluTessCallback(t, GLU_TESS_VERTEX_DATA, cb(&Impl::vertex));
  gluTessCallback(t, GLU_TESS_EDGE_FLAG_DATA, cb(&Impl::edgeFlag));
  gluTessCallback(t, GLU_TESS_COMBINE_DATA, cb(&Impl::combine));
  gluTessCallback(t, GLU_TESS_ERROR_DATA, cb(&Impl::error));
}

SolidBuilder::~SolidBuilder() {
  if (impl_->tess) gluDeleteTess(impl_->tess);
}

void SolidBuilder::add(const GDSpoint* pts, int32_t n) {
  if (!pts) return;
  groups_.clear();  // grouped again when asked
  // The closing point and repeated points go.
  while (n > 1 && pts[n - 1].x == pts[0].x && pts[n - 1].y == pts[0].y) --n;
  const std::size_t start = coords_.size() / 3;
  double area = 0;
  for (int32_t i = 0; i < n; ++i) {
    const GDSpoint p = pts[i];
    if (coords_.size() / 3 > start) {
      const double* q = &coords_[coords_.size() - 3];
      if (q[0] == p.x && q[1] == p.y) continue;
    }
    coords_.insert(coords_.end(), {static_cast<double>(p.x), static_cast<double>(p.y), 0.0});
  }
  const std::size_t m = coords_.size() / 3 - start;
  if (m < 3) {
    coords_.resize(start * 3);
    return;
  }
  // Every polygon counter-clockwise, so that overlapping shapes add up
  // instead of cancelling. (Lines and spikes enclose nothing: the
  // tessellator makes no triangles of them.)
  const double* c = &coords_[start * 3];
  for (std::size_t i = 0; i < m; ++i) {
    const std::size_t j = (i + 1) % m;
    area += (c[3 * i] - c[0]) * (c[3 * j + 1] - c[1]) - (c[3 * j] - c[0]) * (c[3 * i + 1] - c[1]);
  }
  if (area < 0) {
    for (std::size_t i = 0, j = m - 1; i < j; ++i, --j)
      for (int k = 0; k < 3; ++k) std::swap(coords_[(start + i) * 3 + k], coords_[(start + j) * 3 + k]);
  }
  starts_.push_back(start);
}

namespace {

uint64_t edgeKey(uint32_t a, uint32_t b) { return (static_cast<uint64_t>(a) << 32) | b; }

struct PointKey {
  double x, y;
  bool operator==(const PointKey& o) const { return x == o.x && y == o.y; }
};
struct PointHash {
  std::size_t operator()(const PointKey& k) const {
    uint64_t a, b;
    std::memcpy(&a, &k.x, 8);
    std::memcpy(&b, &k.y, 8);
    return std::hash<uint64_t>()(a * 0x9E3779B97F4A7C15ull ^ b);
  }
};

// The polygons (by number) in groups that lie apart: no polygon of a
// group reaches the box of a polygon of another. The set is cut where a
// gap runs across it, in x and in y by turns, until neither cuts a group
// any more.
std::vector<std::vector<uint32_t>> groupsApart(const std::vector<double>& coords,
                                               const std::vector<std::size_t>& starts) {
  struct Box {
    double lo[2], hi[2];  // by axis
  };
  const std::size_t points = coords.size() / 3;
  std::vector<Box> boxes(starts.size());
  std::vector<uint32_t> all(starts.size());
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : points;
    Box& b = boxes[k];
    b = Box{{coords[3 * starts[k]], coords[3 * starts[k] + 1]}, {coords[3 * starts[k]], coords[3 * starts[k] + 1]}};
    for (std::size_t v = starts[k]; v < end; ++v)
      for (int a = 0; a < 2; ++a) {
        b.lo[a] = std::min(b.lo[a], coords[3 * v + static_cast<std::size_t>(a)]);
        b.hi[a] = std::max(b.hi[a], coords[3 * v + static_cast<std::size_t>(a)]);
      }
    all[k] = static_cast<uint32_t>(k);
  }
  std::vector<std::vector<uint32_t>> groups, next;
  if (!all.empty()) groups.push_back(std::move(all));
  // Rounds since one cut something; a few rounds part what gaps part.
  int idle = 0;
  for (int round = 0; round < 16 && idle < 2; ++round) {
    const int a = round % 2;
    bool cut = false;
    next.clear();
    for (std::vector<uint32_t>& g : groups) {
      std::stable_sort(g.begin(), g.end(), [&](uint32_t p, uint32_t q) { return boxes[p].lo[a] < boxes[q].lo[a]; });
      std::size_t from = 0;
      double reach = boxes[g[0]].hi[a];
      for (std::size_t i = 1; i <= g.size(); ++i) {
        if (i < g.size() && boxes[g[i]].lo[a] <= reach) {
          reach = std::max(reach, boxes[g[i]].hi[a]);
          continue;
        }
        if (from == 0 && i == g.size()) {
          next.push_back(std::move(g));
          break;
        }
        cut = true;
        next.emplace_back(g.begin() + static_cast<std::ptrdiff_t>(from), g.begin() + static_cast<std::ptrdiff_t>(i));
        if (i < g.size()) reach = boxes[g[i]].hi[a];
        from = i;
      }
    }
    std::swap(groups, next);
    idle = cut ? 0 : idle + 1;
  }
  // In the order of their first polygons, each in the order added.
  for (std::vector<uint32_t>& g : groups) std::sort(g.begin(), g.end());
  std::sort(groups.begin(), groups.end(), [](const auto& p, const auto& q) { return p.front() < q.front(); });
  return groups;
}

}  // namespace

CrossingCount SolidBuilder::crossings(uint64_t limit, uint64_t totalLimit, uint64_t pairLimit, uint64_t workLimit) {
  if (groups_.empty()) groups_ = groupsApart(coords_, starts_);
  CrossingCount most;
  for (const std::vector<uint32_t>& group : groups_) {
    const CrossingCount c = countCrossings(coords_, starts_, group, limit, pairLimit, workLimit);
    most.crossings = std::max(most.crossings, c.crossings);
    most.total += c.crossings;
    most.crowded = most.crowded || c.crowded;
    if (most.crowded || most.crossings > limit || most.total > totalLimit) break;
  }
  return most;
}

bool SolidBuilder::build(double bottom, double top, SolidMesh& out) {
  Impl& im = *impl_;
  im.triangles.clear();
  im.made.clear();
  im.failed = false;
  im.input = coords_.data();
  im.inputCount = coords_.size() / 3;
  // Each group of polygons apart from the others is a polygon of its own
  // for the tessellator, whose work grows faster than the contours it
  // holds at once.
  if (groups_.empty()) groups_ = groupsApart(coords_, starts_);
  for (const std::vector<uint32_t>& group : groups_) {
    gluTessBeginPolygon(im.tess, &im);
    for (uint32_t k : group) {
      const std::size_t end = k + 1 < starts_.size() ? starts_[k + 1] : im.inputCount;
      gluTessBeginContour(im.tess);
      for (std::size_t v = starts_[k]; v < end; ++v)
        gluTessVertex(im.tess, &coords_[3 * v], reinterpret_cast<void*>(static_cast<uintptr_t>(v)));
      gluTessEndContour(im.tess);
    }
    gluTessEndPolygon(im.tess);
  }
  starts_.clear();
  groups_.clear();
  const bool ok = !im.failed;
  if (im.failed || im.triangles.size() % 3 != 0) im.triangles.clear();

  std::vector<uint32_t> pointOf;
  const std::vector<uint32_t> tri = im.distinctTriangles(pointOf);
  coords_.clear();
  if (tri.empty()) return ok;

  if (bottom > top) std::swap(bottom, top);
  const float yTop = static_cast<float>(top), yBottom = static_cast<float>(bottom);
  im.putFaces(tri, pointOf, yBottom, yTop, out);
  if (yTop != yBottom) im.putWalls(tri, pointOf, yBottom, yTop, out);
  return ok;
}

namespace {

void putVertex(SolidMesh& out, double x, float h, double y, float nx, float ny, float nz) {
  out.positions.insert(out.positions.end(), {static_cast<float>(x), h, static_cast<float>(-y)});
  out.normals.insert(out.normals.end(), {nx, ny, nz});
}

}  // namespace

std::vector<uint32_t> SolidBuilder::Impl::distinctTriangles(std::vector<uint32_t>& pointOf) const {
  std::unordered_map<PointKey, uint32_t, PointHash> canon;
  std::vector<uint32_t> tri;
  tri.reserve(triangles.size());
  for (uint32_t v : triangles) {
    auto [it, fresh] = canon.try_emplace(PointKey{x(v), y(v)}, static_cast<uint32_t>(pointOf.size()));
    if (fresh) pointOf.push_back(v);
    tri.push_back(it->second);
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i + 2 < tri.size(); i += 3) {
    uint32_t a = tri[i], b = tri[i + 1], c = tri[i + 2];
    if (a == b || b == c || a == c) continue;
    const double ax = x(pointOf[a]), ay = y(pointOf[a]);
    const double cross = (x(pointOf[b]) - ax) * (y(pointOf[c]) - ay) - (x(pointOf[c]) - ax) * (y(pointOf[b]) - ay);
    if (cross < 0) std::swap(b, c);
    tri[kept++] = a;
    tri[kept++] = b;
    tri[kept++] = c;
  }
  tri.resize(kept);
  return tri;
}

void SolidBuilder::Impl::putFaces(const std::vector<uint32_t>& tri, const std::vector<uint32_t>& pointOf, float yBottom,
                                  float yTop, SolidMesh& out) const {
  const uint32_t base = static_cast<uint32_t>(out.vertexCount());
  const uint32_t n = static_cast<uint32_t>(pointOf.size());
  for (uint32_t p = 0; p < n; ++p) putVertex(out, x(pointOf[p]), yTop, y(pointOf[p]), 0, 1, 0);
  for (uint32_t p = 0; p < n; ++p) putVertex(out, x(pointOf[p]), yBottom, y(pointOf[p]), 0, -1, 0);
  for (std::size_t i = 0; i < tri.size(); i += 3) {
    out.indices.insert(out.indices.end(), {base + tri[i], base + tri[i + 1], base + tri[i + 2]});
    out.indices.insert(out.indices.end(), {base + n + tri[i], base + n + tri[i + 2], base + n + tri[i + 1]});
  }
}

void SolidBuilder::Impl::putWalls(const std::vector<uint32_t>& tri, const std::vector<uint32_t>& pointOf, float yBottom,
                                  float yTop, SolidMesh& out) const {
  std::unordered_map<uint64_t, int32_t> edges;
  edges.reserve(tri.size());
  for (std::size_t i = 0; i < tri.size(); i += 3)
    for (int k = 0; k < 3; ++k) {
      const uint32_t a = tri[i + k], b = tri[i + (k + 1) % 3];
      if (a < b) ++edges[edgeKey(a, b)];
      else --edges[edgeKey(b, a)];
    }
  for (const auto& [key, count] : edges) {
    if (count == 0) continue;
    uint32_t a = static_cast<uint32_t>(key >> 32), b = static_cast<uint32_t>(key);
    if (count < 0) std::swap(a, b);
    const double ax = x(pointOf[a]), ay = y(pointOf[a]);
    const double bx = x(pointOf[b]), by = y(pointOf[b]);
    const double dx = bx - ax, dy = by - ay;
    const double len = std::hypot(dx, dy);
    const float nx = static_cast<float>(dy / len), nz = static_cast<float>(dx / len);
    for (int32_t r = 0; r < std::abs(count); ++r) {
      const uint32_t v = static_cast<uint32_t>(out.vertexCount());
      putVertex(out, ax, yBottom, ay, nx, 0, nz);  // v: bottom of a
      putVertex(out, bx, yBottom, by, nx, 0, nz);  // v+1: bottom of b
      putVertex(out, bx, yTop, by, nx, 0, nz);     // v+2: top of b
      putVertex(out, ax, yTop, ay, nx, 0, nz);     // v+3: top of a
      out.indices.insert(out.indices.end(), {v, v + 1, v + 2, v, v + 2, v + 3});
    }
  }
}

}  // namespace qm
