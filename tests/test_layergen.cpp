// The layergen program, run as built.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/out.h"
#include "capture.h"
#include "layers/config.h"
#include "gdsw.h"
#include "runner.h"

namespace {

// Runs the built program in a fresh temporary directory, with `input` on standard input and `args`
// on its command line. Setting `pipe` feeds that input through a pipe. The result already holds
// the status and both output streams, so the directory can be removed when this returns.
qmtest::RunResult layergen(const std::string& input, const std::vector<std::string>& args = {},
                           bool pipe = false) {
  qmtest::TempDir dir;
  return qmtest::run(QM_LAYERGEN, args, dir.path(), input, pipe);
}

// Builds the exact block layergen prints for one record. Only the number, name, colours and depth
// vary; every other attribute is fixed text, so the tests can compare whole outputs as strings.
std::string block(int n, const std::string& name, const char* red, const char* green, const char* blue,
                  const char* depth) {
  return "newlayer\n gdsno " + std::to_string(n) + "\n hidden yes\n name " + name + "\n red " + red +
         "\n green " + green + "\n blue " + blue + "\n fill no\n hatch cross\n angle 45.0\n step 3.0\n" +
         " thickness 0.100000\n depth " + depth + "\nendlayer\n\n";
}

TEST(Layergen, WholeBlock) {
  // A record is four whitespace-separated words: the name, a word that is ignored, the layer
  // number, and a fourth integer that never appears in the output.
  auto r = layergen("metal1 drawing 8 0\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "newlayer\n gdsno 8\n hidden yes\n name metal1\n red 0.2\n green 0.6\n blue 0.2\n"
            " fill no\n hatch cross\n angle 45.0\n step 3.0\n thickness 0.100000\n depth 0.800000\n"
            "endlayer\n\n");
}

TEST(Layergen, ColourAndDepthFromTheLayerNumber) {
  // Expected values follow from the layer number n with C++ integer arithmetic: red 0.2 +
  // 0.2*(n/16), green 0.2 + 0.2*((n%16)/4), blue 0.2 + 0.2*(n%4), depth 0.1*n. For 255, 255/16 =
  // 15 gives red 3.2, 15/4 = 3 gives green 0.8, and 255%4 = 3 gives blue 0.8. For -17, -17/16 = -1
  // gives red 0.0 and -17%4 = -1 gives blue 0.0.
  struct Case {
    int n;
    const char *red, *green, *blue, *depth;
  } cases[] = {
      {0, "0.2", "0.2", "0.2", "0.000000"},
      {8, "0.2", "0.6", "0.2", "0.800000"},
      {255, "3.2", "0.8", "0.8", "25.500000"},
      {7, "0.2", "0.4", "0.8", "0.700000"},
      {64, "1.0", "0.2", "0.2", "6.400000"},
      {300, "3.8", "0.8", "0.2", "30.000000"},
      // Negative numbers: division and remainder truncate toward zero.
      {-1, "0.2", "0.2", "0.0", "-0.100000"},
      {-5, "0.2", "0.0", "0.0", "-0.500000"},
      {-17, "0.0", "0.2", "0.0", "-1.700000"},
      {2147483647, "26843545.6", "0.8", "0.8", "214748364.700000"},
      {-2147483647 - 1, "-26843545.4", "0.2", "0.2", "-214748364.800000"},
  };
  std::string input, expect;
  // Names of the form L<n> keep every record distinct, so all eleven blocks come out in input
  // order.
  for (const Case& c : cases) {
    std::string name = "L";
    name += std::to_string(c.n);
    input += name;
    input += " t ";
    input += std::to_string(c.n);
    input += " 0\n";
    expect += block(c.n, name, c.red, c.green, c.blue, c.depth);
  }
  auto r = layergen(input);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, expect);
}

TEST(Layergen, FirstRecordOfANumberWins) {
  // The later records repeating 8, -3 and 999 are dropped, and output follows the order of first
  // appearance. For -3, -3%4 = -3 gives blue 0.2 - 0.6 = -0.4; for 999, 999/16 = 62 gives red 0.2
  // + 12.4 = 12.6.
  auto r = layergen("metal1 a 8 0\nmetal1b b 8 1\nneg c -3 0\nhigh d 999 0\nneg2 e -3 0\nhigh2 f 999 0\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, block(8, "metal1", "0.2", "0.6", "0.2", "0.800000") +
                       block(-3, "neg", "0.2", "0.2", "-0.4", "-0.300000") +
                       block(999, "high", "12.6", "0.4", "0.8", "99.900000"));
}

