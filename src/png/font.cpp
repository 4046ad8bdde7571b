#include "png/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qm::png {
namespace {

// The next character of `s` from `i`: a valid UTF-8 sequence, or one byte.
uint32_t nextChar(std::string_view s, std::size_t& i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  int len = c >= 0xf0 && c < 0xf5 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 1;
  if (c < 0x80 || len == 1 || i + static_cast<std::size_t>(len) > s.size()) {
    ++i;
    return c;
  }
  uint32_t v = c & (0x7f >> len);
  for (int k = 1; k < len; ++k) {
    if ((b(i + static_cast<std::size_t>(k)) & 0xc0) != 0x80) {
      ++i;
      return c;
    }
    v = (v << 6) | (b(i + static_cast<std::size_t>(k)) & 0x3f);
  }
  if ((len == 3 && v < 0x800) || (len == 4 && (v < 0x10000 || v > 0x10ffff)) || (v >= 0xd800 && v < 0xe000)) {
    ++i;
    return c;
  }
  i += static_cast<std::size_t>(len);
  return v;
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

void Font::draw(Band& band, std::string_view s, double x, double y, double em) {
  if (!face_ || s.empty() || !(em > 0) || em > kMaxTextPixels) return;
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  // Nothing of the line can reach the band or the picture: no glyph work.
  if (y + em < band.row0() || y - 1.5 * em > band.row0() + band.rows() || x > band.width() + em) return;
  FT_Face face = static_cast<FT_Face>(face_);
  if (FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(em * 64)), 72, 72) != 0) return;
  // The pen in 1/64 pixels; the origin on whole pixels.
  const int64_t ox = static_cast<int64_t>(std::floor(x)), oy = static_cast<int64_t>(std::floor(y));
  int64_t pen = 0;
  for (std::size_t i = 0; i < s.size();) {
    const uint32_t ch = nextChar(s, i);
    if (ox + (pen >> 6) > band.width()) break;
    if (FT_Load_Char(face, ch, FT_LOAD_RENDER | FT_LOAD_NO_HINTING) != 0) continue;
    const FT_GlyphSlot g = face->glyph;
    const FT_Bitmap& bm = g->bitmap;
    const int64_t left = ox + (pen >> 6) + g->bitmap_left;
    const int64_t top = oy - g->bitmap_top;
    if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
      for (unsigned r = 0; r < bm.rows; ++r) {
        const int64_t row = top + r;
        if (row < band.row0() || row >= band.row0() + band.rows()) continue;
        const unsigned char* src = bm.buffer + static_cast<std::ptrdiff_t>(r) * bm.pitch;
        for (unsigned c = 0; c < bm.width; ++c)
          if (src[c]) band.cover(left + c, row, src[c] * 255u / (bm.num_grays > 1 ? bm.num_grays - 1 : 255));
      }
    }
    pen += g->advance.x;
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
    if (FT_Load_Char(face, ch, FT_LOAD_NO_SCALE) != 0) continue;
    const FT_Glyph_Metrics& gm = face->glyph->metrics;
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
