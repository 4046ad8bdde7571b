// Reading binary glTF models back in the tests: the JSON, the binary chunk
// and the triangles of each primitive; and the checks every model's solids
// must pass.
#pragma once

#include <cstdint>
#include <cstring>
#include <array>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "gdsw.h"

namespace qmtest {

struct Glb {
  nlohmann::json json;
  std::string bin;
};

inline uint32_t le32(const std::string& s, std::size_t at) {
  uint32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

// Parses the container; throws on anything malformed.
inline Glb parseGlb(const std::string& bytes) {
  if (bytes.size() < 20 || le32(bytes, 0) != 0x46546C67 || le32(bytes, 4) != 2 || le32(bytes, 8) != bytes.size())
    throw std::runtime_error("no binary glTF header");
  const uint32_t jl = le32(bytes, 12);
  if (le32(bytes, 16) != 0x4E4F534A || 20 + uint64_t{jl} > bytes.size() || jl % 4)
    throw std::runtime_error("bad JSON chunk");
  Glb g;
  g.json = nlohmann::json::parse(bytes.substr(20, jl));
  std::size_t at = 20 + jl;
  if (at < bytes.size()) {
    const uint32_t bl = le32(bytes, at);
    if (le32(bytes, at + 4) != 0x004E4942 || at + 8 + bl != bytes.size()) throw std::runtime_error("bad BIN chunk");
    g.bin = bytes.substr(at + 8, bl);
  }
  return g;
}

struct Vec3 {
  float x, y, z;
  auto key() const { return std::make_tuple(x, y, z); }
  bool operator<(const Vec3& o) const { return key() < o.key(); }
  bool operator==(const Vec3& o) const { return key() == o.key(); }
};

// The triangles of a primitive, as positions.
inline std::vector<Vec3> primitiveTriangles(const Glb& g, const nlohmann::json& prim) {
  auto view = [&](const nlohmann::json& acc) {
    const auto& v = g.json["bufferViews"][acc["bufferView"].get<std::size_t>()];
    return v.value("byteOffset", std::size_t{0}) + acc.value("byteOffset", std::size_t{0});
  };
  const auto& pa = g.json["accessors"][prim["attributes"]["POSITION"].get<std::size_t>()];
  const auto& ia = g.json["accessors"][prim["indices"].get<std::size_t>()];
  const std::size_t p0 = view(pa), i0 = view(ia);
  const std::size_t stride = 12;
  std::vector<Vec3> out;
  const std::size_t n = ia["count"].get<std::size_t>();
  const int ct = ia["componentType"].get<int>();
  for (std::size_t k = 0; k < n; ++k) {
    uint32_t i = 0;
    if (ct == 5123) {
      uint16_t s;
      std::memcpy(&s, g.bin.data() + i0 + 2 * k, 2);
      i = s;
    } else {
      std::memcpy(&i, g.bin.data() + i0 + 4 * k, 4);
    }
    Vec3 v;
    std::memcpy(&v, g.bin.data() + p0 + stride * i, 12);
    out.push_back(v);
  }
  return out;
}

struct SolidCheck {
  std::size_t triangles = 0;
  std::size_t unpaired = 0;     // directed edges without their reverse (by position)
  std::size_t notTwo = 0;       // edges that are not in exactly two triangles
  double volume = 0;            // signed
};

inline SolidCheck checkSolid(const std::vector<Vec3>& tri) {
  SolidCheck c;
  c.triangles = tri.size() / 3;
  std::map<std::pair<Vec3, Vec3>, int> directed;
  std::map<std::pair<Vec3, Vec3>, int> undirected;
  for (std::size_t i = 0; i + 2 < tri.size(); i += 3) {
    const Vec3 &a = tri[i], &b = tri[i + 1], &d = tri[i + 2];
    // Volume relative to the first point, for precision.
    const double ax = a.x - tri[0].x, ay = a.y - tri[0].y, az = a.z - tri[0].z;
    const double bx = b.x - tri[0].x, by = b.y - tri[0].y, bz = b.z - tri[0].z;
    const double dx = d.x - tri[0].x, dy = d.y - tri[0].y, dz = d.z - tri[0].z;
    c.volume += (ax * (by * dz - bz * dy) - ay * (bx * dz - bz * dx) + az * (bx * dy - by * dx)) / 6;
    const Vec3 v[3] = {a, b, d};
    for (int k = 0; k < 3; ++k) {
      const Vec3 &p = v[k], &q = v[(k + 1) % 3];
      ++directed[{p, q}];
      ++undirected[p < q ? std::make_pair(p, q) : std::make_pair(q, p)];
    }
  }
  for (const auto& [e, n] : directed) {
    auto it = directed.find({e.second, e.first});
    if (it == directed.end() || it->second != n) ++c.unpaired;
  }
  for (const auto& [e, n] : undirected)
    if (n != 2) ++c.notTwo;
  return c;
}

// The layers of the model tests, and a library to show them.
inline const char* kLayers =
    "newlayer name diff gdsno 1 hidden no red 0.3 green 0.8 blue 0.3 fill yes thickness 0.2 depth 0.2 endlayer\n"
    "newlayer name poly gdsno 2 hidden no red 0.9 green 0.2 blue 0.2 fill yes thickness 0.3 depth 0.5 endlayer\n"
    "newlayer name metal gdsno 3 hidden no red 0.2 green 0.4 blue 1 fill yes thickness 0.5 depth 1.5 endlayer\n"
    "newlayer name hidden gdsno 4 endlayer\n"
    "newlayer name via gdsno 3 datatype 7 hidden no red 1 green 1 blue 0 fill yes thickness 1 depth 2.5 endlayer\n";

// A hierarchy: a cell with a keyhole, a wire and a via placed turned by
// 30 degrees, mirrored, magnified and in arrays (a small one as nodes, a
// large one instanced), and routing of its own in the top; a label in the
// cell unless `texts` is off.
inline std::string hierarchy(bool texts = true) {
  using namespace gdsw;
  Gds g;
  g.lib("GLBLIB");
  g.bgnstr("CELL")
      .boundary(1, 0, {{0, 0}, {2000, 0}, {2000, 2000}, {0, 2000}, {0, 1000}, {800, 1000}, {800, 1200},
                       {1200, 1200}, {1200, 800}, {800, 800}, {800, 1000}, {0, 1000}, {0, 0}})
      .path(2, 0, 2, 200, {{-200, 500}, {2200, 500}, {2200, 1800}})
      .rect(3, 7, 100, 100, 300, 300)
      .rect(4, 0, 0, 0, 5000, 5000);  // hidden
  if (texts) g.text(3, 0, "label", 10, 10);
  g.endstr();
  g.bgnstr("EMPTY").rect(4, 0, 0, 0, 10, 10).endstr();  // nothing visible
  g.bgnstr("PAIR")
      .sref("CELL", 0, 0)
      .sref("CELL", 6000, 0, {true, true, false, 1, false, 0})
      .sref("EMPTY", 0, 0)
      .endstr();
  g.bgnstr("TOP")
      .sref("CELL", 0, 10000, {true, false, false, 1, true, 30})
      .sref("CELL", 10000, 10000, {true, true, true, 1.5, true, 90})
      .sref("PAIR", 0, -10000)
      .aref("CELL", 3, 2, {{20000, 0}, {20000 + 3 * 3000, 0}, {20000, 2 * 3000}})
      .aref("CELL", 5, 4, {{-20000, 0}, {-20000, 5 * 3000}, {-20000 - 4 * 3000, 0}},
            {true, false, false, 1, true, 90})
      .path(3, 0, 0, 300, {{-30000, -20000}, {40000, -20000}, {40000, 20000}})
      .endstr();
  g.endlib();
  return g.bytes;
}

// Routing: a structure of many rectangles placed twice (once turned by
// 30 degrees, mirrored and magnified), with a bent shape and two
// rectangles of another layer beside them, and a cell of rectangles placed
// twenty times in rows, some mirrored or turned. `routes` lists the rectangles of metal in ROUTE.
inline constexpr int kRoutes = 12;
inline std::string routing(std::vector<std::array<int, 4>>* routes = nullptr) {
  using namespace gdsw;
  Gds g;
  g.lib("ROUTING");
  g.bgnstr("ROUTE");
  for (int k = 0; k < kRoutes; ++k) {
    const std::array<int, 4> r = k % 2 ? std::array<int, 4>{k * 700, 0, k * 700 + 300, 6000 + k * 100}
                                       : std::array<int, 4>{0, k * 500, 9000 - k * 200, k * 500 + 250};
    g.rect(3, 0, r[0], r[1], r[2], r[3]);
    if (routes) routes->push_back(r);
  }
  g.boundary(3, 0, {{-2000, -2000}, {-500, -2000}, {-500, -1500}, {-1500, -1500}, {-1500, 0}, {-2000, 0}, {-2000, -2000}});
  g.rect(1, 0, -3000, 0, -2500, 4000).rect(1, 0, -3000, 5000, -2500, 6000);
  g.endstr();
  g.bgnstr("LEAF");
  for (int k = 0; k < 10; ++k) g.rect(2, 0, k * 400, 0, k * 400 + 200, 1000 + k * 150);
  g.endstr();
  g.bgnstr("TOP").sref("ROUTE", 0, 0).sref("ROUTE", 30000, 0, {true, true, true, 1.5, true, 30});
  // Every third one mirrored, every fourth turned: groups of either kind.
  for (int k = 0; k < 20; ++k)
    g.sref("LEAF", k % 5 * 4500 + (k % 4 == 1 ? 2000 : 0), -5000 - k / 5 * 2500 + (k % 3 == 0 ? 2200 : 0),
           {k % 3 == 0 || k % 4 == 1, k % 3 == 0, false, 1, k % 4 == 1, 90});
  g.endstr().endlib();
  return g.bytes;
}

}  // namespace qmtest
