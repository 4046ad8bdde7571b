// Runs under a limit on the address space, as `ulimit -v` sets one: a run
// that needs more memory than it may have ends with a message and status
// 1, whichever thread ran out, and the hostile inputs of the other suites
// end with status 0 or 1, never with a signal, within memory that grows
// with the input rather than with what it unfolds to.
//
// AddressSanitizer reserves terabytes of address space for its shadow, so
// a sanitized build cannot run under such a limit: these tests are skipped
// there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <cstdio>
#include <filesystem>
#include <pugixml.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gdsw.h"
#include "test_layouts.h"
#include "limited_run.h"
#include "runner.h"

namespace {

using gdsw::Gds;
using qmtest::TempDir;

using qmtest::expectOrderly;
using qmtest::kSanitized;
using qmtest::Limited;
using qmtest::MoreLimits;
using qmtest::runLimited;

// A gzip-compressed library of one structure holding `count` squares,
// written piece by piece: about 64 bytes a square once decompressed.
void writeManySquares(const std::string& path, std::size_t count) {
  Gds head;
  head.lib().bgnstr("TOP");
  Gds one;
  one.rect(1, 0, 0, 0, 10, 10);
  std::string block;
  for (int k = 0; k < 10000; ++k) block += one.bytes;
  Gds tail;
  tail.endstr().endlib();

  z_stream zs{};
  ASSERT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  std::vector<unsigned char> out(1 << 16);
  const auto feed = [&](const std::string& data, int flush) {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    do {
      zs.next_out = out.data();
      zs.avail_out = static_cast<uInt>(out.size());
      deflate(&zs, flush);
      std::fwrite(out.data(), 1, out.size() - zs.avail_out, f);
    } while (zs.avail_out == 0);
  };
  feed(head.bytes, Z_NO_FLUSH);
  for (std::size_t n = 0; n < count; n += 10000) feed(block, Z_NO_FLUSH);
  feed(tail.bytes, Z_FINISH);
  deflateEnd(&zs);
  std::fclose(f);
}

// A cell with a box and a one-letter text, arrayed 32767 x 32767 times.
std::string arrayOfTexts() {
  Gds g;
  g.lib().bgnstr("CELL").rect(1, 0, 0, 0, 1000, 1000).text(2, 0, "A", 500, 500).endstr();
  g.bgnstr("TOP").aref("CELL", 32767, 32767, {{0, 0}, {32767 * 2000, 0}, {0, 32767 * 2000}}).endstr();
  g.endlib();
  return g.bytes;
}

const char kConfig[] =
    "newlayer name box gdsno 1 hidden no fill yes red 0 green 0 blue 1 endlayer\n"
    "newlayer name text gdsno 2 hidden no red 1 green 0 blue 0 endlayer\n";

// A library larger than the memory the run may have: the run says so and
// ends with status 1, from a file and from a pipe (where the decompression
// runs on a thread of its own), with and without drawings.
TEST(MemoryLimit, RunningOutOfMemoryEndsWithAMessage) {
  if (kSanitized) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
  TempDir d;
  writeManySquares(d.file("big.gds.gz"), 4000000);  // about 260 MB of model
  d.write(".layers.config", kConfig);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string stdinPath;
  } cases[] = {
      {"file", {"-i", "big.gds.gz"}, "/dev/null"},
      {"pipe, drawn", {"-s", "TOP"}, d.file("big.gds.gz")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Limited r = runLimited(QM_BIN, c.args, d.path(), 160, c.stdinPath);
    expectOrderly(r);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Out of memory. Aborting...\n");
  }
}

// Hostile inputs under `ulimit -v`: status 0 or 1, never
// a signal, and quickly.
TEST(MemoryLimit, HostileInputsEndOrderly) {
  if (kSanitized) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
  constexpr std::size_t kMib = 400;
  TempDir d;
  d.write(".layers.config", kConfig);

  // Texts in a huge array: the SVG grows with rows and columns.
  d.write("array.gds", arrayOfTexts());
  Limited r = runLimited(QM_BIN, {"-i", "array.gds", "-s", "TOP", "-o", "svg", "-g", "array.svg"}, d.path(), kMib);
  expectOrderly(r);
  EXPECT_EQ(r.status, 0) << r.err;
  {
    const std::string svg = d.read("array.svg");
    EXPECT_LT(svg.size(), std::size_t{16} << 20);
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_buffer(svg.data(), svg.size()));
  }

