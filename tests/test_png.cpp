// The PNG picture: options, frame chunk, the pixel-centre rule, nothing
// vanishing below a pixel, failures, and the fast picture against the
// plain one. Every picture is decoded back and its chunks checked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "gds/reader.h"
#include "png/breakpoints.h"
#include "png/png.h"
#include "png_testlib.h"
#include "runner.h"
#include "capture.h"
#include "draw_helper.h"

using namespace gdsw;
using qmtest::TempDir;

namespace {

using qmtest::block;

// The options of a picture as a command line gives them.
qmtest::DrawOptions asGiven(const qm::PngOptions& o) {
  qmtest::DrawOptions d;
  char v[160];
  d.settings.emplace_back("--png-size", std::to_string(o.size));
  if (o.scale > 0) {
    std::snprintf(v, sizeof v, "%.17g", o.scale);
    d.settings.emplace_back("--png-scale", v);
  }
  if (o.hasWindow) {
    std::snprintf(v, sizeof v, "%.17g,%.17g,%.17g,%.17g", o.window[0], o.window[1], o.window[2], o.window[3]);
    d.settings.emplace_back("--window", v);
  }
  std::snprintf(v, sizeof v, "#%02x%02x%02x", o.bg[0], o.bg[1], o.bg[2]);
  d.settings.emplace_back("--png-background", v);
  d.settings.emplace_back("--png-oversample", std::to_string(o.oversample));
  d.threads = o.threads;
  return d;
}

// The picture's bytes: the fast one as a run draws it, or the plain one.
std::string picture(const qm::GDSlibrary& lib, const qm::LayerTable& t, const qm::PngOptions& o, bool plain,
                    const std::string& top = "TOP") {
  qmtest::DrawOptions given = asGiven(o);
  given.plain = plain;
  if (o.bandBytes == 0) return qmtest::draw("png", lib, t, top, given).bytes;
  // The memory of a band is no option of the run: drawn by the writer's
  // own function.
  TempDir d;
  qm::CaptureStd cap;
  qm::PNGwritePicture(cap.console(), lib, t, d.file("p.png"), top, o);
  return d.read("p.png");
}

TEST(PngOptions, BadValuesAreUsageErrorsBeforeAnythingIsRead) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--png-size", "0"}, "Bad picture size \"0\" for the option --png-size"},
      {{"--png-size", "32769"}, "Bad picture size \"32769\""},
      {{"--png-size", "12a"}, "Bad picture size \"12a\""},
      {{"--png-size", "-5"}, "Bad picture size \"-5\""},
      {{"--png-size", ""}, "Bad picture size \"\""},
      {{"--png-scale", "0"}, "Bad scale \"0\" for the option --png-scale"},
      {{"--png-scale", "-2"}, "Bad scale \"-2\""},
      {{"--png-scale", "nan"}, "Bad scale \"nan\""},
      {{"--png-scale", "inf"}, "Bad scale \"inf\""},
      {{"--png-scale", "5x"}, "Bad scale \"5x\""},
      {{"--window", "0,0,10"}, "Bad window \"0,0,10\" for the option --window"},
      {{"--window", "0,0,10,10,5"}, "Bad window \"0,0,10,10,5\""},
      {{"--window", "0,0,a,10"}, "Bad window \"0,0,a,10\""},
      {{"--window", "0,,10,10"}, "Bad window \"0,,10,10\""},
      {{"--window", "5,0,5,10"}, "Empty window \"5,0,5,10\""},
      {{"--window", "0,3,10,3"}, "Empty window \"0,3,10,3\""},
      // Finite numbers whose frame is not.
      {{"--window", "-1e308,0,1e308,1"}, "Bad window \"-1e308,0,1e308,1\""},
      {{"--window", "1e308,0,1.7e308,1"}, "Bad window \"1e308,0,1.7e308,1\""},
      {{"--png-background", "red"}, "Bad colour \"red\" for the option --png-background"},
      {{"--png-background", "#12345"}, "Bad colour \"#12345\""},
      {{"--png-background", "#12345g"}, "Bad colour \"#12345g\""},
      {{"--png-oversample", "4"}, "Bad oversampling \"4\" for the option --png-oversample"},
      {{"--png-oversample", "0"}, "Bad oversampling \"0\""},
  };
  for (const Case& c : cases) {
    TempDir d;
    d.write("in.gds", pngtest::hierarchy());
    std::vector<std::string> args = {"-i", "in.gds", "-s", "TOP", "--only", "png"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = qmtest::quillmask(args, d.path());
    EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Usage:\n"), std::string::npos);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(d.exists("result.txt"));
    EXPECT_FALSE(d.exists("result.png"));
  }
  // A window whose numbers are finite in microns but not in the library's
  // units: refused once they are known, with no picture.
  {
    TempDir d;
    d.write("in.gds", pngtest::hierarchy());
    d.write(".layers.config", pngtest::fillConfig());
    d.write("result.png", "the previous picture");
    auto r = qmtest::quillmask({"-t", "-i", "in.gds", "-s", "TOP", "--only", "png", "--window", "0,0,1e306,1e306"}, d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("The picture's frame cannot be drawn"), std::string::npos) << r.err;
    EXPECT_EQ(d.read("result.png"), "the previous picture");
  }
  // Values that are fine.
  qm::CaptureStd cap;
  qm::PngOptions o;
  EXPECT_TRUE(qm::PNGparseOption(cap.console(), "--png-size", "32768", o));
  EXPECT_EQ(o.size, 32768);
  EXPECT_TRUE(qm::PNGparseOption(cap.console(), "--png-scale", "2.5e0", o));
  EXPECT_EQ(o.scale, 2.5);
  EXPECT_TRUE(qm::PNGparseOption(cap.console(), "--window", "10,-5.5,-2,7", o));
  EXPECT_TRUE(o.hasWindow);
  EXPECT_EQ(o.window[0], -2);
  EXPECT_EQ(o.window[1], -5.5);
  EXPECT_EQ(o.window[2], 10);
  EXPECT_EQ(o.window[3], 7);
  EXPECT_TRUE(qm::PNGparseOption(cap.console(), "--png-background", "#1a2B3c", o));
  EXPECT_EQ(o.bg[0], 0x1a);
  EXPECT_EQ(o.bg[1], 0x2b);
  EXPECT_EQ(o.bg[2], 0x3c);
  EXPECT_TRUE(qm::PNGparseOption(cap.console(), "--png-oversample", "3", o));
  EXPECT_EQ(o.oversample, 3);
  EXPECT_EQ(cap.err(), "");
}

