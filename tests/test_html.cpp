// The interactive view (--htmlfile): the page as written, and the page as
// Chromium shows it, driven through its automation interface by
// tests/js/html_view.mjs (picking, layer toggles, hostile names, the
// picture against the PNG of the same window, no request leaving the page).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <cstring>

#include "capture.h"
#include "gds/transf.h"
#include "gdsw.h"
#include "geom/walk.h"
#include "html_hostile.h"
#include "limits_runner.h"
#include "geom/outline.h"
#include "html/html.h"
#include "layers/load.h"
#include "model_builder.h"
#include "need_tool.h"
#include "limited_run.h"
#include "runner.h"

namespace {

using gdsw::Gds;
using gdsw::Placement;
using qmtest::quillmask;
using qmtest::TempDir;

const char* kConfig =
    "newlayer name one gdsno 1 hidden no red 0.9 green 0.1 blue 0.1 fill yes endlayer\n"
    "newlayer name two gdsno 2 hidden no red 0.1 green 0.2 blue 0.9 fill no endlayer\n"
    "newlayer name three gdsno 3 hidden no red 0.1 green 0.6 blue 0.2 fill no endlayer\n"
    "newlayer name four gdsno 4 hidden no red 0.6 green 0.3 blue 0.6 fill no hatch cross angle 45 step 4 endlayer\n";

// TOP: a 4 x 3 array of LEAF (pitch 2000 by 3000), LEAF mirrored and turned
// by 90 degrees at (20000, 0), a texts-only cell at (40000, 0), a hatched
// wire of its own.
std::string hierarchyLibrary() {
  Placement turned;
  turned.strans = true;
  turned.mirror = true;
  turned.hasAngle = true;
  turned.angle = 90;
  return Gds()
      .lib()
      .bgnstr("LEAF")
      .rect(1, 0, 0, 0, 1000, 1000)
      .rect(2, 0, 0, 0, 3000, 500)
      .endstr()
      .bgnstr("TXT")
      .text(3, 0, "hello", 0, 0)
      .endstr()
      .bgnstr("TOP")
      .aref("LEAF", 4, 3, {{0, 0}, {8000, 0}, {0, 9000}})
      .sref("LEAF", 20000, 0, turned)
      .sref("TXT", 40000, 0)
      .path(4, 0, 0, 800, {{0, 12000}, {30000, 12000}, {30000, 20000}})
      .endstr()
      .endlib()
      .bytes;
}

std::string jsDir() { return std::string(QM_SOURCE_DIR) + "/tests/js"; }

// Runs the browser driver; a missing browser, Node or its packages skips
// (fails under QM_REQUIRE_TOOLS=1).
#define QM_NEED_BROWSER()                                                                       \
  do {                                                                                          \
    if (qmtest::kSanitized) GTEST_SKIP() << "browser tests run in the plain build";                    \
    QM_NEED_TOOL("node");                                                                       \
    QM_NEED_TOOL("chromium");                                                                   \
    if (!std::filesystem::exists(jsDir() + "/node_modules/puppeteer-core")) {                   \
      if (qmtest::toolsRequired()) FAIL() << "tests/js/node_modules missing (scripts/setup.sh)"; \
      GTEST_SKIP() << "tests/js/node_modules missing (bash scripts/setup.sh)";                  \
    }                                                                                           \
  } while (0)

qmtest::RunResult drive(const TempDir& d, const std::string& html, const std::string& plan) {
  return qmtest::run("/usr/bin/env", {"node", jsDir() + "/html_view.mjs", d.file(html), plan}, d.path());
}

qmtest::RunResult writeView(const TempDir& d, const std::string& lib, const std::string& top,
                            const std::vector<std::string>& extra = {}) {
  d.write("lib.gds", lib);
  d.write("layers.config", kConfig);
  std::vector<std::string> args{"-i", "lib.gds", "-s", top, "-c", "layers.config", "--only", "html"};
  args.insert(args.end(), extra.begin(), extra.end());
  return quillmask(args, d.path());
}

TEST(HtmlView, OnlyHtmlWritesResultHtmlWithPolicyAndData) {
  TempDir d;
  auto r = writeView(d, hierarchyLibrary(), "TOP");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(d.exists("result.html"));
  EXPECT_FALSE(d.exists("result.ps"));
  const std::string page = d.read("result.html");
  EXPECT_NE(page.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'sha256-"),
            std::string::npos);
  EXPECT_NE(page.find("connect-src 'none'"), std::string::npos);
  EXPECT_NE(page.find("<script id=\"qm-data\" type=\"application/octet-stream\""), std::string::npos);
  // Nothing fetched: no source or link attribute anywhere.
  EXPECT_EQ(page.find(" src="), std::string::npos);
  EXPECT_EQ(page.find("<link"), std::string::npos);
  EXPECT_EQ(page.find("http://"), std::string::npos);
  EXPECT_EQ(page.find("https://"), std::string::npos);
}

TEST(HtmlView, MissingStructureAndUnwritableFile) {
  TempDir d;
  auto r = writeView(d, hierarchyLibrary(), "NOPE<b>");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("Couldn't find the structure named \"NOPE<b>\""), std::string::npos);
  const std::string page = d.read("result.html");
  EXPECT_NE(page.find("NOPE&lt;b&gt;"), std::string::npos);
  EXPECT_EQ(page.find("NOPE<b>"), std::string::npos);
  auto w = writeView(d, hierarchyLibrary(), "TOP", {"--htmlfile", d.file("no/such/dir/v.html")});
  EXPECT_EQ(w.status, 1);
  EXPECT_NE(w.err.find("Couldn't open " + d.file("no/such/dir/v.html") + " for writing. Aborting...\n"),
            std::string::npos);
}

// Also: a link to the page (its fragment) shows the same view, with the
// same layers off.
TEST(HtmlView, PicksInstancePathsAndHidesExactlyOneColour) {
  QM_NEED_BROWSER();
  TempDir d;
  auto r = writeView(d, hierarchyLibrary(), "TOP", {"--htmlfile", "v.html"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string plan = R"({"viewport":[900,600],"steps":[
    {"op":"pick","at":[4500,3800],"path":"TOP/LEAF[2,1]","layers":["one"]},
    {"op":"pick","at":[4500,3200],"path":"TOP/LEAF[1,1]","layers":["one","two"]},
    {"op":"pick","at":[6500,6800],"path":"TOP/LEAF[3,2]","layers":["one"]},
    {"op":"pick","at":[20200,2500],"path":"TOP/LEAF","layers":["two"]},
    {"op":"pick","at":[20700,700],"path":"TOP/LEAF","layers":["one"]},
    {"op":"pick","at":[40000,0],"path":"TOP/TXT","layers":[]},
    {"op":"pick","at":[40500,500],"path":"TOP/TXT"},
    {"op":"pick","at":[15000,15000],"path":"TOP","layers":[]},
    {"op":"pick","at":[15000,12100],"path":"TOP","layers":["four"]},
    {"op":"toggle","layer":"one"},
    {"op":"toggle","layer":"two"},
    {"op":"toggle","layer":"four"},
    {"op":"view","box":[3000.5,-1200,17000.25,9000]},
    {"op":"layer","name":"two","on":false},
    {"op":"link"}]})";
  auto b = drive(d, "v.html", plan);
  EXPECT_EQ(b.status, 0) << b.out << b.err;
}

