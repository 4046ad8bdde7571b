// The PostScript page writer: page fit, passes, references, failures, and
// the fast walk against the plain one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "common/out.h"
#include "common/console.h"
#include "draw/look.h"
#include "capture.h"
#include "draw_helper.h"
#include "gdsw.h"
#include "layers/load.h"
#include "ps/ps.h"
#include "ps_testlib.h"
#include "runner.h"
#include "failure.h"

using pstest::LibBuilder;
using pstest::block;
using pstest::shift;
using qmtest::TempDir;

namespace {

// The outcome of drawing one page. `written` tells whether a file was produced. `ps` holds its
// bytes. `out` and `err` hold the printed text, with the configuration's part first. `layerCount`
// counts the table's entries, which include one hidden dummy entry: a configuration with no layers
// still gives 1.
struct Page {
  bool written = false;
  std::string ps, out, err;
  int layerCount = 0;
};

// The page of `top` drawn with the table of configuration text `config`;
// what was printed holds the configuration's messages first, as in a run.
Page page(const qm::GDSlibrary& lib, const std::string& config, const std::string& top = "TOP",
          bool plain = false) {
  Page p;
  std::string configOut, configErr;
  // The configuration's messages are caught here so they can be put in front of the drawing's own,
  // in the order a run prints them.
  const qm::LayerTable table = qmtest::readTable(config, &configOut, &configErr);
  // `plain` selects the plain structure walk instead of the fast one, so the two can be compared
  // on the same input.
  const qmtest::Drawn d = qmtest::draw("ps", lib, table, top, {.plain = plain});
  p.written = d.written;
  p.ps = d.bytes;
  p.out = configOut + d.out;
  p.err = configErr + d.err;
  p.layerCount = table.layerCount;
  return p;
}

// The prologue is written into memory on its own; the tests use it as the exact start of every
// page that gets that far.
std::string prologue() {
  qm::Out o{qm::Out::Memory{}};
  qm::PSwritePrologue(o);
  return o.str();
}

// What follows the fit lines.
std::string body(const std::string& ps) {
  // 15 is the length of "0 setlinewidth\n", so this returns what follows it. A page that stopped
  // before the fit lines gives an empty string.
  std::size_t k = ps.find("0 setlinewidth\n");
  return k == std::string::npos ? std::string() : ps.substr(k + 15);
}

std::string fitLines(const std::string& ps) {
  // 18 is the length of "%%End of prologue\n"; the result is the scale and translate lines between
  // the two markers, or empty if either marker is absent.
  std::size_t a = ps.find("%%End of prologue\n");
  std::size_t b = ps.find("0 setlinewidth\n");
  if (a == std::string::npos || b == std::string::npos) return {};
  return ps.substr(a + 18, b - a - 18);
}

// Reads the configuration file `config` into a fresh table and draws the
// page of TOP into `ps`, as a run does (the configuration's progress lines
// are not looked at where it is used).
void quietPage(const qm::Console& con, const qm::GDSlibrary& lib, const std::string& ps, const std::string& config) {
  qm::LayerTable table;
  // The configuration is read before the drawing opens its output, so an unreadable configuration
  // ends the run before the page file is created.
  qm::LoadLayerConfig(con, config, table);
  qmtest::drawTo("ps", con, lib, table, ps);
}

// The extent as printed when no element adds a point: the minima start at 2147483647 and the
// maxima at -2147483647.
const std::string kEmpty = "minx = 2147483647, miny = 2147483647, maxx = -2147483647, maxy = -2147483647\n";

// Worked example for the first case. Coordinates are drawn at 1/100. So scalex = 520.2 / (10000 /
// 100) = 5.202 and scaley = 673.2 / (20000 / 100) = 3.366, and the smaller one is used. The
// translation is 45.9 / 3.366 - 0 = 13.636364 and 59.4 / 3.366 - 0 = 17.647059. For the second
// case it is 45.9 / 2.601 + 50 = 67.647059. When both scales are infinite the scale is 1, so the
// point case gives 45.9 - 5 = 40.9 and 59.4 + 7 = 66.4.
TEST(PsPage, PageFit) {
  struct Case {
    int x0, y0, x1, y1;
    std::string err, fit;
  } cases[] = {
      {0, 0, 10000, 20000, "minx = 0, miny = 0, maxx = 10000, maxy = 20000\nscalex = 5.202000, scaley = 3.366000\n",
       "3.366000 3.366000 scale\n13.636364 17.647059 translate\n"},
      {-5000, 1000, 15000, 11000,
       "minx = -5000, miny = 1000, maxx = 15000, maxy = 11000\nscalex = 2.601000, scaley = 6.732000\n",
       "2.601000 2.601000 scale\n67.647059 12.837370 translate\n"},
      // Zero width: scalex is infinite, scaley is used.
      {100, 0, 100, 20000, "minx = 100, miny = 0, maxx = 100, maxy = 20000\nscalex = inf, scaley = 3.366000\n",
       "3.366000 3.366000 scale\n12.636364 17.647059 translate\n"},
      // A single point: no size to fit, scale 1.
      {500, -700, 500, -700, "minx = 500, miny = -700, maxx = 500, maxy = -700\nscalex = inf, scaley = inf\n",
       "1.000000 1.000000 scale\n40.900000 66.400000 translate\n"},
      // The widest extent: the differences do not overflow.
      {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX,
       "minx = -2147483648, miny = -2147483648, maxx = 2147483647, maxy = 2147483647\n"
       "scalex = 0.000012, scaley = 0.000016\n",
       "0.000012 0.000012 scale\n25264513.505000 26379124.394706 translate\n"},
  };
  // Each case is one rectangle on layer 1. `err` must show the extent and both candidate scales,
  // and the fit lines must show the chosen one.
  for (const auto& c : cases) {
    LibBuilder b;
    int top = b.add("TOP");
    b.rect(top, 1, c.x0, c.y0, c.x1, c.y1);
    Page p = page(b.done(), block("poly", 1));
    EXPECT_EQ(p.err, c.err);
    EXPECT_EQ(fitLines(p.ps), c.fit);
  }
}

// A text's size as the page prints it (three decimals) and reads back:
// the same real, or none, for magnifications near and far from whole
// thousandths, ties, signs, tiny and huge ones, and many at random.
TEST(PsPage, TextSizesAsThePagePrintsThem) {
  // The reference model of the size: 20 times the magnification, printed with three decimals and
  // read back, times 100.
  const auto printed = [](double mag, double* size) {
    const double s = 20 * mag;
    // The negated comparison rejects NaN as well as anything whose size exceeds 1e30 in magnitude,
    // including the infinities.
    if (!(std::fabs(s) <= 1e30)) return false;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", s);
    // A size that prints as zero, of either sign, counts as no size.
    if (std::string(buf) == "0.000" || std::string(buf) == "-0.000") return false;
    *size = std::strtod(buf, nullptr) * 100;
    return true;
  };
  // Hand-picked values sit on the rounding edges. For example, 0.000025 gives a size of exactly
  // 0.0005, the tie at three decimals, and 1e28 and 1.5e29 fall on either side of the 1e30 limit.
  std::vector<double> mags = {1,        0.5,       0.05,      0.001,    0.0000249, 0.000025, 0.0000251, 0.00005,
                              0.0001,   1.0 / 3,   2.0 / 3,   0.1,      0.7,       1e-9,     -1e-9,     0.0,
                              -0.0,     -0.5,      -1.25,     123.4567, 4.9999e10, 5e10,     5.1e10,    1e28,
                              1.5e29,   -1.5e29,   1e300,     NAN,      INFINITY,  -INFINITY, 0.00002499999999,
                              0.0123456, 0.01234549999, 0.0001234, 3.3333333e7};
  // The fixed seed makes the random magnifications the same on every run.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    // Powers of ten from 1e-12 to 1e11, since rng() % 24 - 12 ranges over -12..11.
    const double scale = std::pow(10.0, static_cast<double>(rng() % 24) - 12);
    // A value from -1000 to 1000 in steps of 0.001.
    const double v = static_cast<double>(rng() % 2000001) / 1000.0 - 1000.0;
    mags.push_back(v * scale);
    // Near a whole thousandth of the size, either side.
    mags.push_back((std::round(v * 1000) + (static_cast<double>(rng() % 2001) - 1000) / 4000.0) / 20000.0);
  }
  for (const double mag : mags) {
    qm::GDStext t;
    t.mag = mag;
    double want = -1, got = -1;
    // Both must agree on whether there is a size, and when there is one the two reals must be
    // exactly equal.
    const bool w = printed(mag, &want), g = qm::pageTextSize(t, &got);
    ASSERT_EQ(g, w) << mag;
    if (w) {
      ASSERT_EQ(got, want) << mag;
    }
  }
}

