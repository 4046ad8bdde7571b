// The binary glTF model: solids of every shape closed and facing out,
// placements and arrays as nodes, and every model the Khronos validator
// accepts without error or warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "gdsw.h"
#include "glb/solid.h"
#include "glb_testlib.h"
#include "need_tool.h"
#include "runner.h"

using namespace gdsw;
using qmtest::TempDir;
using qmtest::hierarchy;
using qmtest::kLayers;

namespace {

// ---------------------------------------------------------------------------
// Solids of single polygons

struct SolidCase {
  const char* name;
  std::vector<std::vector<qm::GDSpoint>> polygons;
  double area;        // of the merged region
  bool manifold;      // every edge in exactly two triangles (no pinch points)
};

std::vector<qmtest::Vec3> trianglesOf(const qm::SolidMesh& m) {
  std::vector<qmtest::Vec3> t;
  for (uint32_t i : m.indices) t.push_back({m.positions[3 * i], m.positions[3 * i + 1], m.positions[3 * i + 2]});
  return t;
}

// The area of the top face: triangles whose normal points up.
double topArea(const qm::SolidMesh& m) {
  double a = 0;
  for (std::size_t k = 0; k < m.indices.size(); k += 3) {
    const uint32_t i = m.indices[k], j = m.indices[k + 1], l = m.indices[k + 2];
    if (m.normals[3 * i + 1] != 1) continue;
    const double ax = m.positions[3 * i], az = m.positions[3 * i + 2];
    const double bx = m.positions[3 * j] - ax, bz = m.positions[3 * j + 2] - az;
    const double cx = m.positions[3 * l] - ax, cz = m.positions[3 * l + 2] - az;
    a += -(bx * cz - bz * cx) / 2;  // counter-clockwise in the layout is clockwise in x, z
  }
  return a;
}

TEST(GlbSolid, EveryShapeIsAClosedSolidFacingOut) {
  const std::vector<SolidCase> cases = {
      {"square", {{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}}, 100, true},
      {"clockwise square", {{{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}}}, 100, true},
      {"concave U", {{{0, 0}, {30, 0}, {30, 30}, {20, 30}, {20, 10}, {10, 10}, {10, 30}, {0, 30}}}, 700, true},
      {"keyhole hole",
       {{{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 50}, {40, 50}, {40, 60}, {60, 60}, {60, 40}, {40, 40}, {40, 50},
         {0, 50}, {0, 0}}},
       9600, true},
      {"two keyhole holes",
       {{{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 50}, {10, 50}, {10, 60}, {20, 60}, {20, 40}, {10, 40},
         {10, 50}, {70, 50}, {70, 60}, {80, 60}, {80, 40}, {70, 40}, {70, 50}, {0, 50}}},
       9600, true},
      {"collinear points", {{{0, 0}, {5, 0}, {10, 0}, {10, 5}, {10, 10}, {5, 10}, {0, 10}, {0, 5}}}, 100, true},
      {"repeated points", {{{0, 0}, {0, 0}, {10, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 10}}}, 100, true},
      {"zero-area spike", {{{0, 0}, {10, 0}, {10, 5}, {30, 5}, {10, 5}, {10, 10}, {0, 10}}}, 100, true},
      {"self-touching at a corner", {{{0, 0}, {10, 0}, {10, 10}, {20, 10}, {20, 20}, {10, 20}, {10, 10}, {0, 10}}}, 200, false},
      {"bow tie", {{{0, 0}, {10, 10}, {10, 0}, {0, 10}}}, 50, false},
      {"a line", {{{0, 0}, {10, 0}, {20, 0}, {0, 0}}}, 0, true},
      {"two points", {{{0, 0}, {10, 10}}}, 0, true},
      {"overlapping squares merge", {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{5, 5}, {5, 15}, {15, 15}, {15, 5}}}, 175, true},
      {"abutting squares merge", {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{10, 0}, {20, 0}, {20, 10}, {10, 10}}}, 200, true},
      {"a square inside another", {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{2, 2}, {4, 2}, {4, 4}, {2, 4}}}, 100, true},
      {"a hole filled by another shape",
       {{{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 50}, {40, 50}, {40, 60}, {60, 60}, {60, 40}, {40, 40}, {40, 50},
         {0, 50}},
        {{40, 40}, {60, 40}, {60, 60}, {40, 60}}},
       10000, true},
      {"large coordinates", {{{-2000000000, -2000000000}, {2000000000, -2000000000}, {2000000000, 2000000000}}}, 8e18, true},
  };
  qm::SolidBuilder builder;
  for (const SolidCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& p : c.polygons) builder.add(p.data(), static_cast<int32_t>(p.size()));
    qm::SolidMesh m;
    ASSERT_TRUE(builder.build(1.5, 2.0, m));
    if (c.area == 0) {
      EXPECT_TRUE(m.empty());
      continue;
    }
    ASSERT_FALSE(m.empty());
    EXPECT_NEAR(topArea(m), c.area, c.area * 1e-6);
    const qmtest::SolidCheck s = qmtest::checkSolid(trianglesOf(m));
    EXPECT_EQ(s.unpaired, 0u);
    if (c.manifold) {
      EXPECT_EQ(s.notTwo, 0u);
    }
    EXPECT_NEAR(s.volume, c.area * 0.5, c.area * 0.5 * 1e-4);
    for (std::size_t k = 0; k < m.normals.size(); k += 3)
      EXPECT_NEAR(std::hypot(m.normals[k], m.normals[k + 1], m.normals[k + 2]), 1.0, 1e-6);
  }
}

