// Texts in pictures: the glyphs of Nimbus Sans (the Debian package
// fonts-urw-base35), rendered by FreeType. It has Helvetica's metrics, the
// page's font, which the SVG and the view ask for by name: the texts of
// every drawing take the same room.
#pragma once

#include <string>
#include <string_view>

#include "png/raster.h"

namespace qm::png {

inline constexpr const char* kFontPath = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";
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
  // The box the glyphs of `s` cover when drawn as draw draws them, in ems
  // from the start of the baseline, y upwards: {x0, y0, x1, y1}. False
  // without a font or for a text that covers nothing.
  bool inkBox(std::string_view s, double box[4]) const;

 private:
  void* lib_ = nullptr;   // FT_Library
  void* face_ = nullptr;  // FT_Face
};

}  // namespace qm::png
