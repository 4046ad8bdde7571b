// Drawing placed elements into a band of a picture: where database
// coordinates land (Mapping), which layer entries draw each GDSII layer and
// how (Look), and the sink the walks feed (Painter), which fills and
// strokes shapes, marks shapes within a pixel or two by their boxes, and
// gathers texts for the band's text batch.
#pragma once

#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "common/failure.h"
#include "draw/look.h"
#include "geom/outline.h"
#include "geom/transf.h"
#include "geom/walk.h"
#include "png/font.h"
#include "png/raster.h"
#include "png/text.h"

namespace qm::png {

// Texts smaller than this many pixels are left out (their anchor stays).
constexpr double kMinTextPixels = 6;

// Where database coordinates land in the drawing (fixed-point pixels of
// the drawing resolution).
struct Mapping {
  double X0 = 0, Y0 = 0;
  double inv = 1;  // drawing pixels per database unit
  double px(double x) const { return (x - X0) * inv; }
  double py(double y) const { return (Y0 - y) * inv; }
  static Fixed fix(double v) {
    if (!(v > -png::kFarPixels)) v = -png::kFarPixels;  // NaN too
    if (v > png::kFarPixels) v = png::kFarPixels;
    // To the nearest unit (halves up): the same rule everywhere.
    const double f = v * static_cast<double>(kOne) + 0.5;
    Fixed t = static_cast<Fixed>(f);
    return t > f ? t - 1 : t;
  }
  FPoint at(GDSpoint p) const { return {fix(px(p.x)), fix(py(p.y))}; }
};

// floor(v) as a whole number, for v of magnitude below 2^40 (false for
// others, and for NaN).
inline bool floorOf(double v, int64_t* out) {
  if (!(std::fabs(v) < png::kFarPixels)) return false;
  const auto i = static_cast<int64_t>(v);  // towards zero
  *out = i - (static_cast<double>(i) > v ? 1 : 0);
  return true;
}

// How the entries draw: colour, area and hatching, and the visible
// entries of each GDSII layer in table order.
struct Look {
  struct Entry {
    bool area = false;          // shapes are filled (or hatched)
    bool lines = false;         // with hatch lines only
    png::Hatch hatch;
    uint8_t rgb[3] = {0, 0, 0};
    int32_t gdsno = 0;
  };
  std::vector<Entry> entries;   // by table index; 0 the background
  std::vector<int> visible;     // table indices, in order
  std::unordered_map<int32_t, std::vector<png::Ink>> byLayer;
  // byLayer for the layers 0 to 65535 (the ones a file can hold), at hand.
  std::vector<const std::vector<png::Ink>*> dense = std::vector<const std::vector<png::Ink>*>(65536, nullptr);
  const std::vector<png::Ink>* of(int32_t layer) const {
    if (layer >= 0 && layer < 65536) return dense[static_cast<std::size_t>(layer)];
    auto it = byLayer.find(layer);
    return it == byLayer.end() ? nullptr : &it->second;
  }
};

// Draws placed elements into a band: each with every visible entry of its
// layer, or (for the walk of one entry's pass) with that entry alone.
class Painter final : public PlacedSink {
 public:
  Painter(const Look& look, const Mapping& m, double S, int k, png::Font& font)
      : look_(look), m_(m), S_(S), k_(k), font_(font) {}

  void begin(Band& band, int only = -1) {
    band_ = &band;
    only_ = only;
    band.setPen(k_);
  }
  Band& band() { return *band_; }
  // Texts large enough to show were met without a font to draw them.
  bool missingFont() const { return missingFont_; }

  void boundary(const GDSboundary& b) override { shape(b.layer, b.points, b.npoints, GDSisRectangle(b) != 0); }

  void path(const GDSpath& p) override {
    if (!inks(p.layer)) return;
    switch (PathOutline(p, outline_)) {
      case OutlineResult::Short: return;
      case OutlineResult::Reversal: fatal("%s", kReversalMessage);
      case OutlineResult::Ok: shape(p.layer, outline_.data(), 2 * p.npoints + 1, false); return;
    }
  }

  void text(const GDStext& t, const GDStransf& parent) override {
    const png::Ink* ink = inks(t.layer);
    if (!ink) return;
    double size;
    if (!pageTextHeight(t, &size)) return;
    const GDSpoint o = GDStransfPoint(GDSpoint{0, 0}, GDScomposeTransf(t.transf, parent));
    const FPoint f = m_.at(o);
    const double pixels = size / S_;
    for (; *ink; ++ink) {
      use(*ink);
      band_->mark(f.x, f.y);
      if (pixels < kMinTextPixels) continue;
      if (!font_.ok()) {
        missingFont_ = true;
        continue;
      }
      texts_.add(*band_, t.string, m_.px(o.x), m_.py(o.y), pixels * k_, *ink);
    }
  }

