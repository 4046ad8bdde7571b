// The model on hostile libraries: every run ends, within memory and time,
// with a model or with a message naming the limit it met (and no file);
// crossings are counted before the triangulator is asked; deep hierarchies
// nest no deeper than 64 levels and keep every placement where it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gdsw.h"
#include "glb/crossings.h"
#include "glb/solid.h"
#include "glb_testlib.h"
#include "need_tool.h"
#include "limited_run.h"
#include "runner.h"

namespace {

using gdsw::Gds;
using gdsw::Placement;
using gdsw::Pts;
using qmtest::TempDir;

constexpr double kDeadline = 60;  // seconds: a hang, not a slow machine

const char kMetal[] =
    "newlayer name metal gdsno 1 hidden no red 0.2 green 0.4 blue 1 fill yes thickness 0.5 depth 1.5 endlayer\n";
const char kVia[] =
    "newlayer name via gdsno 2 hidden no red 1 green 1 blue 0 fill yes thickness 1 depth 2.5 endlayer\n";

// Runs quillmask in `cwd` with its address space limited to `mib`
// mebibytes (as `ulimit -v` does), killed at the deadline.
qmtest::Limited runLimited(const std::vector<std::string>& args, const std::string& cwd, std::size_t mib) {
  return qmtest::runLimited(QM_BIN, args, cwd, mib, "/dev/null", {0, 0, kDeadline});
}

// A star of n points on a circle, each joined to the one almost opposite:
// nearly every edge crosses every other.
Pts star(int n, int64_t radius = 1'000'000) {
  Pts p;
  const int step = n / 2 - 1 - (n / 2) % 2;  // odd, so that the star visits every point of an even n
  for (int k = 0; k < n; ++k) {
    const double a = 2 * std::numbers::pi * static_cast<double>((static_cast<int64_t>(k) * step) % n) / n;
    p.push_back({std::llround(radius * std::cos(a)), std::llround(radius * std::sin(a))});
  }
  return p;
}

Pts closed(Pts p) {
  p.push_back(p.front());
  return p;
}

// The star of 8190 points as a polygon and as a wire along it, in one
// structure (or the wire alone); arrayed 1000 x 1000 times when `arrayed`.
std::string starLibrary(bool arrayed, bool polygon = true) {
  const Pts s = star(8190);
  Gds g;
  g.lib();
  g.bgnstr(arrayed ? "STAR" : "TOP");
  if (polygon) g.boundary(1, 0, closed(s));
  g.path(1, 0, 0, 100, s).endstr();
  if (arrayed) g.bgnstr("TOP").aref("STAR", 1000, 1000, {{0, 0}, {1000 * 2000, 0}, {0, 1000 * 2000}}).endstr();
  g.endlib();
  return g.bytes;
}

// A square in an array of 32767 x 32767; or in such an array of such arrays.
std::string hugeArray(bool ofArrays) {
  Gds g;
  g.lib().bgnstr("LEAF").rect(1, 0, 0, 0, 100, 100).endstr();
  g.bgnstr(ofArrays ? "MID" : "TOP").aref("LEAF", 32767, 32767, {{0, 0}, {32767 * 200, 0}, {0, 32767 * 200}}).endstr();
  if (ofArrays) g.bgnstr("TOP").aref("MID", 32767, 32767, {{0, 0}, {32767 * 60000, 0}, {0, 32767 * 60000}}).endstr();
  g.endlib();
  return g.bytes;
}

// Stars of some 90,000 crossings each, `count` of them apart.
std::string smallStars(int count) {
  Gds g;
  g.lib().bgnstr("TOP");
  for (int k = 0; k < count; ++k) {
    Pts s = star(426, 100000);
    for (auto& [x, y] : s) x += k * 300000;
    g.boundary(1, 0, closed(s));
  }
  g.endstr().endlib();
  return g.bytes;
}

// n x n crosses, each of two bars that cross each other (four crossings),
// none a rectangle (the bars have a point halfway along).
std::string crosses(int n) {
  Gds g;
  g.lib().bgnstr("TOP");
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const int64_t x = i * 100, y = j * 100;
      g.boundary(1, 0, {{x, y + 40}, {x + 45, y + 40}, {x + 90, y + 40}, {x + 90, y + 50}, {x, y + 50}, {x, y + 40}});
      g.boundary(1, 0, {{x + 40, y}, {x + 50, y}, {x + 50, y + 45}, {x + 50, y + 90}, {x + 40, y + 90}, {x + 40, y}});
    }
  g.endstr().endlib();
  return g.bytes;
}

