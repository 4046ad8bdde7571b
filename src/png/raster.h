// The pixels of a picture being drawn, and how shapes go into them: one
// horizontal band of the picture (at the drawing resolution), filled with
// integer scanlines. Coordinates are fixed-point pixels (kOne units a
// pixel), x to the right and y downwards from the picture's top-left
// corner; the centre of pixel (c, r) is ((c + 1/2) kOne, (r + 1/2) kOne).
// A pixel belongs to a shape when its centre lies inside it (nonzero
// winding, the page's fill rule); on an edge, the pixel right of or below
// the edge gets it.
#pragma once

#include <cstdint>
#include <vector>

namespace qm::png {

using Fixed = int64_t;
inline constexpr int kFrac = 16;
inline constexpr Fixed kOne = Fixed{1} << kFrac;
inline constexpr Fixed kHalf = kOne / 2;
// Coordinates are kept within this many pixels of the picture: far enough
// that nothing drawn inside moves, near enough that products fit.
inline constexpr double kFarPixels = 1099511627776.0;  // 2^40

struct FPoint {
  Fixed x = 0, y = 0;
};

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// What paints the pixels of a filled area: a colour over every pixel, or
// hatch lines only.
struct Hatch {
  // Families of parallel lines (one or two): a pixel centre (x, y), in
  // pixels with y upwards, lies on a line of family k when
  // floor(s / spacing) differs from floor((s - width[k]) / spacing), where
  // s = x * nx[k] + y * ny[k] - offset[k].
  int families = 0;
  double nx[2] = {0, 0}, ny[2] = {0, 0}, offset[2] = {0, 0}, width[2] = {0, 0};
  double spacing = 1;
};

class Band {
 public:
  // Columns 0 to width-1, rows row0 to row0+rows-1 of a picture.
  Band(int width, int row0, int rows, Rgb background);

  int width() const { return width_; }
  int row0() const { return row0_; }
  int rows() const { return rows_; }
  uint8_t* row(int r) { return px_.data() + static_cast<std::size_t>(r - row0_) * static_cast<std::size_t>(width_) * 3; }
  void clear(Rgb background);

  // The colour and the way filled areas are painted for what follows.
  void setColour(Rgb c) { colour_ = c; }
  void setHatch(const Hatch* h) { hatch_ = h; }
  // Thickness of outlines and marks, in pixels (the oversampling factor).
  void setPen(int pen) { pen_ = pen; }

  // Whether the box [x0, x1] x [y0, y1] (fixed) can touch the band.
  bool touches(Fixed x0, Fixed y0, Fixed x1, Fixed y1) const;

  // The area of a polygon (points in order, the closing point optional).
  void fillPolygon(const FPoint* p, int n);
  // The area of an axis-parallel rectangle, corners in any order.
  void fillRect(Fixed x0, Fixed y0, Fixed x1, Fixed y1);
  // The outline of a polygon, closed, one pen wide: every pixel an edge
  // passes through (by the line's own steps) is painted.
  void strokePolygon(const FPoint* p, int n);
  void strokeRect(Fixed x0, Fixed y0, Fixed x1, Fixed y1);
  void line(FPoint a, FPoint b);
  // The pixel (pen square) holding a point.
  void mark(Fixed x, Fixed y);
  void markPixel(int64_t c, int64_t r);
  // A coverage value (0 to 255) of the colour over pixel (c, r).
  void blend(int64_t c, int64_t r, unsigned alpha);

 private:
  void span(int r, int64_t c0, int64_t c1);  // pixels c0 <= c < c1 of row r
  void put(uint8_t* p) {
    p[0] = colour_.r;
    p[1] = colour_.g;
    p[2] = colour_.b;
  }
  bool onHatch(int64_t c, int r) const;

  int width_, row0_, rows_;
  std::vector<uint8_t> px_;
  Rgb colour_;
  const Hatch* hatch_ = nullptr;
  int pen_ = 1;
  struct Edge {
    Fixed x0, y0, x1, y1;
    int dir;
  };
  std::vector<Edge> edges_;
  std::vector<std::pair<Fixed, int>> cross_;
};

}  // namespace qm::png
