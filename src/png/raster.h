// The pixels of a picture being drawn, and how shapes go into them: one
// horizontal band of the picture (at the drawing resolution), filled with
// integer scanlines. A pixel holds the number of the last layer entry that
// painted it (0 for none): entries paint in table order, later over
// earlier, so a pixel keeps the largest number painted into it, whatever
// the order the shapes come in. Coordinates are fixed-point pixels (kOne units a
// pixel), x to the right and y downwards from the picture's top-left
// corner; the centre of pixel (c, r) is ((c + 1/2) kOne, (r + 1/2) kOne).
// A pixel belongs to a shape when its centre lies inside it (nonzero
// winding, the page's fill rule); on an edge, the pixel right of or below
// the edge gets it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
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

using Ink = uint16_t;

// What paints the pixels of a filled area: a colour over every pixel, or
// hatch lines only.
struct Hatch {
  // Families of parallel lines (one or two): a pixel centre (x, y), in
  // pixels with y upwards, lies on a line of family k when
  // s = x * nx[k] + y * ny[k] - offset[k] lies in [j * spacing, j * spacing
  // + width[k]) for a whole number j.
  int families = 0;
  double nx[2] = {0, 0}, ny[2] = {0, 0}, offset[2] = {0, 0}, width[2] = {0, 0};
  double spacing = 1;
};

// The edges of polygons (any number of contours) and the pixels whose
// centre they enclose, row by row, by the nonzero rule.
class EdgeSet {
 public:
  void clear() { edges_.clear(); }
  // A closed contour (the closing point optional).
  void add(const FPoint* p, int n);
  bool empty() const { return edges_.empty(); }
  // For each row r0 <= r < r1, the runs of pixels c0 <= c < c1 inside:
  // span(r, c0, c1), rows in order, runs left to right.
  void scan(int64_t r0, int64_t r1, const std::function<void(int64_t, int64_t, int64_t)>& span);

 private:
  struct Edge {
    Fixed x0, y0, x1, y1;
    int dir;
  };
  std::vector<Edge> edges_;
  std::vector<const Edge*> active_;
  std::vector<std::pair<Fixed, int>> cross_;
};

class Band {
 public:
  // Columns 0 to width-1, rows row0 to row0+rows-1 of a picture, clear.
  Band(int width, int row0, int rows);

  int width() const { return width_; }
  int row0() const { return row0_; }
  int rows() const { return rows_; }
  const Ink* row(int r) const {
    return px_.data() + static_cast<std::size_t>(r - row0_) * static_cast<std::size_t>(width_);
  }

  // The entry painted and the way filled areas are painted for what
  // follows.
  void setInk(Ink i) { ink_ = i; }
  void setHatch(const Hatch* h) { hatch_ = h; }
  // Thickness of outlines and marks, in pixels (the oversampling factor).
  void setPen(int pen) { pen_ = pen; }
  int pen() const { return pen_; }

  // Whether the box [x0, x1] x [y0, y1] (fixed) can touch the band.
  bool touches(Fixed x0, Fixed y0, Fixed x1, Fixed y1) const;

  // The area of a polygon (points in order, the closing point optional).
  void fillPolygon(const FPoint* p, int n);
  // The area of an axis-parallel rectangle, corners in any order.
  void fillRect(Fixed x0, Fixed y0, Fixed x1, Fixed y1);
  // The outline of a polygon, closed, one pen wide: every pixel an edge
  // passes through (by the line's own steps) is painted whole, hatched
  // area or not.
  void strokePolygon(const FPoint* p, int n);
  void strokeRect(Fixed x0, Fixed y0, Fixed x1, Fixed y1);
  void line(FPoint a, FPoint b);
  // Lays `other` (a band of the same rows and width) over this one: each
  // pixel keeps the larger entry, as if both had been painted here.
  void layOver(const Band& other);
  // The pixel (pen square) holding a point.
  void mark(Fixed x, Fixed y);
  void markPixel(int64_t c, int64_t r) {
    if (pen_ == 1) {
      if (c >= 0 && c < width_ && r >= row0_ && r < row0_ + rows_) put(at(static_cast<int>(r)) + c);
      return;
    }
    markBlock(c, r);
  }
  // Pixels c0 <= c < c1 of row r painted whole, filled areas hatched or
  // not (the glyphs of texts).
  void paintRun(int64_t r, int64_t c0, int64_t c1);
  // With one pen: pixel (c + (k & 1), r + (k >> 1)) marked with entry
  // inks[k], for k from 0 to 3 (0: left as it is).
  void markQuad(int64_t c, int64_t r, const Ink inks[4]) {
    if (c >= 0 && c + 1 < width_ && r >= row0_ && r + 1 < row0_ + rows_) {
      Ink* p = at(static_cast<int>(r)) + c;
      for (int k = 0; k < 4; ++k) {
        Ink& q = p[(k >> 1) * static_cast<std::size_t>(width_) + (k & 1)];
        q = std::max(q, inks[k]);
      }
      return;
    }
    for (int k = 0; k < 4; ++k) {
      if (!inks[k]) continue;
      ink_ = inks[k];
      markPixel(c + (k & 1), r + (k >> 1));
    }
  }

 private:
  // Pixels c0 <= c < c1 of row r: of an area (hatched when the area is),
  // and of a line (always whole).
  void span(int r, int64_t c0, int64_t c1);
  void run(int r, int64_t c0, int64_t c1);
  void markBlock(int64_t c, int64_t r);      // the pen's square at pixel (c, r)
  Ink* at(int r) { return px_.data() + static_cast<std::size_t>(r - row0_) * static_cast<std::size_t>(width_); }
  void put(Ink* p) const {
    if (*p < ink_) *p = ink_;
  }
  void hatchRow(int k, int r, int64_t c0, int64_t c1);

  int width_, row0_, rows_;
  std::vector<Ink> px_;
  Ink ink_ = 0;
  const Hatch* hatch_ = nullptr;
  int pen_ = 1;
  EdgeSet edges_;
};

}  // namespace qm::png