TEST(Layergen, RecordsMaySplitOrShareLines) {
  std::string expect = block(1, "poly", "0.2", "0.2", "0.4", "0.100000") +
                       block(2, "diff", "0.2", "0.2", "0.6", "0.200000");
  // Newlines, tabs, carriage returns and several records on one line are all plain separators.
  // Leading plus signs and zeros are accepted, and the fourth number, here -7, is read but never
  // shown.
  for (const char* input : {"poly x 1 0\ndiff y 2 0\n", "poly\nx\n1\n0\ndiff\ny\n2\n0", "poly x 1 0 diff y 2 0",
                            "  \n\tpoly \t x\n 1\n\n 0 diff y\t2 0 \n\n", "poly x +1 00 diff y 02 -7\r\n"}) {
    auto r = layergen(input);
    EXPECT_EQ(r.status, 0) << input;
    EXPECT_EQ(r.err, "") << input;
    EXPECT_EQ(r.out, expect) << input;
  }
  // Through a pipe, and with arguments (ignored), the same.
  auto r = layergen("poly x 1 0\ndiff y 2 0\n", {"-h", "whatever"}, true);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expect);
}

TEST(Layergen, WordsOfAnyLength) {
  std::string name(5000, 'w');
  // Both words are thousands of characters long, and the name must come through whole.
  auto r = layergen(name + " " + std::string(3000, 'v') + " 4 0\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, block(4, name, "0.2", "0.4", "0.2", "0.400000"));
}

TEST(Layergen, IncompleteRead) {
  // Every case ends with exit status 1 and the message, which has no trailing newline. Blocks for
  // records completed before the failure stay on standard output, as the case with "diff y 2"
  // shows.
  struct Case {
    const char* input;
    std::string out;
  } cases[] = {
      {"", ""},
      {" \n\t\n", ""},
      {"poly x 1", ""},
      {"poly x", ""},
      {"poly", ""},
      {"poly x one 0\n", ""},
      {"poly x 1 zero\n", ""},
      {"poly x - 0\n", ""},
      {"poly x 1 0\ndiff y 2\n", block(1, "poly", "0.2", "0.2", "0.4", "0.100000")},
      // Numbers that do not fit an int.
      {"poly x 2147483648 0\n", ""},
      {"poly x -2147483649 0\n", ""},
      {"poly x 1 99999999999999999999999\n", ""},
      // "1x" converts 1, then "x" cannot start the fourth number.
      {"poly x 1x 0\n", ""},
  };
  for (const Case& c : cases) {
    auto r = layergen(c.input);
    EXPECT_EQ(r.status, 1) << c.input;
    EXPECT_EQ(r.err, "ERROR: incomplete read.") << c.input;
    EXPECT_EQ(r.out, c.out) << c.input;
  }
}

// Standard output that cannot be written is a failed run, with a message.
TEST(Layergen, UnwritableStandardOutputFails) {
  // Writes to /dev/full fail with ENOSPC, so the program must notice a failed write of standard
  // output and report the system error text.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  qmtest::TempDir d;
  d.write("in", "metal1 drawing 8 0\npoly drawing 1 0\n");
  qmtest::SpawnIo io;
  io.stdinPath = d.file("in");
  io.outPath = "/dev/full";
  io.errPath = d.file("err");
  // Spawned directly with file paths for its streams, so standard output goes to /dev/full and not
  // to a capture.
  pid_t pid = qmtest::spawn(QM_LAYERGEN, {}, d.path(), io);
  int st = 0;
  waitpid(pid, &st, 0);
  EXPECT_EQ(qmtest::exitStatus(st), 1);
  EXPECT_EQ(d.read("err"), "layergen: cannot write the configuration: No space left on device\n");
}

TEST(Layergen, OutputReadsBackAsConfiguration) {
  std::string input;
  for (int n = 0; n < 256; ++n) {
    input += "layer";
    input += std::to_string(n);
    input += " drawing ";
    input += std::to_string(n);
    input += " 0\n";
  }
  auto r = layergen(input);
  ASSERT_EQ(r.status, 0);
  std::string text = r.out;
  // Blocks are written as "hidden yes"; switching them to "hidden no" lets the read-back expect
  // hidden 0 for every entry.
  for (std::size_t pos = 0; (pos = text.find("hidden yes", pos)) != std::string::npos;)
    text.replace(pos, 10, "hidden no");

  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::rewind(f);
  qm::LayerTable t;
  std::string err;
  int count;
  {
    qm::CaptureStd cap;
    // The reader's count includes entry 0, which does not come from the file, so 256 blocks give
    // 257 and layer n sits at index n+1.
    count = qm::ReadLayerConfig(cap.console(), f, t);
    err = cap.err();
  }
  std::fclose(f);
  EXPECT_EQ(err, "");
  ASSERT_EQ(count, 257);
  for (int n = 0; n < 256; ++n) {
    const qm::LayerEntry& e = t[n + 1];
    SCOPED_TRACE(n);
    EXPECT_EQ(e.name, std::string("layer").append(std::to_string(n)));
    EXPECT_EQ(e.gdsno, n);
    EXPECT_EQ(e.hasDatatype, 0);
    EXPECT_EQ(e.hidden, 0);
    // One decimal as written: compare with the text value read back.
    char red[16], green[16], blue[16];
    // layergen prints colours with one decimal, so the expected values go through the same "%1.1f"
    // format and strtod rather than being compared with the raw arithmetic.
    std::snprintf(red, sizeof red, "%1.1f", 0.2 + 0.2 * (n / 16));
    std::snprintf(green, sizeof green, "%1.1f", 0.2 + 0.2 * ((n % 16) / 4));
    std::snprintf(blue, sizeof blue, "%1.1f", 0.2 + 0.2 * (n % 4));
    EXPECT_EQ(e.red, std::strtod(red, nullptr));
    EXPECT_EQ(e.green, std::strtod(green, nullptr));
    EXPECT_EQ(e.blue, std::strtod(blue, nullptr));
    EXPECT_EQ(e.fill, 0);
    EXPECT_EQ(e.hatch, 2);
    EXPECT_EQ(e.angle, 45);
    EXPECT_EQ(e.step, 3);
    EXPECT_EQ(e.thickness, 0.1);
    char depth[32];
    std::snprintf(depth, sizeof depth, "%f", 0.1 * n);
    EXPECT_EQ(e.depth, std::strtod(depth, nullptr));
  }
  qm::CaptureStd cap;
  // A lookup of layer 8 with datatype 5 returns index 9, the entry for layer 8, since no entry in
  // this table carries a datatype.
  EXPECT_EQ(t.FindLayerEntry(cap.console(), 8, 5), 9);
  EXPECT_EQ(t[9].red, 0.2);
  EXPECT_EQ(t[9].green, 0.6);
  EXPECT_EQ(t[9].blue, 0.2);
  EXPECT_EQ(t[9].depth, 0.8);
}

}  // namespace

