// The PNG picture writer.
//
// The picture is drawn in horizontal bands (one band unless oversampled
// pictures are large): for each band, one pass per visible layer entry in
// table order walks the top structure with all its references, and each
// placed shape is filled (or hatched) by pixel centres and its outline
// stroked one pen wide, in the entry's colour, over what earlier passes
// drew. The band is then averaged down to the picture's resolution and its
// rows go to the PNG encoder. A pixel keeps the largest entry painted into
// it, whatever the order of painting: threads may draw bands side by side,
// or each the whole picture from a share of the top's elements, the
// pictures then laid over each other.
// Structures, arrays and shapes within a pixel or two are marked by their
// extents rather than drawn one by one (lod.cpp); texts are drawn from
// their outlines (text.cpp).
// edge are drawn.
#include <png.h>

#include <algorithm>
#include <array>
#include <climits>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/out.h"
#include "common/progress.h"
#include "common/thread.h"
#include "geom/extent.h"
#include "geom/outline.h"
#include "geom/transf.h"
#include "geom/walk.h"
#include "png/encoder.h"
#include "png/font.h"
#include "draw/look.h"
#include "png/lod.h"
#include "png/painter.h"
#include "png/png.h"
#include "png/raster.h"
#include "png/text.h"
#include "common/console.h"
#include "common/failure.h"

