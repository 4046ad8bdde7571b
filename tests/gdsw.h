// A small GDSII record writer for building test fixtures in code.
#pragma once

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gds/rectypes.h"

namespace gdsw {

// Each entry of QM_GDS_RECORD_TYPES becomes an enumerator whose value is that record's number, so
// the builders below can pass HEADER, XY and the rest straight to rec().
enum Rec : int {
#define GDSW_RECORD(name, number) name = number,
  QM_GDS_RECORD_TYPES(GDSW_RECORD)
#undef GDSW_RECORD
};

inline std::string i2(int v) {
  // Big-endian two bytes; the cast keeps only the low 16 bits, so -1 becomes 0xff 0xff.
  auto u = static_cast<uint16_t>(v);
  return std::string{static_cast<char>(u >> 8), static_cast<char>(u & 0xff)};
}
inline std::string i4(int64_t v) {
  // Big-endian four bytes of the low 32 bits, as XY and WIDTH take them.
  auto u = static_cast<uint32_t>(v);
  return std::string{static_cast<char>(u >> 24), static_cast<char>((u >> 16) & 0xff),
                     static_cast<char>((u >> 8) & 0xff), static_cast<char>(u & 0xff)};
}
// GDSII excess-64 real.
inline std::string r8(double v) {
  std::string s(8, '\0');
  if (v == 0) return s;
  int sign = v < 0;
  v = std::fabs(v);
  int e = 0;
  // Normalizes v into [1/16, 1) and counts powers of 16 in e; for 0.001 two multiplications give
  // 0.256 and e = -2, so the exponent byte is 62.
  while (v >= 1) { v /= 16; ++e; }
  while (v < 1.0 / 16) { v *= 16; --e; }
  // The fraction as a 56-bit integer, rounded.
  auto m = static_cast<uint64_t>(std::llround(std::ldexp(v, 56)));
  // Rounding a fraction just below 1 can reach 2^56; dropping one hex digit and raising e keeps
  // the mantissa within seven bytes.
  if (m >> 56) { m >>= 4; ++e; }
  s[0] = static_cast<char>((sign << 7) | ((e + 64) & 0x7f));
  // The seven mantissa bytes, most significant first, after the sign and exponent byte.
  for (int i = 7; i >= 1; --i) { s[static_cast<size_t>(i)] = static_cast<char>(m & 0xff); m >>= 8; }
  return s;
}
inline std::string strdata(std::string_view s) {
  std::string d(s);
  // GDSII string data has even length, so "LIB" is written as "LIB" and one NUL.
  if (d.size() % 2) d.push_back('\0');
  return d;
}

using Pts = std::vector<std::pair<int64_t, int64_t>>;
inline std::string xy(const Pts& p) {
  std::string d;
  // Each point as x then y, four bytes each.
  for (auto& [x, y] : p) d += i4(x) + i4(y);
  return d;
}

// With strans false, placement() writes no STRANS, MAG or ANGLE record, whatever the other fields
// hold.
struct Placement {
  bool strans = false;
  bool mirror = false;
  bool hasMag = false;
  double mag = 1;
  bool hasAngle = false;
  double angle = 0;
};

class Gds {
 public:
  std::string bytes;

  // A raw record: length, type, data type byte, data.
  Gds& rec(int type, std::string_view data = {}, int dtype = 0) {
    // The length counts the four header bytes as well as the data.
    size_t len = data.size() + 4;
    bytes += static_cast<char>((len >> 8) & 0xff);
    bytes += static_cast<char>(len & 0xff);
    bytes += static_cast<char>(type);
    // The GDSII data type code: 1 bit array, 2 two-byte integer, 3 four-byte integer, 5 real, 6
    // string.
    bytes += static_cast<char>(dtype);
    bytes += data;
    return *this;
  }
  // Appends bytes with no record header, so a test can write damaged input.
  Gds& raw(std::string_view b) { bytes += b; return *this; }

  Gds& header() { return rec(HEADER, i2(600), 2); }
  Gds& bgnlib(std::initializer_list<int> dates = {98, 1, 15, 9, 5, 7, 99, 2, 16, 10, 6, 8}) {
    std::string d;
    for (int v : dates) d += i2(v);
    return rec(BGNLIB, d, 2);
  }
  Gds& libname(std::string_view n) { return rec(LIBNAME, strdata(n), 6); }
  Gds& units(double u = 0.001, double m = 1e-9) { return rec(UNITS, r8(u) + r8(m), 5); }
  // HEADER, BGNLIB, LIBNAME, UNITS.
  Gds& lib(std::string_view name = "LIB") { return header().bgnlib().libname(name).units(); }
  Gds& endlib() { return rec(ENDLIB); }
  Gds& bgnstr(std::string_view name) {
    std::string d;
    // The twelve two-byte time values of BGNSTR, all 1.
    for (int i = 0; i < 12; ++i) d += i2(1);
    rec(BGNSTR, d, 2);
    return rec(STRNAME, strdata(name), 6);
  }
  Gds& endstr() { return rec(ENDSTR); }

  Gds& boundary(int layer, int datatype, const Pts& p) {
    return rec(BOUNDARY).rec(LAYER, i2(layer), 2).rec(DATATYPE, i2(datatype), 2).rec(XY, xy(p), 3).rec(ENDEL);
  }
  // Axis-parallel rectangle as the usual five points.
  Gds& rect(int layer, int datatype, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    // Closed ring: the first point is repeated at the end.
    return boundary(layer, datatype, {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}});
  }
  Gds& path(int layer, int datatype, int pathtype, int width, const Pts& p) {
    return rec(PATH).rec(LAYER, i2(layer), 2).rec(DATATYPE, i2(datatype), 2).rec(PATHTYPE, i2(pathtype), 2)
        .rec(WIDTH, i4(width), 3).rec(XY, xy(p), 3).rec(ENDEL);
  }
  Gds& placement(const Placement& pl) {
    if (!pl.strans) return *this;
    // Mirroring is the top bit of the STRANS flags.
    rec(STRANS, i2(pl.mirror ? 0x8000 : 0), 1);
    if (pl.hasMag) rec(MAG, r8(pl.mag), 5);
    if (pl.hasAngle) rec(ANGLE, r8(pl.angle), 5);
    return *this;
  }
  Gds& sref(std::string_view name, int64_t x, int64_t y, const Placement& pl = {}) {
    rec(SREF).rec(SNAME, strdata(name), 6);
    placement(pl);
    return rec(XY, i4(x) + i4(y), 3).rec(ENDEL);
  }
  Gds& aref(std::string_view name, int cols, int rows, const Pts& p3, const Placement& pl = {}) {
    rec(AREF).rec(SNAME, strdata(name), 6);
    placement(pl);
    // COLROW comes after the optional transformation and before the three XY points: origin, then
    // the corners the columns and rows reach.
    return rec(COLROW, i2(cols) + i2(rows), 2).rec(XY, xy(p3), 3).rec(ENDEL);
  }
  Gds& text(int layer, int texttype, std::string_view s, int64_t x, int64_t y, int presentation = 0,
            const Placement& pl = {}) {
    // TEXT records in the order LAYER, TEXTTYPE, PRESENTATION, transformation, XY, STRING.
    rec(TEXT).rec(LAYER, i2(layer), 2).rec(TEXTTYPE, i2(texttype), 2).rec(PRESENTATION, i2(presentation), 1);
    placement(pl);
    return rec(XY, i4(x) + i4(y), 3).rec(STRING, strdata(s), 6).rec(ENDEL);
  }
};

}  // namespace gdsw
