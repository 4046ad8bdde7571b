/*
 * Builds, applies, inverts, composes and takes apart the affine transforms of placements, rounding
 * every placed coordinate through GDSround. GDSmakeTransf turns origin, mirror, angle and
 * magnification into a matrix that GDSdecomposeTransf reads back, and GDSquarterTurn picks out the
 * quarter turns among them.
 */
#include "gds/transf.h"

#include <cmath>

#include "common/out.h"
#include "common/failure.h"
#include "gds/numeric.h"

namespace qm {

namespace {
constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
}  // namespace

int32_t GDSround(double v) {
  if (std::isnan(v)) return INT32_MIN;
  // Shifting by half before truncation rounds halves away from zero: 2.5 gives 3 and -2.5 gives
  // -3; NaN gets INT32_MIN.
  double s = v < 0 ? v - 0.5 : v + 0.5;
  return truncSat(s);
}

GDStransf GDSmakeTransf(GDSpoint origin, int mirror, double angle, double mag) {
  double r = (kPi * angle) / 180;
  // cos(±0) is 1 and sin(±0) is ±0: the common unrotated placement needs
  // no call.
  double C = r == 0 ? 1.0 : std::cos(r);
  double S = r == 0 ? r : std::sin(r);
  GDStransf t;
  t.a = C * mag;
  t.b = S * (-mag);
  t.tx = origin.x;
  t.c = S * mag;
  t.d = C * mag;
  t.ty = origin.y;
  // Mirroring flips y before the rotation, so the linear part becomes [C S; S -C]. At 90 degrees C
  // is about 6e-17, so a and d come out near 0, not exactly 0.
  if (mirror != 0) {
    t.b = S * mag;
    t.d = -(C * mag);
  }
  return t;
}

GDSpoint GDStransfPoint(GDSpoint p, const GDStransf& t) {
  double x = p.x;
  double y = p.y;
  return {GDSround((t.a * x + t.b * y) + t.tx), GDSround((t.c * x + t.d * y) + t.ty)};
}

int GDSquarterTurn(const GDStransf& t) {
  if (t.a == 1 && t.b == 0 && t.c == 0 && t.d == 1) return 0;  // the usual shift
  constexpr double kOff = 1e-15;
  const auto near = [](double v, double q) { return std::fabs(v - q) <= kOff; };
  for (int k = 0; k < 8; ++k) {
    const double* q = GDSquarterTurns[k];
    if (near(t.a, q[0]) && near(t.b, q[1]) && near(t.c, q[2]) && near(t.d, q[3])) return k;
  }
  return -1;
}

GDSpoint GDSinvtransfPoint(GDSpoint p, const GDStransf& t) {
  double det = t.d * t.a - t.c * t.b;
  if (det == 0) fatal("Error in GDSinvtransfPoint(): matrix cannot be inverted\n");
  double x = p.x;
  double y = p.y;
  // Subtracts the shift, then applies the adjugate over the determinant, which is the inverse of
  // the linear part.
  double u = (x - t.tx) / det;
  double v = (y - t.ty) / det;
  return {GDSround(t.d * u - t.b * v), GDSround(t.a * v - t.c * u)};
}

GDStransf GDScomposeTransf(const GDStransf& f, const GDStransf& s) {
  GDStransf r;
  // Second's linear part times first's; first's shift goes through second's linear part before
  // second's shift is added.
  r.a = s.a * f.a + s.b * f.c;
  r.b = s.a * f.b + s.b * f.d;
  r.tx = (s.a * f.tx + s.b * f.ty) + s.tx;
  r.c = s.c * f.a + s.d * f.c;
  r.d = s.c * f.b + s.d * f.d;
  r.ty = (s.c * f.tx + s.d * f.ty) + s.ty;
  return r;
}

GDStransf GDSoffsetTransf(const GDStransf& t, GDSpoint offset) {
  GDStransf r = t;
  r.tx = static_cast<double>(offset.x) + t.tx;
  r.ty = static_cast<double>(offset.y) + t.ty;
  return r;
}

double GDSdecomposeTransf(const GDStransf& t, int* mirror, double* mag) {
  if (mag) *mag = std::sqrt(t.d * t.d + t.c * t.c);
  // Without a mirror b*c is -S²m² and a*d is C²m², never of the signs tested, so either test
  // catches a mirror wherever its sine or cosine is nonzero.
  if (mirror) *mirror = (t.b * t.c > 0 || t.a * t.d < 0) ? 1 : 0;
  // A cosine near 0 leaves the angle to the sine's sign; otherwise atan gives (-90, 90) and a
  // negative cosine adds 180, so 180 degrees reads back as about 180.
  if (std::fabs(t.a) < 1e-14) return t.c > 0 ? 90 : -90;
  const double q = t.c / t.a;
  double theta = q == 0 ? q : std::atan(q);  // atan(±0) is ±0
  if (t.a < 0) theta += kPi;
  return 90 * theta / kHalfPi;
}

void GDStransfPoints(GDSpoint* pts, int32_t n, const GDStransf& t) {
  for (int32_t i = 0; i < n; ++i) pts[i] = GDStransfPoint(pts[i], t);
}

int32_t GDStransfWidth(int32_t width, const GDStransf& t) {
  double mag = std::sqrt(t.d * t.d + t.c * t.c);
  if (mag == 1.0) return width;
  return truncSat(mag * width);
}

}  // namespace qm
