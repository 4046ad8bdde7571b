// Rules of the page's look that every drawing follows.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gds/model.h"
#include "geom/extent.h"

namespace qm {

// The size of a text as the page writes it (20 units times its
// magnification, printed with three decimals), in database units, into
// *size, sign kept. False when the page would not draw it: a size that
// prints as zero or lies beyond any real of a PostScript interpreter.
inline bool pageTextSize(const GDStext& t, double* size) {
  const double s = 20 * t.mag;
  if (!(std::fabs(s) <= 1e30)) return false;
  // Where s is within a quarter of a thousandth of n thousandths (below
  // 2^50 thousandths, the product's rounding moves it by at most an
  // eighth more), the three decimals print n, and the real they read back
  // is n / 1000 rounded, which the division gives.
  if (std::fabs(s) <= 1e12) {
    const double m = s * 1000;
    const auto n = static_cast<double>(static_cast<int64_t>(m < 0 ? m - 0.5 : m + 0.5));
    if (std::fabs(m - n) < 0.25) {
      if (n == 0) return false;
      *size = n / 1000 * 100;
      return true;
    }
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", s);
  if (std::strcmp(buf, "0.000") == 0 || std::strcmp(buf, "-0.000") == 0) return false;
  *size = std::strtod(buf, nullptr) * 100;
  return true;
}

// The page's fit: the top cell's extent is scaled to fill the page's
// drawing area (in hundredths of a point), whose corner lies a margin
// beyond the extent's lower left.
inline constexpr double kPageWidth = 52020, kPageHeight = 67320;
inline constexpr double kPageLeft = 4590, kPageBottom = 5940;

struct PageFit {
  double scale = 1;   // hundredths of a point per database unit
  double x = 0, y = 0;  // the page's corner, in database units
};

// The page's fit of `extent`; an empty extent counts as one point at the
// origin, and an extent without size is drawn at scale 1. The differences
// are taken wide enough never to overflow.
inline PageFit pageFitOf(const GDSbbox& extent) {
  const GDSbbox e = extent.empty() ? GDSbbox{0, 0, 0, 0} : extent;
  const double w = static_cast<double>(static_cast<int64_t>(e.maxx) - e.minx);
  const double h = static_cast<double>(static_cast<int64_t>(e.maxy) - e.miny);
  const double scalex = kPageWidth / w, scaley = kPageHeight / h;
  PageFit fit;
  fit.scale = scaley <= scalex ? scaley : scalex;
  if (std::isinf(fit.scale)) fit.scale = 1.0;
  fit.x = e.minx - kPageLeft / fit.scale;
  fit.y = e.miny - kPageBottom / fit.scale;
  return fit;
}

// A colour component of the configuration as the page writes it (three
// decimals), as a byte.
inline uint8_t pageColourByte(double v) {
  if (!(v >= 0)) return 0;
  if (v >= 1) return 255;
  const double page = std::round(v * 1000) / 1000;
  return static_cast<uint8_t>(std::lround(page * 255));
}

// The page's text size (see pageTextSize) as a height: positive.
inline bool pageTextHeight(const GDStext& t, double* size) {
  if (!pageTextSize(t, size)) return false;
  *size = std::fabs(*size);
  return true;
}

}  // namespace qm
