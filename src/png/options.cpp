// The command-line options of the PNG picture.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "png/png.h"
#include "common/console.h"

namespace qm {
namespace {

// A whole decimal number, nothing else around it.
bool wholeNumber(const char* s, long long max, long long* v) {
  // Digits only: an empty string, a sign, spaces or any other character give false, and *v is left
  // untouched.
  if (!*s) return false;
  long long n = 0;
  for (const char* p = s; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    n = n * 10 + (*p - '0');
    // The check after each digit keeps n no larger than max*10+9, so it cannot overflow for the
    // small maxima used here; with max 3, "12" stops at 12 > 3.
    if (n > max) return false;
  }
  *v = n;
  return true;
}

// A finite real number, nothing else around it.
bool realNumber(const char* s, std::size_t len, double* v) {
  std::string t(s, len);
  // strtod would skip leading spaces on its own, so they are refused here; anything after the
  // number is caught by the end check below.
  if (t.empty() || std::isspace(static_cast<unsigned char>(t[0]))) return false;
  char* end = nullptr;
  errno = 0;
  const double d = std::strtod(t.c_str(), &end);
  // Overflow such as "1e999" sets ERANGE; the character check that follows refuses words like
  // "inf", "nan" and hexadecimal forms such as "0x1p3", which strtod would accept.
  if (end != t.c_str() + t.size() || errno == ERANGE || !std::isfinite(d)) return false;
  // Only decimal numbers: no hexadecimal, no infinities or NaN words.
  for (char c : t)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
      return false;
  *v = d;
  return true;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// --window X1,Y1,X2,Y2 (microns).
bool parseWindow(const Console& con, const std::string& name, const char* value, PngOptions& o) {
  double v[4];
  int k = 0;
  const char* p = value;
  bool ok = true;
  // Each of the first three numbers must be followed by a comma and the fourth by none: "1,2,3"
  // fails at the third, "1,2,3,4,5" at the fourth.
  for (; k < 4 && ok; ++k) {
    const char* comma = std::strchr(p, ',');
    const std::size_t len = comma ? static_cast<std::size_t>(comma - p) : std::strlen(p);
    ok = realNumber(p, len, &v[k]);
    if (k < 3) {
      ok = ok && comma;
      if (comma) p = comma + 1;
    } else {
      ok = ok && !comma;
    }
  }
  if (!ok) {
    con.err.printf("Bad window \"%s\" for the option %s: four numbers X1,Y1,X2,Y2 in microns.\n", value,
                   name.c_str());
    return false;
  }
  // Each number finite is not enough: the frame around them must be too.
  if (!std::isfinite(v[2] - v[0]) || !std::isfinite(v[3] - v[1]) || !std::isfinite(v[0] + v[2]) ||
      !std::isfinite(v[1] + v[3])) {
    con.err.printf("Bad window \"%s\" for the option %s: too large a region to draw.\n", value, name.c_str());
    return false;
  }
  // A window of zero width or height would leave nothing to scale into pixels.
  if (v[0] == v[2] || v[1] == v[3]) {
    con.err.printf("Empty window \"%s\" for the option %s: X1 and X2, and Y1 and Y2, must differ.\n", value,
                   name.c_str());
    return false;
  }
  o.hasWindow = true;
  // The corners may be given in any order: "5,0,1,2" becomes 1,0,5,2.
  o.window[0] = std::fmin(v[0], v[2]);
  o.window[1] = std::fmin(v[1], v[3]);
  o.window[2] = std::fmax(v[0], v[2]);
  o.window[3] = std::fmax(v[1], v[3]);
  return true;
}

// --png-background white, black or #rrggbb.
bool parseBackground(const Console& con, const std::string& name, const char* value, PngOptions& o) {
  const std::string_view v = value;
  if (v == "white") {
    o.bg[0] = o.bg[1] = o.bg[2] = 255;
    return true;
  }
  if (v == "black") {
    o.bg[0] = o.bg[1] = o.bg[2] = 0;
    return true;
  }
  // Only the exact form '#' and six hex digits passes, in either case of letter.
  bool ok = v.size() == 7 && v[0] == '#';
  for (std::size_t i = 1; ok && i < 7; ++i) ok = hexDigit(v[i]) >= 0;
  if (!ok) {
    con.err.printf("Bad colour \"%s\" for the option %s: white, black or #rrggbb.\n", value, name.c_str());
    return false;
  }
  // Each pair of digits is one channel: "#ff8000" gives 255, 128, 0.
  for (int k = 0; k < 3; ++k)
    o.bg[k] = static_cast<uint8_t>(hexDigit(v[static_cast<std::size_t>(1 + 2 * k)]) * 16 +
                                   hexDigit(v[static_cast<std::size_t>(2 + 2 * k)]));
  return true;
}

}  // namespace

bool PNGparseOption(const Console& con, std::string_view option, const char* value, PngOptions& o) {
  const std::string name(option);
  if (option == "--png-size") {
    long long n = 0;
    // Zero and anything above kPngMaxSide are refused.
    if (!wholeNumber(value, kPngMaxSide, &n) || n < 1) {
      con.err.printf("Bad picture size \"%s\" for the option %s: a whole number of pixels from 1 to %d.\n", value,
                     name.c_str(), kPngMaxSide);
      return false;
    }
    o.size = static_cast<int>(n);
    // Clearing the scale lets the size decide the frame; a later --png-scale sets it again, and a
    // positive scale then takes precedence over the size.
    o.scale = 0;
    return true;
  }
  if (option == "--png-scale") {
    double s = 0;
    // The !(s > 0) test refuses zero and negative scales.
    if (!realNumber(value, std::strlen(value), &s) || !(s > 0)) {
      con.err.printf("Bad scale \"%s\" for the option %s: a positive number of pixels per micron.\n", value,
                     name.c_str());
      return false;
    }
    o.scale = s;
    return true;
  }
  if (option == "--window") return parseWindow(con, name, value, o);
  if (option == "--png-background") return parseBackground(con, name, value, o);
  if (option == "--png-oversample") {
    long long n = 0;
    // Oversampling is limited to 1, 2 or 3 drawing pixels per picture pixel on a side.
    if (!wholeNumber(value, 3, &n) || n < 1) {
      con.err.printf("Bad oversampling \"%s\" for the option %s: 1, 2 or 3.\n", value, name.c_str());
      return false;
    }
    o.oversample = static_cast<int>(n);
    return true;
  }
  // Every option not matched above ends here, and false tells the caller to stop.
  con.err.printf("Unknown picture option \"%s\".\n", name.c_str());
  return false;
}

}  // namespace qm