// Text adds nothing to the extent and the one-point wire has no outline, so the extent stays at
// its start values and the page is drawn at scale 1.
TEST(PsPage, EmptyExtentDrawsAtScaleOne) {
  LibBuilder b;
  int top = b.add("TOP");
  b.text(top, 1, "only text", shift(100000, 100000));
  b.path(top, 1, 0, 10, {{5, 5}});  // one point: no outline
  Page p = page(b.done(), block("poly", 1));
  // The one-point wire is reported once while the extent is gathered and again when its layer is
  // drawn, so the message brackets the extent lines.
  const std::string shortWire = "PathToBoundary(): don't know to handle wires < 2 pts yet\n";
  EXPECT_EQ(p.err, shortWire + kEmpty + "scalex = inf, scaley = inf\n" + shortWire);
  // The text at (100000, 100000) is drawn at 1000 1000 because coordinates are divided by 100.
  EXPECT_EQ(fitLines(p.ps), "1.000000 1.000000 scale\n45.900000 59.400000 translate\n");
  EXPECT_EQ(body(p.ps),
            "% Layer poly\ngsave\n0.000 0.000 0.000 setrgbcolor\nnewpath\n"
            "/Helvetica 20.000 f\n(only text) 1000 1000 t\nshowpage\n");
}

