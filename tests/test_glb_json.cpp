// The text of the model's JSON chunk: numbers written as the model always
// wrote them (readers of a model take any, so the model tests, which parse
// it, do not see the text), floats of the binary chunk as their own
// shortest text, and a document written around its streamed arrays.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>

#include "glb/json.h"

namespace {

using qm::glb::appendJson;
using qm::glb::Json;
using qm::glb::jsonFloat;

std::string text(const Json& v) {
  std::string s;
  appendJson(s, v);
  return s;
}

struct NumberCase {
  const char* name;
  Json value;
  const char* text;
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

class GlbJsonNumbers : public testing::TestWithParam<NumberCase> {};

TEST_P(GlbJsonNumbers, WrittenAsBefore) { EXPECT_EQ(text(GetParam().value), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Table, GlbJsonNumbers,
    testing::Values(
        NumberCase{"LargeRoundDouble", Json(100000.0), "1e+05"},
        NumberCase{"WholeDouble", Json(3.0), "3"},
        NumberCase{"NegativeHalf", Json(-2.5), "-2.5"},
        NumberCase{"SmallDecimal", Json(0.001), "0.001"},
        NumberCase{"TinyDouble", Json(1e-7), "1e-07"},
        NumberCase{"SixDigitDouble", Json(123456.0), "123456"},
        NumberCase{"NegativeZero", Json(-0.0), "0"},
        NumberCase{"NotANumber", Json(std::nan("")), "0"},
        NumberCase{"Infinity", Json(std::numeric_limits<double>::infinity()), "0"},
        NumberCase{"LargeUnsigned", Json(uint64_t{4294967296}), "4294967296"},
        NumberCase{"NegativeInteger", Json(-7), "-7"},
        NumberCase{"FloatTenth", jsonFloat(0.1f), "0.1"},
        NumberCase{"FloatTwoToThe24", jsonFloat(16777216.0f), "16777216"},
        NumberCase{"FloatNegativeZero", jsonFloat(-0.0f), "0"},
        NumberCase{"SmallestFloat", jsonFloat(1e-45f), "1e-45"},
        NumberCase{"LargestFloat", jsonFloat(3.4028235e38f), "3.4028235e+38"}),
    [](const testing::TestParamInfo<NumberCase>& i) { return std::string(i.param.name); });

// Every float writes as its own shortest text: a sweep over the finite
// floats of both signs, every exponent.
TEST(GlbJson, FloatsKeepTheirShortestText) {
  for (uint64_t bits = 1; bits < 0x7F800000u; bits += 4099) {
    for (uint32_t sign : {0u, 0x80000000u}) {
      const uint32_t b = static_cast<uint32_t>(bits) | sign;
      float f;
      std::memcpy(&f, &b, 4);
      char buf[32];
      const auto r = std::to_chars(buf, buf + sizeof buf, f);
      ASSERT_EQ(text(jsonFloat(f)), std::string(buf, r.ptr)) << "bits " << b;
    }
  }
}

TEST(GlbJson, ObjectsInOrderAndStringsEscaped) {
  Json v;
  v["name"] = "a\"b\\c\n\x01";
  v["bad"] = std::string("x\xff", 2);
  v["list"] = Json::array({1, 2.5, false});
  v["empty"] = Json::object();
  EXPECT_EQ(text(v), "{\"name\":\"a\\\"b\\\\c\\n\\u0001\",\"bad\":\"x\xEF\xBF\xBD\",\"list\":[1,2.5,false],\"empty\":{}}");
}

TEST(GlbJson, DocumentWrittenAroundItsStreamedArrays) {
  Json doc;
  doc["scene"] = 0;
  doc["nodes"] = Json::array();
  doc["meshes"] = Json::array({Json::object()});
  doc["accessors"] = Json::array();
  const std::vector<std::string> pieces = qm::glb::splitDocument(doc, {"nodes", "accessors"});
  ASSERT_EQ(pieces.size(), 3u);
  std::string nodes, early, late;
  qm::glb::JsonList n(nodes);
  n.add(Json(1));
  n.add(Json(2));
  qm::glb::JsonList e(early), l(late, false);
  e.add(Json("a"));
  l.add(Json("b"));
  EXPECT_EQ(pieces[0] + nodes + pieces[1] + early + late + pieces[2],
            "{\"scene\":0,\"nodes\":[1,2],\"meshes\":[{}],\"accessors\":[\"a\",\"b\"]}");
}

}  // namespace
