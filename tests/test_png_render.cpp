// The PNG picture against independent renderers: ghostscript drawing the
// page of the same run, and headless Chromium drawing the SVG of the same
// run placed at the picture's frame. At least 99% of the pixels must show
// the same colour within one pixel, on a built hierarchy and on the three
// routed tiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "need_tool.h"
#include "png_testlib.h"
#include "render.h"
#include "runner.h"

using gdsw::Gds;
using qmtest::TempDir;

namespace {

// Where a point in database units falls in a reference image, in pixels
// (continuous): x = ax * X + bx, y = ay * Y + by.
struct Placement {
  double ax, bx, ay, by;
};

bool close(const unsigned char* a, const unsigned char* b) {
  for (int k = 0; k < 3; ++k)
    if (std::abs(a[k] - b[k]) > 64) return false;
  return true;
}

// How much of colour p the colour s holds when it is a mix of p and q (what
// anti-aliasing makes of an edge or a thin line between them), within the
// tolerance; -1 when it is no such mix.
double mixOf(const unsigned char* s, const unsigned char* p, const unsigned char* q) {
  double num = 0, den = 0;
  for (int k = 0; k < 3; ++k) {
    num += (s[k] - q[k]) * static_cast<double>(p[k] - q[k]);
    den += (p[k] - q[k]) * static_cast<double>(p[k] - q[k]);
  }
  const double t = den > 0 ? std::clamp(num / den, 0.0, 1.0) : 0;
  for (int k = 0; k < 3; ++k)
    if (std::abs(s[k] - (q[k] + t * (p[k] - q[k]))) > 40) return -1;
  return t;
}

bool white(const unsigned char* p) { return p[0] > 235 && p[1] > 235 && p[2] > 235; }

struct Agreement {
  double pictureInRef = 0, refInPicture = 0, inkPictureInRef = 0;
};

// Pixels of the picture whose colour the reference shows at the same place
// or one pixel away, and the other way round, over the picture's pixels
// inside the database box [x0, x1] x [y0, y1]. With `blends`, a pixel of
// the reference may be a mix of two colours of the picture (it smooths
// edges).
Agreement agreement(const pngtest::Picture& p, const qmtest::Raster& ref, const Placement& m, double x0, double y0,
                    double x1, double y1, bool blends) {
  long n = 0, same = 0, ink = 0, inkSame = 0, rn = 0, rsame = 0;
  for (int r = 0; r < p.height; ++r) {
    for (int c = 0; c < p.width; ++c) {
      const double x = p.X0 + (c + 0.5) * p.S, y = p.Y0 - (r + 0.5) * p.S;
      if (x < x0 || x > x1 || y < y0 || y > y1) continue;
      const int gc = static_cast<int>(std::floor(m.ax * x + m.bx)), gr = static_cast<int>(std::floor(m.ay * y + m.by));
      // The picture's pixel in the reference.
      const unsigned char* mine = p.at(c, r);
      bool found = false;
      const unsigned char* theirsNear[9];
      const unsigned char* near[9];
      int k = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int cc = std::clamp(c + dx, 0, p.width - 1), rr = std::clamp(r + dy, 0, p.height - 1);
          near[k] = p.at(cc, rr);
          theirsNear[k++] = ref.at(gc + dx, gr + dy);
          found = found || close(mine, theirsNear[k - 1]);
        }
      // A thin line or an edge of the picture's colour, smoothed: the
      // reference mixes it with a colour around it.
      for (int i = 0; blends && !found && i < k; ++i)
        for (int j = 0; !found && j < k; ++j)
          found = mixOf(theirsNear[i], mine, near[j]) >= 0.2 || mixOf(theirsNear[i], mine, theirsNear[j]) >= 0.2;
      ++n;
      same += found;
      if (!white(mine)) {
        ++ink;
        inkSame += found;
      }
      // The reference's pixel there in the picture.
      const unsigned char* theirs = ref.at(gc, gr);
      found = false;
      for (int i = 0; i < k && !found; ++i) found = close(theirs, near[i]);
      for (int i = 0; blends && !found && i < k; ++i)
        for (int j = i + 1; !found && j < k; ++j) found = mixOf(theirs, near[i], near[j]) >= 0;
      ++rn;
      rsame += found;
    }
  }
  Agreement a;
  a.pictureInRef = n ? static_cast<double>(same) / n : 0;
  a.inkPictureInRef = ink ? static_cast<double>(inkSame) / ink : 1;
  a.refInPicture = rn ? static_cast<double>(rsame) / rn : 0;
  return a;
}

