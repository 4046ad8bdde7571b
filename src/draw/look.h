// Rules of the page's look that every drawing follows.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gds/model.h"

namespace qm {

// The size of a text as the page writes it (20 units times its
// magnification, printed with three decimals), in database units, into
// *size, sign kept. False when the page would not draw it: a size that
// prints as zero or lies beyond any real of a PostScript interpreter.
inline bool pageTextSize(const GDStext& t, double* size) {
  const double s = 20 * t.mag;
  if (!(std::fabs(s) <= 1e30)) return false;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", s);
  if (std::strcmp(buf, "0.000") == 0 || std::strcmp(buf, "-0.000") == 0) return false;
  *size = std::strtod(buf, nullptr) * 100;
  return true;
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