  // Damaged compressed libraries, from a file.
  Gds lib;
  lib.lib().bgnstr("A").rect(1, 0, 0, 0, 5, 5).text(2, 0, "t", 1, 1).endstr();
  lib.bgnstr("TOP").aref("A", 3, 2, {{0, 0}, {30, 0}, {0, 20}}).endstr().endlib();
  const std::string gz = qmtest::gzip(lib.bytes);
  std::vector<std::string> damaged = {
      qmtest::gzip(Gds().header().bytes + std::string("\x00\x02", 2)),
      gz.substr(0, gz.size() / 2),
      gz + gz.substr(0, 12),
  };
  for (std::size_t k = 10; k + 8 < gz.size(); k += 7) {
    std::string bad = gz;
    bad[k] = static_cast<char>(bad[k] ^ 0x41);
    damaged.push_back(bad);
  }
  for (const std::string& input : damaged) {
    d.write("bad.gds.gz", input);
    r = runLimited(QM_BIN, {"-i", "bad.gds.gz", "-t", "-s", "TOP", "-g", "bad.svg"}, d.path(), kMib);
    expectOrderly(r);
  }

  // Names and strings of every byte.
  std::string every;
  for (int c = 1; c < 256; ++c) every += static_cast<char>(c);
  Gds names;
  names.lib().bgnstr(every.substr(0, 126)).rect(1, 0, 0, 0, 5, 5).text(2, 0, every + "]]>", 0, 0).endstr();
  names.bgnstr("TOP").sref(every.substr(0, 126), 0, 0).endstr().endlib();
  d.write("names.gds", names.bytes);
  r = runLimited(QM_BIN, {"-i", "names.gds", "-s", "TOP", "-g", "names.svg"}, d.path(), kMib);
  expectOrderly(r);
  EXPECT_EQ(r.status, 0) << r.err;

  // Plots with numbers of 300 digits and pens beyond 32 bits.
  const std::string header = "\x1b%-1BBPINNP64MC1QL100WU0PW0.13\n";
  d.write("huge.plt", header + "PS1000,1000;\nSP1\nPU0,0PD1" + std::string(300, '0') + ",0\nPUSP0PG;\n");
  r = runLimited(QM_PLOT2SVG, {"huge.plt", "huge.svg"}, d.path(), kMib);
  expectOrderly(r);
  EXPECT_EQ(r.status, 0) << r.err;
  d.write("pen.plt", header + "SP4294967297\nPU0,0PD10,10\nPUSP0PG;\n");
  r = runLimited(QM_PLOT2SVG, {"pen.plt", "pen.svg"}, d.path(), kMib);
  expectOrderly(r);
  EXPECT_EQ(r.status, 1);

  // A layer-properties file with more layers than a configuration holds.
  std::string lyp = "<?xml version=\"1.0\"?>\n<layer-properties>\n";
  for (int i = 0; i < 1024; ++i)
    lyp += "<properties><source>" + std::to_string(i) + "/0</source></properties>\n";
  lyp += "</layer-properties>\n";
  d.write("many.lyp", lyp);
  r = runLimited(QM_LAYERGEN, {"--lyp", "many.lyp"}, d.path(), kMib);
  expectOrderly(r);
  EXPECT_EQ(r.status, 1);
}

// A structure's name: a prefix and a number.
std::string named(const char* prefix, int i) {
  std::string s = prefix;
  s += std::to_string(i);
  return s;
}