struct Extent {
  int minx, miny, maxx, maxy;
};
Extent extentOf(const std::string& err) {
  Extent e{};
  const std::size_t at = err.find("minx = ");
  EXPECT_NE(at, std::string::npos) << err;
  if (at != std::string::npos) {
    EXPECT_EQ(std::sscanf(err.c_str() + at, "minx = %d, miny = %d, maxx = %d, maxy = %d", &e.minx, &e.miny, &e.maxx,
                          &e.maxy),
              4);
  }
  return e;
}

void keep(const TempDir& d, const std::vector<std::string>& files, const std::string& tag) {
  for (const std::string& f : files)
    std::system(("cp " + d.file(f) + " /tmp/" + tag + "-" + f + " 2>/dev/null").c_str());
}

// The page rendered by ghostscript at a whole resolution, the picture drawn
// at the same pixels per database unit.
void agreesWithThePage(const std::string& gds, const std::string& cfg, const std::string& tag) {
  constexpr int kDpi = 100;
  TempDir d;
  d.write("in.gds", gds);
  d.write("layers", cfg);
  // The page's scale first, from the extent.
  auto r = qmtest::quillmask({"--tolerant", "-i", "in.gds", "-s", "TOP", "-c", "layers", "--only", "ps"}, d.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const Extent e = extentOf(r.err);
  const double scale = std::min(52020.0 / (e.maxx - e.minx), 67320.0 / (e.maxy - e.miny));
  const double perUnit = scale / 100 * kDpi / 72;  // pixels per database unit
  char pngScale[64];
  std::snprintf(pngScale, sizeof pngScale, "%.17g", perUnit * 1000);
  r = qmtest::quillmask({"--tolerant", "-i", "in.gds", "-s", "TOP", "-c", "layers", "--only", "ps,png",
                         "--png-scale", pngScale},
                        d.path());
  ASSERT_EQ(r.status, 0) << r.err;
  pngtest::Picture p = pngtest::read(d.file("result.png"));
  ASSERT_TRUE(p.ok()) << p.error;
  auto gs = qmtest::run(qmtest::programPath("gs"),
                        {"-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=png16m", "-r" + std::to_string(kDpi),
                         "-dDEVICEWIDTHPOINTS=612", "-dDEVICEHEIGHTPOINTS=792", "-dFIXEDMEDIA",
                         "-sOutputFile=" + d.file("page.png"), d.file("result.ps")},
                        d.path());
  ASSERT_EQ(gs.status, 0) << gs.out << gs.err;
  qmtest::Raster page = qmtest::readPng(d.file("page.png"));
  ASSERT_EQ(page.width, 612 * kDpi / 72);
  ASSERT_EQ(page.height, 792 * kDpi / 72);
  // Page points: scale * (X - minx) / 100 + 45.9 across, from the bottom.
  const double k = kDpi / 72.0;
  const Placement m{scale / 100 * k, (45.9 - scale * e.minx / 100) * k, -scale / 100 * k,
                    page.height - (59.4 - scale * e.miny / 100) * k};
  const double in = 2 * p.S;  // inside the extent
  const Agreement a = agreement(p, page, m, e.minx + in, e.miny + in, e.maxx - in, e.maxy - in, false);
  std::printf("%s: picture in page %.4f (drawn pixels %.4f), page in picture %.4f\n", tag.c_str(), a.pictureInRef,
              a.inkPictureInRef, a.refInPicture);
  EXPECT_GE(a.pictureInRef, 0.99);
  EXPECT_GE(a.refInPicture, 0.99);
  EXPECT_GE(a.inkPictureInRef, 0.95);
  if (::testing::Test::HasFailure()) keep(d, {"page.png", "result.png"}, tag);
}

// The SVG of the same run shown by Chromium at the picture's frame.
// `oversample`: the picture smoothed as the browser smooths (dense tiles,
// where thin lines cross fills of several colours).
void agreesWithTheBrowser(const std::string& gds, const std::string& cfg, const std::string& size,
                          const std::string& tag, const std::string& top = "TOP", const std::string& oversample = "1") {
  TempDir d;
  d.write("in.gds", gds);
  d.write("layers", cfg);
  auto r = qmtest::quillmask({"--tolerant", "-i", "in.gds", "-s", top, "-c", "layers", "--only", "svg,png",
                              "-g", "drawing.svg", "--png-size", size, "--png-oversample", oversample},
                             d.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const Extent e = extentOf(r.err);
  pngtest::Picture p = pngtest::read(d.file("result.png"));
  ASSERT_TRUE(p.ok()) << p.error;
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(d.file("drawing.svg").c_str()));
  pugi::xml_node svgRoot = doc.child("svg");
  double vx, vy, vw, vh, tx, ty;
  ASSERT_EQ(std::sscanf(svgRoot.attribute("viewBox").value(), "%lf %lf %lf %lf", &vx, &vy, &vw, &vh), 4);
  ASSERT_EQ(std::sscanf(svgRoot.child("g").attribute("transform").value(), "matrix(1 0 0 -1 %lf %lf)", &tx, &ty), 2);
  char html[512];
  std::snprintf(html, sizeof html,
                "<!DOCTYPE html><html><body style=\"margin:0;background:#fff\"><img src=\"drawing.svg\" "
                "style=\"position:absolute;left:%.4fpx;top:%.4fpx;width:%.4fpx;height:%.4fpx\"></body></html>\n",
                (-p.X0 - tx) / p.S, (p.Y0 - ty) / p.S, vw / p.S, vh / p.S);
  d.write("show.html", html);
  auto browser = qmtest::run(
      qmtest::programPath("chromium"),
      {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
       "--disable-background-networking", "--disable-component-update", "--disable-sync", "--hide-scrollbars",
       "--force-device-scale-factor=1", "--user-data-dir=" + d.file("profile"), "--screenshot=" + d.file("svg.png"),
       "--window-size=" + std::to_string(p.width) + "," + std::to_string(p.height), "file://" + d.file("show.html")},
      d.path());
  ASSERT_TRUE(d.exists("svg.png")) << browser.err;
  qmtest::Raster shown = qmtest::readPng(d.file("svg.png"));
  ASSERT_EQ(shown.width, p.width);
  ASSERT_EQ(shown.height, p.height);
  const Placement m{1 / p.S, -p.X0 / p.S, -1 / p.S, p.Y0 / p.S};
  const double in = 2 * p.S;
  const Agreement a = agreement(p, shown, m, e.minx + in, e.miny + in, e.maxx - in, e.maxy - in, true);
  std::printf("%s: picture in browser %.4f (drawn pixels %.4f), browser in picture %.4f\n", tag.c_str(),
              a.pictureInRef, a.inkPictureInRef, a.refInPicture);
  EXPECT_GE(a.pictureInRef, 0.99);
  EXPECT_GE(a.refInPicture, 0.99);
  EXPECT_GE(a.inkPictureInRef, 0.95);
  if (::testing::Test::HasFailure()) keep(d, {"svg.png", "result.png", "drawing.svg"}, tag);
}

// Texts far larger than the picture, alone and in an overlapping array:
// the picture shows the part of their glyphs the page shows, at every
// size. 40 times the text size: its em some 5,800 pixels, its strokes
// across the 10,000-unit square.
const gdsw::Placement kHuge{true, false, true, 40, false, 0};

std::string hugeText() {
  Gds g;
  g.lib("BIGTEXT").bgnstr("TOP").rect(1, 0, 0, 0, 10000, 10000).text(8, 0, "Mo", -30000, -20000, 0, kHuge);
  return g.endstr().endlib().bytes;
}

std::string hugeTexts() {
  Gds g;
  g.lib("BIGTEXTS").bgnstr("CELL").rect(1, 0, 0, 0, 100, 100).text(8, 0, "M", -30000, -20000, 0, kHuge).endstr();
  g.bgnstr("TOP").aref("CELL", 20, 20, {{0, 0}, {20 * 500, 0}, {0, 20 * 500}}).endstr();
  return g.endlib().bytes;
}

// A picture and the independent renderer it is compared with: the page in
// ghostscript, or the SVG drawing in Chromium at `size` pixels.
struct RenderCase {
  const char* name;
  const char* tool;  // "gs" or "chromium"
  std::string (*gds)();
  const char* size;  // for the browser
  const char* tag;   // the pictures kept on a failure are named after it
};

const RenderCase kRenderCases[] = {
    {"HierarchyInGhostscript", "gs", pngtest::hierarchy, "", "hierarchy-page"},
    {"HierarchyInTheBrowser", "chromium", pngtest::hierarchy, "900", "hierarchy-svg"},
    {"HugeTextInGhostscript", "gs", hugeText, "", "huge-text-page"},
    {"HugeTextsInGhostscript", "gs", hugeTexts, "", "huge-texts-page"},
};

void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }

