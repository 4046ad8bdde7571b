// Small libraries that unfold to astronomically many placed shapes: arrays
// of arrays, arrays beyond 32-bit coordinates, zero-step arrays, a chain of
// structures each placing the next twice, a star polygon arrayed. Each is a
// few hundred bytes; the view must be written and drawn in bounded time
// and memory whatever they unfold to.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "gdsw.h"
#include "test_layouts.h"

namespace qmtest {

struct HostileLibrary {
  const char* what;
  std::string bytes;  // the library; its top structure is "TOP"
};

// `n` members along each axis of every array (32767 for the real thing, a
// few hundred for a library whose every member can be drawn).
inline std::vector<HostileLibrary> hostileLibraries(int n = 32767) {
  using gdsw::Gds;
  using gdsw::Placement;
  // The farthest an array's corner points may lie (they are 32-bit numbers).
  constexpr int64_t kFar = 2000000000;
  std::vector<HostileLibrary> out;
  {
    // Arrays of arrays, within 32-bit coordinates: pitch 1, then pitch n + 1.
    Gds g;
    g.lib().bgnstr("LEAF").rect(1, 0, 0, 0, 1, 1).endstr();
    g.bgnstr("INNER").aref("LEAF", n, n, {{0, 0}, {n, 0}, {0, n}}).endstr();
    const int64_t p = n + 1;
    g.bgnstr("TOP").aref("INNER", n, n, {{0, 0}, {n * p, 0}, {0, n * p}}).endstr().endlib();
    out.push_back({"arrays of arrays", g.bytes});
  }
  {
    // Arrays of arrays whose extent reaches beyond 32-bit coordinates (each
    // array's corners within them), placed twice.
    Gds g;
    g.lib().bgnstr("LEAF").rect(1, 0, 0, 0, 1000, 1000).endstr();
    g.bgnstr("INNER").aref("LEAF", n, n, {{0, 0}, {n * 1000, 0}, {0, n * 1000}}).endstr();
    const int64_t p = n * 1000 > kFar / n ? kFar / n : n * 1000;
    g.bgnstr("MID").aref("INNER", n, n, {{0, 0}, {n * p, 0}, {0, n * p}}).endstr();
    // (For small n, three spans of it away.)
    const int64_t far = n < 1000 ? 3 * n * p : kFar;
    g.bgnstr("TOP").sref("MID", 0, 0).sref("MID", far, far).endstr().endlib();
    out.push_back({"arrays beyond 32 bits", g.bytes});
  }
  {
    // Arrays of arrays of a leaf with a wire, placed slanted.
    Placement slanted;
    slanted.strans = true;
    slanted.hasAngle = true;
    slanted.angle = 30;
    Gds g;
    g.lib().bgnstr("LEAF").rect(1, 0, 0, 0, 3, 3).path(2, 0, 0, 2, {{0, 0}, {5, 4}}).endstr();
    g.bgnstr("INNER").aref("LEAF", n, n, {{0, 0}, {n * 6, 0}, {0, n * 6}}).endstr();
    const int64_t p = 6 * n + 6;
    g.bgnstr("TOP").sref("INNER", 0, 0, slanted).aref("INNER", n, n, {{0, 0}, {n * p, 0}, {0, n * p}});
    g.endstr().endlib();
    out.push_back({"slanted arrays of arrays with a wire", g.bytes});
  }
  {
    // A leaf holding a box and a text, arrayed.
    Gds g;
    g.lib().bgnstr("CELL").rect(1, 0, 0, 0, 1000, 1000).text(2, 0, "A", 500, 500).endstr();
    g.bgnstr("TOP").aref("CELL", n, n, {{0, 0}, {n * 2000, 0}, {0, n * 2000}}).endstr().endlib();
    out.push_back({"an array of a text", g.bytes});
  }
  {
    // Mixed: an array of a structure that places an array and a leaf, turned
    // and mirrored, next to a plain placement of it.
    Placement turned;
    turned.strans = true;
    turned.mirror = true;
    turned.hasAngle = true;
    turned.angle = 90;
    Gds g;
    g.lib().bgnstr("LEAF").rect(1, 0, 0, 0, 3, 2).rect(2, 0, 1, 1, 4, 4).endstr();
    g.bgnstr("MID").aref("LEAF", n, n, {{0, 0}, {n * 5, 0}, {0, n * 5}}).sref("LEAF", -10, -10).endstr();
    const int64_t p = n * 5 + 20 > kFar / n ? kFar / n : n * 5 + 20;
    g.bgnstr("TOP")
        .aref("MID", n, n, {{0, 0}, {0, n * p}, {n * p, 0}}, turned)
        .sref("MID", -p * 2, 0)
        .endstr()
        .endlib();
    out.push_back({"mixed arrays", g.bytes});
  }
  {
    // Three levels of arrays, the middle one turned, placed plainly and
    // slanted.
    Placement turned;
    turned.strans = true;
    turned.hasAngle = true;
    turned.angle = 90;
    Placement slanted = turned;
    slanted.angle = 30;
    Gds g;
    g.lib().bgnstr("LEAF").rect(1, 0, 0, 0, 2, 2).rect(2, 0, 1, 0, 3, 3).endstr();
    g.bgnstr("A1").aref("LEAF", n, n, {{0, 0}, {n * 4, 0}, {0, n * 4}}).endstr();
    const int64_t p = 4 * n > kFar / n ? kFar / n : 4 * n;
    g.bgnstr("A2").aref("A1", 3, n, {{0, 0}, {0, 3 * 4 * n}, {-n * p, 0}}, turned).endstr();
    g.bgnstr("A3").aref("A2", n, 2, {{0, 0}, {n * p, 0}, {0, 2 * 10 * n}}).endstr();
    g.bgnstr("TOP").sref("A3", 0, 0, slanted).sref("A3", 1000, 1000).endstr().endlib();
    out.push_back({"nested arrays", g.bytes});
  }
  {
    // Zero steps: every member in one place, along one axis or both.
    Gds g;
    g.lib().bgnstr("LEAF").rect(1, 0, 0, 0, 700, 500).text(2, 0, "Z", 100, 100).endstr();
    g.bgnstr("ROW").aref("LEAF", n, n, {{0, 0}, {0, 0}, {0, n * 1000}}).endstr();
    g.bgnstr("TOP").aref("ROW", n, n, {{0, 0}, {0, 0}, {0, 0}}).aref("LEAF", n, n, {{0, 0}, {n * 800, 0}, {0, 0}});
    g.endstr().endlib();
    out.push_back({"zero-step arrays", g.bytes});
  }
  {
    // A chain of 60 structures, each placing the next twice: 2^60 leaves
    // (2^18 for small n).
    const int levels = n < 1000 ? 18 : 60;
    Gds g;
    g.lib().bgnstr("S0").rect(1, 0, 0, 0, 10, 10).rect(2, 0, 5, 5, 15, 15).endstr();
    for (int k = 1; k <= levels; ++k) {
      g.bgnstr(k == levels ? "TOP" : "S" + std::to_string(k));
      g.sref("S" + std::to_string(k - 1), 0, 0).sref("S" + std::to_string(k - 1), k % 2 ? 7 : 0, k % 2 ? 0 : 7);
      g.endstr();
    }
    g.endlib();
    out.push_back({"a chain placing twice", g.bytes});
  }
  {
    // A triangle far larger than its steps, arrayed on a lattice turned by
    // 30 degrees: its members lie on one another thousands deep. An
    // outlined box around it shows in views of its box's corners.
    const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
    Gds g;
    denseArray(g, n, triangle(), 30);
    g.rect(2, 0, -std::llround(9.0 * n * s) - 1000, -1000, std::llround(7.0 * n * c) + 2000,
           std::llround(7.0 * n * s + 9.0 * n * c) + 2000);
    g.endstr().endlib();
    out.push_back({"a slanted array of a triangle larger than its steps", g.bytes});
  }
  {
    // A star of 8190 self-crossing points, arrayed 1000 x 1000 (fewer for
    // small n).
    const int m = n < 1000 ? n : 1000;
    gdsw::Pts star;
    constexpr int kPoints = 8190;
    for (int i = 0; i < kPoints; ++i) {
      const double a = 2 * M_PI * static_cast<double>((static_cast<int64_t>(i) * 4093) % kPoints) / kPoints;
      star.emplace_back(std::llround(5000 * std::cos(a)), std::llround(5000 * std::sin(a)));
    }
    star.push_back(star.front());
    Gds g;
    g.lib().bgnstr("STAR").boundary(1, 0, star).endstr();
    g.bgnstr("TOP").aref("STAR", m, m, {{0, 0}, {m * 12000, 0}, {0, m * 12000}}).endstr().endlib();
    out.push_back({"a star polygon arrayed", g.bytes});
  }
  return out;
}

}  // namespace qmtest