// A structure of a long name placing a square, in an array of 4000 x
// 4000: 32 million nodes, each with that name.
std::string namedArray() {
  const std::string name(200, 'N');
  Gds g;
  g.lib().bgnstr("LEAF").rect(1, 0, 0, 0, 100, 100).endstr();
  g.bgnstr(name).sref("LEAF", 0, 0).endstr();
  g.bgnstr("TOP").aref(name, 4000, 4000, {{0, 0}, {4000 * 200, 0}, {0, 4000 * 200}}).endstr().endlib();
  return g.bytes;
}

// `count` polygons of 2730 thin petals about one point each, turned a
// little against each other: some 22,000 edges meet at that point.
std::string flowers(int count) {
  Gds g;
  g.lib().bgnstr("TOP");
  for (int f = 0; f < count; ++f) {
    Pts p;
    for (int k = 0; k < 2730; ++k) {
      const double a = 2 * std::numbers::pi * (k + f / 4.0) / 2730, b = a + 2 * std::numbers::pi * 0.3 / 2730;
      p.push_back({0, 0});
      p.push_back({std::llround(1e6 * std::cos(a)), std::llround(1e6 * std::sin(a))});
      p.push_back({std::llround(1e6 * std::cos(b)), std::llround(1e6 * std::sin(b))});
    }
    g.boundary(1, 0, closed(p));
  }
  g.endstr().endlib();
  return g.bytes;
}

std::string cname(int k) { return std::string("C").append(std::to_string(k)); }

// A chain of structures each placing the one before once; the first holds
// a square. The top is cname(n - 1).
std::string chain(int n) {
  Gds g;
  g.lib();
  g.bgnstr(cname(0)).rect(1, 0, 0, 0, 100, 100).endstr();
  for (int k = 1; k < n; ++k) g.bgnstr(cname(k)).sref(cname(k - 1), 10, 0).endstr();
  g.endlib();
  return g.bytes;
}

// Levels below the scene's nodes (a scene of one node: 1).
int nodeDepth(const nlohmann::json& j) {
  int best = 0;
  std::vector<std::pair<std::size_t, int>> stack;
  for (const auto& n : j["scenes"][0]["nodes"]) stack.push_back({n.get<std::size_t>(), 1});
  std::size_t visited = 0;
  while (!stack.empty()) {
    auto [n, d] = stack.back();
    stack.pop_back();
    if (++visited > j["nodes"].size()) throw std::runtime_error("a node is listed twice");
    best = std::max(best, d);
    for (const auto& c : j["nodes"][n].value("children", nlohmann::json::array())) stack.push_back({c.get<std::size_t>(), d + 1});
  }
  return best;
}

struct Hostile {
  const char* name;
  std::string gds;
  std::string top;
  std::string config;
  int status;
  const char* message;  // what stderr holds when the status is 1
};