namespace {

// layergen's output, with its layers made visible, drives a whole drawing.
TEST(LayergenEndToEnd, ItsConfigurationDrawsALayout) {
  qmtest::TempDir d;
  auto gen = qmtest::run(QM_LAYERGEN, {}, d.path(), "diff x 1 0\npoly x 2 0\nmetal1 x 8 0\n");
  ASSERT_EQ(gen.status, 0);
  std::string cfg = gen.out;
  // Each search restarts from the beginning; text already replaced no longer matches, so the loop
  // ends once none is left.
  for (std::size_t at; (at = cfg.find("hidden yes")) != std::string::npos;) cfg.replace(at, 10, "hidden no");
  d.write("layers.config", cfg);
  gdsw::Gds g;
  // Layers 1, 2 and 8 match the records named diff, poly and metal1, so each shape must be drawn
  // under its named layer.
  g.lib().bgnstr("TOP").rect(1, 0, 0, 0, 4000, 2000).path(2, 0, 0, 200, {{2000, -500}, {2000, 2500}});
  g.text(8, 0, "OUT", 100, 100).endstr().endlib();
  d.write("in.gds", g.bytes);
  auto r = qmtest::quillmask({"-i", "in.gds", "-s", "TOP", "-c", "layers.config"}, d.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::string ps = d.read("result.ps");
  EXPECT_NE(ps.find("/FONTdiff true definepattern pop\n"), std::string::npos);
  EXPECT_NE(ps.find("% Layer poly\n"), std::string::npos);
  // The expected strings show the 4000 by 2000 rectangle and the text at (100, 100) divided by 100
  // on the page.
  EXPECT_NE(ps.find("0 0 40 20 rectstroke\n"), std::string::npos);
  EXPECT_NE(ps.find("(OUT) 1 1 t\n"), std::string::npos);
  EXPECT_NE(d.read("result.pov").find("#declare GDS_TEX_8 = texture { // Layer name: metal1 \n"), std::string::npos);
  EXPECT_NE(d.read("result.plt").find("SP2\nFT4,"), std::string::npos);
}

}  // namespace
