// The scene writer, run in process on libraries built in memory.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "draw_helper.h"
#include "pov_testlib.h"
#include "failure.h"
#include "common/console.h"
#include "common/failure.h"
#include "capture.h"

namespace {

using namespace povtest;
using qm::GDSmakeTransf;

// Builds small libraries in memory with LibBuilder, finishes each with doneAsRead, writes its
// POV-Ray scene through qmtest::draw or drawTo and compares the scene bytes and both console
// streams with literal text. Most cases share one layer table whose visible textures are the text
// that splits a scene's header from its declarations. A table of cases covers geometry,
// references, arrays, extents and non-finite numbers; a second table checks that the fast walks
// give exactly the plain walks' output; the last test checks echoes written to a file descriptor
// against a stream in memory. kWarn9 is the warning for layer 9, which the standard table leaves
// unconfigured.
const std::string kWarn9 =
    "Warning: Layer 9, datatype 0 found with no corresponding\n layer entry in configuration file.\n";

// Layer 1 visible, layer 2 visible for datatype 1 only, layer 3 hidden;
// every other layer is unconfigured.
qm::LayerTable standardTable() {
  // The seventh and eighth numbers set a box's top and its thickness: 2 and 1 put metal1 between
  // heights 1 and 2, while the via's 5 and 0.5 put it between 4.5 and 5. Datatype -1 lets
  // datatypes 0 and 2 of layer 1 both use this entry in the cases below.
  Layer m1{1, -1, false, 1, 0.5, 0.25, 2, 1, "metal1"};
  // Only datatype 1 of layer 2 has an entry; shapes on datatype 0 of layer 2 draw a warning
  // instead.
  Layer v2{2, 1, false, 0, 1, 0, 5, 0.5, "via"};
  // Hidden: no texture is written for it and its shapes are left out of the scene.
  Layer h3{3, -1, true, 0, 0, 1, 1, 1, "hidden3"};
  return makeTable({m1, v2, h3});
}

// The exact text written for the visible entries, in table order, with colours printed to six
// decimals; finding it in a scene is how the tests split the header from the declarations.
std::string textures() {
  return "#declare GDS_TEX_1 = texture { // Layer name: metal1 \n"
         "     pigment {\n"
         "        color rgb <1.000000,0.500000,0.250000>\n"
         "     }\n"
         "  }\n"
         "#declare GDS_TEX_2_1 = texture { // Layer name: via \n"
         "     pigment {\n"
         "        color rgb <0.000000,1.000000,0.000000>\n"
         "     }\n"
         "  }\n";
}

// The scene of `top` under the standard table.
qmtest::Drawn standardScene(LibBuilder& b, const std::string& top = "TOP") {
  // The library is finished before it is drawn, as in every other test here.
  b.doneAsRead();
  return qmtest::draw("pov", b.lib, standardTable(), top);
}

TEST(PovScene, WholeSceneOfOneRectangle) {
  LibBuilder b;
  int top = b.add("TOP");
  b.rect(top, 1, 0, 0, 20, 10);
  qmtest::Drawn r = standardScene(b);
  // The camera's x and z are the extent's lower corner and it looks at the middle (10, 5); the
  // bounding box line names the upper corner first; the final object multiplies every height by
  // 1000.
  EXPECT_EQ(r.bytes,
            "// POVRAY file generated from quillmask-0.3.1\n"
            "// Top level cell is TOP (or TOP if escaping is needed.)\n"
            "// Bounding box is (20,10)-(0,0)\n"
            "// UserUnit: 1.000000e-03 MeterUnit: 1.000000e-09 \n"
            "// Since thickness in the config is specified in microns,\n"
            "//   the instance of the final object will be vertically scaled\n"
            "//   by 1.000000e+03 at the end of the file.\n"
            "\n"
            "camera {\n"
            " location <0.000000,30.000000,0.000000>\n"
            " look_at <10.000000,0,5.000000>\n"
            "}\n"
            "global_settings { ambient_light rgb <4.5,4.5,4.5> }\n"
            "light_source { <20.000000,30.000000,0.000000> color rgb <1.0, 1.0, 1.0> }\n"
            "\n" +
                textures() +
                "#declare TOP = \n"
                " box { <20.000000,2.000000,10.000000> <0.000000,1.000000,0.000000>\n"
                "  texture { GDS_TEX_1 }\n"
                " }\n"
                "\n"
                "object { TOP scale <1.0,1000.000000,1.0> }\n"
                "// end of povray file\n");
  // The finder echoes for the scene, the ordering and the declaration.
  EXPECT_EQ(r.out, "\"TOP\"\n\"TOP\"\n\"TOP\"\n");
  // Two echoes of the extent, then the scale: 52020 / 20 = 2601 and 67320 / 10 = 6732. The cases
  // below keep these two ratios to the extent's width and height, so a zero width gives inf.
  EXPECT_EQ(r.err,
            "minx = 0, miny = 0, maxx = 20, maxy = 10\n"
            "minx = 0, miny = 0, maxx = 20, maxy = 10\n"
            "scalex = 2601.000000, scaley = 6732.000000\n");
  expectRenders(r.bytes);
}

TEST(PovScene, MissingTopStructure) {
  LibBuilder b;
  b.add("A");
  b.add("B");
  qmtest::Drawn r = standardScene(b, "NOPE");
  // Nothing is written when the top structure is missing, and the search echoes each structure it
  // looks at, here both of them.
  EXPECT_EQ(r.bytes, "");
  EXPECT_EQ(r.out, "\"A\"\n\"B\"\n");
  EXPECT_EQ(r.err, "Couldn't find the structure named \"NOPE\"\n");
}

TEST(PovScene, UnwritableFileIsFatal) {
  LibBuilder b;
  b.rect(b.add("TOP"), 1, 0, 0, 1, 1);
  b.doneAsRead();
  qm::LayerTable t = standardTable();
  // The failure carries status 1 and the whole message, matched as an anchored pattern.
  EXPECT_FAILURE(qmtest::drawTo("pov", con, b.lib, t, "/nonexistent-dir/x.pov", "TOP"), 1,
              "^Couldn't open /nonexistent-dir/x.pov for writing. Aborting...\n$");
}

TEST(PovScene, CycleIsFatal) {
  LibBuilder b;
  int a = b.add("A");
  int c = b.add("B");
  // A and B refer to each other, so drawing from A ends in a failure with status 1 rather than an
  // endless walk.
  b.sref(a, "B");
  b.sref(c, "A");
  b.rect(c, 1, 0, 0, 1, 1);
  b.doneAsRead();
  qm::LayerTable t = standardTable();
  qmtest::TempDir d;
  EXPECT_FAILURE(qmtest::drawTo("pov", con, b.lib, t, d.file("result.pov"), "A"), 1,
              "Cyclic reference to structure \"A\". Aborting\n");
}

// Hidden entries, the unused first one among them, have no texture: the
// textures are exactly those of the visible entries. Shown, the same entries
// would write the names looked for.
TEST(PovScene, HiddenEntriesHaveNoTexture) {
  LibBuilder b;
  b.rect(b.add("TOP"), 1, 0, 0, 10, 10);
  b.doneAsRead();
  const std::string hiddenTextures =
      "#declare GDS_TEX_-1 = texture { // Layer name: NULL \n"
      "     pigment {\n"
      "        color rgb <0.000000,0.000000,0.000000>\n"
      "     }\n"
      "  }\n"
      "#declare GDS_TEX_3 = texture { // Layer name: hidden3 \n"
      "     pigment {\n"
      "        color rgb <0.000000,0.000000,1.000000>\n"
      "     }\n"
      "  }\n";
  // Drawn with the standard table: only metal1 and via write textures.
  const qmtest::Drawn r = qmtest::draw("pov", b.lib, standardTable(), "TOP");
  EXPECT_NE(r.bytes.find(" color rgb <1.0, 1.0, 1.0> }\n\n" + textures() + "#declare TOP = \n"), std::string::npos)
      << r.bytes;
  // Exactly the two visible entries write a texture.
  EXPECT_EQ(countOf(r.bytes, "= texture {"), 2u);
  EXPECT_EQ(r.bytes.find("GDS_TEX_-1"), std::string::npos);
  EXPECT_EQ(r.bytes.find("GDS_TEX_3"), std::string::npos);
  EXPECT_EQ(r.bytes.find("hidden3"), std::string::npos);
  expectRenders(r.bytes);

  qm::LayerTable shown = standardTable();
  // Unhiding every entry, the unused first one included, makes all four write textures.
  for (int i = 0; i < shown.layerCount; ++i) shown.entries[static_cast<std::size_t>(i)].hidden = 0;
  const qmtest::Drawn all = qmtest::draw("pov", b.lib, shown, "TOP");
  const std::string tex = all.bytes.substr(0, all.bytes.find("#declare TOP"));
  // Shown, the four textures come out in table order: the unused entry, metal1, via, then hidden3.
  EXPECT_EQ(tex.substr(tex.find("#declare")),
            hiddenTextures.substr(0, hiddenTextures.find("#declare GDS_TEX_3")) + textures() +
                hiddenTextures.substr(hiddenTextures.find("#declare GDS_TEX_3")));
}

// ---------------------------------------------------------------------------
// Scenes of small libraries under the standard table, one case each: the
// textures, and everything after them (declarations in order, the final
// object, the end line), are compared whole; so are both console streams.
// Header lines are compared whole where the case is about them.

struct SceneCase {
  // Also the name the test is reported under.
  std::string name;
  void (*build)(LibBuilder&);
  std::string top = "TOP";
  // The structures GDSfindStruct is asked for, in order: its echo is the
  // whole of standard output.
  std::vector<std::string> finds;
  // Compared whole, so any extra or missing declaration fails the case.
  std::string body;  // everything after the textures
  std::string err;
  std::vector<std::string> headLines = {};  // whole lines of the header, in order
  // A function, so each run of the test draws with a table of its own.
  qm::LayerTable (*table)() = standardTable;
  // Text that must occur in the scene; everything before it is the header, everything after it the
  // body.
  std::string tex = textures();
};

// Colours, height and thickness that are not numbers.
qm::LayerTable oddTable() { return makeTable({{1, -1, false, INFINITY, NAN, 0.5, INFINITY, 1, "odd"}}); }

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const SceneCase& c, std::ostream* os) { *os << c.name; }

