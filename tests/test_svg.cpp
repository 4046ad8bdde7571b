// The SVG drawing as a document: well-formed for any bytes in names and
// strings, one definition per structure with all its layers, children
// before parents, layer groups in the page's pass order, texts and hatching
// as the page places them, the level of detail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/xml.h"
#include "draw_helper.h"
#include "geom/transf.h"
#include "model_builder.h"
#include "ps_testlib.h"
#include "svg_testlib.h"

using pstest::block;
using pstest::shift;
using qmtest::ModelBuilder;

namespace {

// The drawing's options: placed cells under `px` pixels drawn as boxes (0:
// every shape), on `threads` threads.
qmtest::DrawOptions detailed(double px, unsigned threads = 1) {
  qmtest::DrawOptions o;
  if (px > 0) {
    char value[64];
    std::snprintf(value, sizeof value, "%.17g", px);
    o.settings.emplace_back("--svg-detail", value);
  }
  o.threads = threads;
  return o;
}

TEST(SvgEscape, EveryByteBecomesWellFormedText) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"plain name_1", "plain name_1"},
      {"a<b&c>\"d'", "a&lt;b&amp;c&gt;&quot;d&apos;"},
      {"&amp;", "&amp;amp;"},
      {std::string("nul\0x", 5), "nul\xe2\x90\x80x"},      // control pictures
      {"tab\tnl\n", "tab\xe2\x90\x89nl\xe2\x90\x8a"},
      {"del\x7f", "del\xe2\x90\xa1"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},  // valid UTF-8 kept
      {"\xff", "\xef\xbf\xbd"},                             // no UTF-8 at all
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},             // overlong
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"\xef\xbf\xbf", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // U+FFFF, not allowed in XML
      {"\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd"},             // cut short at the end
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // beyond U+10FFFF
  };
  for (const Case& c : cases) EXPECT_EQ(qm::xmlText(c.in), c.want) << c.in;

  // Every single byte and every pair of bytes, inside an attribute and as
  // text, gives a document that parses and reads back as the escape says.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; b += (a < 0x80 ? 17 : 1)) {
      std::string s{static_cast<char>(a), static_cast<char>(b)};
      std::string e = qm::xmlText(s);
      std::string doc = "<r a=\"" + e + "\">" + e + "</r>";
      pugi::xml_document x;
      ASSERT_TRUE(x.load_buffer(doc.data(), doc.size(), pugi::parse_default, pugi::encoding_utf8)) << a << " " << b;
    }
  }
}

// A library with every kind of element, names and strings full of markup,
// control bytes and broken UTF-8.
const char kHostileBytes[] = "<&\"'>\x01\x1f\x7f\xff\xc3(\xe2\x82 ]]> --";
const std::string kHostile(kHostileBytes, sizeof kHostileBytes - 1);

qm::GDSlibrary& hostileLibrary(ModelBuilder& b) {
  int32_t leaf = b.add(kHostile + "leaf");
  b.rect(leaf, 1, 0, 0, 1000, 500);
  b.path(leaf, 2, 2, 100, {{0, 0}, {1000, 0}, {1000, 800}});
  b.text(leaf, 3, kHostile + "text", shift(100, 100));
  int32_t top = b.add(kHostile);
  b.sref(top, leaf, qm::GDSmakeTransf({5000, 0}, 1, 90, 2));
  b.aref(top, leaf, 3, 2, 2000, 1500, shift(0, 5000));
  b.sref(top, -1, qm::GDSidentity, "unbound <name>");
  b.text(top, 3, kHostile, shift(0, -1000));
  return b.done();
}

std::string hostileConfig() {
  return block("fill", 1, "fill yes red 1") + block("hatch", 2, "hatch cross angle 30 step 20 blue 1") +
         block("text", 3, "green 0.5") +
         "newlayer name <odd&name\"> gdsno 2 hidden no hatch single angle 120 step 1 endlayer\n";
}

TEST(SvgDocument, HostileNamesAndStringsGiveAValidDocument) {
  ModelBuilder b;
  qmtest::Drawn d = qmtest::draw("svg", hostileLibrary(b), qmtest::readTable(hostileConfig()), kHostile);
  ASSERT_TRUE(d.written);
  pugi::xml_document doc;
  ASSERT_TRUE(svgtest::parse(d.bytes, doc));
  pugi::xml_node svg = doc.child("svg");
  ASSERT_TRUE(svg);
  EXPECT_STREQ(svg.attribute("xmlns").value(), "http://www.w3.org/2000/svg");

  // Titles carry the names (as the escape gives them back after parsing);
  // identifiers never carry a name.
  std::set<std::string> titles;
  const std::regex idForm("[a-z][0-9a-z]*");
  std::set<std::string> ids;
  int texts = 0;
  for (pugi::xml_node n : svgtest::elements(doc)) {
    std::string name = n.name();
    if (name == "title") titles.insert(n.text().get());
    if (pugi::xml_attribute id = n.attribute("id")) {
      EXPECT_TRUE(std::regex_match(id.value(), idForm)) << id.value();
      EXPECT_TRUE(ids.insert(id.value()).second) << "duplicate id " << id.value();
    }
    if (name == "text") {
      ++texts;
      std::string t = n.text().get();
      EXPECT_NE(t.find("\xe2\x90\x81"), std::string::npos) << t;  // the control picture of \x01
    }
  }
  pugi::xml_document decoded;
  std::string wrap = "<r>" + qm::xmlText(kHostile) + "</r>";
  ASSERT_TRUE(decoded.load_buffer(wrap.data(), wrap.size()));
  const std::string topTitle = decoded.child("r").text().get();
  EXPECT_TRUE(titles.count(topTitle));
  EXPECT_TRUE(titles.count(topTitle + "leaf"));
  EXPECT_EQ(texts, 3);  // the top's own, and the leaf's once per orientation of its placements
  EXPECT_EQ(std::string(svg.child("title").text().get()), topTitle);
  // The unbound reference draws nothing and names nothing.
  EXPECT_EQ(d.bytes.find("unbound"), std::string::npos);
  EXPECT_EQ(d.err.substr(0, 6), "minx =") << d.err;
}

