// Cells and layer blocks that several tests' layouts share, written once.
#pragma once

#include <cmath>
#include <string>

#include "gdsw.h"

namespace qmtest {

// A layer block of the configuration file: entry `name` for GDSII layer
// `gdsno`, shown unless `hidden`, with the further keywords `extra`.
inline std::string block(const std::string& name, int gdsno, const std::string& extra = "", bool hidden = false) {
  return "newlayer name " + name + " gdsno " + std::to_string(gdsno) + " hidden " + (hidden ? "yes" : "no") + " " +
         extra + " endlayer\n";
}

// A transistor-like cell: diffusion (layer 1), a poly wire across it (2,
// with square ends), two contacts (3) and an outline-only marker (7).
inline gdsw::Gds& fetCell(gdsw::Gds& g) {
  return g.bgnstr("FET")
      .rect(1, 0, 0, 0, 4000, 2000)
      .path(2, 0, 2, 400, {{2000, -600}, {2000, 2600}})
      .rect(3, 0, 400, 600, 1200, 1400)
      .rect(3, 0, 2800, 600, 3600, 1400)
      .boundary(7, 0, {{0, 2400}, {4000, 2400}, {2000, 3400}, {0, 2400}})
      .endstr();
}

// Two transistors (fetCell), the second mirrored, joined by a metal wire
// (layer 4) labelled "OUT" on `labelLayer`; and ROW, two of them side by
// side in an array.
inline gdsw::Gds& fetPairAndRow(gdsw::Gds& g, int labelLayer) {
  g.bgnstr("PAIR")
      .sref("FET", 0, 0)
      .sref("FET", 9000, 2000, {true, true})
      .path(4, 0, 0, 600, {{800, 1000}, {800, 4200}, {8200, 4200}, {8200, 1000}})
      .text(labelLayer, 0, "OUT", 4500, 4600)
      .endstr();
  return g.bgnstr("ROW").aref("PAIR", 2, 1, {{0, 0}, {24000, 0}, {0, 6000}}).endstr();
}

// A wire of type 4 with its own end extensions (read by the tolerant
// reader).
inline std::string customWire(int layer, int width, int bgn, int end, const gdsw::Pts& p) {
  using namespace gdsw;
  const auto R = [](int type, const std::string& data = {}) { return Gds().rec(type, data).bytes; };
  return R(PATH) + R(LAYER, i2(layer)) + R(DATATYPE, i2(0)) + R(PATHTYPE, i2(4)) + R(WIDTH, i4(width)) +
         R(BGNEXTN, i4(bgn)) + R(ENDEXTN, i4(end)) + R(XY, xy(p)) + R(ENDEL);
}

// Structure LEAF holding `shape` on layer 1, and TOP (left open for more)
// placing it n x n times on a lattice turned by `angle` degrees, steps of 7
// and 9 database units: for a shape larger than those, members that lie on
// one another many deep.
inline gdsw::Gds& denseArray(gdsw::Gds& g, int n, const gdsw::Pts& shape, double angle) {
  const double c = std::cos(angle * M_PI / 180), s = std::sin(angle * M_PI / 180);
  g.lib().bgnstr("LEAF").boundary(1, 0, shape).endstr();
  return g.bgnstr("TOP").aref("LEAF", n, n,
                              {{0, 0}, {std::llround(7.0 * n * c), std::llround(7.0 * n * s)},
                               {std::llround(-9.0 * n * s), std::llround(9.0 * n * c)}},
                              {true, false, false, 1, angle != 0, angle});
}

// A triangle, the shape of denseArray()'s libraries.
inline gdsw::Pts triangle() { return {{0, 0}, {1000, 0}, {0, 800}, {0, 0}}; }

}  // namespace qmtest