// The hostile libraries through the model under 1 GiB of address space:
// a valid model, or status 1 with the limit's message and no file; never
// a signal or a hang.
TEST(GlbLimits, HostileLibrariesEndWithAModelOrTheLimit) {
  if (qmtest::kSanitized) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
  Gds square;
  square.lib().bgnstr("TOP").rect(1, 0, 0, 0, 100, 100).endstr().endlib();
  const std::string metal = kMetal;
  auto with = [&](const std::string& from, const std::string& to) {
    std::string c = metal;
    c.replace(c.find(from), from.size(), to);
    return c;
  };
  const std::vector<Hostile> cases = {
      {"array", hugeArray(false), "TOP", metal, 1,
       "The model of \"TOP\" would hold more than 100000000 instances (the limit of a model). Aborting...\n"},
      {"array of arrays", hugeArray(true), "TOP", metal, 1,
       "The 3-D model of \"TOP\" would hold more than 40000000 placements. Aborting...\n"},
      {"star", starLibrary(false), "TOP", metal, 1,
       "The edges of the shapes of layer metal in structure \"TOP\" cross each other more than 100000 times in one "
       "place (the limit of a solid). Aborting...\n"},
      {"wire along the star", starLibrary(false, false), "TOP", metal, 1,
       "The edges of the shapes of layer metal in structure \"TOP\" cross each other more than 100000 times in one "
       "place (the limit of a solid). Aborting...\n"},
      {"array of stars", starLibrary(true), "TOP", metal, 1,
       "The edges of the shapes of layer metal in structure \"STAR\" cross each other more than 100000 times in one "
       "place (the limit of a solid). Aborting...\n"},
      {"stars apart", smallStars(24), "TOP", metal, 1,
       "The edges of the shapes of the model of \"TOP\" cross each other more than 2000000 times (the limit of a "
       "model; passed on layer metal in structure \"TOP\"). Aborting...\n"},
      {"overlapping shapes", crosses(100), "TOP", metal, 0, ""},
      {"petals about one point", flowers(4), "TOP", metal, 1,
       "The shapes of layer metal in structure \"TOP\" bunch too many edges together to be triangulated (more than "
       "50000000 comparisons of edges, the limit of a solid). Aborting...\n"},
      {"chain", chain(10000), cname(9999), metal, 0, ""},
      {"long names in an array", namedArray(), "TOP", metal, 1,
       "The model of \"TOP\" would take more than 2 GiB (the limit of a model file). Aborting...\n"},
      {"depth 1e39", square.bytes, "TOP", with("depth 1.5", "depth 1e39"), 1,
       "Layer metal has a depth of 1e+39, which the model cannot hold. Aborting...\n"},
      {"heights 1e308", square.bytes, "TOP", with("thickness 0.5 depth 1.5", "thickness 1e308 depth 1e308"), 1,
       "Layer metal has a depth of 1e+308, which the model cannot hold. Aborting...\n"},
      {"thickness -3e38", square.bytes, "TOP", with("thickness 0.5 depth 1.5", "thickness -3e38 depth 1e38"), 1,
       "Layer metal has a depth minus thickness of 4e+38, which the model cannot hold. Aborting...\n"},
      {"nan colour", square.bytes, "TOP", with("red 0.2", "red nan"), 1,
       "Layer metal has a red of nan, which the model cannot hold. Aborting...\n"},
      {"infinite colour", square.bytes, "TOP", with("blue 1", "blue inf"), 1,
       "Layer metal has a blue of inf, which the model cannot hold. Aborting...\n"},
  };
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    d.write("in.gds", c.gds);
    d.write("layers.cfg", c.config);
    const qmtest::Limited r = runLimited({"-i", "in.gds", "-s", c.top, "-c", "layers.cfg", "--only", "glb"}, d.path(), 1024);
    EXPECT_FALSE(r.signaled) << "signal " << r.status - 128 << "\n" << r.err.substr(0, 2000);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, c.status) << r.err.substr(0, 2000);
    if (c.status == 1) {
      EXPECT_EQ(r.err, c.message);
      EXPECT_FALSE(d.exists("result.glb")) << "a failed model leaves no file";
    } else if (r.status == 0) {
      const qmtest::Glb g = qmtest::parseGlb(d.read("result.glb"));
      EXPECT_LE(nodeDepth(g.json), 64);
    }
  }
}

// A model that fails leaves no file, also while other drawings are drawn
// beside it, and those are written as always.
TEST(GlbLimits, AFailedModelLeavesNoFile) {
  TempDir d;
  Gds g;
  g.lib().bgnstr("TOP").rect(1, 0, 0, 0, 100, 100).endstr().endlib();
  d.write("in.gds", g.bytes);
  std::string config = kMetal;
  config.replace(config.find("red 0.2"), 7, "red nan");
  d.write("layers.cfg", config);
  for (const char* threads : {"1", "2"}) {
    SCOPED_TRACE(threads);
    const auto r = qmtest::quillmask(
        {"-i", "in.gds", "-s", "TOP", "-c", "layers.cfg", "--only", "svg,glb", "--threads", threads}, d.path());
    EXPECT_EQ(r.status, 1);
    const std::string message = "Layer metal has a red of nan, which the model cannot hold. Aborting...\n";
    EXPECT_TRUE(r.err.ends_with(message)) << r.err;
    EXPECT_FALSE(d.exists("result.glb"));
    EXPECT_TRUE(d.exists("result.svg"));
  }
}

// ---------------------------------------------------------------------------
// Nesting

using Mat = std::array<double, 16>;  // column-major 4 x 4

