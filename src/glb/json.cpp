// The model's JSON text: see json.h for how values are written.
#include "glb/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "glb/glb.h"

namespace qm::glb {
namespace {

// Writes through std::to_chars into a 32-byte buffer: enough for any 64-bit integer and for the
// shortest round-trip text of a double.
template <typename T>
void putChars(std::string& out, T v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void putDouble(std::string& out, double v) {
  // -0 compares equal to 0, so this assignment turns it into +0; NaN and infinities become 0 as
  // well.
  if (!std::isfinite(v) || v == 0) v = 0;  // no "-0"
  putChars(out, v);
}

// Text that JSON takes as it is: printable ASCII but for quotes and
// backslashes (the common case of names and keys, without a detour).
bool plain(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
}

// Plain text goes between quotes as it is; anything else takes GLBjsonString's escaping.
void putString(std::string& out, std::string_view s) {
  if (!plain(s)) {
    out += GLBjsonString(s);
    return;
  }
  out += '"';
  out += s;
  out += '"';
}

}  // namespace

// Example: 0.1f has the shortest text "0.1", which reads back as the double 0.1 and writes as
// "0.1", not as the float's double digits 0.10000000149011612.
Json jsonFloat(float v) {
  if (!std::isfinite(v) || v == 0) return 0.0;
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  double d = 0;
  std::from_chars(buf, r.ptr, d);
  return d;
}

// Recursive; object members come out in the order ordered_json keeps them, with no whitespace
// anywhere.
void appendJson(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, value] : v.get_ref<const Json::object_t&>()) {
        if (!first) out += ',';
        first = false;
        putString(out, key);
        out += ':';
        appendJson(out, value);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& element : v.get_ref<const Json::array_t&>()) {
        if (!first) out += ',';
        first = false;
        appendJson(out, element);
      }
      out += ']';
      return;
    }
    case Json::value_t::string:
      putString(out, v.get_ref<const std::string&>());
      return;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      putChars(out, *v.get_ptr<const Json::number_integer_t*>());
      return;
    case Json::value_t::number_unsigned:
      putChars(out, *v.get_ptr<const Json::number_unsigned_t*>());
      return;
    case Json::value_t::number_float:
      putDouble(out, *v.get_ptr<const Json::number_float_t*>());
      return;
    default:  // null, and what the model never holds
      out += "null";
      return;
  }
}

void JsonList::add(const Json& element) {
  // A comma goes before every element but the first; a list made with first false starts with one,
  // continuing the elements already written.
  if (!first_) out_ += ',';
  first_ = false;
  appendJson(out_, element);
}

// Example: {"a":1,"nodes":[],"b":2} with "nodes" apart gives the pieces {"a":1,"nodes":[ and
// ],"b":2}; the nodes' elements go between them.
std::vector<std::string> splitDocument(const Json& doc, std::initializer_list<std::string_view> apart) {
  std::vector<std::string> pieces(1, "{");
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    std::string& out = pieces.back();
    if (it != doc.begin()) out += ',';
    putString(out, it.key());
    out += ':';
    if (std::find(apart.begin(), apart.end(), it.key()) == apart.end()) {
      appendJson(out, it.value());
      continue;
    }
    out += '[';
    // The next piece opens with the array's closing bracket, and the members after it are appended
    // to that piece.
    pieces.emplace_back("]");
  }
  pieces.back() += '}';
  return pieces;
}

}  // namespace qm::glb
