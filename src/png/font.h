// Texts in pictures: the glyphs of Nimbus Sans (the Debian package
// fonts-urw-base35), rendered by FreeType. It has Helvetica's metrics, the
// page's font, which the SVG and the view ask for by name: the texts of
// every drawing take the same room.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qm::png {

inline constexpr const char* kFontPath = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";

// One step of an outline: a move to a contour's first point, or a line or
// curve (quadratic: one control point; cubic: two) to its last point.
struct PathStep {
  enum Kind : uint8_t { Move, Line, Conic, Cubic } kind = Move;
  double x[3] = {0, 0, 0}, y[3] = {0, 0, 0};
  int points() const { return kind == Conic ? 2 : kind == Cubic ? 3 : 1; }
};

class Font {
 public:
  explicit Font(const char* path = kFontPath);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;
  bool ok() const { return face_ != nullptr; }
  // The outline of `s` (UTF-8; other bytes as Latin-1) at `em` pixels to
  // the em: its glyphs left to right, each by its advance, from the start
  // of the baseline at (0, 0), x to the right and y downwards; unhinted.
  // Appended to `out`.
  void outline(std::string_view s, double em, std::vector<PathStep>& out);
  // The box the glyphs of `s` cover, in ems from the start of the
  // baseline, y upwards: {x0, y0, x1, y1}. False without a font or for a
  // text that covers nothing.
  bool inkBox(std::string_view s, double box[4]) const;

 private:
  // A glyph in font units, y upwards: its outline and its advance.
  struct Glyph {
    std::vector<PathStep> steps;
    double advance = 0;
  };
  const Glyph& glyph(uint32_t ch);

  void* lib_ = nullptr;   // FT_Library
  void* face_ = nullptr;  // FT_Face
  // The glyphs met so far, read from the face once each.
  std::unordered_map<uint32_t, Glyph> glyphs_;
};

}  // namespace qm::png