TEST(GlbSolid, HeightsInEitherOrderAndFlatLayers) {
  qm::SolidBuilder builder;
  const qm::GDSpoint sq[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  qm::SolidMesh m;
  builder.add(sq, 4);
  ASSERT_TRUE(builder.build(3, 1, m));  // a negative thickness
  qmtest::SolidCheck s = qmtest::checkSolid(trianglesOf(m));
  EXPECT_EQ(s.notTwo, 0u);
  EXPECT_NEAR(s.volume, 200, 1e-6);
  m.clear();
  builder.add(sq, 4);
  ASSERT_TRUE(builder.build(1, 1, m));  // no thickness: two faces back to back
  s = qmtest::checkSolid(trianglesOf(m));
  EXPECT_FALSE(m.empty());
  EXPECT_EQ(s.unpaired, 0u);
}

// ---------------------------------------------------------------------------
// Whole models

qmtest::Glb runModel(const TempDir& d, const std::string& gds, const std::string& top = "TOP",
                     const std::string& out = "result.glb") {
  d.write("in.gds", gds);
  d.write("layers.cfg", kLayers);
  auto r = qmtest::quillmask({"-i", "in.gds", "-s", top, "-c", "layers.cfg", "--only", "glb", "--glbfile", out}, d.path());
  EXPECT_EQ(r.status, 0) << r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0)
                         << r.out.substr(r.out.size() > 500 ? r.out.size() - 500 : 0);
  return qmtest::parseGlb(d.read(out));
}

void expectClosedSolids(const qmtest::Glb& g, bool manifold) {
  if (!g.json.contains("meshes")) return;
  for (const auto& mesh : g.json["meshes"])
    for (const auto& prim : mesh["primitives"]) {
      SCOPED_TRACE(mesh["name"].get<std::string>() + " " + prim["extras"]["layer"].get<std::string>());
      const qmtest::SolidCheck s = qmtest::checkSolid(qmtest::primitiveTriangles(g, prim));
      EXPECT_GT(s.triangles, 0u);
      EXPECT_EQ(s.unpaired, 0u);
      if (manifold) {
        EXPECT_EQ(s.notTwo, 0u);
      }
      EXPECT_GT(s.volume, 0);
    }
}

