// The boxes of what a drawing draws of each structure (DrawnBoxes): known
// boxes for small hierarchies, the same box whether or not a measure made
// the structures' extents before, and the box the walk of placed elements
// gives for every shape, wire outline and drawn text anchor it places.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "capture.h"
#include "draw_helper.h"
#include "gdsw.h"
#include "geom/drawn.h"
#include "geom/outline.h"
#include "geom/walk.h"
#include "gds/transf.h"
#include "plain_walks.h"

using namespace qm;

namespace {

constexpr int kUndrawn = 63;  // the layer whose texts the drawing leaves out
constexpr double kTextSize = 7;

// A drawing whose ink of a layer is its number, and that draws the texts of
// every layer but kUndrawn at kTextSize.
DrawnLook testLook() {
  DrawnLook look;
  look.ink = [](int32_t layer) { return static_cast<uint32_t>(layer); };
  look.textSize = [](const GDStext& t, double* size) {
    *size = kTextSize;
    return t.layer != kUndrawn;
  };
  return look;
}

// A structure with a 10 by 10 square on layer 1 at the origin and a text
// anchored at (100, 50), outside it, on `textLayer`.
void squareAndLabel(gdsw::Gds& g, const char* name, int textLayer) {
  g.bgnstr(name).rect(1, 0, 0, 0, 10, 10).text(textLayer, 0, "A", 100, 50).endstr();
}

struct Case {
  const char* name;
  std::string (*gds)();
  bool bounded;
  double x0, y0, x1, y1;  // when bounded
  uint32_t ink;
  double textSize;
};

gdsw::Placement turned(double angle, bool mirror) {
  gdsw::Placement p;
  p.strans = true;
  p.mirror = mirror;
  p.hasAngle = angle != 0;
  p.angle = angle;
  return p;
}

const Case kCases[] = {
    // Square ends reach half the width past the end points.
    {"WireOutlineReachesPastItsPoints",
     [] {
       gdsw::Gds g;
       g.lib().bgnstr("TOP").path(2, 0, 2, 100, {{0, 0}, {1000, 0}}).endstr();
       return g.endlib().bytes;
     },
     true, -50, -50, 1050, 50, 2, 0},
    // (x, y) -> (-y, x) + (1000, 0): the label's anchor at (950, 100).
    {"TextAnchorThroughATurnedReference",
     [] {
       gdsw::Gds g;
       g.lib();
       squareAndLabel(g, "CELL", 3);
       g.bgnstr("TOP").sref("CELL", 1000, 0, turned(90, false)).endstr();
       return g.endlib().bytes;
     },
     true, 950, 0, 1000, 100, 3, kTextSize},
    // Mirrored, then turned: (x, y) -> (y, x) + (-20, 30).
    {"TextAnchorThroughAMirroredReference",
     [] {
       gdsw::Gds g;
       g.lib();
       squareAndLabel(g, "CELL", 3);
       g.bgnstr("TOP").sref("CELL", -20, 30, turned(90, true)).endstr();
       return g.endlib().bytes;
     },
     true, -20, 30, 30, 130, 3, kTextSize},
    // Three columns 200 apart, two rows 300 apart: the last member's label
    // at (500, 350).
    {"TextAnchorThroughAnArray",
     [] {
       gdsw::Gds g;
       g.lib();
       squareAndLabel(g, "CELL", 3);
       g.bgnstr("TOP").aref("CELL", 3, 2, {{0, 0}, {600, 0}, {0, 600}}).endstr();
       return g.endlib().bytes;
     },
     true, 0, 0, 500, 350, 3, kTextSize},
    // A text the drawing leaves out adds neither its anchor nor its ink
    // (the measure makes the extent of the shifted cell, which then stands
    // for it).
    {"UndrawnTextAddsNothing",
     [] {
       gdsw::Gds g;
       g.lib();
       squareAndLabel(g, "CELL", kUndrawn);
       g.bgnstr("TOP").sref("CELL", 5, 5, turned(180, false)).sref("CELL", 5, 5).endstr();
       return g.endlib().bytes;
     },
     true, -5, -5, 15, 15, 1, 0},
    // A wire that turns back on itself has no outline: neither it nor what
    // places it can be told by a box.
    {"WireTurningBackOnItselfIsNotBounded",
     [] {
       gdsw::Gds g;
       g.lib().bgnstr("LEAF").path(2, 0, 0, 10, {{0, 0}, {100, 0}, {0, 0}}).endstr();
       g.bgnstr("TOP").rect(1, 0, 0, 0, 10, 10).sref("LEAF", 0, 0).endstr();
       return g.endlib().bytes;
     },
     false, 0, 0, 0, 0, 2, 0},
    {"CycleIsNotBounded",
     [] {
       gdsw::Gds g;
       g.lib().bgnstr("TOP").rect(1, 0, 0, 0, 10, 10).sref("B", 0, 0).endstr();
       g.bgnstr("B").sref("TOP", 5, 5).endstr();
       return g.endlib().bytes;
     },
     false, 0, 0, 0, 0, 0, 0},
};

// The box of every shape's points, wire outline and drawn text anchor the
// walk of placed elements hands on.
class PlacedBox final : public PlacedSink {
 public:
  DrawnSummary box;
  void boundary(const GDSboundary& b) override {
    for (int32_t k = 0; k < b.npoints; ++k) box.add(b.points[k].x, b.points[k].y);
  }
  void path(const GDSpath& p) override {
    ASSERT_EQ(PathOutline(p, outline_), OutlineResult::Ok);
    for (const GDSpoint& q : outline_) box.add(q.x, q.y);
  }
  void text(const GDStext& t, const GDStransf& parent) override {
    if (t.layer == kUndrawn) return;
    const GDSpoint a = GDStransfPoint(GDSpoint{0, 0}, GDScomposeTransf(t.transf, parent));
    box.add(a.x, a.y);
  }