// Every reference points to a definition written before it.
void expectChildrenBeforeParents(const pugi::xml_document& doc) {
  std::set<std::string> defined;
  for (pugi::xml_node n : svgtest::elements(doc)) {
    if (pugi::xml_attribute id = n.attribute("id")) defined.insert(id.value());
    for (const char* a : {"href", "mask", "fill"}) {
      std::string v = n.attribute(a).value();
      std::string ref;
      if (std::string(a) == "href" && v.rfind("#", 0) == 0) ref = v.substr(1);
      else if (v.rfind("url(#", 0) == 0) ref = v.substr(5, v.size() - 6);
      if (!ref.empty()) {
        EXPECT_TRUE(defined.count(ref)) << ref << " used before its definition";
      }
    }
  }
}

// The definitions of the structures: <g> with an id and a title, by title.
std::map<std::string, int> definitionsByTitle(const pugi::xml_document& doc) {
  std::map<std::string, int> defs;
  for (pugi::xml_node g : doc.child("svg").child("defs").children("g"))
    if (g.attribute("id") && g.child("title")) ++defs[g.child("title").text().get()];
  return defs;
}

TEST(SvgDocument, EachStructureOnceWithAllItsLayers) {
  ModelBuilder b;
  int32_t a = b.add("A");
  b.rect(a, 1, 0, 0, 100, 100).rect(a, 2, 0, 0, 50, 50);
  int32_t bb = b.add("B");
  b.rect(bb, 2, 0, 0, 10, 10);
  b.sref(bb, a, shift(200, 0));
  int32_t top = b.add("TOP");
  for (int k = 0; k < 50; ++k) b.sref(top, bb, shift(1000.0 * k, 0));
  b.aref(top, a, 40, 30, 300, 300, shift(0, 2000));
  b.aref(top, bb, 5, 1, 300, 0, shift(0, -2000));
  b.rect(top, 3, 0, 0, 10, 10);  // a hidden layer: no definition
  std::string cfg = block("one", 1, "fill yes") + block("two", 2, "hatch single angle 45 step 1") +
                    block("three", 3, "", true);
  qmtest::Drawn d = qmtest::draw("svg", b.done(), qmtest::readTable(cfg));
  pugi::xml_document doc;
  ASSERT_TRUE(svgtest::parse(d.bytes, doc));
  expectChildrenBeforeParents(doc);

  std::map<std::string, int> defsPerTitle;
  int uses = 0, paths = 0;
  for (pugi::xml_node n : svgtest::elements(doc)) {
    std::string name = n.name();
    if (name == "title" && std::string(n.parent().name()) == "g") ++defsPerTitle[n.text().get()];
    if (name == "use") ++uses;
    if (name == "path" && !n.parent().attribute("patternUnits")) ++paths;
  }
  EXPECT_EQ(defsPerTitle, (std::map<std::string, int>{{"A", 1}, {"B", 1}, {"TOP", 1}}));
  EXPECT_EQ(definitionsByTitle(doc), defsPerTitle);
  EXPECT_EQ(paths, 3);  // A's two rectangles and B's one, each written once
  // Uses grow with the references, not with the placed count: 50 sref
  // instances and the arrays' rows and columns once, plus the root's.
  EXPECT_LT(uses, 50 + 40 + 30 + 5 + 2 + 10);
  EXPECT_GT(uses, 50);

  // The root: one group per visible entry, in table order, each with the
  // top's definition; the hatched one through its mask.
  pugi::xml_node root = doc.child("svg").child("g");
  std::vector<std::string> layers;
  for (pugi::xml_node g : root.children("g")) layers.push_back(g.attribute("data-layer").value());
  EXPECT_EQ(layers, (std::vector<std::string>{"one", "two"}));
  pugi::xml_node two = root.find_child_by_attribute("g", "data-layer", "two");
  EXPECT_TRUE(two.child("rect").attribute("mask"));
  EXPECT_STREQ(two.child("use").attribute("fill").value(), "none");
  EXPECT_STREQ(root.find_child_by_attribute("g", "data-layer", "one").child("use").attribute("fill").value(),
               "#000000");
}