// Libraries of a few hundred bytes that unfold to billions of shapes, and
// placements that make structures vanish or explode: every picture ends
// within seconds and a gigabyte, with a picture or with a status-1 message
// that says why, and leaves no file when it fails.
TEST(MemoryLimit, AmplifyingLibrariesEndOrderly) {
  if (kSanitized) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
  constexpr int kMax = 32767;
  const auto leaf = [](Gds& g) { g.bgnstr("LEAF").rect(1, 0, 0, 0, 10, 10).endstr(); };
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> args;
  };
  std::vector<Case> cases;
  const auto add = [&](const char* what, Gds& g, std::vector<std::string> args = {}) {
    cases.push_back({what, g.endlib().bytes, std::move(args)});
  };
  {
    Gds g;
    g.lib();
    leaf(g);
    g.bgnstr("TOP").aref("LEAF", kMax, kMax, {{0, 0}, {kMax * 20, 0}, {0, kMax * 20}}).endstr();
    add("an array of a leaf", g);
  }
  {
    Gds g;
    g.lib();
    leaf(g);
    g.bgnstr("TOP").aref("LEAF", kMax, kMax, {{0, 0}, {kMax * 20, 0}, {0, kMax * 20}}).endstr();
    add("an array of a leaf, oversampled", g, {"--png-oversample", "3"});
  }
  {
    Gds g;
    g.lib();
    leaf(g);
    g.bgnstr("TOP").aref("LEAF", kMax, kMax, {{0, 0}, {0, kMax * 20}, {-kMax * 20, 0}}, {true, false, false, 1, true, 90});
    g.endstr();
    add("a turned array", g);
  }
  {
    Gds g;
    g.lib();
    leaf(g);
    g.bgnstr("TOP").aref("LEAF", kMax, kMax, {{0, 0}, {0, 0}, {0, 0}}).endstr();
    add("a zero-step array", g);
  }
  {
    Gds g;
    g.lib().bgnstr("LEAF").text(1, 0, "A", 0, 0).endstr();
    g.bgnstr("TOP").aref("LEAF", kMax, kMax, {{0, 0}, {kMax * 20, 0}, {0, kMax * 20}}).endstr();
    add("an array of a text", g);
  }
  {
    // Its texts, each larger than the picture, overlap thousands deep.
    Gds g;
    g.lib().bgnstr("LEAF").rect(1, 0, 0, 0, 10, 10).text(2, 0, "M", 0, 0, 0, {true, false, true, 1, false, 0});
    g.endstr().bgnstr("TOP").aref("LEAF", 94, 94, {{0, 0}, {940, 0}, {0, 940}}).endstr();
    add("an array of a cell with a large text", g);
  }
  {
    Gds g;
    g.lib().bgnstr("LEAF").rect(1, 0, 0, 0, 1000, 1000).endstr();
    g.bgnstr("TOP").aref("LEAF", kMax, kMax, {{0, 0}, {kMax * 20, 0}, {0, kMax * 20}}).endstr();
    add("an array of a leaf larger than its step", g);
  }
  {
    Gds g;
    g.lib();
    leaf(g);
    g.bgnstr("MID").aref("LEAF", kMax, kMax, {{0, 0}, {kMax * 20, 0}, {0, kMax * 20}}).endstr();
    g.bgnstr("TOP").aref("MID", kMax, kMax, {{0, 0}, {kMax * 40, 0}, {0, kMax * 40}}).endstr();
    add("an array of arrays", g);
  }
  {
    // Each level places the one below twice.
    Gds g;
    g.lib();
    g.bgnstr("C60").rect(1, 0, 0, 0, 10, 10).endstr();
    for (int i = 59; i >= 0; --i)
      g.bgnstr(named("C", i)).sref(named("C", i + 1), 0, 0).sref(named("C", i + 1), 3, 1).endstr();
    g.bgnstr("TOP").sref("C0", 0, 0).endstr();
    add("a chain placing each level twice", g);
  }
  // Stars whose every edge crosses nearly every other, with a wire along
  // them, in an array: of 8190 points; and of 451, whose wire's mitres
  // reach the coordinate limit at every sharp turn, so that the extent is
  // measured member by member, which a drawing may not afford.
  for (const auto& [n, step, what] : {std::tuple<int, long, const char*>{8190, 4093, "a star in an array"},
                                      {451, 225, "a star whose wire turns sharply, in an array"}}) {
    gdsw::Pts star;
    for (int i = 0; i < n; ++i) {
      const double a = 2 * M_PI * ((static_cast<long>(i) * step) % n) / n;
      star.push_back({std::llround(100000 * std::cos(a)), std::llround(100000 * std::sin(a))});
    }
    gdsw::Pts closed = star;
    closed.push_back(star[0]);
    Gds g;
    g.lib().bgnstr("STAR").boundary(1, 0, closed).path(2, 0, 0, 10, star).endstr();
    g.bgnstr("TOP").aref("STAR", 1000, 1000, {{0, 0}, {1000 * 300000, 0}, {0, 1000 * 300000}}).endstr();
    add(what, g);
  }
  {
    // Triangles and stars far larger than their steps on a lattice turned
    // by 30 degrees: members on one another thousands deep.
    gdsw::Pts star;
    for (int i = 0; i <= 101; ++i) {
      const double a = 2 * M_PI * ((i * 50) % 101) / 101;
      star.push_back({std::llround(500 * std::cos(a)), std::llround(500 * std::sin(a))});
    }
    Gds t;
    qmtest::denseArray(t, kMax, qmtest::triangle(), 30).endstr();
    add("a slanted array of a triangle larger than its steps", t);
    Gds s;
    qmtest::denseArray(s, kMax, star, 30).endstr();
    add("a slanted array of a star larger than its steps", s);
  }
  for (double mag : {1e-76, 1e-30, 1e30, 7.2e75}) {
    Gds g;
    g.lib();
    leaf(g);
    g.bgnstr("TOP").rect(1, 0, 0, 0, 1000, 1000).sref("LEAF", 500, 500, {true, false, true, mag}).endstr();
    add("a magnification", g);
    Gds w;
    w.lib();
    leaf(w);
    w.bgnstr("TOP").rect(1, 0, 0, 0, 1000, 1000).sref("LEAF", 500, 500, {true, false, true, mag}).endstr();
    add("a magnification, in a window", w, {"--window", "0,0,1,1"});
  }
  for (double angle : {1e20, -7e75}) {
    Gds g;
    g.lib();
    leaf(g);
    g.bgnstr("TOP").rect(1, 0, 0, 0, 1000, 1000).sref("LEAF", 500, 500, {true, false, true, 1e6, true, angle});
    g.endstr();
    add("a turn by a huge angle, in a window", g, {"--window", "0,0,1,1"});
  }
  TempDir d;
  d.write(".layers.config", kConfig);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    d.write("in.gds", c.bytes);
    std::vector<std::string> args = {"-t", "-i", "in.gds", "-s", "TOP", "-o", "png", "--pngfile", "out.png"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ::unlink(d.file("out.png").c_str());
    const auto start = std::chrono::steady_clock::now();
    Limited r = runLimited(QM_BIN, args, d.path(), 1024);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    expectOrderly(r);
    std::printf("%s: status %d in %.2f s\n", c.what, r.status, seconds);
    if (r.status == 0) {
      EXPECT_TRUE(d.exists("out.png"));
    } else {
      EXPECT_NE(r.err.find("Aborting"), std::string::npos) << r.err;
      EXPECT_FALSE(d.exists("out.png"));
    }
  }
}

