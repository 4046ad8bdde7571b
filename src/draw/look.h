// Rules of the page's look that every drawing follows.
#pragma once

#include <cmath>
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

}  // namespace qm