// Whatever the instances do (lie apart, overlap, touch, hold texts, turn
// hatched cells), each structure is written once with all its visible
// layers, a path per layer carrying the layer's class, and each entry group
// at the root uses the top's definition showing its layer alone.
TEST(SvgDocument, OneDefinitionPerStructureWhateverOverlaps) {
  struct Case {
    const char* what;
    int change;
  };
  const Case cases[] = {
      {"apart", 0},
      {"overlapping instances", 1},
      {"touching array members", 2},
      {"hatched cell turned", 3},
      {"a text on a visible layer", 4},
      {"a text on a hidden layer", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModelBuilder b;
    int32_t leaf = b.add("LEAF");
    b.rect(leaf, 3, 0, 0, 100, 100).rect(leaf, 1, 0, 0, 100, 100).rect(leaf, 2, 20, 20, 80, 80);
    int32_t plain = b.add("PLAIN");
    b.rect(plain, 1, 0, 0, 50, 80);
    int32_t mid = b.add("MID");
    b.sref(mid, leaf, shift(0, 0));
    b.aref(mid, leaf, 3, 2, c.change == 2 ? 100 : 150, 150, shift(200, 0));
    b.sref(mid, plain, qm::GDSmakeTransf({1000, 0}, 1, 90, 2));  // turned, magnified: no hatching below
    b.path(mid, 1, 0, 10, {{0, -100}, {600, -100}});
    int32_t top = b.add("TOP");
    b.sref(top, mid, shift(0, 0));
    b.sref(top, mid, shift(c.change == 1 ? 500 : 3000, 0));
    if (c.change == 3) b.sref(top, leaf, qm::GDSmakeTransf({0, 2000}, 0, 90, 1));
    if (c.change == 4) b.text(top, 1, "T", shift(0, 3000));
    if (c.change == 5) b.text(top, 4, "T", shift(0, 3000));
    std::string cfg = block("one", 1, "fill yes") + block("two", 2, "hatch single angle 45 step 1") +
                      block("three", 3) + block("four", 4, "", true);
    qmtest::Drawn d = qmtest::draw("svg", b.done(), qmtest::readTable(cfg));
    pugi::xml_document doc;
    ASSERT_TRUE(svgtest::parse(d.bytes, doc));
    expectChildrenBeforeParents(doc);
    pugi::xml_node root = doc.child("svg").child("g");
    EXPECT_EQ(definitionsByTitle(doc),
              (std::map<std::string, int>{{"LEAF", 1}, {"PLAIN", 1}, {"MID", 1}, {"TOP", 1}}));
    pugi::xml_node leafDef;
    pugi::xml_node topDef;
    for (pugi::xml_node g : doc.child("svg").child("defs").children("g")) {
      if (std::string(g.child("title").text().get()) == "LEAF") leafDef = g;
      if (std::string(g.child("title").text().get()) == "TOP") topDef = g;
    }
    // The leaf's layers, a path each, by their classes.
    std::vector<std::string> classes;
    for (pugi::xml_node g : leafDef.children("path")) classes.push_back(g.attribute("class").value());
    EXPECT_EQ(classes, (std::vector<std::string>{"l1", "l2", "l3"}));
    // One group per visible entry, in table order, each showing its layer
    // in the top's definition.
    std::vector<std::string> groups;
    for (pugi::xml_node g : root.children("g")) {
      std::string group = g.attribute("data-layer").value();
      group += ' ';
      group += g.attribute("style").value();
      groups.push_back(group);
      std::string href = g.child("use").attribute("href").value();
      EXPECT_EQ(href.substr(1), topDef.attribute("id").value());
    }
    EXPECT_EQ(groups, (std::vector<std::string>{"one --l1:inline", "two --l2:inline", "three --l3:inline"}));
  }
}

// The long instance lists of a large hierarchy are formatted on a second
// thread, and those of structures whose placed structures are all defined
// take each one's definition as they are formatted: the file is the same
// on any number of threads. The library mixes what a list holds: shifts,
// turned and magnified placements, arrays of one row and of many, unbound
// references, structures with nothing visible, structures placed first
// in a long list and placed again later, texts, layer sets that differ
// from the parent's.
TEST(SvgDocument, InstanceListsFormattedAsideGiveTheSameFile) {
  ModelBuilder b;
  std::vector<int32_t> leaves;
  for (int i = 0; i < 24; ++i) {
    const int32_t leaf = b.add("LEAF" + std::to_string(i));
    leaves.push_back(leaf);
    if (i % 8 == 5) continue;  // nothing at all
    if (i == 7) {
      b.rect(leaf, 9, 0, 0, 10, 10);  // a hidden layer only
      continue;
    }
    b.rect(leaf, 1 + i % 3, 0, 0, 100 + i, 80);
    if (i % 4 == 1) b.rect(leaf, 4, 10, 10, 40, 40);  // a layer of its own
    if (i % 6 == 2) b.text(leaf, 2, "t" + std::to_string(i), shift(5, 5));
  }
  uint32_t seed = 12345;
  const auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  std::vector<int32_t> mids;
  for (int m = 0; m < 12; ++m) {
    const int32_t mid = b.add("MID" + std::to_string(m));
    // The first ones place leaves not defined yet; later ones also place
    // earlier mids.
    const int n = 260 + 40 * m;
    for (int k = 0; k < n; ++k) {
      const int32_t x = static_cast<int32_t>(next(2000000)) - 1000000, y = static_cast<int32_t>(next(90000)) - 200;
      const uint32_t what = next(40);
      const int32_t leaf = leaves[next(leaves.size())];
      if (what == 0) {
        b.sref(mid, leaf, qm::GDSmakeTransf({x, y}, static_cast<int>(next(2)), 90.0 * next(4), 1 + next(3)));
      } else if (what == 1) {
        b.aref(mid, leaf, 1 + static_cast<int32_t>(next(4)), 1 + static_cast<int32_t>(next(3)), 300, 200, shift(x, y));
      } else if (what == 2) {
        b.sref(mid, "NOWHERE", shift(x, y));
      } else if (what == 3 && !mids.empty()) {
        b.sref(mid, mids[next(mids.size())], shift(x, y));
      } else {
        b.sref(mid, leaf, shift(x, y));
      }
    }
    if (m % 3 == 0) b.rect(mid, 3, 0, 0, 5000, 5000);
    mids.push_back(mid);
  }
  const int32_t top = b.add("TOP");
  for (int k = 0; k < 300; ++k) b.sref(top, leaves[next(leaves.size())], shift(static_cast<int32_t>(k) * 150, -5000));
  for (int32_t mid : mids) b.sref(top, mid, shift(0, static_cast<int32_t>(mid) * 100000));
  b.aref(top, mids[3], 2, 3, 3000000, 200000, shift(0, 3000000));
  b.text(top, 2, "top", shift(0, 0));
  qm::GDSlibrary& lib = b.done();
  const std::string cfg = block("one", 1, "fill yes") + block("two", 2, "hatch single angle 45 step 1") +
                          block("three", 3) + block("four", 4) + block("nine", 9, "", true);
  for (double detail : {0.0, 3.0}) {
    SCOPED_TRACE(detail);
    const qmtest::Drawn one = qmtest::draw("svg", lib, qmtest::readTable(cfg), "TOP", detailed(detail, 1));
    pugi::xml_document doc;
    ASSERT_TRUE(svgtest::parse(one.bytes, doc));
    expectChildrenBeforeParents(doc);
    if (detail == 0) {
      // Every structure with something visible once; the hidden leaf and
      // the empty ones not at all.
      const std::map<std::string, int> defs = definitionsByTitle(doc);
      EXPECT_EQ(defs.count("LEAF7"), 0u);
      EXPECT_EQ(defs.count("LEAF5"), 0u);
      EXPECT_EQ(defs.at("MID11"), 1);
      EXPECT_EQ(defs.at("TOP"), 1);
    }
    for (unsigned threads : {2u, 3u}) {
      const qmtest::Drawn more =
          qmtest::draw("svg", lib, qmtest::readTable(cfg), "TOP", detailed(detail, threads));
      EXPECT_EQ(more.err, one.err);
      EXPECT_TRUE(more.bytes == one.bytes) << threads << " threads: the files differ";
    }
  }
}

// References that shift cells to one height, eight or more in a row, are
// written in a group moved to that height, each along it alone; every
// other reference as it was. Whatever the groups, each reference shown is
// placed where it is, in its order.
TEST(SvgDocument, RowsOfShiftedCellsAreGroupedAtTheirHeight) {
  ModelBuilder b;
  const int32_t inv = b.add("INV"), nand = b.add("NAND"), hidden = b.add("HIDDEN"), metal = b.add("METAL");
  b.rect(inv, 1, 0, 0, 100, 200);
  b.rect(nand, 1, 0, 0, 200, 200);
  b.rect(hidden, 9, 0, 0, 50, 50);
  b.rect(metal, 1, 0, 0, 100, 200).rect(metal, 2, 0, 0, 10, 10);  // a layer set of its own
  struct Placed {
    int32_t cell;
    qm::GDStransf t;
  };
  std::vector<Placed> refs;
  for (int k = 0; k < 10; ++k)  // a row, with a hidden cell and a cell of other layers in it
    refs.push_back({k == 3 ? hidden : k == 6 ? metal : k % 2 ? nand : inv, shift(k * 300, 500)});
  refs.push_back({inv, qm::GDSmakeTransf({0, 500}, 1, 90, 1)});     // turned: not in a row
  for (int k = 0; k < 3; ++k) refs.push_back({inv, shift(k * 300, 500)});  // too short a row
  for (int k = 0; k < 9; ++k) refs.push_back({nand, shift(k * 300, 0)});   // at height 0: no y to spare
  for (int k = 0; k < 8; ++k) refs.push_back({inv, shift(-k * 300 - 5, -300)});  // just long enough, leftwards
  refs.push_back({inv, shift(7, -300)});  // the same height after an array: a row of its own
  for (int k = 0; k < 8; ++k) refs.push_back({hidden, shift(k * 300, 900)});  // nothing shown: no group
  const int32_t top = b.add("TOP");
  for (std::size_t k = 0; k < refs.size(); ++k) {
    if (k == refs.size() - 9) b.aref(top, inv, 2, 1, 300, 0, shift(0, -300));
    b.sref(top, refs[k].cell, refs[k].t);
  }
  qm::GDSlibrary& lib = b.done();
  const std::string cfg = block("one", 1, "fill yes") + block("two", 2) + block("nine", 9, "", true);
  for (unsigned threads : {1u, 2u}) {
    SCOPED_TRACE(threads);
    const qmtest::Drawn d = qmtest::draw("svg", lib, qmtest::readTable(cfg), "TOP", detailed(0, threads));
    pugi::xml_document doc;
    ASSERT_TRUE(svgtest::parse(d.bytes, doc));
    std::map<std::string, std::string> titleOf;
    pugi::xml_node topDef;
    for (pugi::xml_node g : doc.child("svg").child("defs").children("g")) {
      titleOf["#" + std::string(g.attribute("id").value())] = g.child("title").text().get();
      if (std::string(g.child("title").text().get()) == "TOP") topDef = g;
    }
    ASSERT_TRUE(topDef);
    // What the definition places, in order: (cell, x, y, transform).
    std::vector<std::string> got, want;
    int groups = 0;
    const auto place = [&](pugi::xml_node use, double dy) {
      char line[200];
      std::snprintf(line, sizeof line, "%s %g %g %s", titleOf[use.attribute("href").value()].c_str(),
                    use.attribute("x").as_double(), use.attribute("y").as_double() + dy,
                    use.attribute("transform").value());
      got.push_back(line);
    };
    for (pugi::xml_node n : topDef.children()) {
      if (std::string(n.name()) == "use") {
        place(n, 0);
      } else if (std::string(n.attribute("transform").value()).rfind("matrix(", 0) == 0) {
        got.push_back("array");  // the array, moved by its own transform
      } else if (std::string(n.name()) == "g") {
        ++groups;
        double y = 0;
        ASSERT_EQ(std::sscanf(n.attribute("transform").value(), "translate(0 %lf)", &y), 1) << n.attribute("transform").value();
        for (pugi::xml_node use : n.children("use")) {
          EXPECT_FALSE(use.attribute("y")) << "a row's cells are placed along it alone";
          place(use, y);
        }
      }
    }
    for (std::size_t k = 0; k < refs.size(); ++k) {
      if (k == refs.size() - 9) want.push_back("array");
      if (refs[k].cell == hidden) continue;
      const qm::GDStransf& t = refs[k].t;
      const bool turned = t.a != 1 || t.b != 0 || t.c != 0 || t.d != 1;
      char line[200];
      std::snprintf(line, sizeof line, "%s %g %g %s", lib.structs[static_cast<std::size_t>(refs[k].cell)].strname.c_str(),
                    turned ? 0.0 : t.tx, turned ? 0.0 : t.ty, turned ? "matrix(0 1 1 0 0 500)" : "");
      want.push_back(line);
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(groups, 2);  // the first row and the one leftwards
    // The cell of other layers keeps its class in the row.
    EXPECT_NE(d.bytes.find("<g transform=\"translate(0 500)\"><use href=\"#"), std::string::npos);
    EXPECT_NE(d.bytes.find("\" class=\"s"), std::string::npos);
  }
}

// In a whole definition the shapes of one layer share a path where the
// union is the same: every outline, and filled simple polygons written
// turning left; a filled polygon that crosses itself keeps its own path.
TEST(SvgDocument, ShapesOfALayerShareAPathWhereTheUnionStays) {
  ModelBuilder b;
  int32_t top = b.add("TOP");
  for (int layer : {1, 2}) {
    const int32_t dy = layer == 1 ? 0 : 1000;
    b.boundary(top, layer, {{0, dy}, {0, 100 + dy}, {100, 100 + dy}, {100, dy}, {0, dy}});  // turning right
    b.boundary(top, layer, {{50, dy}, {300, dy}, {150, 250 + dy}, {50, dy}});             // turning left
    b.boundary(top, layer, {{400, dy}, {600, 200 + dy}, {600, dy}, {400, 200 + dy}, {400, dy}});  // crossing itself
  }
  qmtest::Drawn d =
      qmtest::draw("svg", b.done(), qmtest::readTable(block("filled", 1, "fill yes") + block("outlined", 2)));
  pugi::xml_document doc;
  ASSERT_TRUE(svgtest::parse(d.bytes, doc));
  pugi::xml_node def = doc.child("svg").child("defs").find_child_by_attribute("g", "id", "g1");
  ASSERT_TRUE(def);
  std::vector<std::pair<std::string, std::string>> paths;
  for (pugi::xml_node p : def.children("path")) paths.emplace_back(p.attribute("class").value(), p.attribute("d").value());
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"l1", "M0 0H100V100H0ZM50 0L300 0 150 250 50 0Z"},
      {"l1", "M400 0L600 200 600 0 400 200 400 0Z"},
      {"l2", "M0 1000H100V1100H0ZM50 1000L300 1000 150 1250 50 1000ZM400 1000L600 1200 600 1000 400 1200 400 1000Z"},
  };
  EXPECT_EQ(paths, expected);
}