class PngRender : public ::testing::TestWithParam<RenderCase> {};

TEST_P(PngRender, ShowsWhatThePictureShows) {
  const RenderCase& c = GetParam();
  QM_NEED_TOOL(c.tool);
  if (std::string(c.tool) == "gs") agreesWithThePage(c.gds(), pngtest::fillConfig(), c.tag);
  else agreesWithTheBrowser(c.gds(), pngtest::fillConfig(), c.size, c.tag);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PngRender, ::testing::ValuesIn(kRenderCases),
                         [](const ::testing::TestParamInfo<RenderCase>& i) { return i.param.name; });

// The routed tiles, from the shared folder beside the sources.
std::string tile(const std::string& name) { return qmtest::realLibrary(name); }

std::string sky130(bool fillOnly) {
  std::string cfg = qmtest::readFile(std::string(QM_SOURCE_DIR) + "/examples/sky130.layers.config");
  if (fillOnly) cfg = std::regex_replace(cfg, std::regex("fill no hatch (single|cross) angle \\S+ step \\S+"), "fill yes");
  return cfg;
}

class PngTiles : public ::testing::TestWithParam<const char*> {};

TEST_P(PngTiles, BrowserShowsWhatThePictureShows) {
  QM_NEED_TOOL("chromium");
  const std::string gds = tile(GetParam());
  if (gds.empty()) GTEST_SKIP() << "no routed tiles in ../shared/real";
  // The top cell is named after the file.
  const std::string file = GetParam();
  const std::string top = file.substr(0, file.size() - 4);
  TempDir d;
  d.write("in.gds", gds);
  // Every visible layer of the bundled configuration shows in its colour.
  d.write("layers", sky130(false));
  auto r = qmtest::quillmask({"--tolerant", "-i", "in.gds", "-s", top, "-c", "layers", "--only", "png"}, d.path());
  ASSERT_EQ(r.status, 0) << r.err;
  pngtest::Picture p = pngtest::read(d.file("result.png"));
  ASSERT_TRUE(p.ok()) << p.error;
  EXPECT_EQ(std::max(p.width, p.height), 2000);
  std::set<int> colours;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const unsigned char* q = p.at(x, y);
      colours.insert(q[0] << 16 | q[1] << 8 | q[2]);
    }
  // The layers present in the tile, from its listing.
  const std::string listing = d.read("result.txt");
  int checked = 0;
  std::string all = sky130(false);
  std::smatch m;
  std::regex blockRe("newlayer\\s+name (\\S+) gdsno (\\d+) datatype \\d+ hidden no\\s+red ([0-9.]+) green ([0-9.]+) blue ([0-9.]+)");
  for (auto it = std::sregex_iterator(all.begin(), all.end(), blockRe); it != std::sregex_iterator(); ++it) {
    const auto& b = *it;
    const int gdsno = std::stoi(b[2]);
    auto byte = [](const std::string& v) {
      return static_cast<int>(std::lround(std::round(std::stod(v) * 1000) / 1000 * 255));
    };
    const int colour = byte(b[3]) << 16 | byte(b[4]) << 8 | byte(b[5]);
    // Layers the listing does not name are not in the tile.
    if (listing.find("no. " + std::to_string(gdsno) + ",") == std::string::npos) continue;
    EXPECT_TRUE(colours.count(colour)) << GetParam() << ": layer " << b[1] << " (" << gdsno << ") is missing";
    ++checked;
  }
  EXPECT_GT(checked, 5);
  // Against the browser, with the fills of a fill-only configuration. The
  // tiles are dense with thin lines across fills of several colours, which
  // the browser smooths into mixes of three and more: the picture is
  // smoothed too (oversampled three times).
  agreesWithTheBrowser(gds, sky130(true), "1000", top, top, "3");
}

INSTANTIATE_TEST_SUITE_P(Real, PngTiles, ::testing::Values("tt_ctrl.gds", "tt_um_cam.gds", "tt_um_loopback.gds"),
                         [](const auto& info) {
                           std::string n = info.param;
                           return n.substr(0, n.size() - 4);
                         });

}  // namespace