// `lines` are whole lines of `text`, in this order.
void expectLinesInOrder(const std::string& text, const std::vector<std::string>& lines) {
  // The text gets a leading newline so a match on its first line is found, and at is left on the
  // newline that ends the matched line so the next line may follow directly: for a, newline, b,
  // newline, line a matches at 0 and the search for b starts at 2.
  std::size_t at = 0;
  for (const std::string& l : lines) {
    const std::size_t p = ("\n" + text).find("\n" + l + "\n", at);
    ASSERT_NE(p, std::string::npos) << "no line \"" << l << "\" (in this order) in\n" << text;
    at = p + l.size() + 1;
  }
}

class SceneTable : public ::testing::TestWithParam<SceneCase> {};

TEST_P(SceneTable, Writes) {
  const SceneCase& c = GetParam();
  LibBuilder b;
  c.build(b);
  b.doneAsRead();
  const qm::LayerTable t = c.table();
  const qmtest::Drawn r = qmtest::draw("pov", b.lib, t, c.top);
  // The first occurrence of the texture text ends the header; a scene without it fails here.
  const std::size_t tex = r.bytes.find(c.tex);
  ASSERT_NE(tex, std::string::npos) << r.bytes;
  const std::string head = r.bytes.substr(0, tex);
  // Fifteen lines (comments, camera, light, a blank line), no declaration.
  EXPECT_EQ(countOf(head, "\n"), 15u) << head;
  EXPECT_EQ(head.find("#declare"), std::string::npos) << head;
  // rfind from position 0 matches only at the start, so the generator line must come first.
  EXPECT_EQ(head.rfind("// POVRAY file generated from quillmask-0.3.1\n", 0), 0u) << head;
  expectLinesInOrder(head, c.headLines);
  EXPECT_EQ(r.bytes.substr(tex + c.tex.size()), c.body);
  std::string out;
  // Standard output must be exactly the echoes of the expected searches, computed by echoFor from
  // the same library.
  for (const std::string& n : c.finds) out += echoFor(b.lib, n);
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, c.err);
  expectRenders(r.bytes);
}