// OTHER is never referenced from TOP, so its rectangle neither fits the page nor is drawn.
TEST(PsPage, WholePage) {
  LibBuilder b;
  int top = b.add("TOP");
  b.text(top, 2, "L2", shift(0, 0));
  b.boundary(top, 2, {{0, 0}, {1000, 0}, {0, 1000}, {0, 0}});
  b.rect(top, 1, 0, 0, 10000, 20000);
  int other = b.add("OTHER");
  b.rect(other, 1, 0, 0, 5, 5);
  std::string config = "# layers\n" + block("poly", 1, "fill yes red 1 green 0.5 blue 0.25") +
                       block("metal1", 2, "hatch single angle 45 step 1 red 0 green 0 blue 1") +
                       block("via", 3, "hatch cross angle 135 step 3", true);
  Page p = page(b.done(), config);
  ASSERT_TRUE(p.written);
  // Three configured entries plus the hidden dummy entry.
  EXPECT_EQ(p.layerCount, 4);
  // Pattern definitions come for each hatched entry in table order, the hidden via included. Layer
  // bodies come only for the shown entries. The filled poly entry draws an outline and then a
  // filled path, while the hatched metal1 entry draws its text, a stroked outline and a pattern
  // fill, in element order.
  std::string expect = prologue() +
                       "4.01 4.01 [300 72 div 0 0 300 72 div 0 0]\n{ %definepattern\n  2 setlinecap\n"
                       "  2.00 0.00 m 4.01 2.00 l\n  0.00 2.00 m 2.00 4.01 l\n"
                       "  0.1 setlinewidth stroke\n} bind\n/FONTmetal1 true definepattern pop\n\n"
                       "4.24 4.24 [300 72 div 0 0 300 72 div 0 0]\n{ %definepattern\n  2 setlinecap\n"
                       "  2.12 0.00 m 0.00 2.12 l\n  4.24 2.12 m 2.12 4.24 l\n"
                       "  2.12 4.24 m 0.00 2.12 l\n  4.24 2.12 m 2.12 0.00 l\n"
                       "  0.1 setlinewidth stroke\n} bind\n/FONTvia true definepattern pop\n\n"
                       "%%End of prologue\n"
                       "3.366000 3.366000 scale\n13.636364 17.647059 translate\n0 setlinewidth\n"
                       "% Layer poly\ngsave\n1.000 0.500 0.250 setrgbcolor\nnewpath\n"
                       "0 0 100 200 rectstroke\n0 0 m\n100 0 l\n100 200 l\n0 200 l\n0 0 l\nclosepath\nfill\n"
                       "% Layer metal1\ngsave\n0.000 0.000 1.000 setrgbcolor\nnewpath\n"
                       "/Helvetica 20.000 f\n(L2) 0 0 t\n"
                       "0 0 m\n0 10 l\n10 0 l\n0 0 l\nclosepath stroke\n"
                       "0 0 m\n0 10 l\n10 0 l\n0 0 l\nclosepath\n/FONTmetal1 findfont patternfill\n"
                       "showpage\n";
  EXPECT_EQ(p.ps, expect);
  EXPECT_EQ(p.err, "minx = 0, miny = 0, maxx = 10000, maxy = 20000\nscalex = 5.202000, scaley = 3.366000\n");
  // The printed text opens with the configuration's messages and closes with the drawing's
  // listing, ending in the name of TOP.
  EXPECT_TRUE(p.out.starts_with("dummy hidden layer body\nnew layer body\n")) << p.out;
  EXPECT_TRUE(p.out.ends_with("thickness = 0.00\n\"TOP\"\n")) << p.out;
}

