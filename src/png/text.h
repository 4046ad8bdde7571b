// Texts in pictures: the copies of texts met while a band is drawn, drawn
// together when it is done. A text at a size is outlined once, whatever
// the number of its copies, and the glyphs' pixels are found row by row
// from the outline cut to what the band shows: a text costs the rows it
// covers, not the square of its size. Copies that overlap paint each pixel
// once. A pixel belongs to a glyph when its centre lies inside the outline
// (the shapes' rule); a text starts on a whole pixel.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "png/font.h"
#include "png/raster.h"

namespace qm::png {

// Texts at more pixels to the em than this are not drawn: beyond what
// any picture's coordinates reach.
inline constexpr double kMaxTextPixels = 1099511627776.0;  // 2^40

struct TextCopy {
  std::string_view s;  // the text; it outlives the batch
  int64_t em64 = 0;    // drawing pixels to the em, in 1/64
  int64_t ox = 0, oy = 0;  // the start of its baseline, pixel (column, row)
  Ink ink = 0;
};

class TextBatch {
 public:
  // A copy of `s` at `em` drawing pixels to the em with its baseline
  // starting at (x, y) (drawing pixels, y downwards), if any of it can
  // reach `band`.
  void add(const Band& band, std::string_view s, double x, double y, double em, Ink ink);
  bool empty() const { return copies_.empty(); }
  // Draws the copies into `band` and forgets them.
  void draw(Band& band, Font& font);

 private:
  struct Window {
    double x0, y0, x1, y1;
  };
  void drawGroup(Band& band, const std::vector<PathStep>& outline, std::size_t from, std::size_t to);
  void drawCluster(Band& band, const std::vector<PathStep>& outline, std::size_t from, std::size_t to);
  void outlineEdges(const std::vector<PathStep>& outline, const Window& w);

  std::vector<TextCopy> copies_;
  // Working space, kept between calls.
  EdgeSet edges_;
  std::vector<FPoint> contour_;
  struct Run {
    int64_t r, c0, c1;
  };
  std::vector<Run> spans_;  // the outline's runs, row by row
  std::vector<int32_t> depth_;  // runs starting minus runs ending, by row and column
  std::vector<std::size_t> rowStart_;
};

}  // namespace qm::png
