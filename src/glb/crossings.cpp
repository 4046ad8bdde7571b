// Counting crossings by halving the plane: the box of all edges is cut in
// two at the median of the edges' middles, along its longer side, each
// edge going to the halves it passes through, until a box holds a handful
// of edges; those are compared pair by pair (in order of x, so that pairs
// apart in x are never looked at). A crossing counts in the one box that
// holds its point (boxes include their lower and left sides only), so a
// pair of edges that meets in several boxes counts once. Where a cut does
// not part the edges (they all run through one place, as the edges of a
// star do), the box is compared pair by pair as it is: each pair then
// either crosses, which brings the count to its limit soon, or is work the
// limit of comparisons bounds (edges bunched like that cost the
// tessellator more than their crossings: it sorts them at one point).
#include "glb/crossings.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

namespace qm {
namespace {

__extension__ typedef __int128 Wide;

struct Edge {
  int64_t x0, y0, x1, y1;  // (x0, y0) before (x1, y1) in x, then y
  auto key() const { return std::tie(x0, y0, x1, y1); }
  bool operator<(const Edge& o) const { return key() < o.key(); }
  bool operator==(const Edge& o) const { return key() == o.key(); }
  int64_t ymin() const { return std::min(y0, y1); }
  int64_t ymax() const { return std::max(y0, y1); }
};

// Twice the signed area of (a, b, c): positive when c lies left of a->b.
Wide orient(int64_t ax, int64_t ay, int64_t bx, int64_t by, int64_t cx, int64_t cy) {
  return Wide{bx - ax} * Wide{cy - ay} - Wide{by - ay} * Wide{cx - ax};
}

int sign(Wide v) { return (v > 0) - (v < 0); }

// [x0, x1) by [y0, y1).
struct Box {
  double x0, x1, y0, y1;
};

// Edges are placed in a box with this much room around it, more than the
// rounding of a crossing point, so that both edges of a crossing are in
// the box that holds its point.
constexpr double kSlack = 1e-3;
// Boxes of at most this many edges are compared pair by pair.
constexpr std::size_t kLeafEdges = 16;
constexpr int kMaxDepth = 64;

class Counter {
 public:
  Counter(const std::vector<Edge>& edges, uint64_t limit, uint64_t pairLimit, uint64_t workLimit)
      : edges_(edges), limit_(limit), pairLimit_(pairLimit), workLimit_(workLimit) {}

  void count(std::vector<uint32_t> ids, const Box& box, int depth) {
    if (stopped()) return;
    const std::size_t n = ids.size();
    const bool xLonger = box.x1 - box.x0 >= box.y1 - box.y0;
    const double lo = xLonger ? box.x0 : box.y0, hi = xLonger ? box.x1 : box.y1;
    if (n <= kLeafEdges || depth >= kMaxDepth || hi - lo < 1) {
      pairs(ids, box);
      return;
    }
    // The cut: the median of the edges' middles, inside the box.
    std::vector<double> middles(n);
    for (std::size_t k = 0; k < n; ++k) {
      const Edge& e = edges_[ids[k]];
      middles[k] = xLonger ? (static_cast<double>(e.x0) + static_cast<double>(e.x1)) / 2
                           : (static_cast<double>(e.y0) + static_cast<double>(e.y1)) / 2;
    }
    std::nth_element(middles.begin(), middles.begin() + static_cast<std::ptrdiff_t>(n / 2), middles.end());
    double cut = middles[n / 2];
    if (!(cut > lo + 0.25 && cut < hi - 0.25)) cut = lo + (hi - lo) / 2;
    Box low = box, high = box;
    (xLonger ? low.x1 : low.y1) = cut;
    (xLonger ? high.x0 : high.y0) = cut;
    std::vector<uint32_t> lowIds, highIds;
    for (uint32_t id : ids) {
      if (passes(edges_[id], low)) lowIds.push_back(id);
      if (passes(edges_[id], high)) highIds.push_back(id);
    }
    if (!spend(n)) return;
    // A cut that parts nothing: the edges run through one place.
    if (lowIds.size() + highIds.size() > n + n * 3 / 5) {
      pairs(ids, box);
      return;
    }
    ids.clear();
    ids.shrink_to_fit();
    middles.clear();
    middles.shrink_to_fit();
    count(std::move(lowIds), low, depth + 1);
    count(std::move(highIds), high, depth + 1);
  }

  CrossingCount result;

 private:
  bool stopped() const { return result.crowded || result.crossings > limit_; }
  bool spend(uint64_t w, uint64_t pairs = 0) {
    work_ += w;
    pairs_ += pairs;
    if (work_ > workLimit_ || pairs_ > pairLimit_) result.crowded = true;
    return !stopped();
  }