const SceneCase kSceneCases[] = {
    {.name = "UnionOfBoxesAndPrisms",
     .build =
         [](LibBuilder& b) {
           int top = b.add("a-b");
           b.rect(top, 1, 0, 0, 20, 10);
           // Layer 2 datatype 1 uses the via entry, so this box runs from height 4.5 to 5.
           b.rect(top, {2, 1}, 5, 5, 8, 30);
           // A closed triangle becomes a prism of its four points, the closing point included;
           // several objects make the declaration a union.
           b.boundary(top, 1, {{0, 0}, {10, 0}, {0, 10}, {0, 0}});
           b.rect(top, 2, 0, 0, 1, 1);    // datatype 0 of layer 2 is unconfigured
           b.rect(top, 3, 0, 0, 50, 50);  // hidden
         },
     .top = "a-b",
     .finds = {"a-b", "a-b", "a-b"},
     .body = "#declare aE_b = union {\n"
             " box { <20.000000,2.000000,10.000000> <0.000000,1.000000,0.000000>\n"
             "  texture { GDS_TEX_1 }\n"
             " }\n"
             " box { <8.000000,5.000000,30.000000> <5.000000,4.500000,5.000000>\n"
             "  texture { GDS_TEX_2_1 }\n"
             " }\n"
             " prism {\n"
             "  linear_spline 2.000000,1.000000,4\n"
             " <0.000000,0.000000>,\n"
             " <10.000000,0.000000>,\n"
             " <0.000000,10.000000>,\n"
             " <0.000000,0.000000>\n"
             "  texture { GDS_TEX_1 }\n"
             "}\n"
             "}\n"
             "object { aE_b scale <1.0,1000.000000,1.0> }\n"
             "// end of povray file\n",
     .err = "minx = 0, miny = 0, maxx = 50, maxy = 50\n"
            "Warning: Layer 2, datatype 0 found with no corresponding\n"
            " layer entry in configuration file.\n"
            "minx = 0, miny = 0, maxx = 50, maxy = 50\n"
            "scalex = 1040.400000, scaley = 1346.400000\n"
            "Warning: Layer 2, datatype 0 found with no corresponding\n"
            " layer entry in configuration file.\n"
            "Warning: Layer 2, datatype 0 found with no corresponding\n"
            " layer entry in configuration file.\n",
     .headLines = {"// Top level cell is a-b (or aE_b if escaping is needed.)"}},
    {.name = "ChildrenAreDeclaredFirstAndOnce",
     .build =
         [](LibBuilder& b) {
           // The leaf B is placed three times through two parents, yet declared once and before
           // both A and C.
           int top = b.add("T");
           int a = b.add("A");
           int c = b.add("C");
           int leaf = b.add("B");
           b.sref(top, "A");
           b.sref(top, "C", GDSmakeTransf({1000, 0}, 0, 0, 1));
           b.sref(a, "B");
           // GDS y becomes the scene's z: this copy is translated to <0, 0, 100>.
           b.sref(a, "B", GDSmakeTransf({0, 100}, 0, 0, 1));
           b.sref(c, "B");
           b.rect(leaf, 1, 0, 0, 10, 10);
         },
     .top = "T",
     // The scene, then the ordering walk (B is walked again under A), then
     // the four declarations.
     .finds = {"T", "T", "A", "B", "B", "C", "B", "B", "A", "C", "T"},
     .body = "#declare B = \n"
             " box { <10.000000,2.000000,10.000000> <0.000000,1.000000,0.000000>\n"
             "  texture { GDS_TEX_1 }\n"
             " }\n"
             "\n"
             "#declare A = union {\n"
             "//Sref\n"
             " object { B \n"
             "  scale < 1.000000,1.0,1.000000>\n"
             "  rotate < 0.0,-0.000000,0.0 >\n"
             "  translate <0.000000,0.0,0.000000 >\n"
             " }\n"
             "//Sref\n"
             " object { B \n"
             "  scale < 1.000000,1.0,1.000000>\n"
             "  rotate < 0.0,-0.000000,0.0 >\n"
             "  translate <0.000000,0.0,100.000000 >\n"
             " }\n"
             "}\n"
             "#declare C = \n"
             "//Sref\n"
             " object { B \n"
             "  scale < 1.000000,1.0,1.000000>\n"
             "  rotate < 0.0,-0.000000,0.0 >\n"
             "  translate <0.000000,0.0,0.000000 >\n"
             " }\n"
             "\n"
             "#declare T = union {\n"
             "//Sref\n"
             " object { A \n"
             "  scale < 1.000000,1.0,1.000000>\n"
             "  rotate < 0.0,-0.000000,0.0 >\n"
             "  translate <0.000000,0.0,0.000000 >\n"
             " }\n"
             "//Sref\n"
             " object { C \n"
             "  scale < 1.000000,1.0,1.000000>\n"
             "  rotate < 0.0,-0.000000,0.0 >\n"
             "  translate <1000.000000,0.0,0.000000 >\n"
             " }\n"
             "}\n"
             "object { T scale <1.0,1000.000000,1.0> }\n"
             "// end of povray file\n",
     .err = "minx = 0, miny = 0, maxx = 1010, maxy = 110\n"
            "minx = 0, miny = 0, maxx = 10, maxy = 10\n"
            "scalex = 5202.000000, scaley = 6732.000000\n"
            "minx = 0, miny = 0, maxx = 10, maxy = 110\n"
            "scalex = 5202.000000, scaley = 612.000000\n"
            "minx = 0, miny = 0, maxx = 10, maxy = 10\n"
            "scalex = 5202.000000, scaley = 6732.000000\n"
            "minx = 0, miny = 0, maxx = 1010, maxy = 110\n"
            "scalex = 51.504950, scaley = 612.000000\n"},
    {.name = "MirroredAndRotatedReferences",
     .build =
         [](LibBuilder& b) {
           int top = b.add("TOP");
           int cell = b.add("CELL");
           // Mirroring writes a z scale of -1; the origin lands at x 100, z 200.
           b.sref(top, "CELL", GDSmakeTransf({100, 200}, 1, 0, 1));
           // Magnification 2 scales x and z by 2 and the 90° angle is written as -90 about y;
           // CELL's 10 by 5 box, turned and doubled, spans x -10 to 0, so placed at -50 it reaches
           // minx = -60.
           b.sref(top, "CELL", GDSmakeTransf({-50, 0}, 0, 90, 2));
           b.rect(cell, 1, 0, 0, 10, 5);
         },
     .finds = {"TOP", "TOP", "CELL", "CELL", "CELL", "TOP"},
     .body = "#declare CELL = \n"
             " box { <10.000000,2.000000,5.000000> <0.000000,1.000000,0.000000>\n"
             "  texture { GDS_TEX_1 }\n"
             " }\n"
             "\n"
             "#declare TOP = union {\n"
             "//Sref\n"
             " object { CELL \n"
             "  scale < 1.000000,1.0,-1.000000>\n"
             "  rotate < 0.0,-0.000000,0.0 >\n"
             "  translate <100.000000,0.0,200.000000 >\n"
             " }\n"
             "//Sref\n"
             " object { CELL \n"
             "  scale < 2.000000,1.0,2.000000>\n"
             "  rotate < 0.0,-90.000000,0.0 >\n"
             "  translate <-50.000000,0.0,0.000000 >\n"
             " }\n"
             "}\n"
             "object { TOP scale <1.0,1000.000000,1.0> }\n"
             "// end of povray file\n",
     .err = "minx = -60, miny = 0, maxx = 110, maxy = 200\n"
            "minx = 0, miny = 0, maxx = 10, maxy = 5\n"
            "scalex = 5202.000000, scaley = 13464.000000\n"
            "minx = -60, miny = 0, maxx = 110, maxy = 200\n"
            "scalex = 306.000000, scaley = 336.600000\n"},
    {.name = "ArrayOfTwoColumnsAndThreeRows",
     .build =
         [](LibBuilder& b) {
           int top = b.add("TOP");
           int cell = b.add("CELL");
           // Two columns and three rows 100 apart: the members are written column by column, and
           // the extent reaches 100 + 10 = 110 by 200 + 5 = 205.
           b.aref(top, "CELL", 2, 3, 100, 100);
           b.rect(cell, 1, 0, 0, 10, 5);
         },
     .finds = {"TOP", "TOP", "CELL", "CELL", "TOP"},
     .body = "#declare CELL = \n"
             " box { <10.000000,2.000000,5.000000> <0.000000,1.000000,0.000000>\n"
             "  texture { GDS_TEX_1 }\n"
             " }\n"
             "\n"
             "#declare TOP = union {\n"
             "//Aref:\n"
             "//Sref\n"
             " object { CELL \n"
             "  scale < 1.000000,1.0,1.000000>\n"
             "  rotate < 0.0,-0.000000,0.0 >\n"
             "  translate <0.000000,0.0,0.000000 >\n"
             " }\n"
             "//Sref\n"
             " object { CELL \n"
             "  scale < 1.000000,1.0,1.000000>\n"
             "  rotate < 0.0,-0.000000,0.0 >\n"
             "  translate <0.000000,0.0,100.000000 >\n"
             " }\n"
             "//Sref\n"
             " object { CELL \n"
             "  scale < 1.000000,1.0,1.000000>\n"
             "  rotate < 0.0,-0.000000,0.0 >\n"
             "  translate <0.000000,0.0,200.000000 >\n"
             " }\n"
             "//Sref\n"
             " object { CELL \n"
             "  scale < 1.000000,1.0,1.000000>\n"
             "  rotate < 0.0,-0.000000,0.0 >\n"
             "  translate <100.000000,0.0,0.000000 >\n"
             " }\n"
             "//Sref\n"
             " object { CELL \n"
             "  scale < 1.000000,1.0,1.000000>\n"
             "  rotate < 0.0,-0.000000,0.0 >\n"
             "  translate <100.000000,0.0,100.000000 >\n"
             " }\n"
             "//Sref\n"
             " object { CELL \n"
             "  scale < 1.000000,1.0,1.000000>\n"
             "  rotate < 0.0,-0.000000,0.0 >\n"
             "  translate <100.000000,0.0,200.000000 >\n"
             " }\n"
             "}\n"
             "object { TOP scale <1.0,1000.000000,1.0> }\n"
             "// end of povray file\n",
     .err = "minx = 0, miny = 0, maxx = 110, maxy = 205\n"
            "minx = 0, miny = 0, maxx = 10, maxy = 5\n"
            "scalex = 5202.000000, scaley = 13464.000000\n"
            "minx = 0, miny = 0, maxx = 110, maxy = 205\n"
            "scalex = 472.909091, scaley = 328.390244\n"
            "Rendering Aref->POV\n"
            "  Rows: 3\n"
            "  Cols: 2\n"
            "  RowSpace: 100\n"
            "  ColSpace: 100\n"},
    {.name = "ReferencesToNothingVisibleWriteNothing",
     .build =
         [](LibBuilder& b) {
           int top = b.add("TOP");
           int hid = b.add("HID");
           // HID holds only hidden shapes, so neither reference writes an object; the array still
           // writes its comment line and still counts in the extent, maxy 200 + 10 = 210.
           b.aref(top, "HID", 2, 3, 100, 100);
           b.sref(top, "HID");
           b.rect(top, 1, 0, 0, 10, 10);
           b.rect(hid, 3, 0, 0, 10, 10);
         },
     .finds = {"TOP", "TOP", "HID", "HID", "HID", "TOP"},
     .body = "#declare TOP = \n"
             "//Aref:\n"
             " box { <10.000000,2.000000,10.000000> <0.000000,1.000000,0.000000>\n"
             "  texture { GDS_TEX_1 }\n"
             " }\n"
             "\n"
             "object { TOP scale <1.0,1000.000000,1.0> }\n"
             "// end of povray file\n",
     .err = "minx = 0, miny = 0, maxx = 110, maxy = 210\n"
            "minx = 0, miny = 0, maxx = 110, maxy = 210\n"
            "scalex = 472.909091, scaley = 320.571429\n"},
    {.name = "TextOnUnconfiguredLayerOnlyWarns",
     .build =
         [](LibBuilder& b) {
           int top = b.add("TOP");
           // Text makes no object; its unconfigured layer only draws warnings.
           b.text(top, 9, "hello");
           b.rect(top, 1, 0, 0, 10, 10);
         },
     .finds = {"TOP", "TOP", "TOP"},
     .body = "#declare TOP = \n"
             " box { <10.000000,2.000000,10.000000> <0.000000,1.000000,0.000000>\n"
             "  texture { GDS_TEX_1 }\n"
             " }\n"
             "\n"
             "object { TOP scale <1.0,1000.000000,1.0> }\n"
             "// end of povray file\n",
     .err = "minx = 0, miny = 0, maxx = 10, maxy = 10\n"
            "Warning: Layer 9, datatype 0 found with no corresponding\n"
            " layer entry in configuration file.\n"
            "minx = 0, miny = 0, maxx = 10, maxy = 10\n"
            "scalex = 5202.000000, scaley = 6732.000000\n"
            "Warning: Layer 9, datatype 0 found with no corresponding\n"
            " layer entry in configuration file.\n"},
    {.name = "UnboundReference",
     .build =
         [](LibBuilder& b) {
           int top = b.add("TOP");
           // GHOST is not in the library: an error line, no declaration and no object for it,
           // while the rest of TOP is written.
           b.sref(top, "GHOST");
           b.rect(top, 1, 0, 0, 10, 10);
         },
     // The scene, the ordering (TOP, GHOST), the declarations (GHOST, TOP).
     .finds = {"TOP", "TOP", "GHOST", "GHOST", "TOP"},
     .body = "#declare TOP = \n"
             " box { <10.000000,2.000000,10.000000> <0.000000,1.000000,0.000000>\n"
             "  texture { GDS_TEX_1 }\n"
             " }\n"
             "\n"
             "object { TOP scale <1.0,1000.000000,1.0> }\n"
             "// end of povray file\n",
     .err = "minx = 0, miny = 0, maxx = 10, maxy = 10\n"
            "Couldn't find the structure named \"GHOST\"\n"
            "minx = 0, miny = 0, maxx = 10, maxy = 10\n"
            "scalex = 5202.000000, scaley = 6732.000000\n"},
    {.name = "VisibleStructureWithoutObjectsIsAnEmptyUnion",
     .build =
         [](LibBuilder& b) {
           int top = b.add("TOP");
           int label = b.add("LABEL");
           int wire = b.add("WIRE");
           b.sref(top, "LABEL");
           b.sref(top, "WIRE");
           // A structure holding only text writes an empty union, which TOP still places; its
           // extent keeps its start values.
           b.text(label, 1, "only a text");
           // A path of one point gives no outline, only the PathToBoundary message.
           b.path(wire, 1, 0, 10, {{5, 5}});
           b.boundary(wire, 1, {{0, 0}, {1, 1}});  // no area: no prism
         },
     .finds = {"TOP", "TOP", "LABEL", "WIRE", "LABEL", "WIRE", "TOP"},
     .body = "#declare LABEL = union {\n"
             "}\n"
             "#declare WIRE = union {\n"
             "}\n"
             "#declare TOP = union {\n"
             "//Sref\n"
             " object { LABEL \n"
             "  scale < 1.000000,1.0,1.000000>\n"
             "  rotate < 0.0,-0.000000,0.0 >\n"
             "  translate <0.000000,0.0,0.000000 >\n"
             " }\n"
             "//Sref\n"
             " object { WIRE \n"
             "  scale < 1.000000,1.0,1.000000>\n"
             "  rotate < 0.0,-0.000000,0.0 >\n"
             "  translate <0.000000,0.0,0.000000 >\n"
             " }\n"
             "}\n"
             "object { TOP scale <1.0,1000.000000,1.0> }\n"
             "// end of povray file\n",
     .err = "PathToBoundary(): don't know to handle wires < 2 pts yet\n"
            "minx = 0, miny = 0, maxx = 1, maxy = 1\n"
            "minx = 2147483647, miny = 2147483647, maxx = -2147483647, maxy = -2147483647\n"
            "scalex = 26010.000000, scaley = 33660.000000\n"
            "PathToBoundary(): don't know to handle wires < 2 pts yet\n"
            "minx = 0, miny = 0, maxx = 1, maxy = 1\n"
            "scalex = 52020.000000, scaley = 67320.000000\n"
            "PathToBoundary(): don't know to handle wires < 2 pts yet\n"
            "PathToBoundary(): don't know to handle wires < 2 pts yet\n"
            "minx = 0, miny = 0, maxx = 1, maxy = 1\n"
            "scalex = 52020.000000, scaley = 67320.000000\n"},
    {.name = "TopWithNothingVisible",
     .build = [](LibBuilder& b) { b.rect(b.add("TOP"), 3, 0, 0, 10, 10); },
     .finds = {"TOP", "TOP", "TOP"},
     .body = "// end of povray file\n",
     .err = "minx = 0, miny = 0, maxx = 10, maxy = 10\n"},
    {.name = "WiresBecomeOutlines",
     .build =
         [](LibBuilder& b) {
           int top = b.add("TOP");
           // Path type 0 of width 20 along a straight line becomes a box 10 either side of it,
           // from x 0 to 100.
           b.path(top, 1, 0, 20, {{0, 0}, {100, 0}});
           // Path type 2 extends both ends by half the width, so the bent outline starts at x -10
           // and ends at y 110.
           b.path(top, 1, 2, 20, {{0, 0}, {100, 0}, {100, 100}});
         },
     .finds = {"TOP", "TOP", "TOP"},
     .body = "#declare TOP = union {\n"
             " box { <100.000000,2.000000,-10.000000> <0.000000,1.000000,10.000000>\n"
             "  texture { GDS_TEX_1 }\n"
             " }\n"
             " prism {\n"
             "  linear_spline 2.000000,1.000000,7\n"
             " <-10.000000,10.000000>,\n"
             " <91.000000,10.000000>,\n"
             " <90.000000,110.000000>,\n"
             " <110.000000,110.000000>,\n"
             " <109.000000,-10.000000>,\n"
             " <-10.000000,-10.000000>,\n"
             " <-10.000000,10.000000>\n"
             "  texture { GDS_TEX_1 }\n"
             "}\n"
             "}\n"
             "object { TOP scale <1.0,1000.000000,1.0> }\n"
             "// end of povray file\n",
     .err = "minx = -10, miny = -10, maxx = 110, maxy = 110\n"
            "minx = -10, miny = -10, maxx = 110, maxy = 110\n"
            "scalex = 433.500000, scaley = 561.000000\n"},
    {.name = "VerticalScaleWithoutMeterUnit",
     .build =
         [](LibBuilder& b) {
           b.rect(b.add("TOP"), 1, 0, 0, 10, 10);
           // With MeterUnit 0 the header prints 0, but the vertical scale is still 1e+03.
           b.lib.meterunit = 0;
         },
     .finds = {"TOP", "TOP", "TOP"},
     .body = "#declare TOP = \n"
             " box { <10.000000,2.000000,10.000000> <0.000000,1.000000,0.000000>\n"
             "  texture { GDS_TEX_1 }\n"
             " }\n"
             "\n"
             "object { TOP scale <1.0,1000.000000,1.0> }\n"
             "// end of povray file\n",
     .err = "minx = 0, miny = 0, maxx = 10, maxy = 10\n"
            "minx = 0, miny = 0, maxx = 10, maxy = 10\n"
            "scalex = 5202.000000, scaley = 6732.000000\n",
     .headLines = {"// UserUnit: 1.000000e-03 MeterUnit: 0.000000e+00 ",
                   "//   by 1.000000e+03 at the end of the file."}},
    {.name = "SinglePointExtentKeepsTheCameraApart",
     .build =
         [](LibBuilder& b) {
           int top = b.add("TOP");
           // Magnification 0 shrinks CELL to the point (40, 70): TOP's extent has no width or
           // height, scalex and scaley print inf, and the camera is put 1 above that point rather
           // than on it.
           b.sref(top, "CELL", GDSmakeTransf({40, 70}, 0, 0, 0));
           b.rect(b.add("CELL"), 1, 0, 0, 10, 10);
         },
     .finds = {"TOP", "TOP", "CELL", "CELL", "TOP"},
     .body = "#declare CELL = \n"
             " box { <10.000000,2.000000,10.000000> <0.000000,1.000000,0.000000>\n"
             "  texture { GDS_TEX_1 }\n"
             " }\n"
             "\n"
             "#declare TOP = \n"
             "//Sref\n"
             " object { CELL \n"
             "  scale < 0.000000,1.0,0.000000>\n"
             "  rotate < 0.0,90.000000,0.0 >\n"
             "  translate <40.000000,0.0,70.000000 >\n"
             " }\n"
             "\n"
             "object { TOP scale <1.0,1000.000000,1.0> }\n"
             "// end of povray file\n",
     .err = "minx = 40, miny = 70, maxx = 40, maxy = 70\n"
            "minx = 0, miny = 0, maxx = 10, maxy = 10\n"
            "scalex = 5202.000000, scaley = 6732.000000\n"
            "minx = 40, miny = 70, maxx = 40, maxy = 70\n"
            "scalex = inf, scaley = inf\n",
     .headLines = {" location <40.000000,1.000000,70.000000>", " look_at <40.000000,0,70.000000>"}},
    {.name = "EmptyExtent",
     .build = [](LibBuilder& b) { b.text(b.add("TOP"), 1, "label"); },
     .finds = {"TOP", "TOP", "TOP"},
     .body = "#declare TOP = union {\n"
             "}\n"
             "object { TOP scale <1.0,1000.000000,1.0> }\n"
             "// end of povray file\n",
     .err = "minx = 2147483647, miny = 2147483647, maxx = -2147483647, maxy = -2147483647\n"
            "minx = 2147483647, miny = 2147483647, maxx = -2147483647, maxy = -2147483647\n"
            "scalex = 26010.000000, scaley = 33660.000000\n",
     .headLines = {"// Bounding box is (-2147483647,-2147483647)-(2147483647,2147483647)",
                   // The 32-bit differences of the empty extent wrap to 2.
                   " location <2147483647.000000,4.000000,2147483647.000000>", " look_at <0.000000,0,0.000000>"}},
    {.name = "NegativeArrayCountsHoldNoMembers",
     .build =
         [](LibBuilder& b) {
           int top = b.add("TOP");
           // Negative counts place no member, yet the array's comment line and CELL's declaration
           // are written, and the error stream reports the counts as given.
           b.aref(top, "CELL", -2, -3, 10, 10);
           b.rect(top, 1, 0, 0, 10, 10);
           b.rect(b.add("CELL"), 1, 0, 0, 5, 5);
         },
     .finds = {"TOP", "TOP", "CELL", "CELL", "TOP"},
     .body = "#declare CELL = \n"
             " box { <5.000000,2.000000,5.000000> <0.000000,1.000000,0.000000>\n"
             "  texture { GDS_TEX_1 }\n"
             " }\n"
             "\n"
             "#declare TOP = \n"
             "//Aref:\n"
             " box { <10.000000,2.000000,10.000000> <0.000000,1.000000,0.000000>\n"
             "  texture { GDS_TEX_1 }\n"
             " }\n"
             "\n"
             "object { TOP scale <1.0,1000.000000,1.0> }\n"
             "// end of povray file\n",
     .err = "minx = 0, miny = 0, maxx = 10, maxy = 10\n"
            "minx = 0, miny = 0, maxx = 5, maxy = 5\n"
            "scalex = 10404.000000, scaley = 13464.000000\n"
            "minx = 0, miny = 0, maxx = 10, maxy = 10\n"
            "scalex = 5202.000000, scaley = 6732.000000\n"
            "Rendering Aref->POV\n"
            "  Rows: -3\n"
            "  Cols: -2\n"
            "  RowSpace: 10\n"
            "  ColSpace: 10\n"},
    {.name = "NonFiniteNumbersStayOutOfTheScene",
     .build = [](LibBuilder& b) { b.rect(b.add("TOP"), 1, 0, 0, 10, 10); },
     .finds = {"TOP", "TOP", "TOP"},
     // Written as they are, they would read "inf" and "nan".
     .body = "#declare TOP = \n"
             " box { <10.000000,0.000000,10.000000> <0.000000,0.000000,0.000000>\n"
             "  texture { GDS_TEX_1 }\n"
             " }\n"
             "\n"
             "object { TOP scale <1.0,1000.000000,1.0> }\n"
             "// end of povray file\n",
     .err = "minx = 0, miny = 0, maxx = 10, maxy = 10\n"
            "minx = 0, miny = 0, maxx = 10, maxy = 10\n"
            "scalex = 5202.000000, scaley = 6732.000000\n",
     .table = oddTable,
     .tex = "#declare GDS_TEX_1 = texture { // Layer name: odd \n"
            "     pigment {\n"
            "        color rgb <0.000000,0.000000,0.500000>\n"
            "     }\n"
            "  }\n"},
};