TEST(GlbModel, HierarchyAsNodesAndSharedMeshes) {
  TempDir d;
  const qmtest::Glb g = runModel(d, hierarchy());
  const auto& j = g.json;
  EXPECT_EQ(j["asset"]["version"], "2.0");
  EXPECT_FALSE(j.contains("extensionsRequired"));
  EXPECT_EQ(j["extensionsUsed"], nlohmann::json::array({"EXT_mesh_gpu_instancing"}));
  // One mesh per structure holding shapes, one primitive per entry.
  ASSERT_EQ(j["meshes"].size(), 2u);
  EXPECT_EQ(j["meshes"][0]["name"], "CELL");
  std::vector<std::string> layers;
  for (const auto& p : j["meshes"][0]["primitives"]) layers.push_back(p["extras"]["layer"]);
  EXPECT_EQ(layers, (std::vector<std::string>{"diff", "poly", "via"}));
  EXPECT_EQ(j["meshes"][1]["name"], "TOP");
  // Materials named after the entries, in table order of first use.
  std::vector<std::string> mats;
  for (const auto& m : j["materials"]) {
    mats.push_back(m["name"]);
    EXPECT_EQ(m["doubleSided"], false);
  }
  EXPECT_EQ(mats, (std::vector<std::string>{"diff", "poly", "via", "metal"}));
  // Nodes: the root, two turned cells, the pair with two cells (EMPTY has
  // nothing to show), six array members and one instanced array.
  const auto& nodes = j["nodes"];
  ASSERT_EQ(nodes.size(), 1u + 2 + 3 + 6 + 1);
  const auto& root = nodes[0];
  EXPECT_EQ(root["name"], "TOP");
  EXPECT_EQ(root["scale"], nlohmann::json::array({0.001, 1, 0.001}));
  EXPECT_EQ(root["extras"]["library"], "GLBLIB");
  EXPECT_EQ(root["extras"]["layers"].size(), 4u);
  ASSERT_EQ(root["children"].size(), 2u + 1 + 6 + 1);
  // Turned by 30 degrees about the vertical axis, moved to (0, 10000) of
  // the layout (glTF z is the layout's -y).
  const auto& turned = nodes[root["children"][0].get<std::size_t>()];
  EXPECT_EQ(turned["name"], "CELL");
  EXPECT_NEAR(turned["rotation"][1].get<double>(), std::sin(M_PI / 12), 1e-12);
  EXPECT_NEAR(turned["rotation"][3].get<double>(), std::cos(M_PI / 12), 1e-12);
  EXPECT_EQ(turned["translation"], nlohmann::json::array({0, 0, -10000}));
  // Mirrored and magnified: a negative z scale.
  const auto& mirrored = nodes[root["children"][1].get<std::size_t>()];
  EXPECT_EQ(mirrored["scale"], nlohmann::json::array({1.5, 1, -1.5}));
  const auto& pair = nodes[root["children"][2].get<std::size_t>()];
  EXPECT_EQ(pair["name"], "PAIR");
  EXPECT_FALSE(pair.contains("mesh"));
  EXPECT_EQ(pair["children"].size(), 2u);
  // The small array: one node per member, column by column.
  const auto& m01 = nodes[root["children"][4].get<std::size_t>()];
  EXPECT_EQ(m01["translation"], nlohmann::json::array({20000, 0, -3000}));
  // The large one: one node, twenty offsets.
  const auto& inst = nodes[root["children"][9].get<std::size_t>()];
  const auto& ext = inst["extensions"]["EXT_mesh_gpu_instancing"]["attributes"];
  EXPECT_EQ(j["accessors"][ext["TRANSLATION"].get<std::size_t>()]["count"], 20);
  EXPECT_TRUE(inst.contains("rotation"));
  expectClosedSolids(g, true);
}