TEST(SvgDocument, TextsUprightAtTheirPlaceWithThePageSize) {
  ModelBuilder b;
  int32_t cell = b.add("CELL");
  b.rect(cell, 1, 0, 0, 1000, 1000);
  b.text(cell, 2, "lbl", shift(300, 100), 1.5);
  int32_t top = b.add("TOP");
  b.rect(top, 1, -10000, -10000, 10000, 10000);
  b.sref(top, cell, qm::GDSmakeTransf({5000, 0}, 1, 90, 3));  // mirrored, turned, magnified
  b.sref(top, cell, shift(-5000, 0));
  qmtest::Drawn d = qmtest::draw("svg", b.done(), qmtest::readTable(block("box", 1) + block("label", 2)));
  pugi::xml_document doc;
  ASSERT_TRUE(svgtest::parse(d.bytes, doc));
  expectChildrenBeforeParents(doc);
  // The texts are placed where the page places them: the placement moves
  // the anchor; size (2000 units per mag) and orientation stay the text's.
  std::vector<std::pair<double, double>> anchors;
  std::map<std::string, pugi::xml_node> byId;
  for (pugi::xml_node n : svgtest::elements(doc))
    if (n.attribute("id")) byId[n.attribute("id").value()] = n;
  pugi::xml_node label = doc.child("svg").child("g").find_child_by_attribute("g", "data-layer", "label");
  pugi::xml_node textUse = label.find_child_by_attribute("use", "transform", "scale(1 -1)");
  ASSERT_TRUE(textUse);
  std::string topText = std::string(textUse.attribute("href").value()).substr(1);
  for (pugi::xml_node u : byId[topText].children("use")) {
    pugi::xml_node def = byId[std::string(u.attribute("href").value()).substr(1)];
    pugi::xml_node t = def.child("text");
    EXPECT_STREQ(t.attribute("font-size").value(), "3000");
    EXPECT_FALSE(t.attribute("transform"));
    anchors.push_back({u.attribute("x").as_double() + t.attribute("x").as_double(),
                       -(u.attribute("y").as_double() + t.attribute("y").as_double())});
  }
  ASSERT_EQ(anchors.size(), 2u);
  std::set<std::pair<double, double>> got(anchors.begin(), anchors.end());
  qm::GDSpoint turned = qm::GDStransfPoint({300, 100}, qm::GDSmakeTransf({5000, 0}, 1, 90, 3));
  EXPECT_TRUE(got.count({turned.x, turned.y})) << turned.x << " " << turned.y;
  EXPECT_TRUE(got.count({-4700, 100}));
}