namespace qm {
namespace {

using png::Band;
using png::Encoder;
using png::kMinTextPixels;
using png::LevelOfDetail;
using png::Look;
using png::Mapping;
using png::Painter;

// The hatch lines of an entry, in drawing pixels: the page's spacing (its
// pattern unit is 1/300 inch; one point is 100 / pageScale database units),
// counted from the page's corner.
bool hatchOf(const LayerEntry& e, const PngFrame& fr, const Mapping& m, int k, png::Hatch* h) {
  if (e.fill || (e.hatch != 1 && e.hatch != 2)) return false;
  const double step = std::fabs(e.step);
  const double units = e.hatch == 1 ? step * 72 / 25.4 : step;
  const double spacing = units * 24.0 / fr.pageScale * m.inv;  // drawing pixels
  const double theta = 3.141592653589793 * e.angle / 180;
  const double s = std::sin(theta), c = std::cos(theta);
  const double width = std::max(std::fabs(s), std::fabs(c)) * k;
  h->spacing = spacing;
  // Lines closer than their width fill the shape.
  if (!(spacing > width * 1.5) || !std::isfinite(spacing)) {
    h->families = 0;
    h->spacing = 0;
    return true;
  }
  const double ox = m.px(fr.pageX), oy = -m.py(fr.pageY);
  h->families = e.hatch == 2 ? 2 : 1;
  const double nx[2] = {-s, s}, ny[2] = {c, c};
  for (int f = 0; f < h->families; ++f) {
    h->nx[f] = nx[f];
    h->ny[f] = ny[f];
    h->offset[f] = ox * nx[f] + oy * ny[f];
    h->width[f] = width;
  }
  return true;
}

// The drawing memory beyond the picture's own rows: bands of an
// oversampled picture are cut to this.
constexpr std::size_t kBandBytes = std::size_t{48} << 20;

// The frame widened to hold the ink of the texts it draws. Which texts are
// drawn depends on the frame's scale: the texts drawn at the shapes' frame
// are held, and once more those drawn at the widened one.
PngFrame frameWithTexts(const GDSlibrary& lib, const RefGraph& graph, const GDSbbox& extent, const PngOptions& opt,
                        const Look& look, int32_t top, PngFrame fr) {
  png::Font font;
  if (!font.ok()) return fr;
  ReachBox texts;
  for (int pass = 0; pass < 2; ++pass) {
    const double S = fr.S;
    texts.add(textsReach(lib, top, [&](const GDStext& t, ReachBox* ink) {
      double size, box[4];
      if (!look.of(t.layer) || !pageTextHeight(t, &size)) return false;
      const double pixels = size / S;
      if (pixels < kMinTextPixels || pixels * opt.oversample > png::kMaxTextPixels) return false;
      if (!font.inkBox(t.string, box)) return false;
      // A pixel around it: glyphs start on whole pixels and are smoothed.
      ink->add(box[0] * size - S, box[1] * size - S);
      ink->add(box[2] * size + S, box[3] * size + S);
      return true;
    }, &graph));
    if (texts.empty()) return fr;
    const PngFrame wider = PNGframe(lib, extent, opt, texts);
    if (!std::isfinite(wider.S) || !(wider.S > 0)) return fr;
    const bool same = wider.S == fr.S;
    fr = wider;
    if (same) break;
  }
  return fr;
}

// A picture of one pixel of the background: the picture of a structure
// not found.
void writeBackground(const std::string& path, const PngOptions& opt) {
  std::unique_ptr<Out> f = openOutFile(path);
  if (!f) fatalOpenFile(path);
  Encoder enc(*f);
  const uint8_t px[3] = {opt.bg[0], opt.bg[1], opt.bg[2]};
  if (!enc.begin(1, 1, "1 0 0") || !enc.row(px) || !enc.end()) fatalWriteFile(path);
  closeOutFile(*f, path);
}

// The visible entries and which draw on each GDSII layer (in table order,
// ended by 0); their colours, areas and hatching follow with the frame
// (paintsOf).
Look entriesOf(const LayerTable& table) {
  const int count = std::min(table.layerCount, static_cast<int>(table.entries.size()));
  Look look;
  look.entries.resize(static_cast<std::size_t>(std::max(count, 1)));
  for (int i = 1; i < count; ++i) {
    const LayerEntry& e = table[i];
    if (e.hidden) continue;
    look.entries[static_cast<std::size_t>(i)].gdsno = e.gdsno;
    look.visible.push_back(i);
    std::vector<png::Ink>& inks = look.byLayer[e.gdsno];
    if (!inks.empty()) inks.pop_back();
    inks.push_back(static_cast<png::Ink>(i));
    inks.push_back(0);
  }
  for (auto& [layer, inks] : look.byLayer)
    if (layer >= 0 && layer < 65536) look.dense[static_cast<std::size_t>(layer)] = &inks;
  return look;
}

// The entries' colours, areas and hatch lines at the frame's scale.
void paintsOf(Look& look, const LayerTable& table, const PngOptions& opt, const PngFrame& fr, const Mapping& m, int k) {
  look.entries[0].rgb[0] = opt.bg[0];
  look.entries[0].rgb[1] = opt.bg[1];
  look.entries[0].rgb[2] = opt.bg[2];
  for (int i : look.visible) {
    const LayerEntry& e = table[i];
    Look::Entry& le = look.entries[static_cast<std::size_t>(i)];
    le.rgb[0] = pageColourByte(e.red);
    le.rgb[1] = pageColourByte(e.green);
    le.rgb[2] = pageColourByte(e.blue);
    const bool hatched = hatchOf(e, fr, m, k, &le.hatch);
    le.area = e.fill || hatched;
    // Hatch lines closer than their width make a fill.
    le.lines = hatched && le.hatch.families > 0;
  }
}

// A band's rows to the encoder, each pixel the mean of the k by k drawing
// pixels it holds.
void writeRows(const Band& band, const Look& look, int k, int W, std::vector<uint8_t>& out, Encoder& enc,
               const std::string& path) {
  const int r0 = band.row0() / k, rows = band.rows() / k;
  for (int r = r0; r < r0 + rows; ++r) {
    if (k == 1) {
      const png::Ink* src = band.row(r);
      for (int c = 0; c < W; ++c) std::memcpy(&out[static_cast<std::size_t>(c) * 3], look.entries[src[c]].rgb, 3);
    } else {
      const unsigned div = static_cast<unsigned>(k * k);
      for (int c = 0; c < W; ++c) {
        unsigned sum[3] = {0, 0, 0};
        for (int dy = 0; dy < k; ++dy) {
          const png::Ink* p = band.row(r * k + dy) + static_cast<std::size_t>(c) * k;
          for (int dx = 0; dx < k; ++dx) {
            const uint8_t* rgb = look.entries[p[dx]].rgb;
            sum[0] += rgb[0];
            sum[1] += rgb[1];
            sum[2] += rgb[2];
          }
        }
        for (int q = 0; q < 3; ++q)
          out[static_cast<std::size_t>(c) * 3 + q] = static_cast<uint8_t>((sum[q] + div / 2) / div);
      }
    }
    if (!enc.row(out.data())) fatalWriteFile(path);
  }
}

// The picture of structure `top`: frame, look, then band after band drawn
// by up to `threads` threads, each with its own walker, painter and font.
void draw(const Console& con, const GDSlibrary& lib, const LayerTable& table, const std::string& path,
          const std::string& top, const PngOptions& opt, Progress* progress, bool plain) {
  if (progress) progress->writing("PNG");
  const GDSstruct* s = GDSfindStruct(con, lib, top);
  if (!s) {
    con.err.printf("Couldn't find the structure named \"%s\"\n", top.c_str());
    writeBackground(path, opt);
    return;
  }
  Look look = entriesOf(table);

  // The extent; and whether a cycle is reachable from the top structure,
  // which sends the picture to the plain walks.
  WalkContext walk(lib);
  walk.extents().limitWork(Extents::kBoundedWork);
  const GDSbbox extent = GDSbboxStruct(con, walk, *s);
  const int32_t topIdx = structIndex(lib, *s);
  const bool lod = !plain && topIdx >= 0 && !reachesCycle(walk, topIdx);

  PngFrame fr = PNGframe(lib, extent, opt);
  if (!opt.hasWindow && topIdx >= 0 && std::isfinite(fr.S) && fr.S > 0) fr = frameWithTexts(lib, walk.graph(), extent, opt, look, topIdx, fr);
  if (!std::isfinite(fr.S) || !(fr.S > 0) || !std::isfinite(fr.X0) || !std::isfinite(fr.Y0))
    fatal("The picture's frame cannot be drawn: the window or scale lies beyond the numbers a picture can hold "
          "in this library's units. Aborting...\n");
  if (fr.width > kPngMaxSide || fr.height > kPngMaxSide)
    fatal("The picture would be %lld by %lld pixels, more than %d on a side. Aborting...\n",
          static_cast<long long>(fr.width), static_cast<long long>(fr.height), kPngMaxSide);
  std::unique_ptr<Out> f = openOutFile(path);
  if (!f) fatalOpenFile(path);

  const int k = opt.oversample;
  const int W = static_cast<int>(fr.width), H = static_cast<int>(fr.height);
  Mapping m;
  m.X0 = fr.X0;
  m.Y0 = fr.Y0;
  m.inv = k / fr.S;

  paintsOf(look, table, opt, fr, m, k);

  // Rows of the picture per band.
  const std::size_t rowBytes = static_cast<std::size_t>(W) * sizeof(png::Ink) * static_cast<std::size_t>(k) * static_cast<std::size_t>(k);
  int bandRows = H;
  const std::size_t bandBytes = opt.bandBytes ? opt.bandBytes : kBandBytes;
  if (k > 1) bandRows = static_cast<int>(std::clamp<std::size_t>(bandBytes / rowBytes, 1, static_cast<std::size_t>(H)));

  char frame[128];
  std::snprintf(frame, sizeof frame, "%.17g %.17g %.17g", fr.S, fr.X0, fr.Y0);
  Encoder enc(*f);
  if (!enc.begin(static_cast<uint32_t>(W), static_cast<uint32_t>(H), frame))
    fatalWriteFile(path);

  // Up to `threads` threads draw at once, each with its own walker, painter
  // and font; the plain walks draw on this one.
  unsigned threads = opt.threads ? opt.threads : std::max(1u, std::thread::hardware_concurrency());
  threads = std::clamp(threads, 1u, 8u);
  if (!lod || (progress && progress->active())) threads = 1;
  // Where a top structure holds many elements and a picture of a few bytes
  // a pixel more fits in memory, each thread draws the whole picture from
  // its share of those elements, and the pictures are laid over each other
  // (a pixel keeps the largest entry painted into it, whoever painted it).
  // Otherwise the threads draw bands of rows side by side, each walking
  // everything that reaches its rows.
  const std::size_t pixels = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
  const bool shared = threads > 1 && k == 1 && s->cells.size() >= std::size_t{threads} * 64 &&
                      (threads - 1) * pixels * sizeof(png::Ink) <= 4 * pixels + (std::size_t{32} << 20);
  if (shared) bandRows = H;
  else if (k == 1) bandRows = std::max(1, (H + static_cast<int>(threads) - 1) / static_cast<int>(threads));
  else bandRows = std::max(1, bandRows / static_cast<int>(threads));
  const std::size_t cells = s->cells.size();
  const std::size_t chunk = std::max<std::size_t>(1, cells / (std::size_t{threads} * 16));
  std::atomic<std::size_t> nextCell{0};
  struct Slot {
    png::Font font;
    std::unique_ptr<Painter> paint;
    std::unique_ptr<LevelOfDetail> walker;
    std::unique_ptr<Band> band;
    std::exception_ptr error;
  };
  std::vector<Slot> slots(threads);
  // What the walks may do: structures placed more than this many times
  // have their placements looked up among those just drawn; and the
  // placements one walk may enter, far beyond what a real layout needs at
  // any size (a few per pixel), before the picture is given up.
  png::Repeats repeats;
  if (lod) repeats = png::repeatsOf(walk.graph(), topIdx);
  png::ShapeBoxes boxes(lib);
  std::optional<DrawnBoxes> drawn;
  if (lod) drawn.emplace(png::drawnBoxes(lib, look, walk, topIdx));
  const uint64_t budget = (uint64_t{1} << 24) + 8 * static_cast<uint64_t>(W) * static_cast<uint64_t>(H) * k * k;
  for (Slot& sl : slots) {
    sl.paint = std::make_unique<Painter>(look, m, fr.S, k, sl.font);
    if (!lod) continue;
    sl.walker = std::make_unique<LevelOfDetail>(lib, look, *drawn, boxes, m, fr.S, repeats, budget);
  }
  const auto drawBand = [&](Slot& sl) {
    try {
      if (lod) {
        sl.paint->begin(*sl.band);
        if (!shared) {
          sl.walker->walk(*s, *sl.paint, 0, cells);
        } else {
          for (std::size_t i; (i = nextCell.fetch_add(chunk)) < cells;) sl.walker->walk(*s, *sl.paint, i, i + chunk);
        }
        sl.paint->finish();
        return;
      }
      WalkPlan plan;
      plan.members = MemberOrder::LatticeThenPlacement;
      plan.composeTopRefs = true;
      int n = 0;
      for (int i : look.visible) {
        const LayerEntry& e = table[i];
        if (progress) progress->writing("PNG", e.name, ++n, static_cast<int>(look.visible.size()));
        sl.paint->begin(*sl.band, i);
        plan.layer = e.gdsno;
        walkPlaced(lib, *s, plan, *sl.paint);
      }
      sl.paint->finish();
    } catch (...) {
      sl.error = std::current_exception();
    }
  };
  std::vector<uint8_t> out(static_cast<std::size_t>(W) * 3);
  for (int g0 = 0; g0 < H; g0 += bandRows * (shared ? 1 : static_cast<int>(threads))) {
    // A group of bands, one a slot (or the whole picture, in every slot).
    std::size_t used = 0;
    for (Slot& sl : slots) {
      const int r0 = shared ? 0 : g0 + static_cast<int>(used) * bandRows;
      if (r0 >= H) break;
      sl.band = std::make_unique<Band>(W * k, r0 * k, std::min(bandRows, H - r0) * k);
      ++used;
    }
    if (lod && progress) progress->writing("PNG");
    {
      std::vector<std::unique_ptr<BigStackThread>> running;
      for (std::size_t i = 1; i < used; ++i) {
        auto t = std::make_unique<BigStackThread>([&, i] { drawBand(slots[i]); });
        if (t->started()) running.push_back(std::move(t));
        else drawBand(slots[i]);
      }
      drawBand(slots[0]);
    }  // joined
    for (std::size_t i = 0; i < used; ++i)
      if (slots[i].error) std::rethrow_exception(slots[i].error);
    if (shared) {
      for (std::size_t i = 1; i < used; ++i) {
        slots[0].band->layOver(*slots[i].band);
        slots[i].band.reset();
      }
      used = 1;
    }
    for (std::size_t i = 0; i < used; ++i) {
      writeRows(*slots[i].band, look, k, W, out, enc, path);
      slots[i].band.reset();
    }
  }
  bool missingFont = false;
  for (const Slot& sl : slots) missingFont = missingFont || sl.paint->missingFont();
  if (missingFont)
    con.err.printf("Warning: couldn't load the font %s: the picture shows texts by their anchors only.\n",
                   png::kFontPath);
  if (!enc.end()) fatalWriteFile(path);
  closeOutFile(*f, path);
}

}  // namespace

PngFrame PNGframe(const GDSlibrary& lib, const GDSbbox& extent, const PngOptions& opt, const ReachBox& texts) {
  PngFrame fr;
  const GDSbbox e = extent.empty() ? GDSbbox{0, 0, 0, 0} : extent;
  // The page's fit, which the hatch spacing follows.
  {
    const PageFit fit = pageFitOf(e);
    fr.pageScale = fit.scale;
    fr.pageX = fit.x;
    fr.pageY = fit.y;
  }
  double perMicron = 1e-6 / lib.meterunit;  // database units per micron
  if (!(perMicron > 0) || !std::isfinite(perMicron)) perMicron = 1000;
  double x0, y0, x1, y1;
  if (opt.hasWindow) {
    x0 = opt.window[0] * perMicron;
    y0 = opt.window[1] * perMicron;
    x1 = opt.window[2] * perMicron;
    y1 = opt.window[3] * perMicron;
  } else {
    x0 = e.minx;
    y0 = e.miny;
    x1 = e.maxx;
    y1 = e.maxy;
    // Labels whole: the texts' ink too.
    if (!texts.empty()) {
      if (extent.empty()) x0 = texts.x0, y0 = texts.y0, x1 = texts.x1, y1 = texts.y1;
      x0 = std::min(x0, texts.x0);
      y0 = std::min(y0, texts.y0);
      x1 = std::max(x1, texts.x1);
      y1 = std::max(y1, texts.y1);
    }
  }
  double longer = std::max(x1 - x0, y1 - y0);
  if (!(longer > 0)) longer = 1;
  const double margin = 0.02 * longer;
  const double vw = x1 - x0 + 2 * margin, vh = y1 - y0 + 2 * margin;
  if (opt.scale > 0) {
    fr.S = perMicron / opt.scale;
    const double w = std::ceil(vw / fr.S - 1e-9), h = std::ceil(vh / fr.S - 1e-9);
    fr.width = w > 1e15 ? int64_t{1} << 50 : std::max<int64_t>(1, static_cast<int64_t>(w));
    fr.height = h > 1e15 ? int64_t{1} << 50 : std::max<int64_t>(1, static_cast<int64_t>(h));
  } else {
    fr.S = std::max(vw, vh) / opt.size;
    fr.width = vw >= vh ? opt.size : std::max<int64_t>(1, std::llround(vw / fr.S));
    fr.height = vh >= vw ? opt.size : std::max<int64_t>(1, std::llround(vh / fr.S));
  }
  const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
  fr.X0 = cx - static_cast<double>(fr.width) * fr.S / 2;
  fr.Y0 = cy + static_cast<double>(fr.height) * fr.S / 2;
  return fr;
}

void PNGwritePicture(const Console& con, const GDSlibrary& lib, const LayerTable& table, const std::string& path,
                     const std::string& top, const PngOptions& opt, Progress* progress) {
  draw(con, lib, table, path, top, opt, progress, false);
}

void PNGwritePicturePlain(const Console& con, const GDSlibrary& lib, const LayerTable& table,
                          const std::string& path, const std::string& top, const PngOptions& opt) {
  draw(con, lib, table, path, top, opt, nullptr, true);
}

}  // namespace qm
