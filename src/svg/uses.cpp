// The SVG drawing: the numbers, identifiers and classes it writes, and the
// uses of definitions.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/format.h"
#include "gds/numeric.h"
#include "svg/drawing.h"

namespace qm::svg {
namespace {

void putSetClass(Out& f, uint32_t set) {
  if (!set) return;
  f.put(" class=\"s");
  f.putInt(set);
  f.put('"');
}

}  // namespace

void putNum(Out& f, double v) {
  if (!std::isfinite(v) || std::fabs(v) < 1e-12) v = 0;
  if (std::fabs(v) < 1e15 && v == std::floor(v)) {
    f.putInt(static_cast<long long>(v));
    return;
  }
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.12g", v);
  f.put(std::string_view(buf));
}

char* putIdAt(char* q, char kind, uint32_t n) {
  char buf[8];
  char* e = buf + sizeof buf;
  char* p = e;
  do {
    *--p = "0123456789abcdefghijklmnopqrstuvwxyz"[n % 36];
    n /= 36;
  } while (n);
  *q++ = kind;
  const std::size_t len = static_cast<std::size_t>(e - p);
  std::memcpy(q, p, len);
  return q + len;
}

void putId(Out& f, char kind, uint32_t n) {
  char buf[8];
  f.write(buf, static_cast<std::size_t>(putIdAt(buf, kind, n) - buf));
}

void putLayerName(Out& f, int32_t layer) {
  f.put('l');
  if (layer < 0) f.put('n');
  f.putInt(layer < 0 ? -static_cast<long long>(layer) : static_cast<long long>(layer));
}

// ---------------------------------------------------------------------------
// Uses

void useTo(Out& f, char kind, uint32_t id, const GDStransf& t, uint32_t set) {
  if (translation(t)) {
    translatedUseTo(f, kind, id, t.tx, t.ty, set);
    return;
  }
  f.put("<use href=\"#");
  putId(f, kind, id);
  f.put('"');
  putSetClass(f, set);
  f.put(" transform=\"matrix(");
  matrixTo(f, t);
  f.put(")\"/>");
}

void translatedUseTo(Out& f, char kind, uint32_t id, double x, double y, uint32_t set) {
  if (!set && plainInt32(x) && plainInt32(y)) {
    // The usual case, a shift by whole numbers, in one piece: the same
    // bytes as the general form below (at most 55, and the wide number
    // writes stay within 64).
    char* q = f.reserve(64);
    std::memcpy(q, "<use href=\"#", 12);
    q = putIdAt(q + 12, kind, id);
    *q++ = '"';
    if (x != 0) {
      std::memcpy(q, " x=\"", 4);
      q = formatInt32Wide(q + 4, static_cast<int32_t>(x));
      *q++ = '"';
    }
    if (y != 0) {
      std::memcpy(q, " y=\"", 4);
      q = formatInt32Wide(q + 4, static_cast<int32_t>(y));
      *q++ = '"';
    }
    std::memcpy(q, "/>", 2);
    f.commit(q + 2);
    return;
  }
  f.put("<use href=\"#");
  putId(f, kind, id);
  f.put('"');
  putSetClass(f, set);
  if (std::isfinite(x) && std::fabs(x) >= 1e-12) {
    f.put(" x=\"");
    putNum(f, x);
    f.put('"');
  }
  if (std::isfinite(y) && std::fabs(y) >= 1e-12) {
    f.put(" y=\"");
    putNum(f, y);
    f.put('"');
  }
  f.put("/>");
}

void matrixTo(Out& f, const GDStransf& t) {
  const double v[6] = {t.a, t.c, t.b, t.d, t.tx, t.ty};
  for (int i = 0; i < 6; ++i) {
    if (i) f.put(' ');
    putNum(f, v[i]);
  }
}

// The members of an array: a row of members defined once (`row`, for
// arrays of more than one row and column) and used once per row, or each
// member on its own.
void arrayTo(Out& f, const GDSaref& a, uint32_t child, uint32_t row, uint32_t set) {
  const GDStransf& t = a.transf;
  const bool linear = !(translation(t) && t.tx == 0 && t.ty == 0);
  if (linear) {
    f.put("<g transform=\"matrix(");
    matrixTo(f, t);
    f.put(")\">");
  }
  if (row) {
    for (int32_t j = 0; j < a.rows; ++j) translatedUseTo(f, 'r', row, 0, wrapMul32(j, a.rowspace), set);
  } else {
    for (int32_t i = 0; i < a.cols; ++i)
      for (int32_t j = 0; j < a.rows; ++j)
        translatedUseTo(f, 'g', child, wrapMul32(i, a.colspace), wrapMul32(j, a.rowspace), set);
  }
  if (linear) f.put("</g>");
}

}  // namespace qm::svg