// An element is drawn by every shown entry of its layer number whatever the datatype, so the
// rectangle appears under both `five` and `fivedt`. The hidden entry draws nothing.
TEST(PsPage, LayerSelectionIgnoresDatatype) {
  LibBuilder b;
  int top = b.add("TOP");
  b.rect(top, {5, 3}, 0, 0, 1000, 1000);
  b.rect(top, 6, 0, 0, 90000, 90000);  // no entry: never drawn, but fits the page
  std::string config = block("five", 5) + block("fivedt", 5, "datatype 7") + block("hid", 5, "", true);
  Page p = page(b.done(), config);
  const std::string drawn = "0 0 10 10 rectstroke\n0 0 m\n10 0 l\n10 10 l\n0 10 l\n0 0 l\nclosepath\n";
  EXPECT_EQ(body(p.ps), "% Layer five\ngsave\n0.000 0.000 0.000 setrgbcolor\nnewpath\n" + drawn +
                            "% Layer fivedt\ngsave\n0.000 0.000 0.000 setrgbcolor\nnewpath\n" + drawn + "showpage\n");
  // Layer 6 has no entry, yet its rectangle sets the maximum of the extent.
  EXPECT_TRUE(p.err.starts_with("minx = 0, miny = 0, maxx = 90000, maxy = 90000\n"));
}

// With only hidden entries, patterns and fit lines are still written, but no layer body, so
// showpage follows the fit lines directly.
TEST(PsPage, HiddenEntriesOnly) {
  LibBuilder b;
  int top = b.add("TOP");
  b.rect(top, 1, 0, 0, 10000, 20000);
  Page p = page(b.done(), block("poly", 1, "fill yes", true) + block("m", 2, "hatch cross angle 45 step 3", true));
  std::string fonts = p.ps.substr(prologue().size());
  EXPECT_TRUE(p.ps.starts_with(prologue()));
  // The first pattern belongs to `m`, because `poly` is filled but not hatched.
  EXPECT_TRUE(fonts.starts_with("4.24 4.24 ["));
  EXPECT_TRUE(p.ps.ends_with("/FONTm true definepattern pop\n\n%%End of prologue\n"
                             "3.366000 3.366000 scale\n13.636364 17.647059 translate\n0 setlinewidth\nshowpage\n"));
}

