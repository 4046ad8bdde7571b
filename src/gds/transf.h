// Points and affine transforms of placements, with the one rounding rule.
#pragma once

#include <cstdint>

namespace qm {

struct GDSpoint {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const GDSpoint&) const = default;
};

// Maps (x, y) to (a*x + b*y + tx, c*x + d*y + ty).
struct GDStransf {
  double a = 1, b = 0, tx = 0, c = 0, d = 1, ty = 0;
};

inline constexpr GDStransf GDSidentity{1, 0, 0, 0, 1, 0};

// Halves away from zero; values beyond the signed 32-bit range saturate.
int32_t GDSround(double v);
GDStransf GDSmakeTransf(GDSpoint origin, int mirror, double angle, double mag);
GDSpoint GDStransfPoint(GDSpoint p, const GDStransf& t);
// Fatal when the transform cannot be inverted.
GDSpoint GDSinvtransfPoint(GDSpoint p, const GDStransf& t);
// first applied first, then second.
GDStransf GDScomposeTransf(const GDStransf& first, const GDStransf& second);
GDStransf GDSoffsetTransf(const GDStransf& t, GDSpoint offset);
// Returns the angle in degrees.
double GDSdecomposeTransf(const GDStransf& t, int* mirror, double* mag);

// The eight quarter turns and mirrors as linear parts {a, b, c, d},
// code 0 the identity.
inline constexpr double GDSquarterTurns[8][4] = {{1, 0, 0, 1},  {0, -1, 1, 0}, {-1, 0, 0, -1}, {0, 1, -1, 0},
                                                 {1, 0, 0, -1}, {0, 1, 1, 0},  {-1, 0, 0, 1},  {0, -1, -1, 0}};
// The code of the quarter turn the linear part of t stands for, or -1. A
// placement turned by 90 degrees is written as an angle and its matrix
// holds the sine and cosine of that angle, about 1e-16 off 0: entries
// within 1e-15 of a quarter turn's count as it (the placed points differ
// by less than a millionth of a unit anywhere within 32-bit coordinates).
int GDSquarterTurn(const GDStransf& t);

// In-place transforms of point lists (boundaries and paths).
void GDStransfPoints(GDSpoint* pts, int32_t n, const GDStransf& t);
// The width of a path under t: scaled by the magnification of t, truncated.
int32_t GDStransfWidth(int32_t width, const GDStransf& t);

}  // namespace qm