// Each case runs as its own test, named after its name field.
INSTANTIATE_TEST_SUITE_P(PovScene, SceneTable, ::testing::ValuesIn(kSceneCases),
                         [](const ::testing::TestParamInfo<SceneCase>& i) { return i.param.name; });

// "L" + number, built without the temporary that trips the compiler's
// restrict warning.
std::string numbered(const char* prefix, int i, const char* suffix = "") {
  std::string s(prefix);
  s += std::to_string(i);
  s += suffix;
  return s;
}

// ---------------------------------------------------------------------------
// The fast walks give the plain walks' bytes.

qm::GDSlibrary* randomLibrary(LibBuilder& b, std::mt19937& rng) {
  // pick(n) gives 0 to n - 1 and needs n > 0.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // Two to eight structures.
  int n = 2 + pick(7);
  // About one name in four gets a -x suffix, which needs escaping.
  for (int i = 0; i < n; ++i) b.add(numbered("S", i, pick(4) == 0 ? "-x" : ""));
  // Visible, visible only for datatype 1, hidden, and unconfigured under the standard table.
  const int layers[] = {1, 2, 3, 9};
  for (int i = 0; i < n; ++i) {
    int cells = pick(6);
    for (int k = 0; k < cells; ++k) {
      int layer = layers[pick(4)];
      int dt = pick(2);
      int x = pick(200) - 100, y = pick(200) - 100;
      // Three of the seven choices make references; the other four kinds get one choice each.
      switch (pick(7)) {
        case 0:
          b.rect(i, {layer, dt}, x, y, x + 1 + pick(50), y + 1 + pick(50));
          break;
        case 1:
          b.boundary(i, {layer, dt}, {{x, y}, {x + 30, y + 5}, {x + 10, y + 40}, {x, y}});
          break;
        case 2: {
          std::vector<GDSpoint> pts;
          // Zero to three points, so paths with fewer than two points occur too.
          int np = pick(4);
          for (int p = 0; p < np; ++p) pts.push_back({x + 20 * p, y + pick(30)});
          // Path type 0 or 2, with an even width from 0 to 18.
          b.path(i, {layer, dt}, pick(2) * 2, 2 * pick(10), pts);
          break;
        }
        case 3:
          b.text(i, {layer, dt}, "t");
          break;
        default: {
          // References point further down the list, or nowhere.
          std::string target = i + 1 < n && pick(6) != 0 ? b.lib.structs[static_cast<std::size_t>(i + 1 + pick(n - i - 1))].strname
                                                         : "MISSING";
          // Angles are multiples of 90, a third of the time plus 30; magnification is 1 or 2.
          GDStransf tr = GDSmakeTransf({x, y}, pick(2), 90.0 * pick(4) + (pick(3) == 0 ? 30 : 0), 1 + pick(2));
          if (pick(2)) b.sref(i, target, tr);
          else b.aref(i, target, pick(4) - 1, 1 + pick(3), pick(50), pick(50), tr);
          break;
        }
      }
    }
  }
  b.doneAsRead();
  return &b.lib;
}