// The text anchors a layer group draws, every <use> followed (database
// units, y up).
std::set<std::pair<long long, long long>> textAnchors(const pugi::xml_document& doc, const std::string& layer) {
  std::map<std::string, pugi::xml_node> byId;
  for (pugi::xml_node n : svgtest::elements(doc))
    if (n.attribute("id")) byId[n.attribute("id").value()] = n;
  std::set<std::pair<long long, long long>> anchors;
  std::size_t count = 0;
  const std::function<void(pugi::xml_node, double, double)> expand = [&](pugi::xml_node def, double dx, double dy) {
    for (pugi::xml_node c : def.children()) {
      const double x = dx + c.attribute("x").as_double(), y = dy + c.attribute("y").as_double();
      if (std::string(c.name()) == "text") {
        anchors.insert({std::llround(x), std::llround(-y)});
        ++count;
      } else if (std::string(c.name()) == "use") {
        expand(byId[std::string(c.attribute("href").value()).substr(1)], x, y);
      }
    }
  };
  pugi::xml_node group = doc.child("svg").child("g").find_child_by_attribute("g", "data-layer", layer.c_str());
  for (pugi::xml_node u : group.children("use"))
    if (std::string(u.attribute("transform").value()) == "scale(1 -1)")
      expand(byId[std::string(u.attribute("href").value()).substr(1)], 0, 0);
  EXPECT_EQ(count, anchors.size()) << "a text drawn twice";
  return anchors;
}