TEST(PsPage, LayerNamesThatAreNotPostScriptNames) {
  LibBuilder b;
  int top = b.add("TOP");
  b.rect(top, 1, 0, 0, 1000, 1000);
  // The names hold characters that may not stand in a PostScript name; these layer names test how
  // the page writes them.
  Page p = page(b.done(), block("a(b)%c", 1, "hatch single angle 30 step 2") + block("x\ry", 1));
  // Such a name is written as an escaped string turned into a name with cvn, both where the
  // pattern is defined and where it is used.
  EXPECT_NE(p.ps.find("} bind\n(FONTa\\(b\\)%c) cvn true definepattern pop\n\n"), std::string::npos);
  EXPECT_NE(p.ps.find("\n% Layer a(b)%c\ngsave\n"), std::string::npos);
  EXPECT_NE(p.ps.find("closepath\n(FONTa\\(b\\)%c) cvn findfont patternfill\n"), std::string::npos);
  // A carriage return would end the comment: written as an escape.
  EXPECT_NE(p.ps.find("\n% Layer x\\015y\ngsave\n"), std::string::npos);
}

// In the expected lines, NaN becomes 0, infinity and 1e300 become 1, and minus infinity becomes 0;
// no "nan" or "inf" text may reach the page.
TEST(PsPage, ColoursThatAreNoNumbers) {
  LibBuilder b;
  int top = b.add("TOP");
  b.rect(top, 1, 0, 0, 1000, 1000);
  Page p = page(b.done(), block("a", 1, "red nan green inf blue -inf") + block("b", 1, "red 1e300 green -2 blue 0.5"));
  EXPECT_NE(p.ps.find("gsave\n0.000 1.000 0.000 setrgbcolor\n"), std::string::npos) << p.ps;
  EXPECT_NE(p.ps.find("gsave\n1.000 -2.000 0.500 setrgbcolor\n"), std::string::npos) << p.ps;
  EXPECT_EQ(p.ps.find("nan"), std::string::npos);
  EXPECT_EQ(p.ps.find("inf"), std::string::npos);
}

// The rectangle is given to structure 0, which is B. The requested top is missing from the
// library.
TEST(PsPage, MissingTopStructure) {
  LibBuilder b;
  b.add("B");
  b.add("A");
  b.rect(0, 1, 0, 0, 10, 10);
  Page p = page(b.done(), block("poly", 1, "hatch single angle 45 step 1"), "NOPE");
  // The file is still written: it ends after the prologue and the pattern definitions, before any
  // fit lines.
  ASSERT_TRUE(p.written);
  EXPECT_TRUE(p.ps.ends_with("/FONTpoly true definepattern pop\n\n%%End of prologue\n"));
  EXPECT_EQ(p.err, "Couldn't find the structure named \"NOPE\"\n");
  // The listing shows the library's structures in the order they were added.
  EXPECT_TRUE(p.out.ends_with("\"B\"\n\"A\"\n")) << p.out;
}

// A configuration that yields no layer entries produces no page at all, and nothing goes to the
// error stream.
TEST(PsPage, ConfigurationWithoutLayers) {
  LibBuilder b;
  b.add("TOP");
  Page p = page(b.done(), "# nothing here\n\n");
  EXPECT_FALSE(p.written);
  EXPECT_EQ(p.layerCount, 1);
  EXPECT_EQ(p.out, "dummy hidden layer body\n");
  EXPECT_EQ(p.err, "");
}