  // Whether the edge passes through the box (with some room around it):
  // the edge clipped to the box's lines is not empty.
  static bool passes(const Edge& e, const Box& b) {
    const double x0 = static_cast<double>(e.x0), y0 = static_cast<double>(e.y0);
    const double dx = static_cast<double>(e.x1) - x0, dy = static_cast<double>(e.y1) - y0;
    double t0 = 0, t1 = 1;
    auto clip = [&](double p, double q) {  // keeps the part where p t <= q
      if (p == 0) return q >= 0;
      const double r = q / p;
      if (p < 0) t0 = std::max(t0, r);
      else t1 = std::min(t1, r);
      return t0 <= t1;
    };
    return clip(-dx, x0 - (b.x0 - kSlack)) && clip(dx, (b.x1 + kSlack) - x0) && clip(-dy, y0 - (b.y0 - kSlack)) &&
           clip(dy, (b.y1 + kSlack) - y0);
  }

  // Compares the edges of a box pair by pair, in order of x.
  void pairs(std::vector<uint32_t>& ids, const Box& box) {
    std::sort(ids.begin(), ids.end(), [&](uint32_t a, uint32_t b) { return edges_[a].x0 < edges_[b].x0; });
    uint64_t looked = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const Edge& a = edges_[ids[i]];
      for (std::size_t j = i + 1; j < ids.size(); ++j) {
        const Edge& b = edges_[ids[j]];
        if (b.x0 > a.x1) break;
        if (++looked == 4096) {
          if (!spend(looked, looked)) return;
          looked = 0;
        }
        if (b.ymin() > a.ymax() || a.ymin() > b.ymax()) continue;
        if (crossesIn(a, b, box) && ++result.crossings > limit_) return;
      }
    }
    spend(looked, looked);
  }

  // Whether the insides of two edges cross at one point, in the box.
  static bool crossesIn(const Edge& a, const Edge& b, const Box& box) {
    const int s1 = sign(orient(a.x0, a.y0, a.x1, a.y1, b.x0, b.y0));
    const int s2 = sign(orient(a.x0, a.y0, a.x1, a.y1, b.x1, b.y1));
    if (s1 * s2 >= 0) return false;
    const Wide o3 = orient(b.x0, b.y0, b.x1, b.y1, a.x0, a.y0);
    const Wide o4 = orient(b.x0, b.y0, b.x1, b.y1, a.x1, a.y1);
    if (sign(o3) * sign(o4) >= 0) return false;
    const double t = static_cast<double>(o3) / (static_cast<double>(o3) - static_cast<double>(o4));
    const double x = static_cast<double>(a.x0) + t * static_cast<double>(a.x1 - a.x0);
    const double y = static_cast<double>(a.y0) + t * static_cast<double>(a.y1 - a.y0);
    return x >= box.x0 && x < box.x1 && y >= box.y0 && y < box.y1;
  }

  const std::vector<Edge>& edges_;
  const uint64_t limit_;
  const uint64_t pairLimit_;
  const uint64_t workLimit_;
  uint64_t work_ = 0;
  uint64_t pairs_ = 0;
};

}  // namespace

CrossingCount countCrossings(std::span<const double> coords, std::span<const std::size_t> starts,
                             std::span<const uint32_t> polygons, uint64_t limit, uint64_t pairLimit,
                             uint64_t workLimit) {
  const std::size_t points = coords.size() / 3;
  std::vector<Edge> edges;
  edges.reserve(points);
  auto at = [&](std::size_t v) {
    return std::pair<int64_t, int64_t>{std::llround(coords[3 * v]), std::llround(coords[3 * v + 1])};
  };
  for (const uint32_t k : polygons) {
    const std::size_t from = starts[k], to = k + 1 < starts.size() ? starts[k + 1] : points;
    for (std::size_t v = from; v < to; ++v) {
      auto [ax, ay] = at(v);
      auto [bx, by] = at(v + 1 < to ? v + 1 : from);
      if (ax == bx && ay == by) continue;
      if (std::tie(bx, by) < std::tie(ax, ay)) {
        std::swap(ax, bx);
        std::swap(ay, by);
      }
      edges.push_back(Edge{ax, ay, bx, by});
    }
  }
  // An edge drawn twice crosses what it crosses once.
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  CrossingCount none;
  if (edges.size() < 2) return none;
  Box box{static_cast<double>(edges.front().x0), 0, 0, 0};
  int64_t x1 = edges.front().x1, y0 = edges.front().ymin(), y1 = edges.front().ymax();
  for (const Edge& e : edges) {
    x1 = std::max(x1, e.x1);
    y0 = std::min(y0, e.ymin());
    y1 = std::max(y1, e.ymax());
  }
  box.x1 = static_cast<double>(x1) + 1;
  box.y0 = static_cast<double>(y0);
  box.y1 = static_cast<double>(y1) + 1;
  std::vector<uint32_t> ids(edges.size());
  for (uint32_t k = 0; k < ids.size(); ++k) ids[k] = k;
  Counter c(edges, limit, pairLimit, workLimit);
  c.count(std::move(ids), box, 0);
  return c.result;
}

}  // namespace qm