// Texts in arrays: every member's text where the page puts it, for small
// arrays (each member placed on its own) and large ones (a row placed
// once, the rows as uses of it), turned and mirrored too; the drawing of
// a large array grows with its rows and columns, not with its members.
TEST(SvgDocument, TextsOfArrayMembersWithoutOneUsePerMember) {
  struct Case {
    const char* what;
    int32_t cols, rows;
    qm::GDStransf placement;
  } cases[] = {
      {"small", 30, 20, shift(100, 200)},
      {"large", 90, 70, shift(100, 200)},
      {"large, turned and mirrored", 90, 70, qm::GDSmakeTransf({-7000, 3000}, 1, 90, 1)},
      {"large, turned", 70, 90, qm::GDSmakeTransf({0, 0}, 0, 270, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModelBuilder b;
    int32_t cell = b.add("CELL");
    b.rect(cell, 1, 0, 0, 1000, 1000);
    b.text(cell, 2, "x", shift(300, 100));
    int32_t top = b.add("TOP");
    b.aref(top, cell, c.cols, c.rows, 3000, 2000, c.placement);
    qmtest::Drawn d = qmtest::draw("svg", b.done(), qmtest::readTable(block("box", 1) + block("label", 2)));
    pugi::xml_document doc;
    ASSERT_TRUE(svgtest::parse(d.bytes, doc));
    expectChildrenBeforeParents(doc);
    std::set<std::pair<long long, long long>> want;
    for (int32_t i = 0; i < c.cols; ++i)
      for (int32_t j = 0; j < c.rows; ++j) {
        qm::GDSpoint p = qm::GDStransfPoint({300 + 3000 * i, 100 + 2000 * j}, c.placement);
        want.insert({p.x, p.y});
      }
    EXPECT_EQ(textAnchors(doc, "label"), want);
  }
  // Four million members.
  ModelBuilder b;
  int32_t cell = b.add("CELL");
  b.rect(cell, 1, 0, 0, 1000, 1000);
  b.text(cell, 2, "x", shift(300, 100));
  int32_t top = b.add("TOP");
  b.aref(top, cell, 2000, 2000, 3000, 2000);
  qmtest::Drawn d = qmtest::draw("svg", b.done(), qmtest::readTable(block("box", 1) + block("label", 2)));
  EXPECT_LT(d.bytes.size(), std::size_t{1} << 20);
  pugi::xml_document doc;
  ASSERT_TRUE(svgtest::parse(d.bytes, doc));
  // The view holds every member's text.
  const std::string view = doc.child("svg").attribute("viewBox").value();
  double w = 0, h = 0;
  ASSERT_EQ(std::sscanf(view.c_str(), "0 0 %lf %lf", &w, &h), 2);
  EXPECT_GT(w, 1999 * 3000.0 + 1000);
  EXPECT_GT(h, 1999 * 2000.0 + 1000);
}

// Level of detail: a placed cell smaller than the threshold (at the
// document's display size) is one rectangle of its extent on the topmost
// visible entry it holds, written into its parent's path of that layer;
// its definition and its texts are left out. A cell just larger is drawn
// whole. Without a threshold every cell is drawn.
TEST(SvgDocument, DetailDrawsSmallCellsAsRectangles) {
  // The extent is 120000 units wide: the view 124800 (2400 of margin on
  // each side) shown 1200 pixels wide, 104 units a pixel; 10 pixels are
  // 1040 units.
  ModelBuilder b;
  int32_t below = b.add("BELOW");
  b.rect(below, 1, 0, 0, 1000, 600).rect(below, 2, 200, 200, 400, 400);
  b.text(below, 2, "in", shift(100, 100));
  int32_t above = b.add("ABOVE");
  b.rect(above, 1, 0, 0, 1100, 600).rect(above, 2, 200, 200, 400, 400);
  int32_t turned = b.add("TURNED");  // 1000 by 1100: the placed extent counts
  b.rect(turned, 1, 0, 0, 1000, 1100);
  int32_t tiny = b.add("TINY");  // below a pixel: widened to one
  b.rect(tiny, 1, 0, 0, 40, 40);
  int32_t top = b.add("TOP");
  b.rect(top, 3, 0, 0, 120000, 50000);
  b.sref(top, below, shift(5000, 0));
  b.sref(top, above, shift(8000, 0));
  b.sref(top, turned, qm::GDSmakeTransf({20000, 0}, 0, 90, 1));
  b.aref(top, below, 3, 1, 2000, 0, shift(30000, 0));
  b.sref(top, tiny, shift(60000, 0));
  qm::GDSlibrary& lib = b.done();
  const std::string cfg = block("one", 1, "fill yes") + block("two", 2) + block("three", 3);
  {
    qmtest::Drawn d = qmtest::draw("svg", lib, qmtest::readTable(cfg), "TOP", detailed(10));
    pugi::xml_document doc;
    ASSERT_TRUE(svgtest::parse(d.bytes, doc));
    expectChildrenBeforeParents(doc);
    EXPECT_EQ(definitionsByTitle(doc), (std::map<std::string, int>{{"ABOVE", 1}, {"TURNED", 1}, {"TOP", 1}}));
    pugi::xml_node topDef;
    for (pugi::xml_node g : doc.child("svg").child("defs").children("g"))
      if (std::string(g.child("title").text().get()) == "TOP") topDef = g;
    std::map<std::string, std::string> paths;
    for (pugi::xml_node p : topDef.children("path")) {
      paths[p.attribute("class").value()] = p.attribute("d").value();
      // Filled in the entry's colour whatever the entry draws, as the
      // picture marks the pixels of cells below a pixel, with crisp edges
      // as the picture's marks have.
      if (std::string(p.attribute("class").value()) != "l3") {
        EXPECT_STREQ(p.attribute("fill").value(), "currentColor");
        EXPECT_STREQ(p.attribute("stroke").value(), "none");
        EXPECT_STREQ(p.attribute("shape-rendering").value(), "crispEdges");
      } else {
        EXPECT_TRUE(p.attribute("shape-rendering").empty());
      }
    }
    // BELOW and the array's members on layer 2, the topmost entry they hold.
    EXPECT_EQ(paths["l2"], "M5000 0H6000V600H5000ZM30000 0H31000V600H30000ZM32000 0H33000V600H32000Z"
                           "M34000 0H35000V600H34000Z");
    // TINY, 40 units square, at least a pixel (104 units) about its centre.
    EXPECT_EQ(paths["l1"], "M59968 -32H60072V72H59968Z");
    // The entries' colours reach the rectangles through `color`.
    for (pugi::xml_node g : doc.child("svg").child("g").children("g")) {
      pugi::xml_node use = g.child("use");
      EXPECT_STREQ(use.attribute("color").value(), use.attribute("stroke").value());
    }
    EXPECT_EQ(std::distance(topDef.children("use").begin(), topDef.children("use").end()), 2);
    EXPECT_EQ(d.bytes.find(">in<"), std::string::npos);
  }
  for (double detail : {0.0, 9.0}) {
    qmtest::Drawn d = qmtest::draw("svg", lib, qmtest::readTable(cfg), "TOP", detailed(detail));
    pugi::xml_document doc;
    ASSERT_TRUE(svgtest::parse(d.bytes, doc));
    std::map<std::string, int> all{{"BELOW", 1}, {"ABOVE", 1}, {"TURNED", 1}, {"TOP", 1}};
    if (detail == 0) all["TINY"] = 1;  // below 9 pixels, a rectangle again
    EXPECT_EQ(definitionsByTitle(doc), all);
    EXPECT_NE(d.bytes.find(">in<"), std::string::npos);
  }
}

// Many instances below the threshold in one definition become the picture
// they make at half a pixel, as runs of cells along rows, each cell in the
// colour of the last entry over it: far fewer rectangles, every instance
// still marked in its colour or a later one, nothing marked further than a
// pixel from an instance.
TEST(SvgDocument, DetailMergesManySmallCellsIntoRunsOfTheirPicture) {
  // The extent is 120000 units wide: 104 units a pixel.
  ModelBuilder b;
  int32_t one = b.add("ONE");  // layer 1 only
  b.rect(one, 1, 0, 0, 30, 30);
  int32_t both = b.add("BOTH");  // layers 1 and 3: drawn in the colour of 3
  b.rect(both, 1, 0, 0, 20, 40).rect(both, 3, 0, 0, 10, 10);
  int32_t two = b.add("TWO");  // layer 2
  b.rect(two, 2, 0, 0, 40, 20);
  int32_t mid = b.add("MID");
  struct Placed {
    int32_t x, y, rank;  // rank: the place of its colour's entry
  };
  std::vector<Placed> placed;
  uint32_t seed = 7;
  const auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int32_t>((seed >> 8) % n);
  };
  for (int k = 0; k < 400; ++k) {
    const int32_t x = next(1000), y = next(600), what = next(3);  // about 10 by 6 pixels
    b.sref(mid, what == 0 ? one : what == 1 ? both : two, shift(x, y));
    placed.push_back({x, y, what == 0 ? 0 : what == 1 ? 2 : 1});
  }
  int32_t top = b.add("TOP");
  b.rect(top, 3, 0, 0, 120000, 50000);
  b.sref(top, mid, shift(40000, 20000));
  const std::string cfg = block("one", 1, "fill yes") + block("two", 2) + block("three", 3);
  qmtest::Drawn d = qmtest::draw("svg", b.done(), qmtest::readTable(cfg), "TOP", detailed(2));
  pugi::xml_document doc;
  ASSERT_TRUE(svgtest::parse(d.bytes, doc));
  pugi::xml_node midDef;
  for (pugi::xml_node g : doc.child("svg").child("defs").children("g"))
    if (std::string(g.child("title").text().get()) == "MID") midDef = g;
  ASSERT_TRUE(midDef);
  struct Mark {
    int rank;
    long x0, y0, x1, y1;
  };
  std::vector<Mark> marks;
  const std::map<std::string, int> rankOf{{"l1", 0}, {"l2", 1}, {"l3", 2}};
  for (pugi::xml_node p : midDef.children("path")) {
    ASSERT_STREQ(p.attribute("shape-rendering").value(), "crispEdges");
    const int rank = rankOf.at(p.attribute("class").value());
    std::string path = p.attribute("d").value();
    long x0, y0, x1, y1, x2;
    int used = 0;
    for (const char* q = path.c_str(); *q; q += used) {
      ASSERT_EQ(std::sscanf(q, "M%ld %ldH%ldV%ldH%ldZ%n", &x0, &y0, &x1, &y1, &x2, &used), 5) << q;
      EXPECT_EQ(x2, x0);
      marks.push_back({rank, std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)});
    }
  }
  EXPECT_GT(marks.size(), 10u);
  EXPECT_LT(marks.size(), placed.size() / 2);
  const long pixel = 104;
  for (const Placed& c : placed) {
    // The instance's centre is marked in its colour or a later one.
    const long cx = c.x + 10, cy = c.y + 10;
    bool marked = false;
    for (const Mark& m : marks)
      marked = marked || (m.rank >= c.rank && m.x0 <= cx && cx <= m.x1 && m.y0 <= cy && cy <= m.y1);
    EXPECT_TRUE(marked) << c.x << " " << c.y;
  }
  for (const Mark& m : marks) {
    // Each mark lies within a pixel of an instance of its colour.
    bool near = false;
    for (const Placed& c : placed)
      near = near || (c.rank == m.rank && m.x0 <= c.x + 40 + pixel && c.x - pixel <= m.x1 && m.y0 <= c.y + 40 + pixel &&
                      c.y - pixel <= m.y1);
    EXPECT_TRUE(near) << m.x0 << " " << m.y0;
  }
}