// Hierarchies whose scenes are written with the fast and with the plain
// walks: the same bytes everywhere. Each builds its library (the `index`th
// of `libraries`) and returns the top structure's name.
struct PlainCase {
  const char* name;
  // How many libraries one run builds, all from the same generator.
  int libraries;
  std::string (*build)(LibBuilder& b, std::mt19937& rng);
  qm::LayerTable (*table)();
  // Extra checks on the fast output, given the library's index.
  void (*check)(const qmtest::Drawn& fast, int index);
};

void PrintTo(const PlainCase& c, std::ostream* os) { *os << c.name; }

// Random libraries of every kind of element and placement, some rendered.
std::string randomHierarchy(LibBuilder& b, std::mt19937& rng) {
  randomLibrary(b, rng);
  // References only point to later structures, so S0 is never referenced and serves as top.
  return b.lib.structs[0].strname;
}

// A deep shared hierarchy: the plain count is exponential, the fast one is
// not.
std::string sharedHierarchy(LibBuilder& b, std::mt19937&) {
  // Each of the eleven upper levels refers to the next twice, so 2^11 = 2048 paths reach the leaf.
  const int depth = 12;
  for (int i = 0; i < depth; ++i) b.add(numbered("L", i));
  for (int i = 0; i + 1 < depth; ++i) {
    b.sref(i, numbered("L", i + 1));
    b.sref(i, numbered("L", i + 1), GDSmakeTransf({100, 0}, 0, 0, 1));
  }
  b.rect(depth - 1, 1, 0, 0, 10, 10);
  // Layer 9 is unconfigured: each path to this text repeats the warning, which the check counts.
  b.text(depth - 1, 9, "t");
  b.doneAsRead();
  return "L0";
}