TEST(HtmlView, HostileNamesShowAsTextAndRunNothing) {
  QM_NEED_BROWSER();
  const std::vector<std::string> names{
      "<script>alert(1)</script>", "<img src=x onerror=alert(2)>", "</script><script>alert(3)</script>",
      "bad\xff\xfename", "a&amp;b\"'`${x}"};
  Gds g;
  g.lib();
  for (std::size_t i = 0; i < names.size(); ++i)
    g.bgnstr(names[i]).rect(1, 0, 0, 0, 1000, 1000).text(3, 0, names[i], 0, 0).endstr();
  const std::string top = "TOP</title><script>alert(4)</script>";
  g.bgnstr(top);
  for (std::size_t i = 0; i < names.size(); ++i) g.sref(names[i], static_cast<int64_t>(i) * 2000, 0);
  g.endstr().endlib();
  TempDir d;
  auto r = writeView(d, g.bytes, top, {"--htmlfile", "v.html"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string shown = "[";
  for (const std::string& n : names) {
    std::string js = n == "bad\xff\xfename" ? "bad\\ufffd\\ufffdname" : n;
    std::string esc;
    for (char c : js) {
      if (c == '"') esc += "\\\"";
      else esc += c;
    }
    shown += "\"" + esc + "\",";
  }
  shown += "\"TOP</title><script>alert(4)</script>\"]";
  auto b = drive(d, "v.html", R"({"steps":[{"op":"cells","names":)" + shown + R"(},{"op":"pick","at":[500,500]}]})");
  EXPECT_EQ(b.status, 0) << b.out << b.err;
}

TEST(HtmlView, PictureAgreesWithThePngOfTheSameWindow) {
  QM_NEED_BROWSER();
  TempDir d;
  auto r = writeView(d, hierarchyLibrary(), "TOP", {"--only", "html,png", "--htmlfile", "v.html", "--pngfile",
                                                    "whole.png", "--png-size", "700"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto z = quillmask({"-i", "lib.gds", "-s", "TOP", "-c", "layers.config", "--only", "png", "--pngfile", "zoom.png",
                      "--png-size", "600", "--window", "1,1,9,8"},
                     d.path());
  ASSERT_EQ(z.status, 0) << z.err;
  // Each also drawn the plain way: the shortcuts change no pixel (fills,
  // hatching, outlines, marks and texts).
  auto b = drive(d, "v.html",
                 R"({"steps":[{"op":"agree","png":"whole.png"},{"op":"plain"},{"op":"agree","png":"zoom.png"},)"
                 R"({"op":"plain"}]})");
  EXPECT_EQ(b.status, 0) << b.out << b.err;
}

// Cells of a few pixels and below: a leaf of 1.2 microns on every layer
// (rectangles, a triangle, a wire) in blocks of 30 x 20, some mirrored,
// and the blocks 6 x 6 in the top. Drawn whole at three sizes, the leaves
// are about 3 pixels, 1.2 pixels (their shapes within two pixels) and half
// a pixel wide.
// The drawing walk marks a leaf cell within four pixels that crosses pixel
// edges from tables of what its shapes mark (kept from view to view),
// instead of shape by shape: the marks are the same, whatever the turn or
// mirror of the cell, at scales where cells cross edges along x, along y,
// and both, where their shapes lie within two pixels or not, placed one by
// one or in arrays.
TEST(HtmlView, CellsAcrossAPixelEdgeMarkAsTheirShapesDo) {
  if (qmtest::kSanitized) GTEST_SKIP() << "browser-side tests run in the plain build";
  QM_NEED_TOOL("node");
  Gds g;
  g.lib("EDGES");
  g.bgnstr("LEAF")
      .rect(1, 0, 0, 0, 300, 200)
      .rect(2, 0, 500, 100, 900, 250)
      .boundary(3, 0, {{0, 400}, {700, 450}, {200, 1100}, {0, 400}})
      .path(4, 0, 0, 60, {{800, 300}, {800, 1000}, {1100, 1000}})
      .text(2, 0, "x", 950, 50)
      .endstr();
  g.bgnstr("THIN").rect(3, 0, 0, 0, 1000, 40).endstr();  // one layer, one row
  // Small shapes spread over 1200 by 900 units: within two pixels each
  // while the cell spans three or four.
  g.bgnstr("DOTS")
      .rect(1, 0, 0, 0, 150, 120)
      .rect(2, 0, 1050, 0, 1200, 100)
      .rect(4, 0, 500, 780, 640, 900)
      .boundary(3, 0, {{300, 300}, {450, 330}, {320, 460}, {300, 300}})
      .path(4, 0, 0, 30, {{900, 500}, {900, 640}, {1040, 640}})
      .rect(3, 0, 1100, 800, 1200, 900)
      .endstr();
  g.bgnstr("BLOCK");
  uint32_t seed = 99;
  const auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int64_t>((seed >> 8) % n);
  };
  for (int k = 0; k < 900; ++k) {
    Placement pl;
    pl.strans = k % 3 != 0;
    pl.mirror = k % 5 == 1;
    pl.hasAngle = pl.strans;
    pl.angle = 90.0 * static_cast<double>(k % 4);
    g.sref(k % 7 == 0 ? "THIN" : k % 7 == 3 ? "DOTS" : "LEAF", next(40000), next(30000), pl);
  }
  g.endstr();
  g.bgnstr("TOP");
  for (int k = 0; k < 9; ++k) g.sref("BLOCK", k % 3 * 50000, k / 3 * 40000);
  Placement slanted;
  slanted.strans = true;
  slanted.hasAngle = true;
  slanted.angle = 30;
  g.sref("BLOCK", 170000, 0, slanted);
  g.aref("LEAF", 40, 3, {{0, -20000}, {40 * 1300, -20000}, {0, -20000 + 3 * 1700}});
  g.aref("DOTS", 30, 4, {{0, -40000}, {30 * 1300, -40000}, {0, -40000 + 4 * 1000}});
  // Hatching and a text drawn over the marks of the layers before them.
  g.rect(4, 0, 20000, -45000, 150000, 50000).text(3, 0, "over", 30000, 10000);
  g.endstr().endlib();
  TempDir d;
  auto r = writeView(d, g.bytes, "TOP", {"--htmlfile", "v.html"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Leaves of 1100 units at 2400 to 350 units a pixel (and the thin cell
  // of 40), in views offset by fractions of a pixel: leaves within two
  // pixels each way, and within four whose shapes lie within two or not.
  const std::string views =
      "[[110000,60000,2400,120,80],[110000,60000,1333.3,200,120],[60000,20000,700.25,300,200],"
      "[61000.5,21000.5,1001,300,200],[20000,-15000,1500,100,60],[40000,30000,350.5,400,300],"
      "[20000,-37000,400.3,300,200],[90000,70000,420,300,300]]";
  auto b = qmtest::run("/usr/bin/env", {"node", jsDir() + "/draw_marks.mjs", d.file("v.html"), views}, d.path());
  EXPECT_EQ(b.status, 0) << b.out << b.err;
  std::printf("%s", b.out.c_str());
  // The shortcut was taken.
  EXPECT_NE(b.out.find("leaves marked from tables"), std::string::npos);
  EXPECT_EQ(b.out.find(" 0 leaves marked from tables"), std::string::npos) << b.out;
  // In the browser, the whole picture (marks drawn together, fills, the
  // hatching) is the plain way's, pixel for pixel, at some of those scales.
  if (qmtest::haveProgram("chromium") && std::filesystem::exists(jsDir() + "/node_modules/puppeteer-core")) {
    std::string plan = R"({"viewport":[300,200],"steps":[)";
    for (const auto& [cx, cy, S] : {std::tuple{110000.0, 60000.0, 2400.0}, {60000.0, 20000.0, 700.25},
                                    {40000.0, 30000.0, 350.5}, {20000.0, -37000.0, 400.3}}) {
      char step[200];
      std::snprintf(step, sizeof step, R"(%s{"op":"view","box":[%.2f,%.2f,%.2f,%.2f]},{"op":"plain"})",
                    plan.back() == '[' ? "" : ",", cx - 150 * S, cy - 100 * S, cx + 150 * S, cy + 100 * S);
      plan += step;
    }
    auto v = drive(d, "v.html", plan + "]}");
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    std::printf("%s", v.out.c_str());
  }
}

// Polygons of many points are filled with their edges bucketed by row, and
// crossings sorted once there are many: random polygons (self-crossing,
// combs, beyond the picture) fill the same pixels as the plain way.
TEST(HtmlView, PolygonsOfManyPointsFillAsThePlainWay) {
  if (qmtest::kSanitized) GTEST_SKIP() << "browser-side tests run in the plain build";
  QM_NEED_TOOL("node");
  TempDir d;
  auto r = writeView(d, hierarchyLibrary(), "TOP", {"--htmlfile", "v.html"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto b = qmtest::run("/usr/bin/env", {"node", jsDir() + "/draw_marks.mjs", d.file("v.html"), "polygons"}, d.path());
  EXPECT_EQ(b.status, 0) << b.out << b.err;
  EXPECT_NE(b.out.find(" 0 differ"), std::string::npos) << b.out;
}

// The data's page fit (the page's scale and corner, which the hatching
// follows) comes from the top's extent as the page measures it: every
// layer's shapes, wire outlines, what is placed, no texts; also where the
// library unfolds to many elements and a placement turns by an angle that
// is not a whole number in the file's transform (a quarter turn written as
// an angle; the view once left such a placement out of the fit there).
TEST(HtmlView, PageFitIsThePagesWhateverThePlacements) {
  struct Case {
    const char* what;
    int extra;
  };
  const Case cases[] = {
      {"shifts and mirrors", 0}, {"a slanted placement", 1}, {"a magnified placement", 2},
      {"an array", 3},           {"texts alone", 4},         {"quarter turns", 5},
      {"a turned array of a structure that places", 6},         {"a slanted array", 7},
      {"a quarter turn beside a large array", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qmtest::ModelBuilder b;
    const int32_t leaf = b.add("LEAF");
    b.rect(leaf, 1, 0, 0, 400, 300);
    b.rect(leaf, 9, -700, -50, -600, 900);  // a hidden layer counts
    b.path(leaf, 2, 2, 80, {{0, 500}, {900, 500}});  // the outline reaches beyond the points
    b.text(leaf, 1, "far", qm::GDStransf{1, 0, 50000, 0, 1, 50000});  // texts do not count
    const int32_t mid = b.add("MID");
    b.sref(mid, leaf, qm::GDStransf{1, 0, 1000, 0, 1, -2000});
    b.sref(mid, leaf, qm::GDSmakeTransf({-3000, 700}, 1, 0, 1));
    b.sref(mid, leaf, qm::GDStransf{1, 0, 5000, 0, 1, 100});
    b.sref(mid, -1, qm::GDStransf{1, 0, 900000, 0, 1, 0});  // unbound: nothing
    const int32_t top = b.add("TOP");
    if (c.extra == 4) {
      b.text(top, 1, "only", qm::GDStransf{1, 0, 10, 0, 1, 10});
    } else {
      b.sref(top, mid, qm::GDSmakeTransf({20000, -7000}, 1, 0, 1));
      b.sref(top, leaf, qm::GDStransf{1, 0, -12345, 0, 1, 6789});
    }
    if (c.extra == 1) b.sref(top, mid, qm::GDSmakeTransf({0, 40000}, 0, 30, 1));
    if (c.extra == 2) b.sref(top, leaf, qm::GDSmakeTransf({0, 40000}, 0, 0, 2.5));
    if (c.extra == 3) b.aref(top, leaf, 3, 2, 1500, -2500, qm::GDSmakeTransf({-30000, 0}, 1, 90, 1));
    if (c.extra == 6) b.aref(top, mid, 4, 3, 20000, -30000, qm::GDSmakeTransf({5000, -3000}, 0, 270, 1));
    if (c.extra == 7) b.aref(top, mid, 4, 3, 20000, 30000, qm::GDSmakeTransf({5000, -3000}, 1, 30, 1));
    if (c.extra == 8) {
      b.aref(top, leaf, 3000, 3000, 1000, 1000, qm::GDStransf{1, 0, 0, 0, 1, 0});
      b.sref(top, mid, qm::GDSmakeTransf({-5000000, 0}, 0, 90, 1));
    }
    if (c.extra == 5) {
      b.sref(top, leaf, qm::GDSmakeTransf({-40000, 300}, 1, 90, 1));
      b.sref(top, mid, qm::GDSmakeTransf({0, -30000}, 0, 180, 1));
    }
    qm::GDSlibrary& lib = b.done();
    qmtest::TempDir d;
    d.write("layers", kConfig);
    qm::LayerTable table;
    {
      qm::CaptureStd quiet;
      qm::LoadLayerConfig(quiet.console(), d.file("layers"), table);
    }
    qm::CaptureStd cap;
    const qm::GDSbbox e = qm::GDSbboxStruct(cap.console(), lib, lib.structs[static_cast<std::size_t>(top)]);
    const std::string data = qm::HTMLviewData(lib, table, lib.structs[static_cast<std::size_t>(top)]);
    ASSERT_GT(data.size(), 48u);
    double fit[3];
    std::memcpy(fit, data.data() + 24, sizeof fit);
    const qm::GDSbbox page = e.empty() ? qm::GDSbbox{0, 0, 0, 0} : e;
    const double w = static_cast<double>(static_cast<int64_t>(page.maxx) - page.minx);
    const double h = static_cast<double>(static_cast<int64_t>(page.maxy) - page.miny);
    double scale = std::min(52020.0 / w, 67320.0 / h);
    if (std::isinf(scale)) scale = 1.0;
    EXPECT_EQ(fit[0], scale);
    EXPECT_EQ(fit[1], page.minx - 4590.0 / scale);
    EXPECT_EQ(fit[2], page.miny - 5940.0 / scale);
  }
}

TEST(HtmlView, TinyCellsAgreeWithThePngAtEveryScale) {
  QM_NEED_BROWSER();
  Gds g;
  g.lib("DENSE");
  g.bgnstr("LEAF")
      .rect(1, 0, 0, 0, 500, 300)
      .rect(2, 0, 600, 0, 1200, 250)
      .boundary(3, 0, {{0, 500}, {700, 500}, {200, 1200}, {0, 500}})
      .path(4, 0, 0, 100, {{800, 400}, {800, 1100}, {1200, 1100}})
      .endstr();
  g.bgnstr("BLOCK");
  for (int k = 0; k < 600; ++k)
    g.sref("LEAF", k % 30 * 1500, k / 30 * 1500, {k % 7 == 3, false, false, 1, false, 0});
  g.endstr();
  g.bgnstr("TOP");
  for (int k = 0; k < 36; ++k) g.sref("BLOCK", k % 6 * 50000, k / 6 * 50000);
  g.endstr().endlib();
  TempDir d;
  auto r = writeView(d, g.bytes, "TOP", {"--htmlfile", "v.html"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string plan = R"({"steps":[)";
  for (const char* size : {"700", "300", "120"}) {
    const std::string pic = std::string("p").append(size).append(".png");
    auto z = quillmask({"-i", "lib.gds", "-s", "TOP", "-c", "layers.config", "--only", "png", "--pngfile", pic,
                        "--png-size", size},
                       d.path());
    ASSERT_EQ(z.status, 0) << z.err;
    if (plan.back() != '[') plan += ',';
    plan += R"({"op":"agree","png":")" + pic + R"("})";
  }
  plan += "]}";
  auto b = drive(d, "v.html", plan);
  EXPECT_EQ(b.status, 0) << b.out << b.err;
  std::printf("%s", b.out.c_str());
  if (::testing::Test::HasFailure() || std::getenv("QM_KEEP_PICTURES"))
    std::system(("cp " + d.path() + "/* /tmp/ 2>/dev/null").c_str());
}

// An array whose members lie on one another many deep, on a lattice
// turned by 30 degrees: the region the view marks agrees with the PNG's,
// of the whole array and of a window across its edge.
TEST(HtmlView, DenseArraysAgreeWithThePng) {
  QM_NEED_BROWSER();
  Gds g;
  qmtest::denseArray(g, 370, qmtest::triangle(), 30).endstr().endlib();
  TempDir d;
  auto r = writeView(d, g.bytes, "TOP", {"--htmlfile", "v.html"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& [pic, window] : {std::pair<const char*, const char*>{"whole.png", ""}, {"edge.png", "-0.5,1,1.5,2.5"}}) {
    std::vector<std::string> args{"-i", "lib.gds", "-s", "TOP", "-c", "layers.config", "--only", "png", "--pngfile", pic,
                                  "--png-size", "700"};
    if (*window) args.insert(args.end(), {"--window", window});
    auto z = quillmask(args, d.path());
    ASSERT_EQ(z.status, 0) << z.err;
  }
  auto b = drive(d, "v.html", R"({"steps":[{"op":"agree","png":"whole.png"},{"op":"agree","png":"edge.png"}]})");
  EXPECT_EQ(b.status, 0) << b.out << b.err;
  std::printf("%s", b.out.c_str());
}

// A configuration of 300 entries, each with shapes: cells below a pixel
// on a late entry are marked in its pass as on the first ones.
TEST(HtmlView, CellsBelowAPixelShowOnLateEntriesToo) {
  QM_NEED_BROWSER();
  Gds g;
  g.lib("LATE");
  g.bgnstr("DOT").rect(290, 0, 0, 0, 30, 30).endstr();
  g.bgnstr("TOP");
  // A shape on every layer, so that every entry has its pass.
  for (int layer = 1; layer <= 300; ++layer) g.rect(layer, 0, layer * 300, -3000, layer * 300 + 200, -2000);
  // Dots in every pixel of most of the picture.
  for (int k = 0; k < 10000; ++k) g.sref("DOT", k % 100 * 1000, k / 100 * 1000);
  g.endstr().endlib();
  std::string cfg;
  for (int layer = 1; layer <= 300; ++layer)
    cfg += "newlayer name n" + std::to_string(layer) + " gdsno " + std::to_string(layer) +
           " hidden no fill yes red 0." + std::to_string(layer % 10) + " green 0.3 blue 0.6 endlayer\n";
  TempDir d;
  d.write("lib.gds", g.bytes);
  d.write("layers.config", cfg);
  auto r = quillmask({"-i", "lib.gds", "-s", "TOP", "-c", "layers.config", "--only", "html,png", "--htmlfile", "v.html",
                      "--pngfile", "p.png", "--png-size", "300"},
                     d.path());
  ASSERT_EQ(r.status, 0) << r.err;
  auto b = drive(d, "v.html", R"({"steps":[{"op":"agree","png":"p.png"}]})");
  EXPECT_EQ(b.status, 0) << b.out << b.err;
}

// The data is packed piece by piece (1 MiB each), on a second thread while
// it is built: the file is the same as packed on one thread, and its
// pieces read as one stream that the viewer's reader takes whole.
// 400,000 placements make some 6 MB of data.
TEST(HtmlView, PackingOnAThreadGivesTheSameFile) {
  Gds g;
  g.lib("MANY");
  g.bgnstr("LEAF").rect(1, 0, 0, 0, 100, 100).endstr();
  g.bgnstr("TOP");
  for (int k = 0; k < 400000; ++k) g.sref("LEAF", k % 1000 * 200, k / 1000 * 200);
  g.endstr().endlib();
  std::string first;
  for (const char* threads : {"1", "2"}) {
    TempDir d;
    auto r = writeView(d, g.bytes, "TOP", {"--htmlfile", "v.html", "--threads", threads});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string html = d.read("v.html");
    const std::size_t at = html.find("data-length=\"");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(std::stoull(html.substr(at + 13)), 4u << 20);
    if (first.empty()) first = html;
    else EXPECT_TRUE(html == first) << "--threads " << threads;
    if (!qmtest::kSanitized && qmtest::haveProgram("node")) {
      auto b = qmtest::run("/usr/bin/env", {"node", jsDir() + "/draw_marks.mjs", d.file("v.html"), "[]"}, d.path());
      EXPECT_EQ(b.status, 0) << b.out << b.err;
    }
  }
}

// Data of several MiB is packed as several streams: Chromium inflates
// every one (a structure placed last, in the last stream, is picked where
// it lies), and the page reads nothing beyond them.
TEST(HtmlView, DataOfManyStreamsIsReadWhole) {
  QM_NEED_BROWSER();
  Gds g;
  g.lib("MANY");
  g.bgnstr("LEAF").rect(1, 0, 0, 0, 100, 100).endstr();
  g.bgnstr("END").rect(2, 0, 0, 0, 100, 100).endstr();
  // Five rows of 100,000 placements: a stream or more each.
  for (int row = 0; row < 5; ++row) {
    g.bgnstr("ROW" + std::to_string(row));
    for (int k = 0; k < 100000; ++k) g.sref("LEAF", k % 1000 * 200, k / 1000 * 200);
    g.endstr();
  }
  g.bgnstr("TOP");
  for (int row = 0; row < 5; ++row) g.sref("ROW" + std::to_string(row), 0, row * 20000);
  g.sref("END", 1000 * 200, 300 * 200).endstr().endlib();
  TempDir d;
  auto r = writeView(d, g.bytes, "TOP", {"--htmlfile", "v.html"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string html = d.read("v.html");
  const std::size_t at = html.find("data-pieces=\"");
  ASSERT_NE(at, std::string::npos);
  const std::string pieces = html.substr(at + 13, html.find('"', at + 13) - at - 13);
  EXPECT_GE(std::count(pieces.begin(), pieces.end(), ','), 3) << pieces;
  auto b = drive(d, "v.html", R"({"steps":[
    {"op":"pick","at":[200050,60050],"path":"TOP/END","layers":["two"]},
    {"op":"pick","at":[50,80050],"path":"TOP/ROW4/LEAF","layers":["one"]}]})");
  EXPECT_EQ(b.status, 0) << b.out << b.err;
}

// A library of many structures, placed plainly, turned, in arrays: the
// file is the same on any number of threads, and the viewer reads it whole.
// A wire that turns back on a shown layer fails the view wherever it lies,
// with the message and status of one thread.
TEST(HtmlView, ManyStructuresGiveTheSameFileOnAnyThreads) {
  const auto library = [](bool turning) {
    Gds g;
    g.lib("THREADS");
    for (int l = 0; l < 8; ++l) {
      g.bgnstr("LEAF" + std::to_string(l)).rect(1 + l % 4, 0, 0, 0, 100 + 7 * l, 90);
      if (l % 3 == 1) g.path(2, 0, 0, 10 + l, {{0, 0}, {50, 5 * l}, {60, 90}});
      if (l == 5) g.text(3, 0, "in<5>", 10, 10, 0, {true, false, true, 0.1, false, 0});
      g.endstr();
    }
    for (int m = 0; m < 200; ++m) {
      g.bgnstr("MID" + std::to_string(m));
      for (int k = 0; k < 40 + m % 13; ++k) {
        const std::string leaf = "LEAF" + std::to_string((m + k) % 8);
        if (k % 17 == 3) g.sref(leaf, k * 150, m, {true, k % 2 == 1, false, 1, true, 90.0 * (k % 4)});
        else if (k % 23 == 5) g.aref(leaf, 3, 2, {{0, 900}, {3 * 160, 900}, {0, 900 + 2 * 120}});
        else g.sref(leaf, k * 150, (k / 10) * 200);
      }
      if (m % 50 == 9) g.sref("MID" + std::to_string(m - 1), 0, 5000);  // a structure placed again later
      if (turning && (m == 30 || m == 170)) g.path(1, 0, 0, 20, {{0, 0}, {500, 0}, {100, 0}});
      g.endstr();
    }
    g.bgnstr("TOP");
    for (int m = 0; m < 200; ++m) g.sref("MID" + std::to_string(m), m % 20 * 9000, m / 20 * 6000);
    g.endstr().endlib();
    return g.bytes;
  };
  std::string first;
  for (const char* threads : {"1", "2", "3"}) {
    SCOPED_TRACE(threads);
    TempDir d;
    auto r = writeView(d, library(false), "TOP", {"--htmlfile", "v.html", "--threads", threads});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string html = d.read("v.html");
    if (first.empty()) first = html;
    else EXPECT_TRUE(html == first) << "the files differ";
    if (!qmtest::kSanitized && qmtest::haveProgram("node")) {
      auto b = qmtest::run("/usr/bin/env", {"node", jsDir() + "/draw_marks.mjs", d.file("v.html"), "placements"}, d.path());
      EXPECT_EQ(b.status, 0) << b.err;
      EXPECT_NE(b.out.find("TOP MID199 1 0 171000 0 1 54000\n"), std::string::npos);
    }
  }
  qmtest::RunResult one;
  for (const char* threads : {"1", "2"}) {
    TempDir d;
    auto r = writeView(d, library(true), "TOP", {"--htmlfile", "v.html", "--threads", threads});
    EXPECT_EQ(r.status, 1) << threads;
    if (std::string(threads) == "1") one = r;
    else EXPECT_EQ(r.err, one.err);
  }
  EXPECT_EQ(one.err, qm::kReversalMessage);
}

// Placements are stored as steps from one offset to the next, which wrap
// as 32-bit integers: the viewer reads back every placement as written,
// at the ends of the coordinate range, turned, mirrored or slanted, with
// unbound references left out. A quarter turn written as an angle (its
// sine or cosine about 1e-16 off 0) reads back as the exact quarter turn.
TEST(HtmlView, PlacementsReadBackAsWritten) {
  if (qmtest::kSanitized || !qmtest::haveProgram("node")) GTEST_SKIP() << "needs node";
  Gds g;
  g.lib("FAR");
  g.bgnstr("LEAF").rect(1, 0, 0, 0, 100, 100).endstr();
  g.bgnstr("TOP");
  struct Place {
    int32_t x, y;
    gdsw::Placement p;
  };
  const int32_t lo = INT32_MIN, hi = INT32_MAX;
  const std::vector<Place> places = {
      {0, 0, {}},           {hi, lo, {}}, {lo, hi, {}}, {hi, hi, {true, true, false, 1, true, 90}},
      {lo, lo, {true, false, false, 1, true, 270}},    {-7, 5, {true, true, true, 1.5, true, 30}},
      {lo + 1, hi - 1, {}}, {3, -3, {true, true, false, 1, true, 180}},
  };
  for (std::size_t k = 0; k < places.size(); ++k) {
    g.sref("LEAF", places[k].x, places[k].y, places[k].p);
    if (k == 4) g.sref("NOWHERE", 1, 1);
  }
  g.endstr().endlib();
  TempDir d;
  auto r = writeView(d, g.bytes, "TOP", {"-t", "--htmlfile", "v.html"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto b = qmtest::run("/usr/bin/env", {"node", jsDir() + "/draw_marks.mjs", d.file("v.html"), "placements"}, d.path());
  ASSERT_EQ(b.status, 0) << b.err;
  std::string want;
  // In the page's order: the last read first.
  for (auto it = places.rbegin(); it != places.rend(); ++it) {
    const Place& p = *it;
    qm::GDStransf t = qm::GDSmakeTransf({p.x, p.y}, p.p.mirror, p.p.angle, p.p.mag);
    if (p.p.mag == 1 && std::fmod(p.p.angle, 90) == 0)
      for (double* v : {&t.a, &t.b, &t.c, &t.d}) *v = std::round(*v);
    char line[300];
    // JavaScript's shortest round-trip form of each number.
    const auto num = [](double v) {
      char s[40];
      for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(s, sizeof s, "%.*g", digits, v);
        if (std::strtod(s, nullptr) == v) break;
      }
      std::string out = s;
      if (out == "-0") out = "0";
      return out;
    };
    std::snprintf(line, sizeof line, "TOP LEAF %s %s %s %s %s %s\n", num(t.a).c_str(), num(t.b).c_str(),
                  num(t.tx).c_str(), num(t.c).c_str(), num(t.d).c_str(), num(t.ty).c_str());
    want += line;
  }
  EXPECT_EQ(b.out, want);
}

// A routed tile's view (v.html) and two pictures of it in d: the whole
// tile at 800 pixels (whole.png) and `window` at 700 (zoom.png).
void tileViewAndPictures(const TempDir& d, const char* tile, const std::string& window) {
  const std::string gds = qmtest::realDir() + "/" + tile + ".gds";
  const std::string config = std::string(QM_SOURCE_DIR) + "/examples/sky130.layers.config";
  auto r = quillmask({"-t", "-i", gds, "-s", tile, "-c", config, "--only", "html,png", "--htmlfile", "v.html",
                      "--pngfile", "whole.png", "--png-size", "800"},
                     d.path());
  ASSERT_EQ(r.status, 0) << r.err;
  auto z = quillmask({"-t", "-i", gds, "-s", tile, "-c", config, "--only", "png", "--pngfile", "zoom.png",
                      "--png-size", "700", "--window", window},
                     d.path());
  ASSERT_EQ(z.status, 0) << z.err;
}

// The routed tiles, each a case of its own; the top cell is named after
// the file.
class HtmlTiles : public ::testing::TestWithParam<const char*> {};

TEST_P(HtmlTiles, AgreeWithThePng) {
  QM_NEED_BROWSER();
  const std::string tile = GetParam();
  if (qmtest::realLibrary(tile + ".gds").empty())
    GTEST_SKIP() << "no routed tile " << tile << " at " << qmtest::realDir();
  TempDir d;
  ASSERT_NO_FATAL_FAILURE(tileViewAndPictures(d, tile.c_str(), "20,20,60,50"));
  // Up close, the labels cover much of the window: the view's texts
  // must take the picture's room. Each view also drawn the plain way:
  // the shortcuts change no pixel.
  auto b = drive(d, "v.html",
                 R"({"steps":[{"op":"agree","png":"whole.png"},{"op":"plain"},{"op":"agree","png":"zoom.png"},)"
                 R"({"op":"plain"}]})");
  EXPECT_EQ(b.status, 0) << b.out << b.err;
  // The drawing's marks with the shortcuts and without, in views of the
  // whole tile, across its corner and up close.
  auto m = qmtest::run("/usr/bin/env",
                       {"node", jsDir() + "/draw_marks.mjs", d.file("v.html"),
                        "[[96000,57000,160,1200,800],[5330.5,5200.25,20,300,200],[50000,30000,7,400,300]]"},
                       d.path());
  EXPECT_EQ(m.status, 0) << m.out << m.err;
}

INSTANTIATE_TEST_SUITE_P(Real, HtmlTiles, ::testing::Values("tt_um_loopback", "tt_ctrl", "tt_um_cam"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

// Libraries of a few hundred bytes that unfold to astronomically many
// placed shapes (arrays of arrays, within and beyond 32-bit coordinates,
// slanted, turned, with a wire or a text, zero steps, a chain placing twice,
// a star polygon): the view is written under a 1 GB address-space limit,
// ending with status 0 well within the deadline (a guard against a hang),
// and the page stays small.
TEST(HtmlView, HostileLibrariesAreWrittenInBoundedTimeAndMemory) {
  if (qmtest::kSanitized) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
  for (const qmtest::HostileLibrary& h : qmtest::hostileLibraries()) {
    SCOPED_TRACE(h.what);
    TempDir d;
    d.write("lib.gds", h.bytes);
    d.write("layers.config", kConfig);
    const qmtest::TimedResult r =
        qmtest::runTimed("/bin/sh",
                         {"-c", "ulimit -v 1048576 && exec \"$0\" \"$@\"", QM_BIN, "-i", "lib.gds", "-s", "TOP", "-c",
                          "layers.config", "--only", "html", "--htmlfile", "v.html"},
                         d.path(), 120);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(d.exists("v.html"));
    EXPECT_LT(d.read("v.html").size(), 400000u);
  }
}

// The same libraries in Chromium: `ready` resolves, and the page answers
// the automation interface while it draws (extent() before the first
// picture is complete), at the whole view and in windows where members
// show larger, texts show, or copies of a text lie on one another, and
// picks what lies there (the probe fails past its deadline: a guard
// against a hang, far beyond what the drawing takes).
TEST(HtmlView, HostileLibrariesAreDrawnInBoundedTime) {
  QM_NEED_BROWSER();
  // Windows (database units) by library, in the order of hostileLibraries().
  const std::vector<std::vector<std::string>> windows = {
      {"[0,0,100000,75000]"},
      {"[2000000000,2000000000,2050000000,2040000000]"},
      {"[0,0,2000000,1500000]"},
      {"[0,0,20000,15000]", "[0,0,2000000,1500000]"},
      {"[0,0,1000000,750000]"},
      {},
      {"[0,0,1000,750]", "[0,0,40000,30000]"},
      {"[0,0,60,45]"},
      {"[20000,180000,24000,183000]", "[25000,185000,25800,185600]"},
      {"[0,0,60000,45000]"},
  };
  const std::vector<qmtest::HostileLibrary> libs = qmtest::hostileLibraries();
  ASSERT_EQ(libs.size(), windows.size());
  for (std::size_t k = 0; k < libs.size(); ++k) {
    SCOPED_TRACE(libs[k].what);
    TempDir d;
    auto r = writeView(d, libs[k].bytes, "TOP", {"--htmlfile", "v.html"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> args{"node", jsDir() + "/ready_probe.mjs", d.file("v.html"), "60000"};
    args.insert(args.end(), windows[k].begin(), windows[k].end());
    auto b = qmtest::run("/usr/bin/env", args, d.path());
    EXPECT_EQ(b.status, 0) << b.out << b.err;
    EXPECT_NE(b.out.find("ready after"), std::string::npos) << b.out;
    EXPECT_NE(b.out.find("answered in"), std::string::npos) << b.out;
    if (!windows[k].empty()) {
      EXPECT_NE(b.out.find("while drawing"), std::string::npos) << b.out;
      EXPECT_NE(b.out.find("picked "), std::string::npos) << b.out;
    }
    std::printf("%s: %s", libs[k].what, b.out.c_str());
  }
}

// Smaller libraries of the same kinds, which the plain walk draws member by
// member: the regions the shortcuts mark (members within a pixel, arrays
// marked whole by their span, zero steps taken once with their copies, a
// structure walked once per transform, copies of a text) give the plain
// way's picture pixel for pixel, at the whole view, zoomed out (members
// within a pixel) and zoomed in.
TEST(HtmlView, HostileLibrariesInSmallAgreeWithThePlainWay) {
  QM_NEED_BROWSER();
  for (const qmtest::HostileLibrary& h : qmtest::hostileLibraries(40)) {
    SCOPED_TRACE(h.what);
    TempDir d;
    auto r = writeView(d, h.bytes, "TOP", {"--htmlfile", "v.html"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string plan = R"({"viewport":[400,300],"steps":[{"op":"plain"},)"
                             R"({"op":"zoom","by":4},{"op":"plain"},)"
                             R"({"op":"zoom","by":0.2,"at":[0.1,0.1]},{"op":"plain"}]})";
    auto b = drive(d, "v.html", plan);
    EXPECT_EQ(b.status, 0) << b.out << b.err;
    std::printf("%s: %s", h.what, b.out.c_str());
  }
}

}  // namespace

namespace {

// The viewer's script bundled from the sources under `root` into `out`.
qmtest::RunResult bundle(const std::string& root, const std::string& out, const std::string& cwd) {
  return qmtest::run("/usr/bin/env",
                     {"cmake", "-DESBUILD=esbuild", "-DSOURCE_DIR=" + root, "-DOUT=" + out, "-P",
                      std::string(QM_SOURCE_DIR) + "/cmake/bundle_viewer.cmake"},
                     cwd);
}

std::string readAll(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return {};
  std::string s;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
  std::fclose(f);
  return s;
}

}  // namespace

// The viewer's script is bundled from its modules at build time: the same
// sources give the same bytes, bundled twice and in another tree, and the
// program embeds exactly that bundle.
TEST(HtmlView, BundleIsReproducible) {
  QM_NEED_TOOL("esbuild");
  QM_NEED_TOOL("cmake");
  TempDir d;
  const std::string here = QM_SOURCE_DIR;
  // A copy of the viewer's sources elsewhere, at the same place in its tree.
  const std::filesystem::path copy = std::filesystem::path(d.path()) / "tree" / "src" / "html" / "viewer";
  std::filesystem::create_directories(copy);
  for (const auto& e : std::filesystem::directory_iterator(here + "/src/html/viewer"))
    std::filesystem::copy_file(e.path(), copy / e.path().filename());
  auto a = bundle(here, d.file("a.js"), d.path());
  ASSERT_EQ(a.status, 0) << a.err;
  auto b = bundle(here, d.file("b.js"), d.path());
  ASSERT_EQ(b.status, 0) << b.err;
  auto c = bundle(d.file("tree"), d.file("c.js"), d.path());
  ASSERT_EQ(c.status, 0) << c.err;
  const std::string first = readAll(d.file("a.js"));
  ASSERT_GT(first.size(), 10000u);
  EXPECT_EQ(first, readAll(d.file("b.js")));
  EXPECT_EQ(first, readAll(d.file("c.js")));
  EXPECT_TRUE(first == qm::HTMLviewerScript()) << "the embedded script is not the bundle of these sources";
  // One scope: nothing but window.quillmask is set from it.
  EXPECT_EQ(first.rfind("(() => {", 0), 0u);
}

namespace {

// Many distinct structures of many shapes: 48 cells, each its own mix of
// rectangles, polygons (triangles, L shapes, a star), wires and a label on
// the four layers, placed on a grid in the top (turned, mirrored, some
// twice into a row of their own), under a few rows of arrays.
std::string manyStructuresLibrary() {
  Gds g;
  g.lib();
  unsigned seed = 7;
  const auto cell = [](int c) { return std::string("C").append(std::to_string(c)); };
  const auto rnd = [&seed](int n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 8) % static_cast<unsigned>(n));
  };
  const int cells = 48;
  for (int c = 0; c < cells; ++c) {
    g.bgnstr(cell(c));
    const int shapes = 6 + rnd(40);
    for (int e = 0; e < shapes; ++e) {
      const int layer = 1 + rnd(4), x = rnd(9000), y = rnd(9000), w = 100 + rnd(2500), h = 100 + rnd(2500);
      switch (rnd(5)) {
        case 0:
        case 1: g.rect(layer, 0, x, y, x + w, y + h); break;
        case 2: g.boundary(layer, 0, {{x, y}, {x + w, y}, {x + w / 2, y + h}, {x, y}}); break;
        case 3:
          g.boundary(layer, 0, {{x, y}, {x + w, y}, {x + w, y + h / 3}, {x + w / 3, y + h / 3}, {x + w / 3, y + h}, {x, y + h}, {x, y}});
          break;
        default: g.path(layer, 0, rnd(3), 40 + rnd(200), {{x, y}, {x + w, y}, {x + w, y + h}}); break;
      }
    }
    if (c % 5 == 0) {
      gdsw::Pts star;
      for (int k = 0; k <= 40; ++k) {
        const double a = 3.14159265358979 * k / 20, r = k % 2 ? 1500 : 4000;
        star.push_back({5000 + static_cast<int64_t>(r * std::cos(a)), 5000 + static_cast<int64_t>(r * std::sin(a))});
      }
      star.back() = star.front();
      g.boundary(1 + c % 4, 0, star);
    }
    if (c % 3 == 0) g.text(3, 0, std::string("c").append(std::to_string(c)), 500, 500);
    g.endstr();
  }
  g.bgnstr("TOP");
  for (int c = 0; c < cells; ++c) {
    Placement p;
    if (c % 4) {
      p.strans = true;
      p.mirror = c % 4 == 3;
      p.hasAngle = true;
      p.angle = 90.0 * (c % 4);
    }
    g.sref(cell(c), (c % 8) * 12000 + (c % 4 ? 10000 : 0), (c / 8) * 12000, p);
  }
  for (int r = 0; r < 3; ++r)
    g.aref(cell(r * 7), 20, 2, {{0, 75000 + r * 5000}, {20 * 4800, 75000 + r * 5000}, {0, 75000 + r * 5000 + 2 * 2400}});
  g.endstr();
  g.endlib();
  return g.bytes;
}

// The steps after which the picture must be the fresh one: pans across and
// back, `layer` off (a picture kept from before must not be shown) and on;
// drawn without stamps, which the plain way does not lay.
std::string panSteps(const std::string& layer) {
  const std::string pan = R"({"op":"pan","by":)", plain = R"(},{"op":"plain"},)";
  const std::string sw = R"({"op":"layer","name":")" + layer + R"(","on":)";
  return R"({"op":"approximations","on":false},)" + pan + "[0.1,0]" + plain + pan + "[0,-0.1]" + plain + pan +
         "[-0.1,0.1]" + plain + sw + "false}," + pan + "[0.1,0]" + plain + sw + "true}," + pan +
         R"([0,0.1]},{"op":"plain"},{"op":"approximations","on":true})";
}

}  // namespace

// A pan reuses the picture shown, moved by whole pixels, and draws the
// strips that came into view: the picture is the one drawn afresh the plain
// way, pixel for pixel, also after a layer was switched off and on (a
// picture kept from before would show the layer); and after each step of a
// sequence (the whole library, zooms, pans) it agrees with the PNG of the
// same box.
TEST(HtmlView, PansAndZoomsAgreeWithThePngAndTheFreshPicture) {
  QM_NEED_BROWSER();
  const struct {
    const char* name;
    std::string lib;
    const char* top;
  } cases[] = {{"hierarchy", hierarchyLibrary(), "TOP"}, {"many structures", manyStructuresLibrary(), "TOP"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    auto r = writeView(d, c.lib, c.top, {"--only", "html,png", "--htmlfile", "v.html", "--pngfile", "whole.png",
                                         "--png-size", "700"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Windows in microns: a quarter of the library, and a sixteenth.
    for (const auto& [w, png] : {std::pair{"0,0,60,40", "quarter.png"}, std::pair{"20,10,35,20", "close.png"}}) {
      auto z = quillmask({"-i", "lib.gds", "-s", c.top, "-c", "layers.config", "--only", "png", "--pngfile", png,
                          "--png-size", "600", "--window", w},
                         d.path());
      ASSERT_EQ(z.status, 0) << z.err;
    }
    auto b = drive(d, "v.html",
                   R"({"steps":[{"op":"agree","png":"whole.png"},)" + panSteps("two") +
                       R"(,{"op":"agree","png":"quarter.png"},{"op":"agree","png":"quarter.png","pan":[0.1,0.1]},)" +
                       panSteps("four") +
                       R"(,{"op":"agree","png":"close.png"},{"op":"agree","png":"close.png","pan":[-0.1,0]},)"
                       R"({"op":"agree","png":"whole.png","pan":[0,-0.1]}]})");
    EXPECT_EQ(b.status, 0) << b.out << b.err;
  }
}

namespace {

// A leaf of shapes on layers one to four (a bar, a box, a triangle, a
// wire, and a rail across its top), each below a pixel at the whole view
// and the leaf about two, placed 120 x 80 times, a third of them turned by
// 180 degrees: marked from the leaf's tables (shown twice as large, the
// rail spans three or four pixels of one row, and marks them all).
std::string smallLeavesLibrary() {
  Placement turned;
  turned.strans = true;
  turned.hasAngle = true;
  turned.angle = 180;
  Gds g;
  g.lib().bgnstr("LEAF").rect(1, 0, 0, 0, 140, 60).rect(2, 0, 200, 0, 300, 150).rect(2, 0, 0, 380, 340, 400);
  g.boundary(3, 0, {{0, 250}, {150, 250}, {0, 400}, {0, 250}}).path(4, 0, 0, 30, {{200, 300}, {340, 300}});
  g.endstr().bgnstr("TOP");
  for (int i = 0; i < 120 * 80; ++i) {
    const int c = i % 120, r = i / 120;
    g.sref("LEAF", c * 1537 + (i % 3 == 0 ? 500 : 0), r * 1511 + (i % 3 == 0 ? 550 : 0), i % 3 == 0 ? turned : Placement{});
  }
  g.endstr().endlib();
  return g.bytes;
}

}  // namespace

// The leaves' tables are kept whichever layers are shown: after a layer is
// switched off, and another, and the first on again, the picture is the
// one drawn afresh the plain way, pixel for pixel, and hiding a layer
// changes the pixels of its colour alone; so it is, shown larger, where
// the leaves span three and four pixels.
TEST(HtmlView, SmallLeavesFollowTheLayersShown) {
  QM_NEED_BROWSER();
  TempDir d;
  auto r = writeView(d, smallLeavesLibrary(), "TOP", {"--htmlfile", "v.html"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto b = drive(d, "v.html", R"({"viewport":[900,600],"steps":[{"op":"plain"},
    {"op":"layer","name":"two","on":false},{"op":"plain"},
    {"op":"layer","name":"one","on":false},{"op":"plain"},
    {"op":"layer","name":"two","on":true},{"op":"plain"},
    {"op":"toggle","layer":"three"},
    {"op":"layer","name":"one","on":true},{"op":"plain"},
    {"op":"zoom","by":0.55,"at":[0.4,0.45]},{"op":"plain"},{"op":"zoom","by":0.4,"at":[0.6,0.3]},{"op":"plain"}]})");
  EXPECT_EQ(b.status, 0) << b.out << b.err;
}

namespace {

// A cell of one rectangle on each of layers 1 to n, overlapping, placed 40
// times 30 about two pixels each and once 400 times larger, and the configuration that
// shows each layer as entry "L<layer>".
std::string manyLayersLibrary(int n) {
  Gds g;
  g.lib().bgnstr("CELL");
  for (int l = 1; l <= n; ++l) g.rect(l, 0, 20 * l, 10 * l, 20 * l + 400, 10 * l + 300);
  g.endstr().bgnstr("TOP");
  g.aref("CELL", 40, 30, {{0, 0}, {40 * 1200, 0}, {0, 30 * 900}});
  Placement big;
  big.strans = true;
  big.hasMag = true;
  big.mag = 400;
  g.sref("CELL", 50000, 0, big).endstr().endlib();
  return g.bytes;
}

std::string manyLayersConfig(int n) {
  std::string c;
  for (int l = 1; l <= n; ++l) {
    c += "newlayer name L";
    c += std::to_string(l);
    c += " gdsno ";
    c += std::to_string(l);
    c += " hidden no red 0.";
    c += std::to_string(l % 10);
    c += " green 0.";
    c += std::to_string((l * 3) % 10);
    c += " blue 0.";
    c += std::to_string((l * 7) % 10);
    c += l % 3 ? " fill yes endlayer\n" : " fill no endlayer\n";
  }
  return c;
}

// A routed block's labels: cells of two layers with a short label of wide
// letters on layer three reaching past their box (24 x 16, each row a
// little further right: some cell ends just before any strip a pan brings),
// under rails on layer four and long net names on layer three, large.
std::string routedLabelsLibrary() {
  const auto magnified = [](double mag) {
    Placement p;
    p.strans = true;
    p.hasMag = true;
    p.mag = mag;
    return p;
  };
  Gds g;
  g.lib().bgnstr("CELL").rect(1, 0, 0, 0, 3000, 2000).rect(2, 0, 200, 1600, 2800, 1800);
  g.text(3, 0, "WMWMWM", 2600, 1000, 0, magnified(0.16)).endstr().bgnstr("TOP");
  // (Each row a little further right: some cell ends just before each
  // strip, its label's wide letters reaching past its box into the strip.)
  for (int i = 0; i < 24 * 16; ++i) g.sref("CELL", (i % 24) * 4000 + (i / 24) * 500, (i / 24) * 3000);
  for (int r = 0; r < 16; ++r) {
    g.rect(4, 0, 0, r * 3000 + 2300, 96000, r * 3000 + 2500);
    for (int k = 0; k < 4; ++k)
      g.text(3, 0, "clknet_" + std::to_string(r) + "_" + std::to_string(k) + "_routing_of_a_long_net_name",
             3000 + k * 24000 + r * 1500, r * 3000 + 2400, 0, magnified(1.2));
  }
  g.endstr().endlib();
  return g.bytes;
}

}  // namespace

// A layer switched at the same view is composed from what the last
// drawing kept of each pixel (the passes that laid their colour there),
// after a drawing, a zoom and a pan alike: the picture is the one drawn
// afresh the plain way, pixel for pixel, with layers off, off together and
// on again, on libraries of small leaves (marked from their tables, and
// below a pixel when zoomed out), of many structures (arrays, polygons of
// many points, turned cells), with two entries on one layer number and
// with texts (blended into what lies below them, and covered by the passes
// after theirs), large labels of a routed block included. A view of more
// entries than the bits hold is drawn again.
TEST(HtmlView, LayersSwitchedAreComposedAsTheyWouldBeDrawn) {
  QM_NEED_BROWSER();
  const std::string off = R"(","on":false)", on = R"(","on":true)";
  const auto sw = [](const std::string& name, const std::string& how, const std::string& kind = "") {
    return R"({"op":"switch","name":")" + name + how + (kind.empty() ? "" : R"(,"kind":")" + kind + "\"") + "},";
  };
  const auto sequence = [&](const std::string& first) {
    return sw("two", off, first) + sw("one", off) + sw("two", on) + sw("one", on) + R"({"op":"zoom","by":2},)" +
           sw("four", off, "composed") + sw("four", on) +
           R"({"op":"pan","by":[0.1,0.05]},)" + sw("three", off, "composed") + sw("one", off) + sw("three", on) +
           sw("one", on);
  };
  const struct {
    const char* name;
    std::string lib;
    std::string config;
    std::string steps;
  } cases[] = {
      {"small leaves", smallLeavesLibrary(), kConfig, sequence("composed")},
      // (Its labels show at the whole view.)
      {"many structures", manyStructuresLibrary(), kConfig, sequence("composed")},
      {"entries sharing a layer", manyStructuresLibrary(),
       std::string(kConfig) + "newlayer name twofill gdsno 2 hidden no red 0.3 green 0.8 blue 0.8 fill yes endlayer\n",
       sequence("composed") + sw("twofill", off, "composed") + sw("two", off) + sw("twofill", on) + sw("two", on)},
      {"texts shown", hierarchyLibrary(), kConfig,
       R"({"op":"view","box":[-1000,-1000,45000,21000]},)" + sw("three", off, "composed") + sw("three", on)},
      // (Zoomed in, its labels large: on the cells, under the rails, across
      // a pan's strips.)
      {"a routed block's labels", routedLabelsLibrary(), kConfig,
       R"({"op":"view","box":[16001,8001,48001,32001]},)" + sw("one", off, "composed") + sw("four", off) +
           sw("three", off) + sw("one", on) + sw("three", on) + sw("four", on) + R"({"op":"pan","by":[0.1,-0.1]},)" +
           sw("four", off, "composed") + sw("two", off) + sw("three", off) + sw("three", on) + sw("two", on) +
           sw("four", on)},
      // More entries shown than the bits hold: drawn again.
      {"34 entries", manyLayersLibrary(34), manyLayersConfig(34),
       sw("L34", off, "drawn") + sw("L3", off) + sw("L34", on) + sw("L3", on)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    d.write("lib.gds", c.lib);
    d.write("layers.config", c.config);
    auto r = quillmask({"-i", "lib.gds", "-s", "TOP", "-c", "layers.config", "--only", "html", "--htmlfile", "v.html"},
                       d.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::string steps = c.steps;
    steps.pop_back();  // the last comma
    auto b = drive(d, "v.html", R"({"viewport":[800,600],"steps":[{"op":"approximations","on":false},)" + steps + "]}");
    EXPECT_EQ(b.status, 0) << b.out << b.err;
  }
}

// A label whose origin lies off the view but whose letters reach into it
// is drawn there, zoomed in far and less far (large texts are drawn where
// they lie, not kept): its colour shows, and only where its layer does.
TEST(HtmlView, LabelsReachingInFromOffTheViewShow) {
  QM_NEED_BROWSER();
  Placement large;
  large.strans = true;
  large.hasMag = true;
  large.mag = 4;
  Gds g;
  g.lib().bgnstr("TOP").rect(1, 0, 0, 0, 100000, 50000);
  g.text(3, 0, "A_LONG_LABEL_ACROSS_THE_LEFT_EDGE_OF_THE_WINDOW", 5000, 25000, 0, large).endstr().endlib();
  TempDir d;
  auto r = writeView(d, g.bytes, "TOP", {"--htmlfile", "v.html"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto b = drive(d, "v.html", R"({"viewport":[700,500],"steps":[
    {"op":"view","box":[9000,23000,13000,27000]},{"op":"toggle","layer":"three"},
    {"op":"view","box":[7000,21000,19000,29000]},{"op":"toggle","layer":"three"}]})");
  EXPECT_EQ(b.status, 0) << b.out << b.err;
}

// Zoomed into a routed block, its own net names are large and long: a pan
// still reuses the picture and draws only the strips that came into view,
// with the texts of the cells beside them that reach in; the picture is the
// one drawn afresh the plain way, pixel for pixel, where the view lies off
// whole database units (its origin a fraction of a pixel off) and the pans
// take the origin's pixel past a power of two.
TEST(HtmlView, PansOverLargeLabelsOfTheTopDrawOnlyTheStrips) {
  QM_NEED_BROWSER();
  TempDir d;
  auto r = writeView(d, routedLabelsLibrary(), "TOP", {"--htmlfile", "v.html"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string steps = R"({"op":"approximations","on":false},{"op":"view","box":[16001,8001,48001,32001]},{"op":"plain"})";
  for (const char* by : {"[0.1,0]", "[0,-0.1]", "[0.1,0.1]", "[-0.05,0.05]"})
    steps += std::string(R"(,{"op":"pan","by":)") + by + R"(},{"op":"came","kind":"panned"},{"op":"plain"})";
  auto b = drive(d, "v.html", R"({"viewport":[800,600],"steps":[)" + steps + "]}");
  EXPECT_EQ(b.status, 0) << b.out << b.err;
}

// Zooming back out to a view shown before puts its picture back, though
// the window asked for is worked out again (its numbers within rounding of
// the first): the picture is the one drawn afresh the plain way.
TEST(HtmlView, ZoomingBackPutsThePictureBack) {
  QM_NEED_BROWSER();
  TempDir d;
  auto r = writeView(d, manyStructuresLibrary(), "TOP", {"--htmlfile", "v.html"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto b = drive(d, "v.html", R"({"viewport":[700,500],"steps":[{"op":"zoom","by":0.3,"at":[0.3,0.6]},
    {"op":"zoom","by":0.6,"at":[0.37,0.55]},{"op":"home"},{"op":"came","kind":"recalled"},{"op":"plain"}]})");
  EXPECT_EQ(b.status, 0) << b.out << b.err;
}

namespace {

// A cell of a few shapes on every entry (a filled bar, an outlined box, an
// L-shaped polygon, a wire, a hatched area) placed 30 x 20 times one by
// one, at a pitch that puts each at another position within a pixel, every
// third mirrored: drawn whole at 700 pixels, each shows about 20 pixels
// wide, and the view lays it as a stamp.
std::string stampLibrary() {
  Placement mirrored;
  mirrored.strans = true;
  mirrored.mirror = true;
  Gds g;
  g.lib()
      .bgnstr("CELL")
      .rect(1, 0, 0, 0, 3000, 400)
      .rect(2, 0, 200, 600, 900, 1900)
      .boundary(3, 0, {{1200, 600}, {2800, 600}, {2800, 1000}, {1600, 1000}, {1600, 1900}, {1200, 1900}, {1200, 600}})
      .rect(4, 0, 100, 100, 2900, 1950)
      .path(2, 0, 0, 150, {{2000, 1200}, {2900, 1800}})
      .endstr()
      .bgnstr("TOP");
  for (int r = 0; r < 20; ++r)
    for (int c = 0; c < 30; ++c) g.sref("CELL", c * 3373, r * 2231, (r * 30 + c) % 3 == 0 ? mirrored : Placement{});
  g.endstr().endlib();
  return g.bytes;
}

}  // namespace

// Nine distinct blocks of some 3,000 shapes each (wires as rectangles on a
// filled and an outlined entry, vias, a few slanted polygons on a hatched
// one), three by three: drawn whole at 700 pixels, each block shows about
// 220 pixels wide, and the view draws its shapes from coarse pictures.
std::string routedBlocksLibrary() {
  Gds g;
  g.lib();
  uint32_t seed = 12345;
  const auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (int b = 0; b < 9; ++b) {
    g.bgnstr("BLOCK" + std::to_string(b));
    for (int k = 0; k < 1200; ++k) {
      const int64_t x = next(95000), y = 200 * static_cast<int64_t>(next(480)), len = 500 + next(8000);
      g.rect(1, 0, x, y, std::min<int64_t>(x + len, 100000), y + 140);
    }
    for (int k = 0; k < 1200; ++k) {
      const int64_t x = 230 * static_cast<int64_t>(next(430)), y = next(95000), len = 500 + next(8000);
      g.rect(2, 0, x, y, x + 140, std::min<int64_t>(y + len, 100000));
    }
    for (int k = 0; k < 600; ++k) {
      const int64_t x = next(99000), y = next(99000);
      g.rect(3, 0, x, y, x + 150, y + 150);
    }
    for (int k = 0; k < 40; ++k) {
      const int64_t x = next(90000), y = next(90000), w = 1000 + next(6000);
      g.boundary(4, 0, {{x, y}, {x + w, y}, {x + w + 2000, y + 2000}, {x + 2000, y + 2000}, {x, y}});
    }
    g.endstr();
  }
  g.bgnstr("TOP");
  for (int b = 0; b < 9; ++b) g.sref("BLOCK" + std::to_string(b), b % 3 * 105000, b / 3 * 105000);
  g.endstr().endlib();
  return g.bytes;
}

// Views that draw with approximations: small structures placed many times
// laid as stamps, large groups shown small drawn from coarse pictures. The
// picture agrees with the PNG as the exact one does, and differs from the
// exact one by a pixel along shapes' edges at most.
TEST(HtmlView, ApproximationsAgreeWithTheExactPictureAndThePng) {
  QM_NEED_BROWSER();
  const struct {
    const char* name;
    std::string lib;
    const char* window;  // of a PNG of a part, in microns
    const char* views;   // for the exact comparison: [cx, cy, S, W, H], ...
  } cases[] = {
      // Cells about 20, 10 and 30 pixels wide.
      {"stamps", stampLibrary(), "0,0,60,40",
       "[[50000,21000,150,700,320],[50000,21000,300,400,200],[30000,20000,100,500,300]]"},
      // Blocks about 220, 110, 350 and (in part) 330 pixels wide.
      {"coarse pictures", routedBlocksLibrary(), "0,0,150,150",
       "[[157000,157000,450,700,700],[157000,157000,900,350,350],[157000,157000,290,700,700],"
       "[60000,60000,300,500,400]]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    auto r = writeView(d, c.lib, "TOP",
                       {"--only", "html,png", "--htmlfile", "v.html", "--pngfile", "whole.png", "--png-size", "700"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto z = quillmask({"-i", "lib.gds", "-s", "TOP", "-c", "layers.config", "--only", "png", "--pngfile", "part.png",
                        "--png-size", "600", "--window", c.window},
                       d.path());
    ASSERT_EQ(z.status, 0) << z.err;
    auto b = drive(d, "v.html",
                   R"({"steps":[{"op":"agree","png":"whole.png"},{"op":"agree","png":"part.png"},)"
                   R"({"op":"agree","png":"part.png","pan":[0.1,-0.1]},)"
                   R"({"op":"agree","png":"whole.png","pan":[0,0.1]}]})");
    EXPECT_EQ(b.status, 0) << b.out << b.err;
    auto m = qmtest::run("/usr/bin/env", {"node", jsDir() + "/draw_marks.mjs", d.file("v.html"), "approximations", c.views},
                         d.path());
    EXPECT_EQ(m.status, 0) << m.out << m.err;
    std::printf("%s%s", b.out.c_str(), m.out.c_str());
  }
}

// The same on the routed tiles, up close and across.
class HtmlTilesPanned : public ::testing::TestWithParam<const char*> {};

TEST_P(HtmlTilesPanned, AsTheyAreDrawnAfresh) {
  QM_NEED_BROWSER();
  const std::string tile = GetParam();
  if (qmtest::realLibrary(tile + ".gds").empty())
    GTEST_SKIP() << "no routed tile " << tile << " at " << qmtest::realDir();
  TempDir d;
  ASSERT_NO_FATAL_FAILURE(tileViewAndPictures(d, tile.c_str(), "30,20,90,60"));
  auto b = drive(d, "v.html",
                 R"({"steps":[{"op":"agree","png":"whole.png","pan":[0.1,0]},{"op":"agree","png":"zoom.png"},)" +
                     panSteps("met1") + R"(,{"op":"agree","png":"zoom.png","pan":[0.1,-0.1]}]})");
  EXPECT_EQ(b.status, 0) << b.out << b.err;
}

INSTANTIATE_TEST_SUITE_P(Real, HtmlTilesPanned, ::testing::Values("tt_um_loopback", "tt_ctrl"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });
