// The binary glTF model as three.js shows it: loaded in headless Chromium,
// seen from straight above through an orthographic camera with unlit
// materials, each layer's silhouette must match the PNG picture of that
// layer alone (filled, every other layer hidden) over the picture's own
// window, on at least 97% of the pixels within one pixel: on the model
// tests' hierarchy and on the routed tiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "glb_testlib.h"
#include "need_tool.h"
#include "png_testlib.h"
#include "render.h"
#include "runner.h"

using qmtest::TempDir;

namespace {

// The configuration with only the entry `name` visible, filled; the other
// entries stay in the table (so every shape finds the entry it finds in the
// full configuration) but hidden.
std::string aloneFilled(const std::string& cfg, const std::string& name) {
  std::string out;
  std::size_t at = 0;
  bool found = false;
  while (true) {
    const std::size_t b = cfg.find("newlayer", at);
    if (b == std::string::npos) break;
    std::size_t e = cfg.find("endlayer", b);
    if (e == std::string::npos) break;
    e += 8;
    out += cfg.substr(at, b - at);
    // Tokens of the block, rewritten.
    std::vector<std::string> words;
    std::size_t p = b;
    while (p < e) {
      while (p < e && std::isspace(static_cast<unsigned char>(cfg[p]))) ++p;
      const std::size_t q = p;
      while (p < e && !std::isspace(static_cast<unsigned char>(cfg[p]))) ++p;
      if (p > q) words.push_back(cfg.substr(q, p - q));
    }
    bool mine = false;
    for (std::size_t i = 0; i + 1 < words.size(); ++i)
      if (words[i] == "name" && words[i + 1] == name) mine = true;
    found = found || mine;
    std::string block;
    for (std::size_t i = 0; i < words.size(); ++i) {
      const std::string& w = words[i];
      const bool hasArg = i + 1 < words.size();
      if (hasArg && w == "name") {
        block += w + " " + words[++i] + " ";
        continue;
      }
      if (hasArg && (w == "hidden" || w == "fill" || w == "hatch" || w == "angle" || w == "step")) {
        ++i;  // dropped: set below
        continue;
      }
      if (w == "endlayer") block += mine ? "hidden no fill yes " : "hidden yes ";
      block += w + " ";
    }
    out += block + "\n";
    at = e;
  }
  out += cfg.substr(at);
  EXPECT_TRUE(found) << "no entry " << name;
  return out;
}

// The library without its texts (the model has none): every element from
// TEXT to its ENDEL left out, every other record kept as it is.
std::string withoutTexts(const std::string& gds) {
  std::string out;
  bool inText = false;
  for (std::size_t at = 0; at + 4 <= gds.size();) {
    const std::size_t len = (static_cast<unsigned char>(gds[at]) << 8) | static_cast<unsigned char>(gds[at + 1]);
    const int type = static_cast<unsigned char>(gds[at + 2]);
    if (len < 4 || at + len > gds.size()) {
      out += gds.substr(at);
      break;
    }
    if (type == 0x0C) inText = true;
    if (!inText) out += gds.substr(at, len);
    if (type == 0x11) inText = false;
    at += len;
  }
  return out;
}

struct MaskAgreement {
  double all = 0;   // over every pixel of the picture
  double ink = 0;   // over the pixels either shows as the layer
};

// Two silhouettes of the same size: a pixel agrees when each picture's
// value there shows in the other at the same place or one pixel away.
MaskAgreement compareMasks(const std::vector<char>& a, const std::vector<char>& b, int w, int h) {
  auto has = [&](const std::vector<char>& m, int c, int r, char v) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int cc = std::clamp(c + dx, 0, w - 1), rr = std::clamp(r + dy, 0, h - 1);
        if (m[static_cast<std::size_t>(rr) * w + cc] == v) return true;
      }
    return false;
  };
  long n = 0, same = 0, ink = 0, inkSame = 0;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      const std::size_t i = static_cast<std::size_t>(r) * w + c;
      const bool ok = has(b, c, r, a[i]) && has(a, c, r, b[i]);
      ++n;
      same += ok;
      if (a[i] || b[i]) {
        ++ink;
        inkSame += ok;
      }
    }
  MaskAgreement m;
  m.all = n ? static_cast<double>(same) / n : 0;
  m.ink = ink ? static_cast<double>(inkSame) / ink : 1;
  return m;
}