// Two names that escape to one identifier.
std::string collidingNames(LibBuilder& b, std::mt19937&) {
  int ab = b.add("a-b");
  b.rect(ab, 1, 0, 0, 10, 10);
  int adb = b.add("a.b");
  b.rect(adb, 1, 0, 0, 10, 10);
  int top = b.add("TOP");
  // a.b is placed before a-b, the reverse of the names' byte order, and both escape to the same
  // identifier.
  b.sref(top, "a.b").sref(top, "a-b", GDStransf{1, 0, 50, 0, 1, 0});
  b.doneAsRead();
  return "TOP";
}

qm::LayerTable solidLayer1() {
  Layer l = plainLayer(1);
  l.thickness = 1;
  return makeTable({l});
}

const PlainCase kPlainCases[] = {
    {"RandomHierarchies", 40, randomHierarchy, standardTable,
     [](const qmtest::Drawn& fast, int index) {
       // Rendering one library in eight (indices 0, 8, up to 32) keeps the run short.
       if (index % 8 == 0) expectRenders(fast.bytes);
     }},
    {"SharedHierarchyWithUnconfiguredLayers", 1, sharedHierarchy, standardTable,
     [](const qmtest::Drawn& fast, int) {
       // More than 1000 warnings: the fast walk still reports the leaf's text once per path, as
       // the plain walk does.
       EXPECT_GT(countOf(fast.err, kWarn9), 1000u);
       expectRenders(fast.bytes);
     }},
    {"CollidingIdentifiers", 1, collidingNames, solidLayer1,
     [](const qmtest::Drawn& fast, int) {
       // One of the two colliding names gets the _2 identifier.
       EXPECT_NE(fast.bytes.find("#declare aE_b_2 = \n"), std::string::npos) << fast.bytes;
     }},
};