// EXPECT_FAILURE expects the call to end with status 1 and a message matching the pattern.
TEST(PsFailure, PageFailuresStopTheRun) {
  LibBuilder b;
  int top = b.add("TOP");
  b.rect(top, 1, 0, 0, 10, 10);
  qm::GDSlibrary& lib = b.done();
  TempDir d;
  d.write("layers", block("poly", 1));
  EXPECT_FAILURE(quietPage(con, lib, d.file("out.ps"), d.file("missing")),
              1,
              "^Couldn't open " + d.file("missing") + " for reading\\. Aborting\\.\\.\\.\n$");
  // Reading the configuration fails before the output is opened, so no page file exists.
  EXPECT_FALSE(d.exists("out.ps"));
  EXPECT_FAILURE(quietPage(con, lib, d.file("no/such/dir.ps"), d.file("layers")),
              1,
              "^Couldn't open " + d.file("no/such/dir.ps") + " for writing\\. Aborting\\.\\.\\.\n$");
  // Hatching that cannot be drawn, on a hidden entry no element uses: the
  // file keeps what was written before.
  d.write("bad", block("poly", 1, "hatch cross angle 45 step 2") + block("flat", 9, "hatch single angle 180", true));
  EXPECT_FAILURE(quietPage(con, lib, d.file("bad.ps"), d.file("bad")), 1,
              "^Horizontal/vertical hatching not supported yet\\.\n"
              "Please check layer \"flat\" configuration\\. Exiting\\.\n$");
  // `poly` comes before `flat` in the table, so its pattern is written before the failing entry
  // stops the page.
  std::string bad = d.read("bad.ps");
  EXPECT_TRUE(bad.starts_with(prologue()));
  EXPECT_TRUE(bad.ends_with("/FONTpoly true definepattern pop\n\n")) << bad;
}

// TOP places CELL three ways, to check how references map coordinates, wire widths and text
// positions.
TEST(PsPage, References) {
  LibBuilder b;
  int top = b.add("TOP");
  int cell = b.add("CELL");
  b.rect(cell, 1, 0, 0, 1000, 500);
  b.path(cell, 1, 0, 200, {{0, 0}, {0, 1000}});
  b.text(cell, 1, "c", shift(100, 100), 2);
  // Rotated by 90 degrees about the origin and moved to (10000, 0); then an
  // array of 2 x 1 members 3000 apart, magnified by 2; then an unbound one.
  b.sref(top, cell, qm::GDStransf{0, -1, 10000, 1, 0, 0});
  b.aref(top, cell, 2, 1, 3000, 0, qm::GDStransf{2, 0, 0, 0, 2, 20000});
  b.sref(top, -1, shift(0, 0), "GHOST");
  Page p = page(b.done(), block("poly", 1));
  // The expected output of one rectangle-shaped shape: its box stroked, then its outline as a
  // closed path.
  auto rect = [](const std::string& r, const std::string& poly) {
    return r + " rectstroke\n" + poly + "closepath\n";
  };
  const std::string expect =
      "% Layer poly\ngsave\n0.000 0.000 0.000 setrgbcolor\nnewpath\n"
      // The reference: (x, y) goes to (10000 - y, x).
      + rect("100 0 -5 10", "100 0 m\n100 10 l\n95 10 l\n95 0 l\n100 0 l\n") +
      rect("100 -1 -10 2", "100 -1 m\n100 1 l\n90 1 l\n90 -1 l\n100 -1 l\n") +
      "/Helvetica 40.000 f\n(c) 99 1 t\n"
      // Member (0, 0): (x, y) goes to (2x, 2y + 20000), the wire is twice as wide.
      + rect("0 200 20 10", "0 200 m\n20 200 l\n20 210 l\n0 210 l\n0 200 l\n") +
      rect("-2 200 4 20", "-2 200 m\n2 200 l\n2 220 l\n-2 220 l\n-2 200 l\n") +
      "/Helvetica 40.000 f\n(c) 2 202 t\n"
      // Member (1, 0): 3000 further in the structure's own frame.
      + rect("60 200 20 10", "60 200 m\n80 200 l\n80 210 l\n60 210 l\n60 200 l\n") +
      rect("58 200 4 20", "58 200 m\n62 200 l\n62 220 l\n58 220 l\n58 200 l\n") +
      "/Helvetica 40.000 f\n(c) 62 202 t\n"
      // The unbound reference draws nothing.
      "showpage\n";
  EXPECT_EQ(body(p.ps), expect);
  // Worked extent. Minimum x is -200, from the wire's -100 edge doubled by the array. Minimum y is
  // -100, from the wire's -100 edge turned into y by the rotation. Maximum x is 10000, where the
  // rotated cell's y = 0 lands. Maximum y is 2 * 1000 + 20000 = 22000. So scalex = 520.2 / 102 =
  // 5.1 and scaley = 673.2 / 221 = 3.046154.
  EXPECT_EQ(p.err, "minx = -200, miny = -100, maxx = 10000, maxy = 22000\nscalex = 5.100000, scaley = 3.046154\n");
}