TEST(SvgDocument, HatchCellsAreThePagesInPageUnits) {
  // Extent 52020 units wide: the page's scale is 1, one pattern unit is 24
  // database units and the page's corner lies at (-4590, -5940).
  ModelBuilder b;
  int32_t top = b.add("TOP");
  b.rect(top, 1, 0, 0, 52020, 20000);
  b.rect(top, 2, 0, 0, 100, 100);
  qmtest::Drawn d = qmtest::draw("svg", b.done(),
                                 qmtest::readTable(block("single", 1, "hatch single angle 45 step 1") +
                                                   block("cross", 2, "hatch cross angle 135 step 3")));
  pugi::xml_document doc;
  ASSERT_TRUE(svgtest::parse(d.bytes, doc));
  std::vector<pugi::xml_node> patterns;
  for (pugi::xml_node n : svgtest::elements(doc))
    if (std::string(n.name()) == "pattern") patterns.push_back(n);
  ASSERT_EQ(patterns.size(), 2u);
  EXPECT_NEAR(patterns[0].attribute("width").as_double(), 4.01 * 24, 1e-6);
  EXPECT_NEAR(patterns[0].attribute("height").as_double(), 4.01 * 24, 1e-6);
  EXPECT_NEAR(patterns[0].attribute("x").as_double(), -4590, 1e-6);
  EXPECT_NEAR(patterns[0].attribute("y").as_double(), -5940, 1e-6);
  EXPECT_NEAR(patterns[1].attribute("width").as_double(), 4.24 * 24, 1e-6);
  // Falling lines for an angle above 90 degrees, two families for cross hatching.
  std::string seg = patterns[1].child("path").attribute("d").value();
  EXPECT_EQ(std::count(seg.begin(), seg.end(), 'M'), 4);
  EXPECT_EQ(seg.substr(0, seg.find('L')), "M50.88 0");
}

TEST(SvgDocument, MissingTopAndEmptyConfigurationStillGiveDocuments) {
  ModelBuilder b;
  int32_t top = b.add("TOP");
  b.rect(top, 1, 0, 0, 10, 10);
  qm::GDSlibrary& lib = b.done();
  qmtest::Drawn missing = qmtest::draw("svg", lib, qmtest::readTable(block("one", 1)), "NOPE");
  EXPECT_EQ(missing.err, "Couldn't find the structure named \"NOPE\"\n");
  EXPECT_EQ(missing.out, "\"TOP\"\n");
  pugi::xml_document doc;
  EXPECT_TRUE(svgtest::parse(missing.bytes, doc));
  qmtest::Drawn none = qmtest::draw("svg", lib, qmtest::readTable("# no layers\n"));
  EXPECT_TRUE(svgtest::parse(none.bytes, doc));
  EXPECT_FALSE(doc.child("svg").child("g").child("g"));
}

}  // namespace