  // Draws the texts met since the band began.
  void finish() { texts_.draw(*band_, font_); }

 private:
  // The entries that draw on a layer, ending with 0; null for none.
  const png::Ink* inks(int32_t layer) {
    if (only_ >= 0) {
      if (look_.entries[static_cast<std::size_t>(only_)].gdsno != layer) return nullptr;
      one_[0] = static_cast<png::Ink>(only_);
      return one_;
    }
    const std::vector<png::Ink>* v = look_.of(layer);
    return v ? v->data() : nullptr;
  }

  void use(png::Ink i) {
    const Look::Entry& e = look_.entries[i];
    band_->setInk(i);
    band_->setHatch(e.lines ? &e.hatch : nullptr);
    area_ = e.area;
  }

  void shape(int32_t layer, const GDSpoint* p, int32_t n, bool rect) {
    if (n <= 0 || !p) return;
    const png::Ink* ink = inks(layer);
    if (!ink) return;
    int32_t x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    for (int32_t i = 1; i < n; ++i) {
      x0 = std::min(x0, p[i].x);
      x1 = std::max(x1, p[i].x);
      y0 = std::min(y0, p[i].y);
      y1 = std::max(y1, p[i].y);
    }
    if (small(ink, x0, y0, x1, y1, rect)) return;
    if (rect) {
      const FPoint a = m_.at(p[0]), c = m_.at(p[2]);
      for (; *ink; ++ink) {
        use(*ink);
        if (area_) band_->fillRect(a.x, a.y, c.x, c.y);
        band_->strokeRect(a.x, a.y, c.x, c.y);
      }
      return;
    }
    fp_.resize(static_cast<std::size_t>(n));
    for (int32_t i = 0; i < n; ++i) fp_[static_cast<std::size_t>(i)] = m_.at(p[i]);
    for (; *ink; ++ink) {
      use(*ink);
      if (area_) band_->fillPolygon(fp_.data(), n);
      band_->strokePolygon(fp_.data(), n);
    }
  }

 public:
  // A shape on `layer` whose points span the box x0..x1, y0..y1 (as
  // placed): true when it is settled by its box alone (away from the band,
  // or within a pixel or two, where its outline marks every pixel it
  // reaches and its area adds none), and then drawn.
  bool smallShape(int32_t layer, int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool rect) {
    const png::Ink* ink = inks(layer);
    return !ink || small(ink, x0, y0, x1, y1, rect);
  }

 private:
  bool small(const png::Ink* ink, int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool rect) {
    const FPoint lo = m_.at(GDSpoint{x0, y1}), hi = m_.at(GDSpoint{x1, y0});
    if (!band_->touches(lo.x, lo.y, hi.x, hi.y)) return true;
    if ((lo.x >> png::kFrac) == (hi.x >> png::kFrac) && (lo.y >> png::kFrac) == (hi.y >> png::kFrac)) {
      // All in one pixel: its outline marks just that pixel.
      for (; *ink; ++ink) {
        band_->setInk(*ink);
        band_->markPixel(lo.x >> png::kFrac, lo.y >> png::kFrac);
      }
      return true;
    }
    if (k_ == 1 && (hi.x >> png::kFrac) - (lo.x >> png::kFrac) + (hi.y >> png::kFrac) - (lo.y >> png::kFrac) == 1) {
      // Across the edge between two pixels: each holds a point, which its
      // outline marks, and its area adds no other.
      for (; *ink; ++ink) {
        band_->setInk(*ink);
        band_->markPixel(lo.x >> png::kFrac, lo.y >> png::kFrac);
        band_->markPixel(hi.x >> png::kFrac, hi.y >> png::kFrac);
      }
      return true;
    }
    if (rect && (hi.x >> png::kFrac) - (lo.x >> png::kFrac) <= 1 && (hi.y >> png::kFrac) - (lo.y >> png::kFrac) <= 1) {
      // Within two by two pixels, a rectangle's outline marks every pixel
      // it reaches, and its area adds none.
      for (; *ink; ++ink) {
        band_->setInk(*ink);
        for (Fixed y = lo.y >> png::kFrac; y <= hi.y >> png::kFrac; ++y)
          for (Fixed x = lo.x >> png::kFrac; x <= hi.x >> png::kFrac; ++x) band_->markPixel(x, y);
      }
      return true;
    }
    return false;
  }

  const Look& look_;
  const Mapping& m_;
  double S_;
  int k_;
  png::Font& font_;
  png::TextBatch texts_;
  Band* band_ = nullptr;
  int only_ = -1;
  png::Ink one_[2] = {0, 0};
  bool area_ = false;
  bool missingFont_ = false;
  std::vector<GDSpoint> outline_;
  std::vector<FPoint> fp_;
};

}  // namespace qm::png
