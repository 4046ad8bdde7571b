// Placement transforms: rounding, building, composing, inverting, reading
// back, and the in-place transforms of boundaries and paths.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gds/model.h"
#include "geom/transf.h"
#include "geom_testlib.h"
#include "failure.h"

using namespace qm;

namespace {

// Halves round away from zero and results saturate at the int32 limits; NaN gives INT32_MIN. The
// double just below one half is pinned to 1.
TEST(Transf, RoundHalvesAwayFromZeroAndSaturates) {
  struct Case {
    double v;
    int32_t want;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {2.5, 3},
      {-2.5, -3},
      {0.5, 1},
      {-0.5, -1},
      {-0.4, 0},
      {0.4, 0},
      {0.49999999999999994, 1},
      {-0.0, 0},
      {1e-300, 0},
      {2147483646.5, 2147483647},
      {2147483647.0, 2147483647},
      {2147483647.4, 2147483647},
      {2147483647.5, INT32_MAX},
      {1e10, INT32_MAX},
      {inf, INT32_MAX},
      {-2147483648.0, INT32_MIN},
      {-2147483648.4, INT32_MIN},
      {-2147483648.5, INT32_MIN},
      {-1e10, INT32_MIN},
      {-inf, INT32_MIN},
      {nan, INT32_MIN},
  };
  // The value is printed on failure so a failing row can be found.
  for (const Case& c : cases) EXPECT_EQ(GDSround(c.v), c.want) << c.v;
}

TEST(Transf, MakeTransfRotatesMirrorsScalesAndMoves) {
  GDStransf r90 = GDSmakeTransf({0, 0}, 0, 90, 1);
  // cos 90° computed in double is 6.123e-17, not 0. a and d keep that, while b is -1 and c is 1,
  // giving x' = a·x + b·y and y' = c·x + d·y.
  EXPECT_EQ(r90.a, 6.123233995736766e-17);
  EXPECT_EQ(r90.d, 6.123233995736766e-17);
  EXPECT_EQ(r90.b, -1.0);
  EXPECT_EQ(r90.c, 1.0);
  // (1000,0) gives x' = 1000 × 6.1e-17, which rounds to 0, and y' = 1000.
  EXPECT_EQ(GDStransfPoint({1000, 0}, r90), (GDSpoint{0, 1000}));

  GDStransf m = GDSmakeTransf({100, 200}, 1, 0, 1);
  // The mirror negates y: (5,7) becomes (5,-7), and adding the origin gives (105,193).
  EXPECT_EQ(GDStransfPoint({5, 7}, m), (GDSpoint{105, 193}));

  // Reflection first, then rotation, then magnification, then the origin.
  GDStransf all = GDSmakeTransf({10, 20}, 1, 90, 2);
  // (3,4) is mirrored to (3,-4), turned to (4,3), doubled to (8,6), then moved by (10,20).
  EXPECT_EQ(GDStransfPoint({3, 4}, all), (GDSpoint{10 + 8, 20 + 6}));
  // A negative magnification is used as it is.
  EXPECT_EQ(GDStransfPoint({3, 4}, GDSmakeTransf({0, 0}, 0, 0, -1)), (GDSpoint{-3, -4}));
}

// Placements written with an angle hold its sine and cosine, about 1e-16
// off the quarter turn they stand for: they count as it; anything further
// off, magnified or slanted does not.
TEST(Transf, QuarterTurnsAreToldWithinRounding) {
  struct Case {
    const char* what;
    GDStransf t;
    int want;
  };
  // The translation is fixed and nonzero, since it must not change which turn is recognised.
  const auto made = [](int mirror, double angle, double mag = 1) { return GDSmakeTransf({5, -7}, mirror, angle, mag); };
  // Results 0 to 3 are turns of 0, 90, 180 and 270 degrees, 4 to 7 the same after the mirror, and
  // -1 means none. The fields are a, b, tx, c, d, ty.
  const Case cases[] = {
      {"identity", GDSidentity, 0},
      {"exact 90", {0, -1, 3, 1, 0, 4}, 1},
      {"written 90", made(0, 90), 1},
      {"written 180", made(0, 180), 2},
      {"written 270", made(0, 270), 3},
      {"mirrored", made(1, 0), 4},
      {"mirrored, written 90", made(1, 90), 5},
      {"mirrored, written 180", made(1, 180), 6},
      {"mirrored, written 270", made(1, 270), 7},
      {"written -90", made(0, -90), 3},
      {"written 450", made(0, 450), 1},
      {"1e-14 off", {1e-14, -1, 0, 1, 0, 0}, -1},
      {"45 degrees", made(0, 45), -1},
      {"magnified", made(0, 90, 2), -1},
      {"NaN", {std::nan(""), 0, 0, 0, 1, 0}, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GDSquarterTurn(c.t), c.want) << c.what;
    if (c.want < 0) continue;
    // The exact matrix entries a, b, c, d of the recognised turn.
    const double* q = GDSquarterTurns[c.want];
    // Even at the int32 extremes, a 1e-16 error in the entries moves a point by only about 2e-7.
    for (const double x : {-2147483648.0, -1.0, 0.0, 3.0, 2147483647.0})
      for (const double y : {-2147483648.0, 7.0, 2147483647.0}) {
        // The placed point differs from the quarter turn's by far less than a unit.
        EXPECT_NEAR(c.t.a * x + c.t.b * y, q[0] * x + q[1] * y, 1e-5) << c.what;
        EXPECT_NEAR(c.t.c * x + c.t.d * y, q[2] * x + q[3] * y, 1e-5) << c.what;
      }
  }
}

TEST(Transf, ComposeAppliesFirstThenSecond) {
  GDStransf t = GDSmakeTransf({10, 0}, 0, 0, 1);
  GDStransf r = GDSmakeTransf({0, 0}, 0, 90, 1);
  // Applying t then r moves (0,0) to (10,0) and turns it to (0,10); the reverse order leaves
  // (10,0).
  EXPECT_EQ(GDStransfPoint({0, 0}, GDScomposeTransf(t, r)), (GDSpoint{0, 10}));
  EXPECT_EQ(GDStransfPoint({0, 0}, GDScomposeTransf(r, t)), (GDSpoint{10, 0}));
  // Composing identities keeps exact ones and zeros, with no rounding noise.
  GDStransf c = GDScomposeTransf(GDSidentity, GDSidentity);
  EXPECT_EQ(c.a, 1.0);
  EXPECT_EQ(c.b, 0.0);
  EXPECT_EQ(c.tx, 0.0);
  EXPECT_EQ(c.d, 1.0);
}

TEST(Transf, OffsetAddsAfterTheTransform) {
  GDStransf o = GDSoffsetTransf(GDSidentity, {30, -40});
  EXPECT_EQ(o.tx, 30.0);
  EXPECT_EQ(o.ty, -40.0);
  EXPECT_EQ(o.a, 1.0);
  EXPECT_EQ(GDStransfPoint({1, 2}, o), (GDSpoint{31, -38}));
  // (10,0) turned 90 gives (0,10); adding the origin gives (1,11) and the offset (6,16).
  GDStransf r = GDSoffsetTransf(GDSmakeTransf({1, 1}, 0, 90, 1), {5, 5});
  EXPECT_EQ(GDStransfPoint({10, 0}, r), (GDSpoint{6, 16}));
}

TEST(Transf, InverseMapsBack) {
  EXPECT_EQ(GDSinvtransfPoint({10, 0}, GDSmakeTransf({0, 0}, 0, 90, 1)), (GDSpoint{0, -10}));
  EXPECT_EQ(GDSinvtransfPoint({300, 100}, GDSmakeTransf({100, 100}, 0, 0, 2)), (GDSpoint{100, 0}));
  EXPECT_EQ(GDSinvtransfPoint({0, 300}, GDSmakeTransf({0, 0}, 1, 0, 1)), (GDSpoint{0, -300}));
  // Undoing 45°: (141+141)·cos 45° ≈ 199.4, which rounds to 199, and y comes back to 0.
  EXPECT_EQ(GDSinvtransfPoint({141, 141}, GDSmakeTransf({0, 0}, 0, 45, 1)), (GDSpoint{199, 0}));
}

TEST(TransfFailure, SingularInverseIsFatal) {
  // A magnification of 0 zeroes the determinant. The run must exit with status 1 and exactly this
  // message.
  EXPECT_FAILURE(GDSinvtransfPoint({1, 1}, GDSmakeTransf({0, 0}, 0, 0, 0)), 1,
              "^Error in GDSinvtransfPoint\\(\\): matrix cannot be inverted\n$");
}

TEST(Transf, DecomposeReadsAngleMagnificationAndMirror) {
  struct Case {
    GDStransf t;
    double angle;
    double mag;
    int mirror;
  };
  // 270 reads back as -90 and -180 as 180, so the angle comes back within (-180, 180].
  const Case cases[] = {
      {GDSidentity, 0, 1, 0},
      {GDSmakeTransf({5, 5}, 1, 90, 2), 90, 2, 1},
      {GDSmakeTransf({5, 5}, 0, 270, 2), -90, 2, 0},
      {GDSmakeTransf({5, 5}, 1, 0, 2), 0, 2, 1},
      {GDSmakeTransf({0, 0}, 0, -180, 1), 180, 1, 0},
      {GDSmakeTransf({0, 0}, 0, 45, 3), 45, 3, 0},
  };
  for (const Case& c : cases) {
    // Preset to -1 so the test shows that both outputs get written.
    int mirror = -1;
    double mag = -1;
    double angle = GDSdecomposeTransf(c.t, &mirror, &mag);
    EXPECT_NEAR(angle, c.angle, 1e-9);
    EXPECT_NEAR(mag, c.mag, 1e-12);
    EXPECT_EQ(mirror, c.mirror);
  }
  int mirror;
  double mag;
  EXPECT_EQ(GDSdecomposeTransf(GDSidentity, &mirror, &mag), 0.0);
  EXPECT_EQ(mag, 1.0);
  // |a| below 1e-14 reads as a quarter turn.
  GDStransf q{1e-15, -1, 0, -1, 1e-15, 0};
  EXPECT_EQ(GDSdecomposeTransf(q, &mirror, &mag), -90.0);
}

TEST(Transf, PathWidthTruncatesUnlessMagnificationIsOne) {
  struct Case {
    double mag;
    int32_t width;
    int32_t want;
  };
  const Case cases[] = {
      {0.5, 3, 1}, {0.5, -3, -1}, {1.0, 7, 7}, {2.0, 7, 14}, {1.5, 3, 4}, {0, 9, 0}, {1e10, 1000, INT32_MAX},
  };
  for (const Case& c : cases) {
    std::vector<GDSpoint> pts{{2, 2}, {4, 4}};
    GDSpath p;
    p.width = c.width;
    p.npoints = 2;
    p.points = pts.data();
    p.pathtype = 2;
    // Only the magnification scales the width, and the pathtype is left as it was.
    GDStransfPath(p, GDSmakeTransf({10, 0}, 0, 0, c.mag));
    EXPECT_EQ(p.width, c.want) << c.mag << " " << c.width;
    EXPECT_EQ(p.pathtype, 2);
    // Mirror and rotation do not change the width result.
    EXPECT_EQ(GDStransfWidth(c.width, GDSmakeTransf({0, 0}, 1, 90, c.mag)), c.want);
  }
  // A rotated transform whose magnification reads back just below 1.
  GDStransf t = GDSidentity;
  // With a = 1 and c just below 1 the magnification reads back just under 1, so 10 becomes 9.99…
  // and truncates to 9.
  t.c = 0.9999999999999999;
  t.d = 0;
  EXPECT_EQ(GDStransfWidth(10, t), 9);
}

TEST(Transf, BoundaryPointsGoThroughTheTransformInOrder) {
  std::vector<GDSpoint> pts{{0, 0}, {0, 10}, {20, 10}, {20, 0}, {0, 0}};
  GDSboundary b;
  b.npoints = 5;
  b.points = pts.data();
  // (0,10) turned 90 is (-10,0); adding the origin gives (90,0).
  GDStransfBoundary(b, GDSmakeTransf({100, 0}, 0, 90, 1));
  const std::vector<GDSpoint> want{{100, 0}, {90, 0}, {90, 20}, {100, 20}, {100, 0}};
  // Points keep their order, and the closing point still repeats the first.
  EXPECT_EQ(pts, want);
}

TEST(Transf, PointsToGiveThePointsOfEachPointsTransform) {
  // Whole translations take a path of their own; every transform must give
  // what GDStransfPoint gives, saturation and signed zeros included.
  const GDSpoint pts[] = {{0, 0},          {1, -1},          {-7, 12345},          {INT32_MAX, INT32_MAX},
                          {INT32_MIN, 0},  {0, INT32_MIN},   {INT32_MAX, INT32_MIN}, {-2147483647, 2147483646},
                          {99, -99},       {-100, 100}};
  // Signed zeros in the matrix must give the same points as the plain identity.
  GDStransf negZero{1, -0.0, 0, -0.0, 1, 0};
  GDStransf fractional{1, 0, 0.5, 0, 1, -0.5};
  GDStransf huge{1, 0, 1e15, 0, 1, -1e15};
  GDStransf beyond{1, 0, 1099511627777.0, 0, 1, 3};
  GDStransf notANumber{1, 0, std::numeric_limits<double>::quiet_NaN(), 0, 1, 0};
  GDStransf infinite{1, 0, std::numeric_limits<double>::infinity(), 0, 1, 0};
  const GDStransf transforms[] = {
      GDSidentity,
      GDSmakeTransf({100, -200}, 0, 0, 1),
      GDSmakeTransf({INT32_MAX, INT32_MIN}, 0, 0, 1),
      GDSmakeTransf({-5, 5}, 0, -0.0, 1),
      GDSmakeTransf({0, 0}, 1, 0, 1),
      GDSmakeTransf({3, 4}, 0, 90, 1),
      GDSmakeTransf({3, 4}, 1, 270, 2),
      GDSmakeTransf({3, 4}, 0, 30, 0.75),
      GDSmakeTransf({0, 0}, 0, 0, 1.5),
      GDScomposeTransf(GDSmakeTransf({10, 20}, 0, 0, 1), GDSmakeTransf({-30, 40}, 0, 0, 1)),
      GDSoffsetTransf(GDSidentity, {INT32_MIN, INT32_MAX}),
      negZero,
      fractional,
      huge,
      beyond,
      notANumber,
      infinite,
  };
  const int32_t n = static_cast<int32_t>(std::size(pts));
  for (const GDStransf& t : transforms) {
    std::vector<GDSpoint> out(static_cast<std::size_t>(n));
    // Written into a separate buffer.
    GDStransfPointsTo(pts, n, out.data(), t);
    std::vector<GDSpoint> inPlace(std::begin(pts), std::end(pts));
    // Source and destination are the same buffer here, so each point is read before it is
    // overwritten.
    GDStransfPointsTo(inPlace.data(), n, inPlace.data(), t);
    for (int32_t i = 0; i < n; ++i) {
      // GDStransfPoint is the reference for every point and transform.
      const GDSpoint want = GDStransfPoint(pts[i], t);
      EXPECT_EQ(out[static_cast<std::size_t>(i)], want) << t.tx << "," << t.ty << " point " << i;
      EXPECT_EQ(inPlace[static_cast<std::size_t>(i)], want) << t.tx << "," << t.ty << " point " << i;
    }
  }
}

}  // namespace