// The corners and sizes of the instances of a box node, as rectangles of
// the layout (glTF z is the layout's -y).
std::vector<std::array<int, 4>> boxRectangles(const qmtest::Glb& g, const nlohmann::json& node) {
  const auto& attrs = node["extensions"]["EXT_mesh_gpu_instancing"]["attributes"];
  auto floats = [&](const nlohmann::json& acc) {
    const auto& v = g.json["bufferViews"][acc["bufferView"].get<std::size_t>()];
    const std::size_t at = v.value("byteOffset", std::size_t{0}) + acc.value("byteOffset", std::size_t{0});
    std::vector<float> f(3 * acc["count"].get<std::size_t>());
    std::memcpy(f.data(), g.bin.data() + at, f.size() * 4);
    return f;
  };
  const auto t = floats(g.json["accessors"][attrs["TRANSLATION"].get<std::size_t>()]);
  const auto s = floats(g.json["accessors"][attrs["SCALE"].get<std::size_t>()]);
  std::vector<std::array<int, 4>> out;
  for (std::size_t k = 0; k < t.size(); k += 3) {
    EXPECT_EQ(t[k + 1], 0.0f);
    EXPECT_EQ(s[k + 1], 1.0f);
    const int x0 = static_cast<int>(t[k]), y1 = static_cast<int>(-t[k + 2]);
    out.push_back({x0, y1 - static_cast<int>(s[k + 2]), x0 + static_cast<int>(s[k]), y1});
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(GlbModel, RectanglesOfRoutingAreBoxInstances) {
  TempDir d;
  std::vector<std::array<int, 4>> routes;
  const qmtest::Glb g = runModel(d, qmtest::routing(&routes));
  const auto& j = g.json;
  std::sort(routes.begin(), routes.end());
  std::map<std::string, std::vector<std::string>> meshLayers;
  for (const auto& m : j["meshes"])
    for (const auto& p : m["primitives"]) meshLayers[m["name"]].push_back(p["extras"]["layer"]);
  // ROUTE keeps its bent shape and its two diff rectangles as regions;
  // LEAF, placed twenty times by itself, stays one region instanced.
  EXPECT_EQ(meshLayers["ROUTE"], (std::vector<std::string>{"diff", "metal"}));
  EXPECT_EQ(meshLayers["LEAF"], (std::vector<std::string>{"poly"}));
  // Its metal rectangles: instances of the metal box, one node of them
  // below each of ROUTE's two nodes.
  EXPECT_EQ(meshLayers["metal"], (std::vector<std::string>{"metal"}));
  int routeNodes = 0;
  for (const auto& n : j["nodes"]) {
    if (n["name"] != "ROUTE") continue;
    ++routeNodes;
    ASSERT_TRUE(n.contains("children"));
    const auto& box = j["nodes"][n["children"][0].get<std::size_t>()];
    EXPECT_EQ(box["name"], "metal");
    EXPECT_EQ(j["meshes"][box["mesh"].get<std::size_t>()]["name"], "metal");
    EXPECT_EQ(boxRectangles(g, box), routes);
  }
  EXPECT_EQ(routeNodes, 2);
  // LEAF's twenty placements: two instanced nodes, the mirrored ones under
  // a mirrored node (their instances unmirrored), the turned ones turned.
  std::vector<nlohmann::json> leaves;
  for (const auto& n : j["nodes"])
    if (n["name"] == "LEAF") leaves.push_back(n);
  ASSERT_EQ(leaves.size(), 2u);
  std::size_t members = 0, mirroredNodes = 0;
  for (const auto& n : leaves) {
    const auto& attrs = n["extensions"]["EXT_mesh_gpu_instancing"]["attributes"];
    const std::size_t count = j["accessors"][attrs["TRANSLATION"].get<std::size_t>()]["count"].get<std::size_t>();
    members += count;
    if (n.contains("scale")) {
      EXPECT_EQ(n["scale"], nlohmann::json::array({1, 1, -1}));
      EXPECT_EQ(count, 7u);  // every third of twenty
      ++mirroredNodes;
    }
    EXPECT_TRUE(attrs.contains("ROTATION"));  // turned ones in either
  }
  EXPECT_EQ(members, 20u);
  EXPECT_EQ(mirroredNodes, 1u);
  // The unit box spans the entry's heights: metal is 0.5 thick at depth 1.5.
  for (const auto& m : j["meshes"])
    if (m["name"] == "metal") {
      const auto& pos = j["accessors"][m["primitives"][0]["attributes"]["POSITION"].get<std::size_t>()];
      EXPECT_EQ(pos["min"], nlohmann::json::array({0, 1, 0}));
      EXPECT_EQ(pos["max"], nlohmann::json::array({1, 1.5, 1}));
    }
  expectClosedSolids(g, true);
}

TEST(GlbModel, EmptyAndMissingTops) {
  TempDir d;
  // Nothing visible: a valid scene of one empty node.
  qmtest::Glb g = runModel(d, hierarchy(), "EMPTY");
  EXPECT_EQ(g.json["nodes"].size(), 1u);
  EXPECT_FALSE(g.json.contains("meshes"));
  EXPECT_TRUE(g.bin.empty());
  // No such structure: the message of every drawing and an empty scene.
  d.write("in.gds", hierarchy());
  auto r = qmtest::quillmask({"-i", "in.gds", "-s", "NOPE", "-c", "layers.cfg", "--only", "glb"}, d.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("Couldn't find the structure named \"NOPE\"\n"), std::string::npos);
  g = qmtest::parseGlb(d.read("result.glb"));
  EXPECT_FALSE(g.json.contains("nodes"));
  // A file that cannot be written.
  r = qmtest::quillmask({"-i", "in.gds", "-s", "TOP", "-c", "layers.cfg", "--only", "glb", "--glbfile", "no/such/dir.glb"},
                        d.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Couldn't open no/such/dir.glb for writing. Aborting...\n"), std::string::npos);
}

TEST(GlbModel, CyclesFailLikeEveryWalk) {
  TempDir d;
  Gds g;
  g.lib("CYC")
      .bgnstr("A").rect(1, 0, 0, 0, 10, 10).sref("B", 0, 0).endstr()
      .bgnstr("B").rect(1, 0, 0, 0, 20, 20).sref("A", 5, 5).endstr()
      .bgnstr("TOP").sref("A", 0, 0).endstr()
      .endlib();
  d.write("in.gds", g.bytes);
  d.write("layers.cfg", kLayers);
  auto r = qmtest::quillmask({"-i", "in.gds", "-s", "TOP", "-c", "layers.cfg", "--only", "glb"}, d.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Cyclic reference to structure"), std::string::npos) << r.err;
}

// Names a JSON document must escape, and bytes that are no UTF-8.
std::string hostileNames() {
  Gds g;
  g.lib("lib \"quoted\" \\ \x01");
  g.bgnstr("A\"B\\C\n\t\x7f\xff\xfe").rect(1, 0, 0, 0, 100, 100).endstr();
  g.bgnstr("</script>\xc3\x28").sref("A\"B\\C\n\t\x7f\xff\xfe", 0, 0).rect(3, 0, 0, 0, 50, 50).endstr();
  g.endlib();
  return g.bytes;
}

// "S7": a structure name (made without operator+, which GCC 12 warns
// about wrongly).
std::string sname(int k) { return std::string("S").append(std::to_string(k)); }

// A random library: polygons of random points (self-intersecting, spikes,
// repeated points), wires, placements at any angle, mirrored, magnified,
// arrays; structures only place those written before them.
std::string randomLibrary(uint32_t seed) {
  uint32_t s = seed * 2654435761u + 12345;
  auto next = [&](int n) {
    s = s * 1664525u + 1013904223u;
    return static_cast<int>((s >> 8) % static_cast<uint32_t>(n));
  };
  Gds g;
  g.lib("RANDOM");
  const int structs = 4 + next(4);
  for (int k = 0; k < structs; ++k) {
    g.bgnstr(sname(k));
    const int shapes = 1 + next(8);
    for (int e = 0; e < shapes; ++e) {
      const int layer = 1 + next(4);
      const int kind = next(3);
      if (kind == 0) {
        Pts p;
        const int n = 3 + next(8);
        for (int i = 0; i < n; ++i) p.push_back({next(5) * 250, next(5) * 250});
        p.push_back(p[0]);
        g.boundary(layer, next(2) ? 7 : 0, p);
      } else if (kind == 1) {
        const int x = next(2000), y = next(2000);
        g.rect(layer, 0, x, y, x + 1 + next(1000), y + 1 + next(1000));
      } else {
        const int x = next(2000), y = next(2000);
        if (next(2))
          g.path(layer, 0, 2 * next(2), 20 + 2 * next(100), {{x, y}, {x + 500 + next(500), y}, {x + 1000, y + 500 + next(500)}});
        else
          g.path(layer, 0, 0, 20 + 2 * next(100), {{x, y}, {x + next(800), y + 1 + next(800)}});
      }
    }
    for (int r = 0; k > 0 && r < next(4); ++r) {
      const std::string child = sname(next(k));
      const Placement pl{true, next(2) == 1, true, 0.5 + next(4) * 0.5, true, next(360) * 1.0};
      if (next(3)) {
        g.sref(child, next(20000) - 10000, next(20000) - 10000, pl);
      } else {
        const int cols = 1 + next(5), rows = 1 + next(5) * (next(2) ? 5 : 1);
        const int x = next(20000), y = next(20000);
        // The lattice of a turned array must turn with it: magnified only.
        g.aref(child, cols, rows, {{x, y}, {x + cols * 3000, y}, {x, y + rows * 3000}},
               {true, false, true, pl.mag, false, 0});
      }
    }
    g.endstr();
  }
  g.endlib();
  return g.bytes;
}

TEST(GlbModel, RandomLibrariesGiveClosedSolids) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    TempDir d;
    const std::string gds = randomLibrary(seed);
    // The last structure is the top of the deepest hierarchy.
    int last = 0;
    while (gds.find(sname(last + 1)) != std::string::npos) ++last;
    const qmtest::Glb g = runModel(d, gds, sname(last));
    expectClosedSolids(g, false);
  }
}

// Every model above, and the routed tiles when they are there, through the
// Khronos validator: no error, no warning.
TEST(GlbModel, ValidatorAcceptsEveryModel) {
  QM_NEED_TOOL("node");
  const std::string js = std::string(QM_SOURCE_DIR) + "/tests/js";
  if (!qmtest::haveProgram("node") || qmtest::readFile(js + "/node_modules/gltf-validator/package.json").empty()) {
    if (qmtest::toolsRequired()) FAIL() << "tests/js/node_modules missing: run scripts/setup.sh";
    GTEST_SKIP() << "tests/js/node_modules missing";
  }
  TempDir d;
  std::vector<std::string> files;
  auto model = [&](const std::string& gds, const std::string& top, const std::string& name) {
    runModel(d, gds, top, name);
    files.push_back(d.file(name));
  };
  model(hierarchy(), "TOP", "hierarchy.glb");
  model(hierarchy(), "EMPTY", "empty.glb");
  model(hierarchy(), "NOPE", "missing.glb");
  model(hostileNames(), "</script>\xc3\x28", "hostile.glb");
  model(qmtest::routing(), "TOP", "routing.glb");
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    const std::string gds = randomLibrary(seed);
    int last = 0;
    while (gds.find(sname(last + 1)) != std::string::npos) ++last;
    model(gds, sname(last), std::string("random").append(std::to_string(seed)).append(".glb"));
  }
  for (const char* tile : {"tt_um_loopback", "tt_ctrl"}) {
    const std::string gds = qmtest::realLibrary(std::string(tile) + ".gds");
    if (gds.empty()) continue;
    d.write(std::string(tile) + ".gds", gds);
    auto r = qmtest::quillmask({"--tolerant", "-i", std::string(tile) + ".gds", "-s", tile, "-c",
                                std::string(QM_SOURCE_DIR) + "/examples/sky130.layers.config", "--only", "glb",
                                "--glbfile", std::string(tile) + ".glb"},
                               d.path());
    ASSERT_EQ(r.status, 0) << r.err;
    files.push_back(d.file(std::string(tile) + ".glb"));
  }
  std::vector<std::string> args{"node", js + "/validate_glb.mjs"};
  args.insert(args.end(), files.begin(), files.end());
  auto r = qmtest::run("/usr/bin/env", args, d.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The hostile names survive as JSON strings.
  const qmtest::Glb g = qmtest::parseGlb(d.read("hostile.glb"));
  EXPECT_EQ(g.json["nodes"][1]["name"], "A\"B\\C\n\t\x7f\xef\xbf\xbd\xef\xbf\xbd");
}

}  // namespace
