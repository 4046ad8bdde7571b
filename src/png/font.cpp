/*
 * Turns text into glyph outlines and ink boxes through FreeType. Strings are read with nextChar(),
 * where any byte that does not begin a valid UTF-8 sequence stands for itself. glyph() loads each
 * character's unscaled outline and advance once and caches them, and outline() scales them and
 * lays them along the baseline. inkBox() reads the face's metrics afresh for each character. Both
 * do nothing unless the constructor opened a face.
 */
#include "png/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>

namespace qm::png {
namespace {

// The next character of `s` from `i`: a valid UTF-8 sequence, or one byte.
uint32_t nextChar(std::string_view s, std::size_t& i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  // Lead bytes C2 to DF take two bytes; 80 to C1, which are continuation or overlong leads, fall
  // to one byte.
  int len = c >= 0xf0 && c < 0xf5 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 1;
  // A sequence cut short by the end of the string also yields its lead byte alone, advancing one
  // byte.
  if (c < 0x80 || len == 1 || i + static_cast<std::size_t>(len) > s.size()) {
    ++i;
    return c;
  }
  // The lead keeps 7 - len bits, so for C3 A9 it keeps 0x03, and the loop below gives (3 << 6) |
  // 0x29 = 0xE9.
  uint32_t v = c & (0x7f >> len);
  for (int k = 1; k < len; ++k) {
    if ((b(i + static_cast<std::size_t>(k)) & 0xc0) != 0x80) {
      ++i;
      return c;
    }
    v = (v << 6) | (b(i + static_cast<std::size_t>(k)) & 0x3f);
  }
  // Rejects overlong three- and four-byte forms, values past 0x10FFFF and surrogates.
  if ((len == 3 && v < 0x800) || (len == 4 && (v < 0x10000 || v > 0x10ffff)) || (v >= 0xd800 && v < 0xe000)) {
    ++i;
    return c;
  }
  i += static_cast<std::size_t>(len);
  return v;
}

// An outline step met by FT_Outline_Decompose, kept in font units.
int addStep(void* steps, PathStep::Kind kind, std::initializer_list<const FT_Vector*> pts) {
  PathStep st;
  st.kind = kind;
  int i = 0;
  for (const FT_Vector* v : pts) st.x[i] = static_cast<double>(v->x), st.y[i++] = static_cast<double>(v->y);
  static_cast<std::vector<PathStep>*>(steps)->push_back(st);
  // Zero tells FT_Outline_Decompose to go on.
  return 0;
}

}  // namespace

Font::Font(const char* path) {
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) return;
  lib_ = lib;
  FT_Face face = nullptr;
  if (FT_New_Face(lib, path, 0, &face) != 0) return;
  face_ = face;
}

Font::~Font() {
  if (face_) FT_Done_Face(static_cast<FT_Face>(face_));
  if (lib_) FT_Done_FreeType(static_cast<FT_Library>(lib_));
}

const Font::Glyph& Font::glyph(uint32_t ch) {
  auto it = glyphs_.find(ch);
  if (it != glyphs_.end()) return it->second;
  Glyph g;
  FT_Face face = static_cast<FT_Face>(face_);
  // A character that fails to load is cached as an empty glyph with no advance, so it takes no
  // room.
  if (FT_Load_Char(face, ch, FT_LOAD_NO_SCALE) == 0) {
    g.advance = static_cast<double>(face->glyph->advance.x);
    if (face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
      FT_Outline_Funcs funcs{};
      funcs.move_to = [](const FT_Vector* to, void* u) { return addStep(u, PathStep::Move, {to}); };
      funcs.line_to = [](const FT_Vector* to, void* u) { return addStep(u, PathStep::Line, {to}); };
      funcs.conic_to = [](const FT_Vector* c, const FT_Vector* to, void* u) {
        return addStep(u, PathStep::Conic, {c, to});
      };
      funcs.cubic_to = [](const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* u) {
        return addStep(u, PathStep::Cubic, {c1, c2, to});
      };
      // A failed decomposition leaves the glyph without steps but keeps its advance.
      if (FT_Outline_Decompose(&face->glyph->outline, &funcs, &g.steps) != 0) g.steps.clear();
    }
  }
  return glyphs_.emplace(ch, std::move(g)).first->second;
}

void Font::outline(std::string_view s, double em, std::vector<PathStep>& out) {
  if (!face_ || !(em > 0) || !std::isfinite(em)) return;
  FT_Face face = static_cast<FT_Face>(face_);
  // With 1000 units to the em and em = 12, scale is 0.012. A point at x = 100 after a pen of 500
  // lands at 7.2 pixels.
  const double scale = em / (face->units_per_EM > 0 ? face->units_per_EM : 1000);
  double pen = 0;  // font units
  for (std::size_t i = 0; i < s.size();) {
    const Glyph& g = glyph(nextChar(s, i));
    for (PathStep st : g.steps) {
      // y is negated because the glyphs are stored y upwards and the output runs downwards.
      for (int k = 0; k < st.points(); ++k) st.x[k] = (pen + st.x[k]) * scale, st.y[k] = -st.y[k] * scale;
      out.push_back(st);
    }
    pen += g.advance;
  }
}

bool Font::inkBox(std::string_view s, double box[4]) const {
  if (!face_ || s.empty()) return false;
  FT_Face face = static_cast<FT_Face>(face_);
  const double unit = face->units_per_EM > 0 ? 1.0 / face->units_per_EM : 1.0 / 1000;
  bool any = false;
  int64_t pen = 0;  // font units
  for (std::size_t i = 0; i < s.size();) {
    const uint32_t ch = nextChar(s, i);
    // A failed character is skipped without moving the pen, as in outline().
    if (FT_Load_Char(face, ch, FT_LOAD_NO_SCALE) != 0) continue;
    const FT_Glyph_Metrics& gm = face->glyph->metrics;
    // Glyphs without ink, such as a space, leave the box alone but still advance the pen.
    if (gm.width > 0 && gm.height > 0) {
      const double x0 = static_cast<double>(pen + gm.horiBearingX) * unit;
      const double x1 = static_cast<double>(pen + gm.horiBearingX + gm.width) * unit;
      const double y1 = static_cast<double>(gm.horiBearingY) * unit;
      const double y0 = static_cast<double>(gm.horiBearingY - gm.height) * unit;
      if (!any) {
        box[0] = x0, box[1] = y0, box[2] = x1, box[3] = y1;
        any = true;
      } else {
        box[0] = std::min(box[0], x0), box[1] = std::min(box[1], y0);
        box[2] = std::max(box[2], x1), box[3] = std::max(box[3], y1);
      }
    }
    pen += face->glyph->advance.x;
  }
  return any;
}

}  // namespace qm::png
