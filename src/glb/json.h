// The model's JSON chunk: values built with nlohmann-json, written as
// compact text by the model's own rule for numbers.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qm::glb {

// Objects keep their members in the order they are set.
using Json = nlohmann::ordered_json;

// How values are written (appendJson):
// - strings as GLBjsonString writes them;
// - integers (signed or not) as integers: a count, an index or an offset
//   goes in as an integer, and a 0 or 1 that stands in a vector for an
//   axis left alone as well;
// - doubles as the shortest text that reads back as the same double, the
//   way std::to_chars writes it: fixed or exponent notation, whichever is
//   shorter, fixed on a tie; an exponent with its sign and at least two
//   digits ("1e+05", "1e-07", "0.001", "2.5", "3"); -0 and values that are
//   not finite as 0. (nlohmann's own dump would write "100000.0" and
//   "3.0", and floats by their double's digits.)
// - a float of the binary chunk (the bounds of the positions) as
//   jsonFloat(f): the double read from the float's shortest text, which
//   writes as that same text, since every decimal of at most 15 digits
//   survives the trip through a double and back, so no other text of as
//   few digits names that double.
Json jsonFloat(float v);

// Appends `v` as compact JSON text.
void appendJson(std::string& out, const Json& v);

// A JSON array written element by element, for the arrays of a model that
// can hold millions of elements (nodes, accessors): their text takes the
// memory the file takes, no more. The array's brackets are the
// document's (splitDocument); `first` is false for a list that continues
// another one.
class JsonList {
 public:
  explicit JsonList(std::string& out, bool first = true) : out_(out), first_(first) {}
  void add(const Json& element);

 private:
  std::string& out_;
  bool first_;
};

// The text of a document whose members named in `apart` are arrays
// written apart (JsonLists): the pieces around them, each such array's
// elements to be put between the piece that ends with its "[" and the
// next, which starts with its "]". Their values in `doc` are not looked at.
std::vector<std::string> splitDocument(const Json& doc, std::initializer_list<std::string_view> apart);

}  // namespace qm::glb