// A hierarchy with every kind of placement, several layers and wires that
// have no outline, drawn in both walk modes.
qm::GDSlibrary& busyLibrary(LibBuilder& b) {
  int top = b.add("TOP");
  int mid = b.add("MID");
  int leaf = b.add("LEAF");
  int lone = b.add("LONE");
  b.rect(leaf, 1, 0, 0, 700, 300);
  b.boundary(leaf, 2, {{0, 0}, {500, 100}, {100, 400}, {0, 0}});
  b.path(leaf, 3, 2, 50, {{0, 0}, {300, 0}, {300, 300}});
  // A one-point wire, which has no outline and is reported each time it is met.
  b.path(leaf, 1, 0, 40, {{7, 7}});
  b.text(leaf, 4, "leaf(1)", shift(10, 20));
  b.rect(lone, 9, 0, 0, 100, 100);
  b.sref(mid, leaf, qm::GDStransf{0, -1, 1000, 1, 0, 0});
  // A transform of (-1.5, 0, 0, 0, 1.5, 500) mirrors x, magnifies by 1.5 and moves by 500 in y.
  b.aref(mid, leaf, 3, 2, 1500, -900, qm::GDStransf{-1.5, 0, 0, 0, 1.5, 500});
  b.sref(mid, -1, shift(5, 5), "NOWHERE");
  b.path(mid, 2, 0, 30, {{0, 0}, {0, 900}, {400, 900}});
  // Rotation by 45 degrees: the terms are the cosine and sine of 45 degrees.
  b.aref(top, mid, 2, 3, 10000, 8000, qm::GDStransf{0.7071067811865476, -0.7071067811865475, 0, 0.7071067811865475,
                                                     0.7071067811865476, 0});
  // Mirrors in y and moves to (-3000, -3000).
  b.sref(top, leaf, qm::GDStransf{1, 0, -3000, 0, -1, -3000});
  b.sref(top, lone, shift(-9000, 0));
  b.text(top, 4, "top", shift(-500, -500), 0.75);
  b.other(top, qm::KIND_NODE);
  b.other(top, qm::KIND_BOX);
  // Layer 7 has no entry: this rectangle only widens the extent.
  b.rect(top, 7, -12000, -12000, 30000, 30000);
  return b.done();
}