class PovFastAndPlain : public ::testing::TestWithParam<PlainCase> {};

TEST_P(PovFastAndPlain, SameScene) {
  const PlainCase& c = GetParam();
  // A fixed seed makes every run build the same libraries; library k depends on the draws made for
  // those before it.
  std::mt19937 rng(12345);
  const qm::LayerTable t = c.table();
  for (int index = 0; index < c.libraries; ++index) {
    SCOPED_TRACE("library " + std::to_string(index));
    LibBuilder b;
    const std::string top = c.build(b, rng);
    // The same library, table and top are drawn twice; only the plain flag differs.
    const qmtest::Drawn fast = qmtest::draw("pov", b.lib, t, top);
    const qmtest::Drawn plain = qmtest::draw("pov", b.lib, t, top, {.plain = true});
    // ASSERT stops at the first library that differs, so its trace is the one reported.
    ASSERT_EQ(fast.bytes, plain.bytes);
    ASSERT_EQ(fast.out, plain.out);
    ASSERT_EQ(fast.err, plain.err);
    c.check(fast, index);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, PovFastAndPlain, ::testing::ValuesIn(kPlainCases),
                         [](const ::testing::TestParamInfo<PlainCase>& i) { return i.param.name; });

// Standard output on a descriptor takes long echoes from the library
// without copying them; it must hold what a stream in memory collects,
// also when the run fails (a scene that cannot be written) and the library
// is gone before the stream is written out.
TEST(PovScene, EchoOnADescriptorAsInMemory) {
  // With full set, both scenes go to /dev/full, so writing them fails and each run ends in a
  // Failure.
  for (bool full : {false, true}) {
    SCOPED_TRACE(full);
    auto build = [](LibBuilder& b) {
      // Many long names: every echo down to a leaf is kilobytes long.
      const int32_t top = b.add("TOP");
      const int32_t mid = b.add("MID");
      // The leaves take indices 2 to 301, after TOP and MID.
      for (int i = 0; i < 300; ++i) b.add(numbered("A_LEAF_WITH_A_RATHER_LONG_NAME_", i));
      for (int i = 0; i < 300; ++i) {
        const std::string leaf = numbered("A_LEAF_WITH_A_RATHER_LONG_NAME_", i);
        // Leaf i lies on layer 1, 2 or 3 in turn and is 10 + i wide.
        b.rect(2 + i, 1 + i % 3, 0, 0, 10 + i, 10);
        b.sref(mid, leaf, GDSmakeTransf({i * 20, 0}, 0, 0, 1));
        // Every seventh leaf is also placed in TOP, with mirroring and rotation that vary from
        // leaf to leaf.
        if (i % 7 == 0) b.sref(top, leaf, GDSmakeTransf({0, i * 20}, i % 2, 90 * (i % 4), 1));
      }
      // Six copies of MID, each holding all 300 leaves, make the walk down to the leaves long.
      b.aref(top, "MID", 2, 3, 10000, 500);
      b.sref(top, "MID", GDSmakeTransf({-5, 7}, 0, 0, 1));
      b.doneAsRead();
    };
    qm::LayerTable t = standardTable();
    qmtest::TempDir d;
    auto scene = [&](const std::string& name) { return full ? std::string("/dev/full") : d.file(name); };
    // In memory.
    std::string memOut, memErr;
    {
      LibBuilder b;
      build(b);
      qm::CaptureStd cap;
      std::string failure;
      try {
        qmtest::drawTo("pov", cap.console(), b.lib, t, scene("mem.pov"), "TOP");
      } catch (const qm::Failure& f) {
        failure = f.message;
      }
      // A failure is expected exactly when the scene goes to /dev/full.
      EXPECT_EQ(failure.empty(), !full);
      memOut = cap.out();
      // The failure message is appended so both runs compare as one error text.
      memErr = cap.err() + failure;
    }
    // On a descriptor, the library freed before the stream is written out.
    {
      const int fd = ::open(d.file("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      qm::Out o(fd, true);
      // The error stream stays in memory; only standard output goes to the descriptor.
      qm::Out e{qm::Out::Memory{}};
      const qm::Console con{o, e};
      std::string failure;
      {
        auto b = std::make_unique<LibBuilder>();
        build(*b);
        try {
          qmtest::drawTo("pov", con, b->lib, t, scene("fd.pov"), "TOP");
        } catch (const qm::Failure& f) {
          failure = f.message;
        }
        // The library is freed before o.close, so what the stream still holds must not depend on
        // it.
        b.reset();
        // Memory the library had may now hold anything else.
        std::string scratch(1 << 20, '#');
        EXPECT_EQ(scratch.back(), '#');
      }
      // Closing writes out what the stream still holds and must report success.
      EXPECT_TRUE(o.close());
      EXPECT_EQ(e.str() + failure, memErr);
    }
    const std::string out = d.read("out.txt");
    // Over a megabyte of echoes shows the long ones reached the file.
    EXPECT_GT(out.size(), 1000000u);
    // EXPECT_TRUE instead of EXPECT_EQ, so a mismatch prints the two sizes rather than megabytes
    // of text.
    EXPECT_TRUE(out == memOut) << out.size() << " against " << memOut.size();
    if (!full) {
      // The scenes are compared only when they could be written.
      EXPECT_EQ(d.read("fd.pov"), d.read("mem.pov"));
    }
  }
}

}  // namespace
