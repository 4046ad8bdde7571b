// Extents of elements and structures, the rectangle test, and the shared
// rules of every walk: unbound references, cycles, layers below, deep and
// wide hierarchies, and the memoised walk against the plain one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "geom/extent.h"
#include "geom/graph.h"
#include "geom/textreach.h"
#include "geom/walk.h"
#include "geom_testlib.h"
#include "need_tool.h"
#include "plain_walks.h"
#include "failure.h"
#include "common/console.h"
#include "capture.h"

using namespace qm;
using geomtest::capture;
using geomtest::Captured;
using geomtest::LibBuilder;

namespace {

// The message a wire with fewer than two points prints on the error stream. The tests expect it
// once for every placed instance of such a wire that a walk reaches, not once per structure.
const char* const kShort = "PathToBoundary(): don't know to handle wires < 2 pts yet\n";

// Builds the extent line a structure measure prints on the error stream, in the order minx, miny,
// maxx, maxy. An empty extent prints as 2147483647, 2147483647, -2147483647, -2147483647, which
// several tests below expect.
std::string line(int32_t a, int32_t b, int32_t c, int32_t d) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "minx = %d, miny = %d, maxx = %d, maxy = %d\n", a, b, c, d);
  return buf;
}

// A pure translation: no mirror, no turn, magnification 1.
GDStransf shift(int32_t x, int32_t y) { return GDSmakeTransf({x, y}, 0, 0, 1); }

// The extent of a structure with what it printed, in one walk mode.
struct Measured {
  // The extent the walk returned.
  GDSbbox box;
  // What the walk printed on each stream, and its exit status. The status is 1 when the walk
  // aborts.
  Captured c;
};
// Each call makes a fresh WalkContext inside the capture. Memos from one measure therefore never
// carry into the next, and the plain and memoised walks each start from nothing.
Measured measure(const GDSlibrary& lib, int32_t s, bool plain) {
  Measured m;
  const GDSstruct& st = lib.structs[static_cast<std::size_t>(s)];
  m.c = capture([&](const Console& con) {
    WalkContext walk(lib);
    m.box = plain ? plainwalks::bboxStruct(con, walk, st) : GDSbboxStruct(con, walk, st);
  });
  return m;
}

// The reference extents of the walk mode.
// (Quiet: what they print is looked at elsewhere.)
GDSbbox srefExtent(bool plain, const GDSlibrary& lib, const GDSsref& r, const GDStransf& parent) {
  // The capture swallows the console output, so only the returned extent is compared.
  CaptureStd cap;
  return plain ? plainwalks::bboxSref(cap.console(), lib, r, parent) : GDSbboxSref(cap.console(), lib, r, parent);
}
GDSbbox arefExtent(bool plain, const GDSlibrary& lib, const GDSaref& a, const GDStransf& parent) {
  CaptureStd cap;
  return plain ? plainwalks::bboxAref(cap.console(), lib, a, parent) : GDSbboxAref(cap.console(), lib, a, parent);
}

// Both walk modes give `want` and print `err`.
void expectExtent(const GDSlibrary& lib, int32_t s, GDSbbox want, const std::string& err) {
  // The plain walk runs first, then the memoised one. Each must return the same box and error
  // text, end with status 0 and print nothing on standard output.
  for (bool plain : {true, false}) {
    Measured m = measure(lib, s, plain);
    EXPECT_EQ(m.c.status, 0) << "plain " << plain;
    EXPECT_EQ(m.box, want) << "plain " << plain;
    EXPECT_EQ(m.c.err, err) << "plain " << plain;
    EXPECT_EQ(m.c.out, "");
  }
}

// For example, numbered("S", 7) gives "S7". Chains and random libraries name their structures this
// way.
std::string numbered(const char* prefix, int k) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%d", prefix, k);
  return buf;
}

// The order is minx, miny, maxx, maxy, the same order line() prints.
GDSbbox bbox(int32_t a, int32_t b, int32_t c, int32_t d) { return GDSbbox{a, b, c, d}; }

// A closed 20 by 10 rectangle: five points, with the last repeating the first.
const std::vector<GDSpoint> kRect{{0, 0}, {0, 10}, {20, 10}, {20, 0}, {0, 0}};