 private:
  std::vector<GDSpoint> outline_;
};

class DrawnBoxesCases : public ::testing::TestWithParam<Case> {};

TEST_P(DrawnBoxesCases, KnownBoxWithOrWithoutExtentsAndAsThePlacedElementsGiveIt) {
  const Case& c = GetParam();
  const auto lib = qmtest::readLibrary(c.gds());
  ASSERT_TRUE(lib);
  const GDSstruct* top = nullptr;
  for (const GDSstruct& s : lib->structs)
    if (s.strname == "TOP") top = &s;
  ASSERT_NE(top, nullptr);
  const int32_t topIdx = structIndex(*lib, *top);
  WalkContext walk(*lib);
  const DrawnLook look = testLook();

  // Without extents, then with those a measure of the top made.
  std::vector<DrawnSummary> got{DrawnBoxes(*lib, walk.graph(), nullptr, topIdx, look).of(topIdx)};
  if (c.bounded) {
    CaptureStd quiet;
    GDSbboxStruct(quiet.console(), walk, *top);
    got.push_back(DrawnBoxes(*lib, walk.graph(), &walk.extents(), topIdx, look).of(topIdx));
  }
  for (const DrawnSummary& s : got) {
    EXPECT_EQ(s.bounded, c.bounded);
    if (!c.bounded) continue;
    // Turns are placed through their sines and cosines.
    EXPECT_NEAR(s.x0, c.x0, 1e-9);
    EXPECT_NEAR(s.y0, c.y0, 1e-9);
    EXPECT_NEAR(s.x1, c.x1, 1e-9);
    EXPECT_NEAR(s.y1, c.y1, 1e-9);
    EXPECT_EQ(s.ink, c.ink);
    EXPECT_EQ(s.textSize, c.textSize);
  }
  if (!c.bounded) return;
  PlacedBox plain;
  WalkContext fresh(*lib);
  plainwalks::place(fresh, *top, WalkPlan{}, plain);
  EXPECT_EQ(plain.box.x0, c.x0);
  EXPECT_EQ(plain.box.y0, c.y0);
  EXPECT_EQ(plain.box.x1, c.x1);
  EXPECT_EQ(plain.box.y1, c.y1);
}

INSTANTIATE_TEST_SUITE_P(Hierarchies, DrawnBoxesCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// A structure is summed up once, whoever places it: the one below the top
// tells its own box, and a structure not below the top is not bounded.
TEST(DrawnBoxes, EveryStructureBelowTheTopInItsOwnCoordinates) {
  gdsw::Gds g;
  g.lib();
  squareAndLabel(g, "CELL", 3);
  g.bgnstr("MID").sref("CELL", 1000, 0, turned(90, false)).sref("CELL", 0, 0).endstr();
  g.bgnstr("TOP").aref("MID", 2, 1, {{0, 0}, {4000, 0}, {0, 1}}).endstr();
  g.bgnstr("ASIDE").rect(4, 0, 0, 0, 1, 1).endstr();
  g.endlib();
  const auto lib = qmtest::readLibrary(g.bytes);
  ASSERT_TRUE(lib);
  const auto idx = [&](const char* name) {
    for (std::size_t i = 0; i < lib->structs.size(); ++i)
      if (lib->structs[i].strname == name) return static_cast<int32_t>(i);
    ADD_FAILURE() << name;
    return int32_t{0};
  };
  WalkContext walk(*lib);
  const DrawnBoxes drawn(*lib, walk.graph(), nullptr, idx("TOP"), testLook());
  const DrawnSummary& cell = drawn.of(idx("CELL"));
  EXPECT_TRUE(cell.bounded);
  EXPECT_EQ(std::vector<double>({cell.x0, cell.y0, cell.x1, cell.y1}), std::vector<double>({0, 0, 100, 50}));
  const DrawnSummary& mid = drawn.of(idx("MID"));
  const DrawnSummary& top = drawn.of(idx("TOP"));
  const std::vector<std::vector<double>> got{{mid.x0, mid.y0, mid.x1, mid.y1}, {top.x0, top.y0, top.x1, top.y1}};
  const std::vector<std::vector<double>> want{{0, 0, 1000, 100}, {0, 0, 3000, 100}};
  for (std::size_t k = 0; k < 2; ++k)
    for (std::size_t q = 0; q < 4; ++q) EXPECT_NEAR(got[k][q], want[k][q], 1e-9) << k << " " << q;
  EXPECT_EQ(top.ink, 3u);
  EXPECT_FALSE(drawn.of(idx("ASIDE")).bounded);
}

}  // namespace