// A limit on file sizes: the write past it fails and the run says so with
// status 1; the new drawings leave the previous file as it was and nothing
// beside it.
TEST(FileSizeLimit, AWritePastItIsAFailedWrite) {
  if (kSanitized) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
  TempDir d;
  Gds g;
  g.lib().bgnstr("TOP");
  for (int i = 0; i < 3000; ++i) g.rect(1 + i % 2, 0, i * 37 % 5000, i * 91 % 7000, i * 37 % 5000 + 30, i * 91 % 7000 + 50);
  g.endstr().endlib();
  d.write("in.gds", g.bytes);
  d.write(".layers.config", kConfig);
  d.write("out.svg", "the previous drawing");
  d.write("out.png", "the previous picture");
  // Each in its turn; and the picture drawn ahead while the drawing fails.
  for (const char* only : {"svg", "png", "svg,png"}) {
    SCOPED_TRACE(only);
    Limited r = runLimited(QM_BIN,
                           {"-i", "in.gds", "-s", "TOP", "-o", only, "--threads", "2", "--svgfile", "out.svg",
                            "--pngfile", "out.png", "--png-size", "4000"},
                           d.path(), 1024, "/dev/null", {64, 0, 120});
    expectOrderly(r);
    EXPECT_EQ(r.status, 1);
    const std::string name = std::string("out.") + (only[0] == 'p' ? "png" : "svg");
    EXPECT_NE(r.err.find("Couldn't write " + name + ". Aborting...\n"), std::string::npos) << r.err;
    EXPECT_EQ(d.read("out.svg"), "the previous drawing");
    EXPECT_EQ(d.read("out.png"), "the previous picture");
    for (const auto& f : std::filesystem::directory_iterator(d.path()))
      EXPECT_EQ(f.path().filename().string().find(".quillmask-"), std::string::npos) << f.path();
  }
}

// A hierarchy deeper than the stack a small memory leaves: the run ends
// with a message, never by a signal.
TEST(MemoryLimit, DeepChainWithLittleMemoryAndStack) {
  if (kSanitized) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
  TempDir d;
  Gds g;
  g.lib().bgnstr("D30000").rect(1, 0, 0, 0, 10, 10).endstr();
  for (int i = 29999; i >= 0; --i) g.bgnstr(named("D", i)).sref(named("D", i + 1), 1, 0).endstr();
  g.endlib();
  d.write("in.gds", g.bytes);
  d.write(".layers.config", kConfig);
  for (const char* word : {"ps", "hpgl", "svg", "png"}) {
    for (std::size_t mib : {110, 195, 250}) {
      SCOPED_TRACE(std::string(word) + " " + std::to_string(mib));
      Limited r = runLimited(QM_BIN, {"-i", "in.gds", "-s", "D0", "-o", word}, d.path(), mib, "/dev/null", {0, 4096, 120});
      expectOrderly(r);
      if (r.status == 1) {
        EXPECT_NE(r.err.find("Out of memory. Aborting...\n"), std::string::npos) << r.err;
      }
    }
  }
}

}  // namespace