std::string jsDir() { return std::string(QM_SOURCE_DIR) + "/tests/js"; }

bool haveThree() {
  return qmtest::haveProgram("node") && !qmtest::readFile(jsDir() + "/node_modules/three/package.json").empty() &&
         !qmtest::readFile(jsDir() + "/node_modules/puppeteer-core/package.json").empty();
}

// The model of `top` with the configuration `cfg`, and for each of `layers`
// the PNG picture of that layer alone against three.js's silhouette of its
// material over the same window.
void silhouettesAgree(const std::string& gds, const std::string& top, const std::string& cfg,
                      const std::vector<std::string>& layers, const std::string& size, const std::string& tag,
                      double span = 0) {
  TempDir d;
  d.write("in.gds", gds);
  d.write("layers", cfg);
  auto r = qmtest::quillmask({"--tolerant", "-i", "in.gds", "-s", top, "-c", "layers", "--only", "glb", "--glbfile",
                              "model.glb"},
                             d.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const qmtest::Glb g = qmtest::parseGlb(d.read("model.glb"));
  // The root node scales database units to the model's units (microns).
  const auto& root = g.json["nodes"][0];
  const double unit = root["scale"][0].get<double>();
  ASSERT_GT(unit, 0);
  ASSERT_EQ(root["scale"][2].get<double>(), unit);
  // A square of `span` microns at the middle of the picture, where shapes
  // are wider than a pixel.
  std::vector<std::string> window;
  if (span > 0) {
    r = qmtest::quillmask({"--tolerant", "-i", "in.gds", "-s", top, "-c", "layers", "--only", "png", "--pngfile",
                           "whole.png", "--png-size", "100"},
                          d.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const pngtest::Picture whole = pngtest::read(d.file("whole.png"));
    ASSERT_TRUE(whole.ok()) << whole.error;
    const double cx = (whole.X0 + whole.width * whole.S / 2) * unit, cy = (whole.Y0 - whole.height * whole.S / 2) * unit;
    char w[128];
    std::snprintf(w, sizeof w, "%.6f,%.6f,%.6f,%.6f", cx - span / 2, cy - span / 2, cx + span / 2, cy + span / 2);
    window = {"--window", w};
  }
  for (const std::string& layer : layers) {
    SCOPED_TRACE(layer);
    const std::string pic = layer + ".png", shown = layer + "-three.png";
    d.write(layer + ".layers", aloneFilled(cfg, layer));
    std::vector<std::string> args{"--tolerant", "-i",        "in.gds", "-s",  top, "-c", layer + ".layers",
                                  "--only",     "png",       "--pngfile", pic, "--png-size", size};
    args.insert(args.end(), window.begin(), window.end());
    r = qmtest::quillmask(args, d.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const pngtest::Picture p = pngtest::read(d.file(pic));
    ASSERT_TRUE(p.ok()) << p.error;
    // The picture's window: x from X0 to X0 + W S, y from Y0 - H S to Y0.
    char win[4][40];
    const double w[4] = {p.X0 * unit, (p.Y0 - p.height * p.S) * unit, (p.X0 + p.width * p.S) * unit, p.Y0 * unit};
    for (int k = 0; k < 4; ++k) std::snprintf(win[k], sizeof win[k], "%.17g", w[k]);
    auto js = qmtest::run("/usr/bin/env",
                          {"node", jsDir() + "/render_glb.mjs", d.file("model.glb"), d.file(shown), "--size",
                           std::to_string(p.width), std::to_string(p.height), "--top", win[0], win[1], win[2], win[3],
                           "--layer", layer},
                          d.path());
    ASSERT_EQ(js.status, 0) << js.out << js.err;
    std::string error;
    const qmtest::Raster t = qmtest::readPng(d.file(shown), &error);
    ASSERT_EQ(t.width, p.width) << error;
    ASSERT_EQ(t.height, p.height);
    std::vector<char> mine(static_cast<std::size_t>(p.width) * p.height), theirs(mine.size());
    long drawn = 0;
    for (int rr = 0; rr < p.height; ++rr)
      for (int c = 0; c < p.width; ++c) {
        const std::size_t i = static_cast<std::size_t>(rr) * p.width + c;
        mine[i] = qmtest::inked(p.at(c, rr));  // the layer's colour on white
        theirs[i] = t.at(c, rr)[0] > 127;      // white on black
        drawn += mine[i];
      }
    EXPECT_GT(drawn, 0) << "the layer is not in the picture";
    const MaskAgreement a = compareMasks(mine, theirs, p.width, p.height);
    std::printf("%s %s: %dx%d, silhouettes agree on %.4f of the pixels (%.4f of the drawn ones)\n", tag.c_str(),
                layer.c_str(), p.width, p.height, a.all, a.ink);
    EXPECT_GE(a.all, 0.97);
    if (::testing::Test::HasFailure() || std::getenv("QM_KEEP_PICTURES")) {
      for (const std::string& f : {pic, shown, std::string("model.glb")})
        std::system(("cp " + d.file(f) + " /tmp/" + tag + "-" + f + " 2>/dev/null").c_str());
    }
  }
}

#define QM_NEED_THREE()                                                                  \
  do {                                                                                   \
    QM_NEED_TOOL("node");                                                                \
    QM_NEED_TOOL("chromium");                                                            \
    if (!haveThree()) {                                                                  \
      if (qmtest::toolsRequired()) FAIL() << "tests/js/node_modules missing: run scripts/setup.sh"; \
      GTEST_SKIP() << "tests/js/node_modules missing";                                   \
    }                                                                                    \
  } while (0)

// The layouts three.js and the picture are shown.
struct ModelCase {
  const char* name;
  const char* tag;  // the pictures kept on a failure are named after it
  std::string (*gds)();
};

const ModelCase kModelCases[] = {
    // The model has no texts: the picture is drawn without them.
    {"Hierarchy", "hierarchy", [] { return qmtest::hierarchy(false); }},
    // Boxes of routing wherever they are placed.
    {"Routing", "routing", [] { return qmtest::routing(); }},
};

void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

class GlbRender : public ::testing::TestWithParam<ModelCase> {};

TEST_P(GlbRender, ThreeShowsWhatThePictureShows) {
  QM_NEED_THREE();
  silhouettesAgree(GetParam().gds(), "TOP", qmtest::kLayers, {"diff", "poly", "metal"}, "600", GetParam().tag);
}

INSTANTIATE_TEST_SUITE_P(Layouts, GlbRender, ::testing::ValuesIn(kModelCases),
                         [](const ::testing::TestParamInfo<ModelCase>& i) { return i.param.name; });

class GlbTiles : public ::testing::TestWithParam<const char*> {};

TEST_P(GlbTiles, ThreeShowsTheTileAsThePictureDoes) {
  // The writer's memory on the tiles is checked by the model tests; the
  // browser's half adds minutes under the sanitizers and nothing more.
  if (qmtest::kSanitized) GTEST_SKIP() << "browser comparison of the tiles: Release builds only";
  QM_NEED_THREE();
  const std::string name = GetParam();
  const std::string gds = qmtest::realLibrary(name + ".gds");
  if (gds.empty()) GTEST_SKIP() << "no routed tiles in ../shared/real";
  const std::string cfg = qmtest::readFile(std::string(QM_SOURCE_DIR) + "/examples/sky130.layers.config");
  // Without its labels (the model shows shapes only). The whole tile at
  // 2400 pixels, where the thinnest wires are about a pixel wide (thinner
  // ones the picture outlines, and a renderer filling by pixel centres may
  // miss them entirely), and a middle part of 60 microns up close.
  silhouettesAgree(withoutTexts(gds), name, cfg, {"li1", "met1", "met2"}, "2400", name + "-whole");
  silhouettesAgree(withoutTexts(gds), name, cfg, {"li1", "met1", "met2"}, "700", name + "-middle", 60);
}

INSTANTIATE_TEST_SUITE_P(Real, GlbTiles, ::testing::Values("tt_ctrl", "tt_um_cam", "tt_um_loopback"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

}  // namespace