TEST(Extent, IsRectangle) {
  using P = std::vector<GDSpoint>;
  struct Case {
    P pts;
    int want;
  };
  // Only lists of exactly five points can pass. Four points, six points and an empty list all
  // fail. A fourth corner moved off the axis by 1, as in (20, 1) or (1, 10), also fails.
  const Case cases[] = {
      {{{0, 0}, {0, 10}, {20, 10}, {20, 0}, {0, 0}}, 1},
      {{{0, 0}, {20, 0}, {20, 10}, {0, 10}, {0, 0}}, 1},
      {{{0, 0}, {0, 10}, {20, 10}, {20, 0}, {5, 5}}, 1},  // the fifth point is not examined
      {{{0, 0}, {0, 10}, {20, 10}, {20, 1}, {0, 0}}, 0},
      {{{0, 0}, {20, 0}, {20, 10}, {1, 10}, {0, 0}}, 0},
      {{{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}, 1},  // zero width and height
      {{{0, 0}, {0, 10}, {20, 10}, {20, 0}}, 0},
      {{{0, 0}, {0, 10}, {20, 10}, {20, 0}, {0, 0}, {0, 0}}, 0},
      {{}, 0},
  };
  // Each case is copied first, because the boundary borrows the storage of a vector that must stay
  // alive for the call.
  for (const Case& c : cases) {
    P pts = c.pts;
    GDSboundary b;
    b.npoints = static_cast<int32_t>(pts.size());
    b.points = pts.data();
    EXPECT_EQ(GDSisRectangle(b), c.want) << pts.size();
  }
}

TEST(Extent, ElementExtents) {
  // The boundary only points into `pts`, so the vector must outlive every call below.
  std::vector<GDSpoint> pts = kRect;
  GDSboundary b;
  b.npoints = 5;
  b.points = pts.data();
  EXPECT_EQ(GDSbboxBoundary(b), bbox(0, 0, 20, 10));
  b.npoints = 0;
  // With zero points the result is the empty extent, not a box at the origin.
  EXPECT_TRUE(GDSbboxBoundary(b).empty());
  // The smallest value never raises a maximum above the empty extent's.
  std::vector<GDSpoint> low{{INT32_MIN, INT32_MIN}};
  b.npoints = 1;
  b.points = low.data();
  // minx and miny take INT32_MIN. maxx and maxy keep the empty extent's -INT32_MAX, because
  // INT32_MIN is below it.
  EXPECT_EQ(GDSbboxBoundary(b), bbox(INT32_MIN, INT32_MIN, -INT32_MAX, -INT32_MAX));

  std::vector<GDSpoint> wire{{0, 0}, {100, 0}};
  GDSpath p;
  p.width = 20;
  p.pathtype = 2;
  p.npoints = 2;
  p.points = wire.data();
  CaptureStd cap;
  // Path type 2 has square ends, so the outline reaches half of the width 20 past each end point:
  // x runs from -10 to 110 and y from -10 to 10.
  EXPECT_EQ(GDSbboxPath(cap.console(), p), bbox(-10, -10, 110, 10));
  // A default text adds nothing to an extent.
  EXPECT_TRUE(GDSbboxText(GDStext{}).empty());
}

TEST(Extent, StructureExamples) {
  LibBuilder L;
  const int32_t empty = L.add("EMPTY");
  const int32_t texts = L.add("TEXTS");
  const int32_t rect = L.add("RECT");
  const int32_t rot = L.add("ROT");
  const int32_t arr = L.add("ARR");
  const int32_t odd = L.add("ODD");
  L.text(texts, 1);
  L.text(texts, 2);
  // A node element, like the texts, adds nothing. TEXTS below therefore measures as empty.
  L.other(texts, KIND_NODE);
  L.boundary(rect, 1, kRect);
  // (x, y) -> (-y, x) + (100, 0) takes the rectangle's x range of 0..20 and y range of 0..10 to x
  // 90..100 and y 0..20.
  L.sref(rot, rect, GDSmakeTransf({100, 0}, 0, 90, 1));
  // Two columns 30 apart with one row: members at x 0 and 30, so together they cover x 0..50.
  L.aref(arr, rect, 2, 1, 30, 0, GDSidentity);
  L.boundary(odd, 1, {{INT32_MIN, 5}});

  // An empty structure returns the default extent and prints its untouched bounds.
  expectExtent(L.lib, empty, GDSbbox{}, line(2147483647, 2147483647, -2147483647, -2147483647));
  expectExtent(L.lib, texts, GDSbbox{}, line(2147483647, 2147483647, -2147483647, -2147483647));
  expectExtent(L.lib, rect, bbox(0, 0, 20, 10), line(0, 0, 20, 10));
  expectExtent(L.lib, rot, bbox(90, 0, 100, 20), line(90, 0, 100, 20));
  expectExtent(L.lib, arr, bbox(0, 0, 50, 10), line(0, 0, 50, 10));
  // A single point at INT32_MIN leaves maxx at -INT32_MAX, as in ElementExtents.
  expectExtent(L.lib, odd, bbox(INT32_MIN, 5, -INT32_MAX, 5), line(INT32_MIN, 5, -2147483647, 5));
}

TEST(Extent, ReferencesUnderParentTransforms) {
  LibBuilder L;
  const int32_t rect = L.add("RECT");
  L.boundary(rect, 1, kRect);
  GDSsref r;
  r.structptr = rect;
  r.transf = shift(5, 5);
  GDSaref a;
  a.structptr = rect;
  a.cols = 2;
  a.rows = 3;
  a.colspace = 100;
  a.rowspace = 50;
  a.transf = GDSmakeTransf({0, 0}, 1, 0, 1);  // rows go down
  for (bool plain : {true, false}) {
    // The reference's shift of (5, 5) moves the 20 by 10 rectangle to 5..25 by 5..15.
    EXPECT_EQ(srefExtent(plain, L.lib, r, GDSidentity), bbox(5, 5, 25, 15));
    // The reference's own transform acts first, then the parent's.
    EXPECT_EQ(srefExtent(plain, L.lib, r, GDSmakeTransf({0, 0}, 0, 90, 2)), bbox(-30, 10, -10, 50));
    // With mirroring, rows sit at y 0, -50 and -100, and each mirrored rectangle covers y -10..0,
    // so y runs -110..0. The two columns at x 0 and 100 give x 0..120.
    EXPECT_EQ(arefExtent(plain, L.lib, a, GDSidentity), bbox(0, -110, 120, 0));
    EXPECT_EQ(arefExtent(plain, L.lib, a, shift(1000, 0)), bbox(1000, -110, 1120, 0));
    a.cols = -2;
    // A negative column count places no members, so the extent is empty.
    EXPECT_TRUE(arefExtent(plain, L.lib, a, GDSidentity).empty());
    // The count is restored because `a` is reused by the next walk mode in the loop.
    a.cols = 2;
    // Magnification -1 turns the array through both axes.
    GDSaref n = a;
    n.transf = GDSmakeTransf({0, 0}, 0, 0, -1);
    // Columns fall at x 0 and -100 and rows at y 0, -50 and -100. Each member's rectangle is
    // flipped to -20..0 by -10..0.
    EXPECT_EQ(arefExtent(plain, L.lib, n, GDSidentity), bbox(-120, -110, 0, 0));
  }
}

TEST(Extent, PathsAreMeasuredThroughTheirOutlineAfterTheTransform) {
  LibBuilder L;
  const int32_t w = L.add("W");
  const int32_t top = L.add("TOP");
  L.path(w, 1, 0, 21, {{0, 0}, {100, 0}});
  // Magnification 2: the centre line is scaled, then the width (21 * 2 = 42).
  L.sref(top, w, GDSmakeTransf({0, 0}, 0, 0, 2));
  // Path type 0 has flush ends, so x stays within 0..100. The width of 21 puts the outline at y
  // from -10 to 10.
  expectExtent(L.lib, w, bbox(0, -10, 100, 10), line(0, -10, 100, 10));
  // Scaled twice, the centre line reaches 200 and the outline reaches y ±21.
  expectExtent(L.lib, top, bbox(0, -21, 200, 21), line(0, -21, 200, 21));
}

TEST(Extent, ShortWiresPrintOncePerVisitedInstance) {
  LibBuilder L;
  const int32_t leaf = L.add("LEAF");
  const int32_t top = L.add("TOP");
  L.path(leaf, 1, 0, 10, {{5, 5}});
  L.boundary(leaf, 1, kRect);
  L.path(top, 1, 0, 10, {});
  L.aref(top, leaf, 3, 2, 100, 100, shift(7, 0));
  L.sref(top, leaf, GDSmakeTransf({0, 0}, 0, 90, 1));
  std::string err;
  // There are eight messages: TOP's own empty wire, the six array members of LEAF, and the one
  // turned reference to LEAF.
  for (int i = 0; i < 8; ++i) err += kShort;
  // The array, shifted by 7 with spacing 100, covers x 7..227 and y 0..110. The turned LEAF adds x
  // -10..0.
  expectExtent(L.lib, top, bbox(-10, 0, 227, 110), err + line(-10, 0, 227, 110));
  // LEAF measured on its own walks its short wire once.
  expectExtent(L.lib, leaf, bbox(0, 0, 20, 10), std::string(kShort) + line(0, 0, 20, 10));
}

TEST(Extent, UnboundReferencesAreEmpty) {
  LibBuilder L;
  const int32_t top = L.add("TOP");
  L.sref(top, -1, shift(5, 5));
  L.aref(top, -1, 4, 4, 10, 10, GDSidentity);
  // A reference bound to no structure (-1) contributes nothing, so TOP holding only such
  // references is empty.
  expectExtent(L.lib, top, GDSbbox{}, line(2147483647, 2147483647, -2147483647, -2147483647));
  L.boundary(top, 1, {{1, 2}});
  // Adding one point makes the extent that single point.
  expectExtent(L.lib, top, bbox(1, 2, 1, 2), line(1, 2, 1, 2));
  GDSsref r;
  r.structptr = -1;
  CaptureStd cap;
  // The single-reference entry point also returns empty for an unbound reference.
  EXPECT_TRUE(GDSbboxSref(cap.console(), L.lib, r, GDSidentity).empty());
}

TEST(Extent, CyclesAreFatal) {
  LibBuilder L;
  const int32_t a = L.add("A");
  const int32_t b = L.add("B");
  const int32_t self = L.add("SELF");
  const int32_t top = L.add("TOP");
  const int32_t dead = L.add("DEAD");
  L.boundary(a, 1, kRect);
  L.sref(a, b, shift(1, 1));
  L.path(b, 1, 0, 10, {{1, 1}});
  L.aref(b, a, 2, 2, 10, 10, GDSidentity);
  L.sref(self, self, GDSidentity);
  L.path(top, 1, 0, 10, {{1, 1}});
  L.sref(top, a, GDSmakeTransf({0, 0}, 0, 90, 1));
  // An array without members never descends.
  L.aref(dead, dead, 0, 5, 1, 1, GDSidentity);
  L.aref(dead, dead, 3, -1, 1, 1, GDSidentity);
  L.boundary(dead, 1, kRect);

  // The name printed is the structure entered a second time while it is still on the descent path.
  auto cyclic = [](const std::string& name) { return "Cyclic reference to structure \"" + name + "\". Aborting\n"; };
  const std::string shortWire = kShort;
  // For A, its boundary is walked, then B's one-point wire prints, then B's array re-enters A. TOP
  // prints its own short wire and B's before the same re-entry into A. SELF fails on its first
  // element.
  const struct {
    int32_t s;
    std::string err;
  } cases[] = {
      {a, shortWire + cyclic("A")},
      {b, shortWire + cyclic("B")},
      {self, cyclic("SELF")},
      {top, shortWire + kShort + cyclic("A")},
  };
  for (bool plain : {true, false})
    for (const auto& c : cases) {
      Measured m = measure(L.lib, c.s, plain);
      EXPECT_EQ(m.c.status, 1) << c.s;
      EXPECT_EQ(m.c.err, c.err) << c.s;
    }
  // DEAD measures as its rectangle alone, with status 0.
  expectExtent(L.lib, dead, bbox(0, 0, 20, 10), line(0, 0, 20, 10));
  EXPECT_TRUE(reachesCycle(L.lib, a));
  EXPECT_TRUE(reachesCycle(L.lib, top));
  EXPECT_TRUE(reachesCycle(L.lib, self));
  // reachesCycle follows only references that place members, so DEAD's memberless self-references
  // are not a cycle.
  EXPECT_FALSE(reachesCycle(L.lib, dead));

  // The same abort also comes through the overload taking the library directly. The pattern
  // anchors the whole message.
  EXPECT_FAILURE(GDSbboxStruct(con, L.lib, L.lib.structs[static_cast<std::size_t>(self)]), 1,
              "^Cyclic reference to structure \"SELF\". Aborting\n$");
}

TEST(Extent, ReversalStopsTheWalkAfterWhatWasPrinted) {
  LibBuilder L;
  const int32_t leaf = L.add("LEAF");
  const int32_t top = L.add("TOP");
  L.path(leaf, 1, 0, 10, {{0, 0}});
  L.path(leaf, 1, 0, 10, {{0, 0}, {100, 0}, {50, 0}});
  L.path(top, 1, 0, 10, {{0, 0}});
  L.sref(top, leaf, shift(3, 3));
  for (bool plain : {true, false}) {
    Measured m = measure(L.lib, top, plain);
    EXPECT_EQ(m.c.status, 1);
    // TOP's short wire prints, then LEAF's, and then the wire that goes to 100 and back to 50
    // aborts with the internal error. Nothing after that is walked.
    EXPECT_EQ(m.c.err, std::string(kShort) + kShort + "Internal algorithm error: cos((alpha - beta)/2) = 0\n");
  }
}

TEST(Extent, TranslationDoesNotCommuteWithRoundingOfHalves) {
  // A point at -2.5 rounds to -3; moved by 10 it is 7.5 and rounds to 8.
  LibBuilder L;
  const int32_t c = L.add("C");
  const int32_t b = L.add("B");
  const int32_t a = L.add("A");
  const int32_t arr = L.add("ARR");
  L.boundary(c, 1, {{-5, -5}});
  // Magnification 0.5 takes the point (-5, -5) to (-2.5, -2.5), which rounds to -3.
  L.sref(b, c, GDSmakeTransf({0, 0}, 0, 0, 0.5));
  // The shift by 10 is composed with the scaling before rounding, so the point lands at 8 rather
  // than -3 + 10 = 7.
  L.sref(a, b, shift(10, 10));
  L.aref(arr, b, 3, 1, 5, 0, GDSidentity);
  expectExtent(L.lib, b, bbox(-3, -3, -3, -3), line(-3, -3, -3, -3));
  expectExtent(L.lib, a, bbox(8, 8, 8, 8), line(8, 8, 8, 8));
  // Members at x shifts 0, 5 and 10: -3, 2.5 -> 3, 7.5 -> 8.
  expectExtent(L.lib, arr, bbox(-3, -3, 8, -3), line(-3, -3, 8, -3));
}

TEST(Extent, TranslationsNearTheLimits) {
  LibBuilder L;
  const int32_t c = L.add("C");
  const int32_t top = L.add("TOP");
  const int32_t back = L.add("BACK");
  // The boundary lies 10 short of INT32_MAX, and the wire below lies just above INT32_MIN.
  L.boundary(c, 1, {{INT32_MAX - 10, 0}, {INT32_MAX, 5}});
  L.path(c, 1, 2, 40, {{INT32_MIN + 30, 0}, {INT32_MIN + 50, 0}});
  // Moved right: points saturate.
  L.sref(top, c, shift(100, 0));
  // Moved left, back into the range.
  L.sref(back, c, shift(-100, 0));
  // The second column is shifted by -2,000,000,000, which carries the points far below INT32_MIN.
  // Only agreement between the two walks is checked here.
  L.aref(back, c, 2, 2, -2000000000, 1, shift(5, 0));
  for (int32_t s : {c, top, back}) {
    Measured plain = measure(L.lib, s, true);
    Measured fast = measure(L.lib, s, false);
    EXPECT_EQ(plain.box, fast.box) << s;
    EXPECT_EQ(plain.c, fast.c) << s;
  }
  // Moving the boundary right by 100 would pass INT32_MAX, so maxx stays at INT32_MAX.
  EXPECT_EQ(measure(L.lib, top, true).box.maxx, INT32_MAX);
}

TEST(Extent, WideArraysArePlacedByTheirExtremeMembers) {
  LibBuilder L;
  const int32_t cell = L.add("CELL");
  const int32_t top = L.add("TOP");
  const int32_t wrap = L.add("WRAP");
  L.boundary(cell, 1, kRect);
  L.path(cell, 2, 0, 4, {{0, 0}, {0, 30}});
  L.aref(top, cell, 32767, 32767, 25, -40, shift(-7, 3));
  // i*colspace wraps as a 32-bit product.
  L.aref(wrap, cell, 32767, 1, 100000, 0, GDSidentity);

  Measured m = measure(L.lib, top, false);
  // This array has over a billion members. The expected box is worked from the last column (32766
  // * 25 plus the rectangle's width of 20) and the last row (32766 * -40). The wire's half width
  // of 2 gives minx -9, and its end at 30 gives maxy 33.
  const int32_t maxx = -7 + 32766 * 25 + 20;
  const int32_t miny = 3 - 32766 * 40 + 0;
  EXPECT_EQ(m.box, bbox(-7 - 2, miny, maxx, 3 + 30));
  EXPECT_EQ(m.c.err, line(-9, miny, maxx, 33));

  Measured wf = measure(L.lib, wrap, false);
  Measured wp = measure(L.lib, wrap, true);
  EXPECT_EQ(wf.box, wp.box);
  EXPECT_EQ(wf.c, wp.c);
  // For example, column 21475 gives 2,147,500,000, which wraps to -2,147,467,296. The box
  // therefore reaches below -2,000,000,000.
  EXPECT_LT(wp.box.minx, -2000000000);
}

TEST(Extent, ExponentialHierarchyOfTranslations) {
  // Level k+1 holds level k twice: 2^40 instances of the leaf.
  LibBuilder L;
  int32_t prev = L.add("L0");
  L.boundary(prev, 1, {{0, 0}, {1, 1}});
  L.path(prev, 2, 2, 2, {{0, 0}, {0, 1}});
  for (int k = 1; k <= 40; ++k) {
    const int32_t s = L.add(numbered("L", k));
    L.sref(s, prev, GDSidentity);
    L.sref(s, prev, shift(1, 1));
    prev = s;
  }
  Measured m = measure(L.lib, prev, false);
  // L0 covers x -1..1 and y -1..2, because the square-ended wire of width 2 reaches 1 past its
  // ends. Forty shifts of (1, 1) then add 40 to each maximum. The memoised walk must get this
  // without visiting 2^40 instances.
  EXPECT_EQ(m.box, bbox(-1, -1, 41, 42));
}

// A chain of `n` structures, each holding the next one.
LibBuilder chain(int32_t n, const GDStransf& step) {
  LibBuilder L;
  L.lib.structs.reserve(static_cast<std::size_t>(n));
  for (int32_t k = 0; k < n; ++k) L.add(numbered("S", k));
  // Structure k holds only k + 1. Shapes live only in the last structure, so the extent is the
  // bottom one moved by n - 1 steps.
  for (int32_t k = 0; k + 1 < n; ++k) L.sref(k, k + 1, step);
  L.boundary(n - 1, 5, kRect);
  // A one-point wire, so exactly one short-wire message prints per measure.
  L.path(n - 1, 6, 0, 10, {{1, 1}});
  return L;
}

TEST(Extent, DeepChainOfTranslations) {
  const int32_t n = 100000;
  LibBuilder L = chain(n, shift(1, -2));
  // A descent 100,000 structures deep runs on the helper's larger stack.
  geomtest::onBigStack([&] {
    for (bool plain : {false, true}) {
      Measured m = measure(L.lib, 0, plain);
      // n - 1 shifts of (1, -2) move the 20 by 10 rectangle to start at (n - 1, -2(n - 1)).
      EXPECT_EQ(m.box, bbox(n - 1, -2 * (n - 1), n - 1 + 20, -2 * (n - 1) + 10));
      EXPECT_EQ(m.c.err, std::string(kShort) + line(n - 1, -2 * (n - 1), n - 1 + 20, -2 * (n - 1) + 10));
    }
  });
  // Layers 5 and 6 exist only at the bottom of the chain. They are still found from the top, while
  // layer 7 is absent.
  EXPECT_TRUE(hasLayerBelow(L.lib, 0, 5));
  EXPECT_TRUE(hasLayerBelow(L.lib, 0, 6));
  EXPECT_FALSE(hasLayerBelow(L.lib, 0, 7));
  EXPECT_FALSE(reachesCycle(L.lib, 0));
}

TEST(Extent, DeepChainsOfRotationsAndMirrors) {
  const int32_t n = 100000;
  // The chain steps are a turn with a shift, a pure turn, and a mirror with a shift. Only
  // agreement between the walks and a clean end are checked.
  for (const GDStransf& step : {GDSmakeTransf({3, 1}, 0, 90, 1), GDSmakeTransf({0, 0}, 0, 90, 1),
                                GDSmakeTransf({2, 0}, 1, 0, 1)}) {
    LibBuilder L = chain(n, step);
    geomtest::onBigStack([&] {
      Measured fast = measure(L.lib, 0, false);
      Measured plain = measure(L.lib, 0, true);
      EXPECT_EQ(fast.box, plain.box);
      EXPECT_EQ(fast.c, plain.c);
      EXPECT_EQ(fast.c.status, 0);
    });
  }
}

// A failure unwinds the whole descent. AddressSanitizer follows an
// exception through at most 64 MiB of stack, so its builds use a shorter
// chain.
constexpr int32_t kDeepChain = qmtest::kSanitized ? 20000 : 100000;

TEST(WalkFailure, DeepChainWithACycleAtTheBottom) {
  const int32_t n = kDeepChain;
  LibBuilder L = chain(n, shift(1, 1));
  // The bottom structure refers back to the one above it, closing a cycle at the end of the chain.
  L.sref(n - 1, n - 2, GDSidentity);
  EXPECT_TRUE(reachesCycle(L.lib, 0));
  // Layer 42 appears nowhere, yet the answer is true because the chain reaches a cycle, as in
  // LayersBelow.
  EXPECT_TRUE(hasLayerBelow(L.lib, 0, 42));
  for (bool plain : {false, true}) {
    EXPECT_FAILURE(
        {
          geomtest::onBigStack([&] {
            WalkContext walk(L.lib);
            // Entering S(n-2) again, after S(n-1)'s short wire has printed, aborts with that name.
            if (plain) plainwalks::bboxStruct(con, walk, L.lib.structs[0]);
            else GDSbboxStruct(con, walk, L.lib.structs[0]);
          });
        },
        1,
        "PathToBoundary\\(\\): don't know to handle wires < 2 pts yet\n"
        "Cyclic reference to structure \"" + numbered("S", n - 2) + "\"\\. Aborting\n$");
  }
}

TEST(Walk, LayersBelow) {
  LibBuilder L;
  const int32_t leaf = L.add("LEAF");
  const int32_t mid = L.add("MID");
  const int32_t top = L.add("TOP");
  const int32_t lone = L.add("LONE");
  const int32_t cyc = L.add("CYC");
  L.boundary(leaf, 1, kRect);
  L.path(leaf, 2, 0, 1, {{0, 0}, {1, 0}});
  L.text(mid, 3);
  L.sref(mid, leaf, GDSidentity);
  L.aref(top, mid, 1, 1, 0, 0, GDSidentity);
  L.aref(top, lone, 0, 1, 0, 0, GDSidentity);  // no members: counts as nothing
  // An unbound reference adds no layers.
  L.sref(top, -1, GDSidentity);
  L.boundary(lone, 4, kRect);
  L.sref(cyc, cyc, GDSidentity);
  for (int32_t layer : {1, 2, 3}) {
    EXPECT_TRUE(hasLayerBelow(L.lib, top, layer)) << layer;
    // The overload taking the structure itself gives the same answers as the one taking its index.
    EXPECT_TRUE(hasLayerBelow(L.lib, L.lib.structs[static_cast<std::size_t>(top)], layer)) << layer;
  }
  // LONE is placed only by a memberless array, so its layer 4 is not below TOP.
  EXPECT_FALSE(hasLayerBelow(L.lib, top, 4));
  EXPECT_TRUE(hasLayerBelow(L.lib, lone, 4));
  EXPECT_FALSE(hasLayerBelow(L.lib, leaf, 3));
  EXPECT_TRUE(hasLayerBelow(L.lib, mid, 3));
  // An index of -1 has no layers below it.
  EXPECT_FALSE(hasLayerBelow(L.lib, -1, 1));
  // A structure that meets a cycle keeps every pass going into it.
  EXPECT_TRUE(hasLayerBelow(L.lib, cyc, 99));

  // A structure outside the library: through its references.
  GDSstruct outside;
  outside.srefs.push_back(GDSsref{leaf, 0, GDSidentity});
  EXPECT_TRUE(hasLayerBelow(L.lib, outside, 2));
  EXPECT_FALSE(hasLayerBelow(L.lib, outside, 3));
}

TEST(Walk, DescentPathsNest) {
  LibBuilder L;
  const int32_t a = L.add("A");
  const int32_t b = L.add("B");
  L.sref(a, b, GDSidentity);
  const GDSstruct& sa = L.lib.structs[static_cast<std::size_t>(a)];
  WalkContext walk(L.lib);
  TopDescent outer(walk, sa);
  {
    // Entering a structure pushes it on the current path. target() gives the structure entered.
    Descent d(walk, b);
    EXPECT_EQ(d.target(), &L.lib.structs[static_cast<std::size_t>(b)]);
    // A walk started inside another has a path of its own.
    TopDescent inner(walk, sa);
    // The inner TopDescent started its own path, so entering B again there is not a cycle.
    Descent again(walk, b);
    EXPECT_NE(again.target(), nullptr);
  }
  // An unbound index has no target.
  Descent unbound(walk, -1);
  EXPECT_EQ(unbound.target(), nullptr);
  // An index past the last structure also has no target.
  Descent beyond(walk, 99);
  EXPECT_EQ(beyond.target(), nullptr);
  // The earlier descent into B ended with its block, so B can be entered again.
  Descent db(walk, b);
  EXPECT_NE(db.target(), nullptr);
}

TEST(WalkFailure, DescentIntoAStructureOnThePathIsFatal) {
  LibBuilder L;
  const int32_t a = L.add("A");
  const int32_t b = L.add("B");
  EXPECT_FAILURE(
      {
        WalkContext walk(L.lib);
        TopDescent top(walk, L.lib.structs[static_cast<std::size_t>(a)]);
        Descent d(walk, b);
        Descent again(walk, a);
      },
      1, "^Cyclic reference to structure \"A\". Aborting\n$");
}

// ---- memoised walk against the plain walk on random hierarchies ----

struct RandomLib {
  LibBuilder L;
  // The number of structures, named S0 to S(n-1).
  int32_t n = 0;
};

RandomLib randomLib(uint32_t seed) {
  std::mt19937 rng(seed);
  // Both bounds are inclusive.
  auto pick = [&](int lo, int hi) { return static_cast<int>(rng() % static_cast<uint32_t>(hi - lo + 1)) + lo; };
  auto chance = [&](int percent) { return pick(0, 99) < percent; };
  const bool far = chance(25);        // coordinates near the limits
  const bool cycles = chance(15);     // references to any structure
  const bool fatalWires = chance(15);  // wires that turn back

  RandomLib R;
  R.n = pick(3, 8);
  for (int i = 0; i < R.n; ++i) R.L.add(numbered("S", i));

  auto coord = [&]() -> int32_t {
    if (far && chance(30)) {
      int32_t d = pick(0, 3000);
      return chance(50) ? INT32_MAX - d : INT32_MIN + d;
    }
    return pick(-1000, 1000);
  };
  auto point = [&]() { return GDSpoint{coord(), coord()}; };
  // Zero is listed three times, so unturned placements come up more often than the other angles.
  const double angles[] = {0, 90, 180, 270, -90, 45, 30, 12.5, 0, 0};
  const double mags[] = {1, 2, 0.5, 1.5, 0.001, 3, 0.5, 0.25, -1};
  auto transf = [&]() -> GDStransf {
    GDSpoint o{pick(-500, 500), pick(-500, 500)};
    if (far && chance(20)) o = point();
    // 55% of placements are pure translations. The rest may mirror, turn by a non-right angle, or
    // scale, including by 0.001 and -1.
    if (chance(55)) return GDSmakeTransf(o, 0, 0, 1);
    return GDSmakeTransf(o, pick(0, 1), angles[pick(0, 9)], mags[pick(0, 8)]);
  };
  // Instances below each structure, to keep the plain walk small.
  std::vector<double> weight(static_cast<std::size_t>(R.n), 1);

  for (int i = 0; i < R.n; ++i) {
    const int nel = pick(0, 5);
    for (int e = 0; e < nel; ++e) {
      const int kind = pick(0, 9);
      auto target = [&]() -> int32_t {
        // In 5% of picks the reference is unbound.
        if (chance(5)) return -1;
        if (cycles && chance(20)) return pick(0, R.n - 1);
        // Without cycles, a structure refers only to earlier ones and S0 refers to nothing bound,
        // so the hierarchy is acyclic.
        return i == 0 ? -1 : pick(0, i - 1);
      };
      if (kind <= 2) {
        std::vector<GDSpoint> pts;
        for (int k = pick(0, 5); k > 0; --k) pts.push_back(point());
        R.L.boundary(i, pick(0, 3), pts);
      } else if (kind <= 4) {
        std::vector<GDSpoint> pts;
        // 15% of wires have zero or one point, which prints the short-wire message.
        int np = chance(15) ? pick(0, 1) : pick(2, 4);
        for (int k = 0; k < np; ++k) pts.push_back(point());
        if (fatalWires && np >= 2 && chance(30)) {
          GDSpoint a = pts[np - 2], b = pts[np - 1];
          // Appending the second-to-last point makes the wire go back along its last segment,
          // which aborts the walk.
          pts.push_back({a.x, a.y});
          (void)b;
        }
        // The widths include negative and zero values.
        const int32_t widths[] = {-21, 0, 1, 10, 21, 100, 1001};
        // The path type is 0 or 2: flush or square ends.
        R.L.path(i, pick(0, 3), pick(0, 1) * 2, widths[pick(0, 6)], pts);
      } else if (kind <= 6) {
        const int32_t t = target();
        R.L.sref(i, t, transf());
        // Weights add up only for bound references to earlier structures, the only ones that
        // cannot form a cycle.
        if (t >= 0 && t < i) weight[static_cast<std::size_t>(i)] += weight[static_cast<std::size_t>(t)];
      } else if (kind <= 8) {
        const int32_t t = target();
        // Larger arrays in a third of the libraries (measured by their corners).
        const int big = seed % 3 == 0 ? 8 : 3;
        // A count of -1 or 0 gives an array with no members.
        const int32_t cols = pick(-1, big), rows = pick(-1, big);
        int32_t cs = pick(-300, 300), rs = pick(-300, 300);
        if (far && chance(30)) cs = coord();
        R.L.aref(i, t, cols, rows, cs, rs, transf());
        if (t >= 0 && t < i && cols > 0 && rows > 0)
          weight[static_cast<std::size_t>(i)] += cols * rows * weight[static_cast<std::size_t>(t)];
      } else {
        R.L.text(i, pick(0, 3));
      }
      // Elements stop being added once more than 3000 leaf instances lie below, which keeps the
      // plain walk small.
      if (weight[static_cast<std::size_t>(i)] > 3000) break;
    }
  }
  return R;
}

TEST(Extent, MemoisedWalkMatchesPlainWalkOnRandomHierarchies) {
  int fatalRuns = 0, runs = 0;
  for (uint32_t seed = 1; seed <= 2000; ++seed) {
    RandomLib R = randomLib(seed);
    // Structures are measured from the last down to S0, one fresh context each.
    for (int32_t s = R.n - 1; s >= 0; --s) {
      Measured plain = measure(R.L.lib, s, true);
      Measured fast = measure(R.L.lib, s, false);
      // The first disagreement stops the test and reports the seed and structure.
      ASSERT_EQ(plain.c, fast.c) << "seed " << seed << " structure " << s;
      ASSERT_EQ(plain.box, fast.box) << "seed " << seed << " structure " << s;
      ++runs;
      if (plain.c.status) ++fatalRuns;
    }
    // References measured on their own, under a parent transform.
    const GDSstruct& last = R.L.lib.structs.back();
    for (const GDSsref& r : last.srefs) {
      // The parent transform both mirrors and turns, so references are also compared off the
      // identity.
      const GDStransf parent = GDSmakeTransf({17, -4}, 1, 90, 1);
      Captured p, f;
      GDSbbox bp, bf;
      p = capture([&](const Console& con) { bp = plainwalks::bboxSref(con, R.L.lib, r, parent); });
      f = capture([&](const Console& con) { bf = GDSbboxSref(con, R.L.lib, r, parent); });
      ASSERT_EQ(p, f) << "seed " << seed;
      ASSERT_EQ(bp, bf) << "seed " << seed;
    }
  }
  // The hierarchies exercise both endings.
  EXPECT_GT(fatalRuns, 0);
  EXPECT_LT(fatalRuns, runs);
}

// The reach of texts summed by the reference graph's ranges is the one
// gathered reference by reference, on the random hierarchies (turned,
// mirrored, magnified and slanted placements, arrays, cycles, coordinates
// near the limits) with texts anchored anywhere, some not drawn.
TEST(TextsReach, SummedByTheGraphMatchesEachReference) {
  // A drawn text reaches from (-5 * layer, -2) to (7 + 3 * layer, 11) around its placement.
  // Returning false leaves layer 3 texts out.
  const TextInkOf inkOf = [](const GDStext& t, ReachBox* ink) {
    if (t.layer == 3) return false;  // not drawn
    ink->add(-5.0 * t.layer, -2);
    ink->add(7 + 3.0 * t.layer, 11);
    return true;
  };
  int withTexts = 0;
  for (uint32_t seed = 1; seed <= 1000; ++seed) {
    RandomLib R = randomLib(seed);
    // This generator is independent of the one inside randomLib, though seeded alike.
    std::mt19937 rng(seed);
    // Each reference again, moved: ranges of translations under each
    // linear part.
    for (int32_t i = 0; i < R.n; ++i) {
      const auto& held = R.L.lib.structs[static_cast<std::size_t>(i)].srefs;
      // The references are copied because R.L.sref appends to the same vector being read.
      const std::vector<GDSsref> refs(held.begin(), held.end());
      for (const GDSsref& r : refs) {
        GDStransf t = r.transf;
        // The shifted copies give each linear part several translations for the graph to sum as a
        // range.
        t.tx += static_cast<double>(rng() % 500);
        t.ty -= static_cast<double>(rng() % 300);
        R.L.sref(i, r.structptr, t);
      }
    }
    for (GDSstruct& st : R.L.lib.structs)
      for (GDStext& t : st.texts) {
        // Anchors are placed anywhere in -2000..2000.
        t.transf.tx = static_cast<double>(static_cast<int32_t>(rng() % 4001) - 2000);
        t.transf.ty = static_cast<double>(static_cast<int32_t>(rng() % 4001) - 2000);
      }
    // The graph is built after all the edits above, so it sees every added reference.
    const RefGraph graph(R.L.lib);
    for (int32_t s = 0; s < R.n; ++s) {
      const ReachBox each = textsReach(R.L.lib, s, inkOf);
      // The same query with the graph sums through its ranges, while the one above goes reference
      // by reference.
      const ReachBox summed = textsReach(R.L.lib, s, inkOf, &graph);
      ASSERT_EQ(each.empty(), summed.empty()) << "seed " << seed << " structure " << s;
      if (each.empty()) continue;
      ++withTexts;
      ASSERT_EQ(each.x0, summed.x0) << "seed " << seed << " structure " << s;
      ASSERT_EQ(each.y0, summed.y0) << "seed " << seed << " structure " << s;
      ASSERT_EQ(each.x1, summed.x1) << "seed " << seed << " structure " << s;
      ASSERT_EQ(each.y1, summed.y1) << "seed " << seed << " structure " << s;
    }
  }
  // Over 500 structures with drawn texts ensure the comparison does not pass on empties alone.
  EXPECT_GT(withTexts, 500);
}

// A library of a quarter of a million elements: its memos are made ahead on
// threads side by side. Whatever they meet (placements under other linear
// parts, which are left to the walk, short wires, saturating coordinates,
// a wire that turns back, arrays), the extent and what it prints are the
// plain walk's.
TEST(Extent, MemosMadeAheadMatchThePlainWalk) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return static_cast<int>(rng() % static_cast<uint32_t>(hi - lo + 1)) + lo; };
    LibBuilder L;
    const int leaves = 12;
    for (int i = 0; i < leaves; ++i) {
      const int32_t s = L.add(numbered("LEAF", i));
      L.rect(s, 1, 0, 0, 20 + i, 30);
      if (i % 4 == 1) L.path(s, 2, 0, 10, {{0, 0}, {40, i}});
      if (i == 5) L.path(s, 2, 0, 10, {{7, 7}});  // a short wire: one message each time it is walked
      if (i == 7 && seed == 3) L.path(s, 2, 0, 10, {{0, 0}, {50, 0}, {10, 0}});  // turns back: fatal
      if (i == 9) L.rect(s, 1, INT32_MAX - 5, 0, INT32_MAX - 1, 5);  // saturates when moved right
    }
    const int mids = 300;
    for (int m = 0; m < mids; ++m) {
      const int32_t s = L.add(numbered("MID", m));
      for (int e = 0; e < 700; ++e) {
        int32_t leaf = pick(0, leaves - 1);
        if (leaf == 9) leaf = 8;  // the saturating leaf only where placed on purpose below
        const GDSpoint o{pick(-5000, 5000), pick(-5000, 5000)};
        int kind = pick(0, 99);
        // A quarter of the structures place cells by shifts alone (their
        // references are summed up by child).
        if (m % 4 == 3 && kind >= 80 && kind < 92) kind = 0;
        // About 80% are shifts, 8% are right-angle turns or mirrors, 4% are 30-degree turns at
        // 1.5, 4% are small arrays, and 4% are rectangles on layer 3.
        if (kind < 80) L.sref(s, leaf, GDSmakeTransf(o, 0, 0, 1));
        else if (kind < 88) L.sref(s, leaf, GDSmakeTransf(o, pick(0, 1), 90.0 * pick(0, 3), 1));
        else if (kind < 92) L.sref(s, leaf, GDSmakeTransf(o, 0, 30, 1.5));
        else if (kind < 96) L.aref(s, leaf, pick(1, 4), pick(1, 3), 100, 200, GDSmakeTransf(o, 0, 0, 1));
        else L.rect(s, 3, o.x, o.y, o.x + 10, o.y + 10);
      }
      // MID7, MID57 and so on, up to MID257, place the saturating leaf shifted right by 100.
      if (m % 50 == 7) L.sref(s, 9, GDSmakeTransf({100, 0}, 0, 0, 1));
    }
    const int32_t top = L.add("TOP");
    // The MIDs sit on a grid 20 wide, spaced 20000 in each direction.
    for (int m = 0; m < mids; ++m) L.sref(top, leaves + m, GDSmakeTransf({(m % 20) * 20000, (m / 20) * 20000}, 0, 0, 1));
    L.done();
    Measured plain = measure(L.lib, top, true);
    Measured fast = measure(L.lib, top, false);
    ASSERT_EQ(plain.c, fast.c) << "seed " << seed;
    ASSERT_EQ(plain.box, fast.box) << "seed " << seed;
    // The reference graph of so large a library is gathered on two
    // threads: each structure's children, each once, asked of a context
    // that has walked nothing yet.
    const WalkContext walk(L.lib);
    ASSERT_FALSE(walk.graph().reachesCycle(top));
    for (std::size_t i = 0; i < L.lib.structs.size(); ++i) {
      const GDSstruct& st = L.lib.structs[i];
      std::vector<int32_t> want;
      // The expected children are each referenced index, sorted and counted once.
      for (const GDSsref& r : st.srefs) want.push_back(r.structptr);
      for (const GDSaref& a : st.arefs) want.push_back(a.structptr);
      std::sort(want.begin(), want.end());
      want.erase(std::unique(want.begin(), want.end()), want.end());
      const auto got = placedStructures(walk, static_cast<int32_t>(i));
      ASSERT_EQ(std::vector<int32_t>(got.begin(), got.end()), want) << "structure " << i;
    }
    // Only seed 3 holds the wire that turns back, so only its walk aborts. The error text is cut
    // to 200 characters in the report.
    if (seed == 3) EXPECT_NE(plain.c.status, 0);
    else EXPECT_EQ(plain.c.status, 0) << plain.c.err.substr(0, 200);
  }
}

}  // namespace