TEST(PngRun, OnlyPngWritesResultPngAndPngfileAddsIt) {
  TempDir d;
  d.write("in.gds", pngtest::hierarchy());
  d.write("layers", pngtest::fillConfig());
  auto r = qmtest::quillmask({"--tolerant", "-i", "in.gds", "-s", "TOP", "-c", "layers", "--only", "png"}, d.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(d.exists("result.ps"));
  EXPECT_FALSE(d.exists("result.svg"));
  pngtest::Picture p = pngtest::read(d.file("result.png"));
  ASSERT_TRUE(p.ok()) << p.error;
  EXPECT_EQ(std::max(p.width, p.height), 2000);

  // --pngfile alone: the three drawings and the picture.
  TempDir e;
  e.write("in.gds", pngtest::hierarchy());
  e.write("layers", pngtest::fillConfig());
  r = qmtest::quillmask({"--tolerant", "-i", "in.gds", "-s", "TOP", "-c", "layers", "--pngfile", "pic.png",
                         "--png-size", "300"},
                        e.path());
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* f : {"result.ps", "result.pov", "result.plt"}) EXPECT_TRUE(e.exists(f)) << f;
  EXPECT_FALSE(e.exists("result.png"));
  p = pngtest::read(e.file("pic.png"));
  ASSERT_TRUE(p.ok()) << p.error;
  EXPECT_EQ(std::max(p.width, p.height), 300);
  // The same run one drawing after the other gives the same picture.
  const std::string first = e.read("pic.png");
  r = qmtest::quillmask({"--tolerant", "-i", "in.gds", "-s", "TOP", "-c", "layers", "--pngfile", "pic.png",
                         "--png-size", "300", "--threads", "1"},
                        e.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(e.read("pic.png"), first);
}

// The frame: the centre of a known rectangle maps to a pixel of its colour,
// the drawing is centred with a margin of 2% of the longer side, and the
// longer side has the size asked for.
TEST(PngFrame, CentreOfAKnownRectangleIsThePixelThatShowsIt) {
  Gds g;
  g.lib("FRAME").bgnstr("TOP").rect(1, 0, 0, 0, 100000, 50000).rect(2, 0, 61000, 13000, 63000, 14000).endstr().endlib();
  TempDir d;
  d.write("in.gds", g.bytes);
  d.write("layers", block("big", 1, "red 0 green 0 blue 1 fill yes") + block("small", 2, "red 1 green 0 blue 0 fill yes"));
  for (const std::string size : {"2000", "777", "50"}) {
    auto r = qmtest::quillmask({"-i", "in.gds", "-s", "TOP", "-c", "layers", "--only", "png", "--png-size", size},
                               d.path());
    ASSERT_EQ(r.status, 0) << r.err;
    pngtest::Picture p = pngtest::read(d.file("result.png"));
    ASSERT_TRUE(p.ok()) << p.error;
    const int n = std::stoi(size);
    EXPECT_EQ(p.width, n);
    // The margin is 2% of the longer side, on every side.
    EXPECT_EQ(p.height, static_cast<int>(std::lround(n * 54000.0 / 104000.0)));
    // 2% of the longer side on each side, centred.
    EXPECT_NEAR(p.S, 104000.0 / n, 1e-9);
    EXPECT_NEAR(p.X0, -2000.0, 1e-6);
    EXPECT_NEAR(p.Y0, 25000 + p.height * p.S / 2, 1e-6);
    int c, rr;
    ASSERT_TRUE(p.pixelOf(62000, 13500, &c, &rr));
    EXPECT_TRUE(p.is(c, rr, 255, 0, 0)) << size;
    ASSERT_TRUE(p.pixelOf(30000, 30000, &c, &rr));
    EXPECT_TRUE(p.is(c, rr, 0, 0, 255));
    if (n >= 100) {
      EXPECT_TRUE(p.is(0, 0, 255, 255, 255));
    }
  }
  // A window in microns (1000 database units each) and a scale.
  auto r = qmtest::quillmask({"-i", "in.gds", "-s", "TOP", "-c", "layers", "--only", "png", "--window",
                              "60,12,64,15", "--png-scale", "100"},
                             d.path());
  ASSERT_EQ(r.status, 0) << r.err;
  pngtest::Picture p = pngtest::read(d.file("result.png"));
  ASSERT_TRUE(p.ok()) << p.error;
  EXPECT_NEAR(p.S, 10.0, 1e-9);
  EXPECT_EQ(p.width, 416);  // 4 microns and 2 x 0.08 of margin, at 100 pixels a micron
  EXPECT_EQ(p.height, 316);
  int c, rr;
  ASSERT_TRUE(p.pixelOf(62000, 13500, &c, &rr));
  EXPECT_TRUE(p.is(c, rr, 255, 0, 0));
  ASSERT_TRUE(p.pixelOf(60500, 13500, &c, &rr));
  EXPECT_TRUE(p.is(c, rr, 0, 0, 255));
}

// With oversampling 1 a pixel whose centre lies inside a shape has its
// colour; a pixel that the shape does not reach keeps the background.
TEST(PngPicture, PixelCentresDecide) {
  Gds g;
  const Pts tri = {{1234, 777}, {40321, 5021}, {9876, 38765}, {1234, 777}};
  g.lib("CENTRES").bgnstr("TOP").rect(1, 0, 45001, 3333, 61117, 29999).boundary(2, 0, tri).endstr().endlib();
  auto lib = qmtest::readLibrary(g.bytes, true);
  auto t = qmtest::readTable(block("r", 1, "red 1 green 0 blue 0 fill yes") + block("t", 2, "red 0 green 0 blue 1 fill yes"));
  qm::PngOptions o;
  o.size = 433;
  pngtest::Picture p = pngtest::decode(picture(*lib, t, o, false));
  ASSERT_TRUE(p.ok()) << p.error;
  auto inTri = [&](double x, double y) {
    bool in = false;
    for (std::size_t i = 0, j = 2; i < 3; j = i++) {
      const double xi = tri[i].first, yi = tri[i].second, xj = tri[j].first, yj = tri[j].second;
      if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
    }
    return in;
  };
  long inside = 0;
  for (int r = 0; r < p.height; ++r) {
    for (int c = 0; c < p.width; ++c) {
      const double x = p.X0 + (c + 0.5) * p.S, y = p.Y0 - (r + 0.5) * p.S;
      const bool rect = x >= 45001 && x < 61117 && y >= 3333 && y < 29999;
      // Cells the rectangle's box does not reach.
      const bool away = x + p.S < 45001 || x - p.S > 61117 || y + p.S < 3333 || y - p.S > 29999;
      if (rect) {
        ++inside;
        EXPECT_TRUE(p.is(c, r, 255, 0, 0)) << c << "," << r;
      } else if (inTri(x, y)) {
        ++inside;
        EXPECT_TRUE(p.is(c, r, 0, 0, 255)) << c << "," << r;
      } else if (away && !inTri(x - p.S, y) && !inTri(x + p.S, y) && !inTri(x, y - p.S) && !inTri(x, y + p.S) &&
                 !inTri(x - p.S, y - p.S) && !inTri(x + p.S, y + p.S) && !inTri(x - p.S, y + p.S) &&
                 !inTri(x + p.S, y - p.S)) {
        EXPECT_TRUE(p.is(c, r, 255, 255, 255)) << c << "," << r;
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
  EXPECT_GT(inside, 10000);
}

// A 4000 x 4000 array of 10 x 10 squares drawn at 200 pixels: every pixel
// that holds a square is marked, although no square covers a pixel centre.
TEST(PngPicture, NothingVanishesBelowAPixel) {
  Gds g;
  g.lib("SUBPIXEL").bgnstr("SQ").rect(1, 0, 0, 0, 10, 10).endstr();
  g.bgnstr("TOP").aref("SQ", 4000, 4000, {{0, 0}, {4000 * 37, 0}, {0, 4000 * 23}}).endstr().endlib();
  TempDir d;
  d.write("in.gds", g.bytes);
  d.write("layers", block("via", 1, "red 0 green 0 blue 0 fill yes"));
  auto r = qmtest::quillmask({"-i", "in.gds", "-s", "TOP", "-c", "layers", "--only", "png", "--png-size", "200"},
                             d.path());
  ASSERT_EQ(r.status, 0) << r.err;
  pngtest::Picture p = pngtest::read(d.file("result.png"));
  ASSERT_TRUE(p.ok()) << p.error;
  long marked = 0, holding = 0;
  for (int row = 0; row < p.height; ++row) {
    for (int c = 0; c < p.width; ++c) {
      // Whether a square lies in the pixel's cell: the lattice points in
      // [x0 - 10, x1) x (y0 - 10, y1].
      const double x0 = p.X0 + c * p.S, x1 = x0 + p.S, y1 = p.Y0 - row * p.S, y0 = y1 - p.S;
      const double i0 = std::max(0.0, std::ceil((x0 - 10) / 37)), i1 = std::min(3999.0, std::ceil(x1 / 37) - 1);
      const double j0 = std::max(0.0, std::floor((y0 - 10) / 23) + 1), j1 = std::min(3999.0, std::floor(y1 / 23));
      const bool holds = i0 <= i1 && j0 <= j1;
      holding += holds;
      const bool ink = p.is(c, row, 0, 0, 0);
      marked += ink;
      if (holds) {
        EXPECT_TRUE(ink) << c << "," << row;
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
  EXPECT_GT(holding, 10000);
  EXPECT_LE(marked, holding + 2 * (p.width + p.height));
}

// ---------------------------------------------------------------------------
// The fast picture against the plain one: the shortcut for cells below a
// pixel, the culling and the bands drawn side by side give exactly the
// picture the plain walk gives, element by element.

// A library to draw, and what to call it in a failure's message.
struct Layout {
  std::string label, gds;
};

// Layouts, their configurations and the options they are drawn with: each
// picture drawn plain once, then fast on each number of threads.
struct PlainCase {
  const char* name;
  std::function<std::vector<Layout>()> layouts;
  std::function<std::vector<std::string>()> configs;
  std::vector<qm::PngOptions> options;
  std::vector<unsigned> threads;
};

void PrintTo(const PlainCase& c, std::ostream* os) { *os << c.name; }

qm::PngOptions sized(int size, int oversample = 1) {
  qm::PngOptions o;
  o.size = size;
  o.oversample = oversample;
  return o;
}

std::vector<qm::PngOptions> sizes(std::initializer_list<int> sides) {
  std::vector<qm::PngOptions> all;
  for (int side : sides) all.push_back(sized(side));
  return all;
}

// The picture's hierarchy at sizes from a whole picture down to a few
// pixels, oversampled, and in windows at a scale.
std::vector<qm::PngOptions> hierarchyOptions() {
  struct Case {
    int size;
    double scale;
    int oversample;
    bool window;
  };
  std::vector<qm::PngOptions> all;
  for (const Case& c : std::vector<Case>{{2000, 0, 1, false}, {300, 0, 1, false}, {40, 0, 1, false},
                                         {7, 0, 2, false}, {120, 0, 3, false}, {0, 50, 1, true},
                                         {0, 3, 2, true}}) {
    qm::PngOptions o;
    if (c.size) o.size = c.size;
    o.scale = c.scale;
    o.oversample = c.oversample;
    if (c.window) {
      o.hasWindow = true;
      o.window[0] = 5;
      o.window[1] = 1;
      o.window[2] = 21;
      o.window[3] = 9;
    }
    all.push_back(o);
  }
  return all;
}

std::string hatchedConfig() {
  return block("diff", 1, "red 0.2 green 0.7 blue 0.2 fill yes") +
         block("poly", 2, "red 0.9 green 0.1 blue 0.1 hatch single angle 45 step 1") +
         block("contact", 3, "red 0.1 green 0.1 blue 0.1 fill yes") +
         block("metal", 4, "red 0.2 green 0.3 blue 0.9 hatch cross angle 30 step 3") +
         block("plane", 5, "red 0.1 green 0.6 blue 0.6") + block("wire", 6, "red 0.8 green 0.5 blue 0.0 fill yes") +
         block("mark", 7, "red 0.8 green 0.6 blue 0.0") + block("label", 8, "red 0.5 green 0.0 blue 0.5");
}

// Many small cells: arrays of cells that lie below a pixel and arrays that
// do not.
std::string smallCells() {
  Gds g;
  g.lib("SMALL").bgnstr("CELL").rect(1, 0, 0, 0, 30, 30).path(2, 0, 0, 8, {{0, 40}, {60, 40}, {60, 5}});
  g.text(3, 0, "x", 5, 5).endstr();
  g.bgnstr("BLOCK").aref("CELL", 30, 20, {{0, 0}, {30 * 90, 0}, {0, 20 * 70}}).endstr();
  g.bgnstr("TOP").aref("BLOCK", 4, 5, {{0, 0}, {4 * 3000, 0}, {0, 5 * 1500}});
  g.sref("BLOCK", 20000, 0, {true, true, true, 1.5, true, 30});
  g.endstr().endlib();
  return g.bytes;
}

// Every quarter turn, then each after a mirror.
const Placement kQuarterTurns[] = {{},
                                   {true, false, false, 1, true, 90},
                                   {true, false, false, 1, true, 180},
                                   {true, false, false, 1, true, 270},
                                   {true, true, false, 1, false, 0},
                                   {true, true, false, 1, true, 90},
                                   {true, true, false, 1, true, 180},
                                   {true, true, false, 1, true, 270}};

// Cells of many shapes placed by shifts, each a fraction of a pixel, most
// across no pixel edge, some across one, a few across two: the pixels told
// from the sides of the shapes' boxes are those the shapes paint. Shifts
// alone (`kinds` 1), or every quarter turn and mirror among them (8).
// Leaves of `shapes` shapes: up to 64 they are told apart by masks, beyond
// by their sorted sides.
std::string shiftedCells(int kinds, int shapes = 20) {
  Gds g;
  g.lib("EDGES").bgnstr("DOT").rect(6, 0, 0, 0, 3, 3).endstr();
  g.bgnstr("LEAF");
  for (int e = 0; e < shapes; ++e) {
    const int layer = 1 + e % 5, x = (e % 5) * 300, y = (e / 5) * 300;
    if (e % 4 == 3) g.path(layer, 0, e % 2 ? 2 : 0, 40, {{x, y}, {x + 200, y}, {x + 200, y + 200}});
    else if (e % 4 == 2) g.boundary(layer, 0, {{x, y}, {x + 250, y}, {x + 100, y + 250}, {x, y}});
    else g.rect(layer, 0, x, y, x + 250, y + 250);
  }
  g.path(2, 0, 0, 10, {{700, 700}});  // one point: no outline
  g.text(3, 0, "t", 400, 100).sref("DOT", 1200, 900).endstr();
  g.bgnstr("TOP");
  for (int i = 0; i < 3000; ++i)
    g.sref("LEAF", (i % 60) * 7331 + i / 60 * 13, (i / 60) * 5791 + (i % 7) * 37, kQuarterTurns[i % kinds]);
  g.endstr().endlib();
  return g.bytes;
}

// A leaf of wires that turn (odd widths: their mitres round one way or
// the other as the leaf turns; one with slanted segments) and of outlines
// along the axes that are not rectangles, placed at many spots by every
// quarter turn and mirror, from one to two pixels across: their outlines'
// points fall on either side of pixel edges, some within a unit of them.
std::string turnedWires() {
  Gds g;
  g.lib("WIRES").bgnstr("LEAF");
  g.path(1, 0, 0, 41, {{0, 0}, {200, 0}, {200, 150}});
  g.path(2, 0, 2, 43, {{300, 0}, {500, 0}, {500, 200}, {350, 200}});
  g.path(3, 0, 0, 37, {{0, 300}, {150, 450}, {300, 450}});
  g.boundary(5, 0, {{400, 300}, {600, 300}, {600, 350}, {450, 350}, {450, 500}, {400, 500}, {400, 300}});
  g.rect(6, 0, 250, 250, 290, 280).endstr();
  g.bgnstr("TOP");
  for (int i = 0; i < 4000; ++i)
    g.sref("LEAF", (i % 64) * 7331 + i / 64 * 17, (i / 64) * 5791 + (i % 7) * 41, kQuarterTurns[i % 8]);
  g.endstr().endlib();
  return g.bytes;
}

std::vector<std::string> shiftedConfigs() {
  const std::string fills = block("a", 1, "red 1 green 0 blue 0 fill yes") + block("b", 2, "red 0 green 0.5 blue 0 fill yes") +
                            block("c", 3, "red 0 green 0 blue 1") + block("d", 4, "red 0.5 green 0.5 blue 0 fill yes") +
                            block("e", 5, "red 0 green 0.5 blue 0.5 hatch single angle 45 step 1") +
                            block("f", 6, "red 0.3 green 0.3 blue 0.3 fill yes");
  // Layer 4 hidden, and layer 1 drawn twice (the later entry shows).
  const std::string other = block("e", 5, "red 0 green 0.5 blue 0.5 hatch cross angle 30 step 1") +
                            block("a", 1, "red 1 green 0 blue 0 fill yes") + block("c", 3, "red 0 green 0 blue 1") +
                            block("b", 2, "red 0 green 0.5 blue 0 fill yes") + block("a2", 1, "red 0.6 green 0 blue 0.6");
  return {fills, other};
}

// Large arrays are looked at by rows and columns: members off the picture
// left by whole rows, members in one pixel marked by their rows and
// columns, members of a leaf across pixel edges along one axis marked by
// the spans of their shapes. Arrays of the leaf `build` makes, of every
// kind of placement, of members from a third of a pixel to a few pixels.
std::vector<Layout> arraysOf(void (*build)(Gds& g)) {
  const gdsw::Placement kept{}, turned{true, false, false, 1, true, 90}, mirrored{true, true, false, 1, false, 0},
      back{true, true, false, 1, true, 270}, grown{true, false, true, 1.5, false, 0};
  const std::pair<const char*, gdsw::Placement> turns[] = {
      {"kept", kept}, {"turned", turned}, {"mirrored", mirrored}, {"mirrored and turned back", back}, {"grown", grown}};
  std::vector<Layout> all;
  for (const auto& [turnName, pl] : turns) {
    for (const auto& [cx, ry] : std::vector<std::pair<int, int>>{{13, 7}, {0, 11}, {17, 0}, {40, 23}}) {
      // The lattice's points as the placement turns them.
      const double rad = pl.hasAngle ? pl.angle * M_PI / 180 : 0;
      const auto turn = [&](double x, double y) {
        if (pl.mirror) y = -y;
        const double m = pl.hasMag ? pl.mag : 1;
        return std::pair<int64_t, int64_t>{std::llround(m * (x * std::cos(rad) - y * std::sin(rad))) + 50,
                                           std::llround(m * (x * std::sin(rad) + y * std::cos(rad))) - 30};
      };
      const int cols = 150, rows = 120;
      const auto c = turn(cols * cx, 0), r = turn(0, rows * ry);
      Gds g;
      g.lib("ARRAYS").bgnstr("DOT").rect(3, 0, 0, 0, 1, 1).endstr().bgnstr("LEAF");
      build(g);
      g.endstr().bgnstr("TOP").aref("LEAF", cols, rows, {{50, -30}, {c.first, c.second}, {r.first, r.second}}, pl);
      g.rect(2, 0, -200, -200, -190, -190).endstr().endlib();
      all.push_back({std::string(turnName) + ", steps " + std::to_string(cx) + " " + std::to_string(ry), g.bytes});
    }
  }
  return all;
}

std::vector<std::string> arrayConfigs() {
  return {block("a", 1, "red 1 green 0 blue 0 fill yes") + block("b", 2, "red 0 green 0.5 blue 0 fill yes") +
          block("c", 3, "red 0 green 0 blue 1") + block("a2", 1, "red 0.6 green 0 blue 0.6")};
}

// The arrays' sizes, and at a third of a pixel oversampled: bands with a
// pen three wide.
const std::vector<qm::PngOptions> kArraySizes = {sized(60), sized(173), sized(400), sized(1100), sized(173, 3)};

const PlainCase kPlainCases[] = {
    {"HierarchyFilled", [] { return std::vector<Layout>{{"hierarchy", pngtest::hierarchy()}}; },
     [] { return std::vector<std::string>{pngtest::fillConfig()}; }, hierarchyOptions(), {1, 3}},
    {"HierarchyHatched", [] { return std::vector<Layout>{{"hierarchy", pngtest::hierarchy()}}; },
     [] { return std::vector<std::string>{hatchedConfig()}; }, hierarchyOptions(), {1, 3}},
    {"SmallCells", [] { return std::vector<Layout>{{"small cells", smallCells()}}; },
     [] {
       return std::vector<std::string>{block("a", 1, "red 1 green 0 blue 0 fill yes") +
                                       block("b", 2, "red 0 green 0.5 blue 0 fill yes") +
                                       block("c", 3, "red 0 green 0 blue 1")};
     },
     sizes({2000, 500, 131, 40}), {1, 2, 5}},
    // Leaves of 1.5 to 0.3 pixels.
    {"ShiftedCells", [] { return std::vector<Layout>{{"shifts", shiftedCells(1)}}; }, shiftedConfigs,
     sizes({450, 300, 200, 130, 90}), {1, 2}},
    {"ShiftedTurnedAndMirroredCells", [] { return std::vector<Layout>{{"shifts and turns", shiftedCells(8)}}; },
     shiftedConfigs, sizes({450, 300, 200, 130, 90}), {1, 2}},
    // Leaves of 1.9 to 0.9 pixels.
    {"TurnedWires", [] { return std::vector<Layout>{{"turned wires", turnedWires()}}; }, shiftedConfigs,
     sizes({1500, 1100, 800}), {1, 2}},
    {"ShiftedTurnedAndMirroredCellsOfManyShapes",
     [] { return std::vector<Layout>{{"shifts and turns, 80 shapes", shiftedCells(8, 80)}}; }, shiftedConfigs,
     sizes({450, 200, 90}), {1}},
    {"ArraysOfRectangles", [] { return arraysOf([](Gds& g) { g.rect(1, 0, 0, 0, 10, 6); }); }, arrayConfigs,
     kArraySizes, {1}},
    {"ArraysOfTrianglesAndWires",
     [] {
       return arraysOf([](Gds& g) {
         g.boundary(2, 0, {{0, 0}, {12, 0}, {3, 9}, {0, 0}});
         g.path(3, 0, 2, 2, {{1, 1}, {9, 1}, {9, 7}});
       });
     },
     arrayConfigs, kArraySizes, {1}},
    {"ArraysOfSmallTextsAndRectangles",
     [] {
       return arraysOf([](Gds& g) {
         g.rect(1, 0, 2, 2, 5, 5);
         g.text(3, 0, "t", 4, 4, 0, {true, false, true, 0.001});
       });
     },
     arrayConfigs, kArraySizes, {1}},
    {"ArraysOfNestedCells", [] { return arraysOf([](Gds& g) { g.sref("DOT", 3, 2).rect(2, 0, 0, 0, 8, 1); }); },
     arrayConfigs, kArraySizes, {1}},
    {"ArraysOfArrays", [] { return arraysOf([](Gds& g) { g.aref("DOT", 3, 2, {{0, 0}, {3 * 2, 0}, {0, 2 * 3}}); }); },
     arrayConfigs, kArraySizes, {1}},
};

// A tower of 40 levels, each placing the one below twice (`copies`) at
// one spot, a leaf of a few shapes at the bottom, spanning about two
// pixels: 2^40 placements, of which the walk draws one a level, so the
// picture is that of the tower placing each level once.
std::string tower(int copies) {
  Gds g;
  g.lib("TOWER").bgnstr("L0").rect(1, 0, 0, 0, 300, 200).path(2, 0, 0, 40, {{0, 400}, {500, 400}, {500, 900}});
  g.boundary(3, 0, {{600, 0}, {900, 0}, {600, 500}, {600, 0}}).endstr();
  std::string below = "L0";
  for (int l = 1; l <= 40; ++l) {
    std::string name = "L";
    name += std::to_string(l);
    g.bgnstr(name);
    for (int k = 0; k < copies; ++k) g.sref(below, l % 2 ? 3 : 0, l % 3 ? 0 : -2);
    g.endstr();
    below = name;
  }
  g.bgnstr("TOP").sref("L40", 0, 0).rect(1, 0, -2000, -2000, -1990, -1990).endstr().endlib();
  return g.bytes;
}

TEST(PngPicture, PlacementsRepeatedAtOneSpotAreDrawnOnce) {
  const auto t = qmtest::readTable(shiftedConfigs()[0]);
  const auto once = qmtest::readLibrary(tower(1), true), twice = qmtest::readLibrary(tower(2), true);
  ASSERT_TRUE(once && twice);
  for (const int size : {4, 7, 11}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(picture(*twice, t, sized(size), false), picture(*once, t, sized(size), false));
  }
}

class PngFastAndPlain : public ::testing::TestWithParam<PlainCase> {};

TEST_P(PngFastAndPlain, SamePicture) {
  const PlainCase& c = GetParam();
  const std::vector<std::string> configs = c.configs();
  for (const Layout& layout : c.layouts()) {
    auto lib = qmtest::readLibrary(layout.gds, true);
    ASSERT_TRUE(lib);
    for (std::size_t k = 0; k < configs.size(); ++k) {
      const auto t = qmtest::readTable(configs[k]);
      for (qm::PngOptions o : c.options) {
        SCOPED_TRACE(layout.label + ", configuration " + std::to_string(k) + ", size " + std::to_string(o.size) +
                     ", scale " + std::to_string(o.scale) + ", oversampled " + std::to_string(o.oversample));
        o.threads = 1;
        const std::string plain = picture(*lib, t, o, true);
        ASSERT_TRUE(pngtest::decode(plain).ok());
        for (unsigned threads : c.threads) {
          o.threads = threads;
          EXPECT_EQ(picture(*lib, t, o, false), plain) << threads << " threads";
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, PngFastAndPlain, ::testing::ValuesIn(kPlainCases),
                         [](const ::testing::TestParamInfo<PlainCase>& i) { return i.param.name; });

// The share of the pixels of `a` off a white background that have a pixel
// of the same colour in `b` within one pixel each way.
double inkWithinOnePixel(const pngtest::Picture& a, const pngtest::Picture& b) {
  long ink = 0, found = 0;
  for (int r = 0; r < a.height; ++r)
    for (int c = 0; c < a.width; ++c) {
      const unsigned char* p = a.at(c, r);
      if (p[0] == 255 && p[1] == 255 && p[2] == 255) continue;
      ++ink;
      bool near = false;
      for (int dr = -1; dr <= 1 && !near; ++dr)
        for (int dc = -1; dc <= 1 && !near; ++dc) {
          const int rr = r + dr, cc = c + dc;
          if (rr < 0 || cc < 0 || rr >= b.height || cc >= b.width) continue;
          near = std::memcmp(b.at(cc, rr), p, 3) == 0;
        }
      found += near;
    }
  return ink ? static_cast<double>(found) / static_cast<double>(ink) : 1.0;
}

// Arrays whose members lie on one another many deep (steps far below the
// members' size: drawn one by one, they would cover the picture hundreds
// of times over), on a lattice turned by 30 degrees or not: the region
// they are marked as shows what drawing every member shows, within a
// pixel.
// Where a value falls among breakpoints, told by buckets, is what a search
// tells: on random breakpoints, on clusters far closer than a bucket
// (many in one), one breakpoint, none, and values on breakpoints, between
// them, one ulp away, beyond either end, infinite and NaN.
TEST(PngBreakpoints, BucketsTellWhatASearchTells) {
  uint64_t seed = 99;
  const auto next = [&seed] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(seed >> 11) / 9007199254740992.0;  // [0, 1)
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<double> at;
    const int n = round % 50;
    for (int i = 0; i < n; ++i) {
      // A third of the rounds cluster: most breakpoints within 1e-9 of a few.
      const double base = round % 3 == 0 ? std::floor(next() * 4) * 1000 : next() * 1e6 - 5e5;
      at.push_back(round % 3 == 0 ? base + next() * 1e-9 : base);
    }
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end()), at.end());
    const qm::png::Breakpoints bp(at);
    std::vector<double> asks = {-INFINITY, INFINITY, NAN, -1e300, 1e300, 0};
    for (double a : at) asks.insert(asks.end(), {a, std::nextafter(a, -INFINITY), std::nextafter(a, INFINITY)});
    for (int i = 0; i < 200; ++i) asks.push_back(next() * 1.2e6 - 6e5);
    if (!at.empty())
      for (int i = 0; i < 50; ++i) asks.push_back(at.front() + (at.back() - at.front()) * next());
    for (double e : asks) {
      std::size_t k = 12345;
      const bool told = bp.below(e, &k);
      const auto lb = std::lower_bound(at.begin(), at.end(), e);
      const bool on = e != e || (lb != at.end() && *lb == e);
      ASSERT_EQ(told, !on) << "round " << round << " at " << e;
      if (told) {
        ASSERT_EQ(k, static_cast<std::size_t>(lb - at.begin())) << "round " << round << " at " << e;
      }
    }
  }
}

TEST(PngPicture, DenseArraysShowWhatTheirMembersShow) {
  gdsw::Pts star;  // eleven points, every edge crossing others
  for (int i = 0; i <= 11; ++i) {
    const double a = 2 * M_PI * ((i * 5) % 11) / 11;
    star.push_back({std::llround(500 * std::cos(a)), std::llround(500 * std::sin(a))});
  }
  struct Case {
    const char* what;
    gdsw::Pts shape;
    double angle;
  };
  const std::vector<Case> cases = {
      {"a triangle, turned lattice", qmtest::triangle(), 30},
      {"a star, turned lattice", star, 30},
      {"a triangle, lattice along the axes", qmtest::triangle(), 0},
      {"a box, lattice turned by a right angle", {{0, 0}, {600, 0}, {600, 900}, {0, 900}, {0, 0}}, 90},
  };
  constexpr int n = 200;
  const auto t = qmtest::readTable(block("a", 1, "red 1 green 0 blue 0 fill yes"));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Gds g;
    qmtest::denseArray(g, n, k.shape, k.angle).endstr().endlib();
    auto lib = qmtest::readLibrary(g.bytes, true);
    ASSERT_TRUE(lib);
    qm::PngOptions o;
    o.size = 200;
    o.threads = 1;
    const pngtest::Picture plain = pngtest::decode(picture(*lib, t, o, true));
    const pngtest::Picture fast = pngtest::decode(picture(*lib, t, o, false));
    ASSERT_TRUE(plain.ok()) << plain.error;
    ASSERT_TRUE(fast.ok()) << fast.error;
    ASSERT_EQ(fast.width, plain.width);
    ASSERT_EQ(fast.height, plain.height);
    // (The region is a hull: along its edge, the notches between the
    // points of stars are filled.)
    EXPECT_GE(inkWithinOnePixel(fast, plain), 0.98);
    EXPECT_GE(inkWithinOnePixel(plain, fast), 0.99);
  }
}

// Oversampled pictures are drawn in bands when large: the same pixels as
// in one band.
TEST(PngPicture, BandsGiveTheSamePicture) {
  auto lib = qmtest::readLibrary(pngtest::hierarchy(), true);
  const auto t = qmtest::readTable(pngtest::fillConfig());
  qm::PngOptions o;
  o.size = 500;
  o.oversample = 3;
  const std::string one = picture(*lib, t, o, false);
  o.bandBytes = 500 * 9 * 3 * 7;  // seven rows a band
  EXPECT_EQ(picture(*lib, t, o, false), one);
  o.bandBytes = 1;  // one row a band
  EXPECT_EQ(picture(*lib, t, o, false), one);
  pngtest::Picture p = pngtest::decode(one);
  ASSERT_TRUE(p.ok()) << p.error;
  // Oversampled edges are mixed colours.
  long mixed = 0;
  for (int r = 0; r < p.height; ++r)
    for (int c = 0; c < p.width; ++c) {
      const unsigned char* q = p.at(c, r);
      mixed += q[0] != 255 && q[0] != 51 && q[0] != 230 && q[0] != 26 && q[0] != 204 && q[0] != 128;
    }
  EXPECT_GT(mixed, 500);
}

TEST(PngPicture, BackgroundAndLayerOrder) {
  Gds g;
  g.lib("ORDER").bgnstr("A").rect(1, 0, 0, 0, 1000, 1000).endstr();
  g.bgnstr("B").rect(2, 0, 500, 500, 1500, 1500).endstr();
  // B comes first in the file, A over it on the page: later entries win.
  g.bgnstr("TOP").sref("B", 0, 0).sref("A", 0, 0).endstr().endlib();
  auto lib = qmtest::readLibrary(g.bytes, true);
  const auto t = qmtest::readTable(block("a", 1, "red 1 green 0 blue 0 fill yes") + block("b", 2, "red 0 green 0 blue 1 fill yes"));
  qm::PngOptions o;
  o.size = 150;
  o.bg[0] = 0;
  o.bg[1] = 0;
  o.bg[2] = 0;
  pngtest::Picture p = pngtest::decode(picture(*lib, t, o, false));
  ASSERT_TRUE(p.ok()) << p.error;
  int c, r;
  ASSERT_TRUE(p.pixelOf(750, 750, &c, &r));
  EXPECT_TRUE(p.is(c, r, 0, 0, 255));
  ASSERT_TRUE(p.pixelOf(250, 250, &c, &r));
  EXPECT_TRUE(p.is(c, r, 255, 0, 0));
  EXPECT_TRUE(p.is(0, 0, 0, 0, 0));
  EXPECT_TRUE(p.is(p.width - 1, p.height - 1, 0, 0, 0));
}

// Hatch lines one pixel wide, as far apart as on the page (relative to
// the drawing), at the entry's angle.
TEST(PngPicture, HatchingFollowsThePage) {
  Gds g;
  g.lib("HATCH").bgnstr("TOP").rect(1, 0, 0, 0, 100000, 100000).endstr().endlib();
  auto lib = qmtest::readLibrary(g.bytes, true);
  for (const std::string& h : {std::string("hatch single angle 45 step 10"), std::string("hatch cross angle 60 step 50")}) {
    const auto t = qmtest::readTable(block("h", 1, "red 0 green 0 blue 0 " + h));
    qm::PngOptions o;
    o.size = 1000;
    pngtest::Picture p = pngtest::decode(picture(*lib, t, o, false));
    ASSERT_TRUE(p.ok()) << p.error;
    // The page: 520.2 points for 100000 units (the width decides), so one
    // pattern unit (1/300 inch) is 24 / 0.5202 units; single hatching is step * 72 / 25.4 units
    // apart, cross hatching step units apart (each family).
    const double scale = 52020.0 / 100000;
    const double single = h.find("single") != std::string::npos;
    const double spacing = (single ? 10 * 72 / 25.4 : 50) * 24 / scale / p.S;  // pixels, across the lines
    const double theta = (single ? 45 : 60) * 3.141592653589793 / 180;
    // Along a row, lines of one family come every spacing / sin(theta) pixels.
    const int row = p.height / 2;
    int runs = 0;
    bool in = false;
    for (int c = p.width / 4; c < 3 * p.width / 4; ++c) {
      const bool ink = p.is(c, row, 0, 0, 0);
      if (ink && !in) ++runs;
      in = ink;
    }
    const double expected = (single ? 1 : 2) * (p.width / 2) / (spacing / std::sin(theta));
    EXPECT_NEAR(runs, expected, expected * 0.1 + 2) << h;
    // The outline is whole on every side, as the page strokes it.
    int c0, r0, c1, r1;
    ASSERT_TRUE(p.pixelOf(1, 99999, &c0, &r0));
    ASSERT_TRUE(p.pixelOf(99999, 1, &c1, &r1));
    for (int c = c0; c <= c1; ++c) {
      EXPECT_TRUE(p.is(c, r0, 0, 0, 0) && p.is(c, r1, 0, 0, 0)) << h << " column " << c;
      if (::testing::Test::HasFailure()) return;
    }
    for (int r = r0; r <= r1; ++r) EXPECT_TRUE(p.is(c0, r, 0, 0, 0) && p.is(c1, r, 0, 0, 0)) << h << " row " << r;
  }
}

TEST(PngPicture, TextsAtThePagesSizeAndAnchorsOfSmallOnes) {
  Gds g;
  g.lib("TEXTS").bgnstr("TOP").rect(1, 0, 0, 0, 100000, 50000);
  g.text(2, 0, "Big", 10000, 20000, 0, {true, false, true, 1, false, 0});     // 2000 units: 20 pixels at 1000
  g.text(2, 0, "tiny", 60000, 20000, 0, {true, false, true, 0.1, false, 0});  // 2 pixels: left out
  g.endstr().endlib();
  auto lib = qmtest::readLibrary(g.bytes, true);
  const auto t = qmtest::readTable(block("bg", 1, "red 1 green 1 blue 0.8 fill yes") + block("label", 2, "red 0 green 0 blue 0"));
  qm::PngOptions o;
  o.size = 1040;
  pngtest::Picture p = pngtest::decode(picture(*lib, t, o, false));
  ASSERT_TRUE(p.ok()) << p.error;
  auto inkIn = [&](double x0, double y0, double x1, double y1) {
    int n = 0;
    for (int r = 0; r < p.height; ++r)
      for (int c = 0; c < p.width; ++c) {
        const double x = p.X0 + (c + 0.5) * p.S, y = p.Y0 - (r + 0.5) * p.S;
        if (x >= x0 && x < x1 && y >= y0 && y < y1 && p.at(c, r)[0] < 128) ++n;
      }
    return n;
  };
  // "Big": glyphs above the baseline, to the right of the anchor, about
  // 20 pixels tall.
  EXPECT_GT(inkIn(10000, 20000, 16000, 22000), 60);
  EXPECT_EQ(inkIn(10000, 22300, 16000, 25000), 0);
  EXPECT_EQ(inkIn(6000, 18000, 9800, 25000), 0);
  // "tiny": its anchor's pixel only.
  int c, r;
  ASSERT_TRUE(p.pixelOf(60000, 20000, &c, &r));
  EXPECT_TRUE(p.is(c, r, 0, 0, 0));
  EXPECT_EQ(inkIn(60000, 17000, 66000, 23000), 1);
}

// Labels that reach past the shapes' extent are drawn whole: the frame
// holds their ink, with the margin around it, whatever places them.
TEST(PngPicture, FrameHoldsTheLabelsWhole) {
  Gds g;
  g.lib("LABELS").bgnstr("PIN").text(2, 0, "IN_PIN_LABEL", 0, 0, 0).endstr();
  g.bgnstr("TOP").rect(1, 0, 0, 0, 100000, 50000);
  g.text(2, 0, "OUTPUT_BUS_RIGHT_EDGE", 96000, 25000, 0);  // past the right side
  g.text(2, 0, "TOP_SIDE", 40000, 49800, 0, {true, false, true, 3, false, 0});  // above the top
  g.text(2, 0, "gjpqy", 20000, 100, 0, {true, false, true, 3, false, 0});  // descends below the bottom
  g.sref("PIN", 99000, 5000, {true, true, false, 1, true, 90});  // a turned, mirrored placement
  g.aref("PIN", 1, 3, {{98000, 10000}, {99000, 10000}, {98000, 40000}});
  g.endstr().endlib();
  auto lib = qmtest::readLibrary(g.bytes, true);
  const auto t = qmtest::readTable(block("bg", 1, "red 1 green 1 blue 0.8 fill yes") + block("label", 2, "red 0 green 0 blue 0"));
  for (bool plain : {false, true}) {
    qm::PngOptions o;
    o.size = 800;
    pngtest::Picture p = pngtest::decode(picture(*lib, t, o, plain));
    ASSERT_TRUE(p.ok()) << p.error;
    auto dark = [&](int c, int r) { return p.at(c, r)[0] < 128; };
    // No label ink on the picture's edges: nothing was cut.
    for (int c = 0; c < p.width; ++c) {
      EXPECT_FALSE(dark(c, 0) || dark(c, p.height - 1)) << "column " << c << (plain ? " plain" : "");
    }
    for (int r = 0; r < p.height; ++r) {
      EXPECT_FALSE(dark(0, r) || dark(p.width - 1, r)) << "row " << r << (plain ? " plain" : "");
    }
    // And the labels do reach past the extent on three sides.
    int right = 0, above = 0, below = 0;
    for (int r = 0; r < p.height; ++r)
      for (int c = 0; c < p.width; ++c) {
        if (!dark(c, r)) continue;
        const double x = p.X0 + (c + 0.5) * p.S, y = p.Y0 - (r + 0.5) * p.S;
        right += x > 101000;
        above += y > 51000;
        below += y < -1000;
      }
    EXPECT_GT(right, 100);
    EXPECT_GT(above, 20);
    EXPECT_GT(below, 5);
  }
  // A window is the frame as given.
  qm::PngOptions o;
  o.size = 800;
  o.hasWindow = true;
  o.window[0] = 0, o.window[1] = 0, o.window[2] = 100, o.window[3] = 50;
  pngtest::Picture w = pngtest::decode(picture(*lib, t, o, false));
  ASSERT_TRUE(w.ok());
  EXPECT_NEAR(w.X0, -2000, 1e-6);
}

TEST(PngPicture, FailuresAsForTheOtherDrawings) {
  TempDir d;
  d.write("in.gds", pngtest::hierarchy());
  d.write("layers", pngtest::fillConfig());
  const std::vector<std::string> base = {"--tolerant", "-i", "in.gds", "-s", "TOP", "-c", "layers"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> a = base;
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  // A scale that would make the picture too large: no file at all.
  auto r = qmtest::quillmask(with({"--only", "png", "--png-scale", "1000"}), d.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("more than 32768 on a side. Aborting...\n"), std::string::npos) << r.err;
  EXPECT_FALSE(d.exists("result.png"));
  r = qmtest::quillmask(with({"--only", "ps,png", "--pngfile", "big.png", "--png-scale", "1000"}), d.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(d.exists("result.ps"));
  EXPECT_FALSE(d.exists("big.png"));
  // A file that cannot be opened.
  r = qmtest::quillmask(with({"--only", "png", "--pngfile", "no/such/dir.png"}), d.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Couldn't open no/such/dir.png for writing. Aborting...\n"), std::string::npos) << r.err;
  // A full disk.
  if (access("/dev/full", W_OK) == 0) {
    r = qmtest::quillmask(with({"--only", "png", "--pngfile", "/dev/full"}), d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Couldn't write /dev/full. Aborting...\n"), std::string::npos) << r.err;
  }
  // A missing structure: reported, and a picture of one background pixel.
  r = qmtest::quillmask({"--tolerant", "-i", "in.gds", "-s", "NONE", "-c", "layers", "--only", "png"}, d.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("Couldn't find the structure named \"NONE\"\n"), std::string::npos) << r.err;
  pngtest::Picture p = pngtest::read(d.file("result.png"));
  ASSERT_TRUE(p.ok()) << p.error;
  EXPECT_EQ(p.width, 1);
  EXPECT_EQ(p.height, 1);
  // A cycle.
  Gds g;
  g.lib("CYCLE").bgnstr("A").rect(1, 0, 0, 0, 10, 10).sref("B", 0, 0).endstr();
  g.bgnstr("B").sref("A", 5, 5).endstr();
  g.bgnstr("TOP").sref("A", 0, 0).endstr().endlib();
  d.write("cycle.gds", g.bytes);
  r = qmtest::quillmask({"-i", "cycle.gds", "-s", "TOP", "-c", "layers", "--only", "png", "--png-size", "10"},
                        d.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Cyclic reference to structure"), std::string::npos) << r.err;
}

}  // namespace