TEST(PsPage, FastWalkMatchesPlainWalk) {
  std::string config = block("one", 1, "fill yes red 0.5") + block("two", 2, "hatch single angle 60 step 2") +
                       block("three", 3, "hatch cross angle 120 step 5") + block("four", 4) +
                       block("oneagain", 1, "hatch single angle 10 step 1") + block("hidden", 2, "", true) +
                       block("none", 11);
  // Each library lives in its own builder, which ends with its block. Page keeps its results as
  // strings, so nothing refers to the library afterwards.
  Page fast, plain;
  {
    LibBuilder b;
    fast = page(busyLibrary(b), config);
  }
  {
    LibBuilder b;
    plain = page(busyLibrary(b), config, "TOP", true);
  }
  ASSERT_TRUE(fast.written);
  // Both walk modes must give identical bytes and identical printed text.
  EXPECT_EQ(fast.ps, plain.ps);
  EXPECT_EQ(fast.err, plain.err);
  EXPECT_EQ(fast.out, plain.out);
  // The one-point wire of LEAF is drawn by both passes of layer 1, once per
  // instance: 2 x 3 x (1 + 3 x 2) through the arrays plus the direct one.
  const std::string shortWire = "PathToBoundary(): don't know to handle wires < 2 pts yet\n";
  std::size_t n = 0;
  // Non-overlapping count of the warning, searching again from one past each hit.
  for (std::size_t k = fast.err.find(shortWire); k != std::string::npos; k = fast.err.find(shortWire, k + 1)) ++n;
  EXPECT_EQ(n, (6 * 7 + 1) * 3u);  // page fit + two passes
  EXPECT_NE(fast.ps.find("(leaf\\(1\\)) "), std::string::npos);
}

// TOP places A and A places TOP again, so the walk meets TOP inside itself.
TEST(PsFailure, CyclicReferenceStops) {
  LibBuilder b;
  int top = b.add("TOP");
  int a = b.add("A");
  b.rect(a, 1, 0, 0, 10, 10);
  b.sref(top, a, shift(0, 0));
  b.sref(a, top, shift(100, 0));
  qm::GDSlibrary& lib = b.done();
  TempDir d;
  d.write("layers", block("poly", 1));
  EXPECT_FAILURE(quietPage(con, lib, d.file("out.ps"), d.file("layers")), 1,
              "Cyclic reference to structure \"TOP\"\\. Aborting\n");
}

// The same failures through the program: the status, the message and the
// files left behind.
TEST(PsProgram, FailuresEndTheRun) {
  gdsw::Gds g;
  g.lib("LIB").bgnstr("TOP").rect(1, 0, 0, 0, 1000, 1000).endstr().endlib();
  {
    TempDir d;
    d.write("chip.gds", g.bytes);
    d.write(".layers.config", block("poly", 1));
    auto r = qmtest::quillmask({"-i", "chip.gds", "-s", "TOP", "-p", "no/such/dir/x.ps"}, d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with("Couldn't open no/such/dir/x.ps for writing. Aborting...\n")) << r.err;
    // After the failure none of the other result files is created.
    EXPECT_FALSE(d.exists("result.pov"));
    EXPECT_FALSE(d.exists("result.plt"));
  }
  {
    TempDir d;
    d.write("chip.gds", g.bytes);
    // `hatch single` with no angle ends the run with the horizontal/vertical message.
    d.write("cfg", block("poly", 1, "hatch single") + block("m", 2));
    auto r = qmtest::quillmask({"-i", "chip.gds", "-s", "TOP", "-c", "cfg"}, d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with("Horizontal/vertical hatching not supported yet.\n"
                                "Please check layer \"poly\" configuration. Exiting.\n"))
        << r.err;
    // `poly` is the first hatched entry, so the file holds exactly the prologue when its pattern
    // fails.
    EXPECT_EQ(d.read("result.ps"), prologue());
    EXPECT_FALSE(d.exists("result.pov"));
  }
  {
    TempDir d;
    d.write("chip.gds", g.bytes);
    // Without -c the program reads .layers.config in the working directory, which is absent here,
    // so no page file is created.
    auto r = qmtest::quillmask({"-i", "chip.gds", "-s", "TOP"}, d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with("Couldn't open .layers.config for reading. Aborting...\n")) << r.err;
    EXPECT_FALSE(d.exists("result.ps"));
  }
}

}  // namespace