Mat multiply(const Mat& a, const Mat& b) {
  Mat m{};
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k) m[c * 4 + r] += a[k * 4 + r] * b[c * 4 + k];
  return m;
}

// translation, then rotation (a quaternion), then scale.
Mat trs(const std::array<double, 3>& t, const std::array<double, 4>& q, const std::array<double, 3>& s) {
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  const double r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                          {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                          {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
  Mat m{};
  for (int c = 0; c < 3; ++c)
    for (int row = 0; row < 3; ++row) m[c * 4 + row] = r[row][c] * s[static_cast<std::size_t>(c)];
  m[12] = t[0];
  m[13] = t[1];
  m[14] = t[2];
  m[15] = 1;
  return m;
}

Mat nodeMatrix(const nlohmann::json& n) {
  auto get = [&](const char* key, std::vector<double> dflt) {
    return n.contains(key) ? n[key].get<std::vector<double>>() : dflt;
  };
  const auto t = get("translation", {0, 0, 0}), q = get("rotation", {0, 0, 0, 1}), s = get("scale", {1, 1, 1});
  return trs({t[0], t[1], t[2]}, {q[0], q[1], q[2], q[3]}, {s[0], s[1], s[2]});
}

// Every node's matrix in the scene.
std::vector<Mat> worldMatrices(const nlohmann::json& j) {
  std::vector<Mat> world(j["nodes"].size());
  std::vector<std::size_t> stack;
  for (const auto& n : j["scenes"][0]["nodes"]) {
    world[n.get<std::size_t>()] = nodeMatrix(j["nodes"][n.get<std::size_t>()]);
    stack.push_back(n.get<std::size_t>());
  }
  while (!stack.empty()) {
    const std::size_t n = stack.back();
    stack.pop_back();
    for (const auto& c : j["nodes"][n].value("children", nlohmann::json::array())) {
      const std::size_t k = c.get<std::size_t>();
      world[k] = multiply(world[n], nodeMatrix(j["nodes"][k]));
      stack.push_back(k);
    }
  }
  return world;
}

// A chain of 100 levels, each placed turned, mirrored or magnified, every
// other one holding a polygon (a mesh) and the others rectangles (boxes):
// past 64 levels the nodes are laid on the last level, each where the
// nested placements put it.
TEST(GlbLimits, DeepChainsNestAtMost64LevelsAndKeepEveryPlacement) {
  constexpr int n = 100;
  struct Level {
    int64_t x, y;
    bool mirror;
    double angle, mag;
  };
  std::vector<Level> levels;
  Gds g;
  g.lib();
  for (int k = 0; k < n; ++k) {
    g.bgnstr(cname(k));
    if (k % 2)
      g.boundary(1, 0, {{0, 0}, {300, 0}, {300, 100}, {100, 100}, {100, 300}, {0, 300}, {0, 0}});
    else
      for (int r = 0; r < 8; ++r) g.rect(1, 0, r * 200, 0, r * 200 + 100, 50 + r * 10);
    if (k > 0) {
      const Level l{(k * 37) % 500 - 250, (k * 91) % 400 - 200, k % 3 == 0, (k % 4) * 90.0 + (k % 5 == 0 ? 30 : 0),
                    k % 7 == 0 ? 2.0 : k % 7 == 1 ? 0.5 : 1.0};
      levels.push_back(l);
      g.sref(cname(k - 1), l.x, l.y, {true, l.mirror, true, l.mag, true, l.angle});
    } else {
      levels.push_back({});
    }
    g.endstr();
  }
  g.endlib();
  TempDir d;
  d.write("in.gds", g.bytes);
  d.write("layers.cfg", kMetal);
  const auto r = qmtest::quillmask({"-i", "in.gds", "-s", cname(n - 1), "-c", "layers.cfg", "--only", "glb"}, d.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const qmtest::Glb glb = qmtest::parseGlb(d.read("result.glb"));
  const nlohmann::json& j = glb.json;
  EXPECT_LE(nodeDepth(j), 64);
  const std::vector<Mat> world = worldMatrices(j);
  // What the placements make of each level, from the library: layout x is
  // x, layout y is -z, a turn is about y.
  std::vector<Mat> expected(n);
  expected[n - 1] = nodeMatrix(j["nodes"][0]);  // the root: the units
  for (int k = n - 2; k >= 0; --k) {
    const Level& l = levels[static_cast<std::size_t>(k + 1)];
    const double half = l.angle * std::numbers::pi / 360;
    expected[static_cast<std::size_t>(k)] =
        multiply(expected[static_cast<std::size_t>(k + 1)],
                 trs({static_cast<double>(l.x), 0, -static_cast<double>(l.y)}, {0, std::sin(half), 0, std::cos(half)},
                     {l.mag, 1, l.mirror ? -l.mag : l.mag}));
  }
  int seen = 0, boxes = 0;
  int owner = -1;  // the level of the last structure node: box nodes follow it
  for (std::size_t i = 0; i < j["nodes"].size(); ++i) {
    const std::string name = j["nodes"][i]["name"];
    if (name == "metal") {
      ++boxes;
    } else {
      owner = std::stoi(name.substr(1));
      ++seen;
    }
    ASSERT_GE(owner, 0);
    SCOPED_TRACE(name + " of level " + std::to_string(owner));
    const Mat& want = expected[static_cast<std::size_t>(owner)];
    for (std::size_t e = 0; e < 16; ++e) EXPECT_NEAR(world[i][e], want[e], 1e-9 + 1e-9 * std::fabs(want[e])) << e;
  }
  EXPECT_EQ(seen, n);
  EXPECT_EQ(boxes, n / 2);
}

// The validator takes a chain of 10000 (it walks the nodes recursively).
TEST(GlbLimits, ValidatorAcceptsTheLongChain) {
  QM_NEED_TOOL("node");
  const std::string js = std::string(QM_SOURCE_DIR) + "/tests/js";
  if (qmtest::readFile(js + "/node_modules/gltf-validator/package.json").empty()) {
    if (qmtest::toolsRequired()) FAIL() << "tests/js/node_modules missing: run scripts/setup.sh";
    GTEST_SKIP() << "tests/js/node_modules missing";
  }
  TempDir d;
  d.write("in.gds", chain(10000));
  d.write("layers.cfg", kMetal);
  auto r = qmtest::quillmask({"-i", "in.gds", "-s", cname(9999), "-c", "layers.cfg", "--only", "glb"}, d.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const qmtest::Glb g = qmtest::parseGlb(d.read("result.glb"));
  EXPECT_EQ(g.json["nodes"].size(), 10000u);
  EXPECT_EQ(nodeDepth(g.json), 64);
  r = qmtest::run("/usr/bin/env", {"node", js + "/validate_glb.mjs", d.file("result.glb")}, d.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// ---------------------------------------------------------------------------
// Crossings

// Polygons as the solid builder holds them: x, y, 0 per point, and where
// each begins.
struct Polygons {
  std::vector<double> coords;
  std::vector<std::size_t> starts;
  void add(const Pts& p) {
    starts.push_back(coords.size() / 3);
    for (auto [x, y] : p) coords.insert(coords.end(), {static_cast<double>(x), static_cast<double>(y), 0.0});
  }
  qm::CrossingCount count(uint64_t limit = UINT64_MAX, uint64_t pairs = UINT64_MAX, uint64_t work = UINT64_MAX) const {
    std::vector<uint32_t> all(starts.size());
    for (uint32_t k = 0; k < all.size(); ++k) all[k] = k;
    return qm::countCrossings(coords, starts, all, limit, pairs, work);
  }
};

// Every pair of distinct edges compared: where their insides cross.
uint64_t crossingsByPairs(const Polygons& p) {
  struct E {
    int64_t x0, y0, x1, y1;
  };
  std::vector<E> edges;
  const std::size_t points = p.coords.size() / 3;
  for (std::size_t k = 0; k < p.starts.size(); ++k) {
    const std::size_t from = p.starts[k], to = k + 1 < p.starts.size() ? p.starts[k + 1] : points;
    for (std::size_t v = from; v < to; ++v) {
      const std::size_t w = v + 1 < to ? v + 1 : from;
      E e{static_cast<int64_t>(p.coords[3 * v]), static_cast<int64_t>(p.coords[3 * v + 1]),
          static_cast<int64_t>(p.coords[3 * w]), static_cast<int64_t>(p.coords[3 * w + 1])};
      if (e.x0 == e.x1 && e.y0 == e.y1) continue;
      bool twice = false;
      for (const E& f : edges)
        twice = twice || (f.x0 == e.x0 && f.y0 == e.y0 && f.x1 == e.x1 && f.y1 == e.y1) ||
                (f.x0 == e.x1 && f.y0 == e.y1 && f.x1 == e.x0 && f.y1 == e.y0);
      if (!twice) edges.push_back(e);
    }
  }
  auto side = [](int64_t ax, int64_t ay, int64_t bx, int64_t by, int64_t cx, int64_t cy) {
    const int64_t v = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
    return (v > 0) - (v < 0);
  };
  uint64_t n = 0;
  for (std::size_t i = 0; i < edges.size(); ++i)
    for (std::size_t k = i + 1; k < edges.size(); ++k) {
      const E &a = edges[i], &b = edges[k];
      if (side(a.x0, a.y0, a.x1, a.y1, b.x0, b.y0) * side(a.x0, a.y0, a.x1, a.y1, b.x1, b.y1) < 0 &&
          side(b.x0, b.y0, b.x1, b.y1, a.x0, a.y0) * side(b.x0, b.y0, b.x1, b.y1, a.x1, a.y1) < 0)
        ++n;
    }
  return n;
}

// Random polygons on a coarse grid (so that points repeat, edges run
// along each other and meet at corners) and on a fine one, one or several
// at once: the count is the count of every pair.
TEST(GlbCrossings, CountsWhatEveryPairShows) {
  uint32_t s = 12345;
  auto next = [&](int n) {
    s = s * 1664525u + 1013904223u;
    return static_cast<int>((s >> 8) % static_cast<uint32_t>(n));
  };
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    Polygons p;
    const int polygons = 1 + round % 4;
    const int grid = round % 2 ? 8 : 100000;
    for (int k = 0; k < polygons; ++k) {
      Pts pts;
      const int points = 3 + next(round < 20 ? 12 : 150);
      for (int i = 0; i < points; ++i) pts.push_back({next(grid) * (200000 / grid), next(grid) * (200000 / grid)});
      p.add(pts);
    }
    const uint64_t want = crossingsByPairs(p);
    const qm::CrossingCount got = p.count();
    EXPECT_EQ(got.crossings, want);
    EXPECT_FALSE(got.crowded);
  }
}

// A comb of 2000 teeth joined by its spine on the left: one outline of
// 4002 points.
Pts serpentineOf2000() {
  Pts serpentine;
  for (int k = 0; k < 2000; ++k) {
    serpentine.push_back({k % 2 ? 100000 : 10, k * 20});
    serpentine.push_back({k % 2 ? 100000 : 10, k * 20 + 10});
  }
  serpentine.push_back({0, 2000 * 20});
  serpentine.push_back({0, 0});
  return serpentine;
}

// Shapes that cross nothing, of thousands of points: a comb whose long
// edges all overlap in x, a polygon touching itself at one point again and
// again, and a fine circle; and the star, whose count stops at the limit.
TEST(GlbCrossings, OrdinaryShapesCountNothingAndTheStarStopsAtTheLimit) {
  Pts comb;
  for (int k = 0; k < 2000; ++k) {
    comb.push_back({0, k * 20});
    comb.push_back({100000, k * 20});
    comb.push_back({100000, k * 20 + 10});
    comb.push_back({0, k * 20 + 10});
  }
  const Pts serpentine = serpentineOf2000();
  Pts flower;  // petals around one point, which the outline passes again and again
  for (int k = 0; k < 2000; ++k) {
    const double a = 2 * std::numbers::pi * k / 2000, b = 2 * std::numbers::pi * (k + 0.5) / 2000;
    flower.push_back({0, 0});
    flower.push_back({std::llround(1e6 * std::cos(a)), std::llround(1e6 * std::sin(a))});
    flower.push_back({std::llround(1e6 * std::cos(b)), std::llround(1e6 * std::sin(b))});
  }
  Pts circle;
  for (int k = 0; k < 8000; ++k) {
    const double a = 2 * std::numbers::pi * k / 8000;
    circle.push_back({std::llround(1e6 * std::cos(a)), std::llround(1e6 * std::sin(a))});
  }
  for (const auto& [name, shape] : std::vector<std::pair<const char*, Pts>>{
           {"serpentine", serpentine}, {"flower", flower}, {"circle", circle}}) {
    SCOPED_TRACE(name);
    Polygons p;
    p.add(shape);
    const qm::CrossingCount c = p.count(100000, 50000000, 400000000);
    EXPECT_EQ(c.crossings, 0u);
    EXPECT_FALSE(c.crowded);
  }
  {
    // Every tooth of the comb a polygon of its own, on top of each other
    // twice over: many edges side by side, none crossing.
    Polygons p;
    for (int copy = 0; copy < 2; ++copy)
      for (std::size_t k = 0; k < comb.size(); k += 4) p.add({comb[k], comb[k + 1], comb[k + 2], comb[k + 3]});
    const qm::CrossingCount c = p.count(100000, 50000000, 400000000);
    EXPECT_EQ(c.crossings, 0u);
    EXPECT_FALSE(c.crowded);
  }
  Polygons p;
  p.add(star(8190));
  const qm::CrossingCount c = p.count(100000, 50000000, 400000000);
  EXPECT_EQ(c.crossings, 100001u);
  EXPECT_FALSE(c.crowded);
  // With room for all of them: n (n - 4) / 2 or so, some 33 million.
  Polygons small;
  small.add(star(410));
  EXPECT_EQ(small.count().crossings, crossingsByPairs(small));
}

// Edges bunched through one place without crossing cost the count work:
// past its work limit it gives up and says so.
TEST(GlbCrossings, BunchedEdgesMeetTheWorkLimit) {
  Polygons p;
  for (int k = 0; k < 3000; ++k) {
    const double a = 2 * std::numbers::pi * k / 3000, b = 2 * std::numbers::pi * (k + 0.5) / 3000;
    p.add({{0, 0}, {std::llround(1e6 * std::cos(a)), std::llround(1e6 * std::sin(a))},
           {std::llround(1e6 * std::cos(b)), std::llround(1e6 * std::sin(b))}});
  }
  EXPECT_TRUE(p.count(100000, 100000).crowded);
  EXPECT_TRUE(p.count(100000, UINT64_MAX, 100000).crowded);
  const qm::CrossingCount all = p.count(100000, 50000000, 400000000);
  EXPECT_FALSE(all.crowded);
  EXPECT_EQ(all.crossings, 0u);
}

// Large ordinary polygons, one touching itself, still become closed solids
// of their area, in a model.
TEST(GlbLimits, LargeOrdinaryPolygonsStillTriangulate) {
  const Pts serpentine = serpentineOf2000();
  // Petals around one point, which the outline passes again and again.
  Pts flower;
  for (int k = 0; k < 1000; ++k) {
    const double a = 2 * std::numbers::pi * k / 1000, b = 2 * std::numbers::pi * (k + 0.5) / 1000;
    flower.push_back({0, 0});
    flower.push_back({std::llround(1e6 * std::cos(a)), std::llround(1e6 * std::sin(a))});
    flower.push_back({std::llround(1e6 * std::cos(b)), std::llround(1e6 * std::sin(b))});
  }
  for (const auto& [name, shape] : std::vector<std::pair<const char*, Pts>>{{"serpentine", serpentine}, {"flower", flower}}) {
    SCOPED_TRACE(name);
    TempDir d;
    Gds g;
    g.lib().bgnstr("TOP").boundary(1, 0, closed(shape)).endstr().endlib();
    d.write("in.gds", g.bytes);
    d.write("layers.cfg", std::string(kMetal) + kVia);
    const auto r = qmtest::quillmask({"-i", "in.gds", "-s", "TOP", "-c", "layers.cfg", "--only", "glb"}, d.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const qmtest::Glb glb = qmtest::parseGlb(d.read("result.glb"));
    ASSERT_EQ(glb.json["meshes"].size(), 1u);
    const auto& prim = glb.json["meshes"][0]["primitives"][0];
    const qmtest::SolidCheck s = qmtest::checkSolid(qmtest::primitiveTriangles(glb, prim));
    EXPECT_EQ(s.unpaired, 0u);
    double area = 0;
    for (std::size_t i = 0; i < shape.size(); ++i) {
      const auto [x0, y0] = shape[i];
      const auto [x1, y1] = shape[(i + 1) % shape.size()];
      area += (static_cast<double>(x0) * static_cast<double>(y1) - static_cast<double>(x1) * static_cast<double>(y0)) / 2;
    }
    EXPECT_NEAR(s.volume, std::fabs(area) * 0.5, std::fabs(area) * 0.5 * 1e-5);  // thickness 0.5
  }
}

}  // namespace
