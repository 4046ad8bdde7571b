// Texts in pictures: the glyphs of DejaVu Sans (the Debian package
// fonts-dejavu-core) rendered by FreeType.
#pragma once

#include <string>
#include <string_view>

#include "png/raster.h"

namespace qm::png {

inline constexpr const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// Glyphs taller than this many pixels are not rendered.
inline constexpr double kMaxTextPixels = 4096;

class Font {
 public:
  explicit Font(const char* path = kFontPath);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;
  bool ok() const { return face_ != nullptr; }
  // Draws `s` (UTF-8; other bytes as Latin-1) in the band's ink, left
  // to right with its baseline starting at pixel position (x, y), at `em`
  // pixels to the em.
  void draw(Band& band, std::string_view s, double x, double y, double em);

 private:
  void* lib_ = nullptr;   // FT_Library
  void* face_ = nullptr;  // FT_Face
};

}  // namespace qm::png
