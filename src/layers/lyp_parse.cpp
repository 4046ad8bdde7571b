// Reading a layer-properties file's entries and a stack table, and what
// the parts of configFromLyp share.
#include <pugixml.hpp>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "layers/lyp_internal.h"

namespace qm::lyp {

// Measures the text with a first vsnprintf on a null buffer, then writes it into a string of
// exactly that size. The copy ap2 is needed because the first call uses up ap. Passing size + 1
// lets the final NUL land in the string's own terminator slot. A negative count, from an encoding
// error, gives an empty string.
std::string format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string s(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(s.data(), s.size() + 1, fmt, ap2);
  va_end(ap2);
  return s;
}

// Only '/' splits, so "dir/a.lyp" gives "a.lyp", and a path ending in '/' gives an empty name.
std::string baseName(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads in 64 KiB chunks until fread returns 0, then checks ferror to tell end of file from a read
// error. The messages leave out the path, which configFromLyp puts before them.
std::string readWholeFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw Failure(format("cannot open: %s", std::strerror(errno)));
  std::string data;
  char buf[1 << 16];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  bool bad = std::ferror(f) != 0;
  // errno is saved before fclose, which may change it.
  int err = errno;
  std::fclose(f);
  if (bad) throw Failure(format("cannot read: %s", std::strerror(err)));
  return data;
}

// A string of white space alone gives an empty result. Otherwise find_last_not_of is sure to find
// a character at or after b.
std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  std::size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Text fit for one comment line of the configuration: printable ASCII only,
// not too long for the reader's line buffer.
std::string commentText(const std::string& s) {
  std::string out;
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    out.push_back(c >= 0x20 && c < 0x7f ? ch : '?');
    if (out.size() >= 200) break;
  }
  return out;
}

// Built piece by piece, as are the texts it goes into: GCC 12 warns
// (-Wrestrict, wrongly) about "'" + text once it is inlined here.
std::string quoted(const std::string& s) {
  std::string q = "'";
  q += commentText(s);
  q += '\'';
  return q;
}

std::string sourceText(const Source& s) {
  return s.datatype < 0 ? format("%d/*", s.layer) : format("%d/%d", s.layer, s.datatype);
}

namespace {

// Plain digits only, at most five, so stoi cannot overflow or see a sign or space. "007" reads as
// 7, and "65536" is refused after v has already been written.
bool parseNumber(const std::string& t, int& v) {
  if (t.empty() || t.size() > 5 || t.find_first_not_of("0123456789") != std::string::npos) return false;
  v = std::stoi(t);
  return v <= 65535;
}

// LAYER/DATATYPE, optionally followed by @N (the layout it comes from);
// DATATYPE may be * for every datatype.
std::optional<Source> parseSource(std::string text) {
  // "  17 / 0 @2 " loses "@2", splits at the first '/' into "17" and "0", and gives {17, 0}.
  // "1/2/3" fails because "2/3" is not a number.
  text = trim(text);
  std::size_t at = text.find('@');
  if (at != std::string::npos) text = trim(text.substr(0, at));
  std::size_t slash = text.find('/');
  if (slash == std::string::npos) return std::nullopt;
  Source s;
  std::string l = trim(text.substr(0, slash)), d = trim(text.substr(slash + 1));
  if (!parseNumber(l, s.layer)) return std::nullopt;
  if (d == "*") {
    s.datatype = -1;
  } else if (!parseNumber(d, s.datatype)) {
    return std::nullopt;
  }
  return s;
}

// With three digits, each is scaled by 17, so "#f80" gives 255, 136 and 0 over 255. A bare "#", or
// a length other than 3, 6 or 8, gives none.
std::optional<Colour> parseColour(const std::string& t) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (t.empty() || t[0] != '#') return std::nullopt;
  std::string h = t.substr(1);
  for (char c : h)
    if (hex(c) < 0) return std::nullopt;
  Colour c;
  if (h.size() == 3) {
    c.r = hex(h[0]) * 17 / 255.0;
    c.g = hex(h[1]) * 17 / 255.0;
    c.b = hex(h[2]) * 17 / 255.0;
  } else if (h.size() == 6 || h.size() == 8) {
    // o is 2 for eight digits, which skips the leading pair.
    std::size_t o = h.size() - 6;  // #aarrggbb: the alpha is not used
    c.r = (hex(h[o]) * 16 + hex(h[o + 1])) / 255.0;
    c.g = (hex(h[o + 2]) * 16 + hex(h[o + 3])) / 255.0;
    c.b = (hex(h[o + 4]) * 16 + hex(h[o + 5])) / 255.0;
  } else {
    return std::nullopt;
  }
  return c;
}

// A value of <visible> or <valid>.
bool parseFlag(const pugi::xml_node& props, const char* element, const std::string& where) {
  // A missing element counts as true. Only "true", "1", "false" and "0" are accepted after
  // trimming, and any other value ends the run.
  pugi::xml_node n = props.child(element);
  if (!n) return true;
  std::string v = trim(n.child_value());
  if (v == "true" || v == "1") return true;
  if (v == "false" || v == "0") return false;
  throw Failure(format("<%s> of %s is %s; true or false expected", element, where.c_str(), quoted(v).c_str()));
}

// Holds references to the file name, the custom patterns and the warning list, so all three must
// outlive the reader. readEntries uses it only as a temporary.
class LypReader {
 public:
  LypReader(const std::string& file, const std::vector<CustomPattern>& custom, std::vector<std::string>& warnings)
      : file_(file), custom_(custom), warnings_(warnings) {}

  // Walks the entries in file order, members of a group in place of the
  // group; a hidden or invalid group hides its members.
  std::vector<Entry> read(const pugi::xml_node& root) {
    std::vector<Entry> out;
    struct Item {
      pugi::xml_node node;
      bool parentShown;
    };
    // A stack of pending nodes. Children go on in reverse, so popping from the back yields them in
    // file order. A group's members land on top, so they come out before the group's later
    // siblings: for A, G(B, C), D the order is A, G, B, C, D.
    std::vector<Item> todo;
    auto pushChildren = [&](const pugi::xml_node& parent, const char* tag, bool shown) {
      std::vector<Item> kids;
      for (pugi::xml_node n : parent.children(tag)) kids.push_back({n, shown});
      todo.insert(todo.end(), kids.rbegin(), kids.rend());
    };
    pushChildren(root, "properties", true);
    std::size_t ordinal = 0;
    while (!todo.empty()) {
      Item it = todo.back();
      todo.pop_back();
      // Counts every element popped, groups and skipped entries included, so "entry N" in messages
      // is the position in this walk.
      ++ordinal;
      std::string lypName = trim(it.node.child_value("name"));
      std::string srcText = trim(it.node.child_value("source"));
      std::string where = format("entry %zu", ordinal);
      if (!lypName.empty()) {
        where += ' ';
        where += quoted(lypName);
      }
      // Visibility is inherited through the AND chain. A bad flag stops the run even on a group.
      bool shown = it.parentShown && parseFlag(it.node, "visible", where) && parseFlag(it.node, "valid", where);
      // Any node with a <group-members> child is handled as a group. Its own source and colour are
      // ignored, and it yields no entry.
      if (it.node.child("group-members")) {
        pushChildren(it.node, "group-members", shown);
        continue;
      }
      std::optional<Source> src = parseSource(srcText);
      if (!src) {
        warnings_.push_back(format("%s: skipping %s: its source %s is not LAYER/DATATYPE", file_.c_str(),
                                   where.c_str(), quoted(srcText).c_str()));
        continue;
      }
      Entry e;
      e.src = *src;
      e.lypName = lypName;
      e.hidden = !shown;
      where += " (" + sourceText(e.src) + ")";
      e.colour = colour(it.node, where);
      std::string ref = trim(it.node.child_value("dither-pattern"));
      if (ref.empty()) {
        e.shape.kind = Shape::Hollow;
        e.patternLabel = "none";
      } else if (std::optional<Shape> s = patternShape(ref, custom_, e.patternLabel)) {
        e.shape = *s;
      } else {
        warnings_.push_back(format("%s: %s: unknown dither pattern %s, drawn as outlines", file_.c_str(),
                                   where.c_str(), quoted(ref).c_str()));
        e.shape.kind = Shape::Hollow;
        e.patternLabel = commentText(ref) + " (unknown)";
      }
      out.push_back(std::move(e));
    }
    return out;
  }

 private:
  // <fill-color> wins, and <frame-color> is used only when the fill is empty. With neither, the
  // default mid grey is used. A malformed colour ends the run instead of falling through to the
  // next tag.
  Colour colour(const pugi::xml_node& props, const std::string& where) {
    for (const char* tag : {"fill-color", "frame-color"}) {
      std::string t = trim(props.child_value(tag));
      if (t.empty()) continue;
      std::optional<Colour> c = parseColour(t);
      if (!c) throw Failure(format("<%s> of %s is %s; a colour #rrggbb expected", tag, where.c_str(), quoted(t).c_str()));
      return *c;
    }
    return Colour{};
  }

  const std::string& file_;
  const std::vector<CustomPattern>& custom_;
  std::vector<std::string>& warnings_;
};

// The whole string must be consumed, so "1.5um" and "" fail. Overflow (ERANGE), "inf" and "nan"
// are refused through errno and isfinite.
double parseMicrons(const std::string& t, bool& ok) {
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  ok = !t.empty() && end && *end == '\0' && errno == 0 && std::isfinite(v);
  return v;
}

}  // namespace

std::vector<Entry> readEntries(const pugi::xml_node& root, const std::string& file,
                               const std::vector<CustomPattern>& custom, std::vector<std::string>& warnings) {
  return LypReader(file, custom, warnings).read(root);
}

std::map<Source, Level> readStack(const std::string& path) {
  std::string data = readWholeFile(path);
  std::map<Source, Level> levels;
  std::size_t lineNo = 0;
  for (std::size_t pos = 0; pos < data.size();) {
    std::size_t nl = data.find('\n', pos);
    std::string line = data.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? data.size() : nl + 1;
    ++lineNo;
    std::size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::vector<std::string> f;
    for (std::size_t i = 0; i < line.size();) {
      while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      std::size_t b = i;
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      if (i > b) f.push_back(line.substr(b, i - b));
    }
    if (f.empty()) continue;
    auto bad = [&](const std::string& why) {
      return Failure(format("line %zu: %s; expected LAYER/DATATYPE depth thickness", lineNo, why.c_str()));
    };
    if (f.size() != 3) throw bad(format("%zu fields", f.size()));
    std::optional<Source> src = parseSource(f[0]);
    // parseSource drops an "@N" suffix, so one has to be refused here separately.
    if (!src || f[0].find('@') != std::string::npos) throw bad(quoted(f[0]) + " is not LAYER/DATATYPE");
    bool ok1, ok2;
    Level lv{parseMicrons(f[1], ok1), parseMicrons(f[2], ok2)};
    if (!ok1) throw bad("depth " + quoted(f[1]) + " is not a number");
    if (!ok2) throw bad("thickness " + quoted(f[2]) + " is not a number");
    // A negative depth is accepted, but a negative thickness is not.
    if (lv.thickness < 0) throw bad("thickness " + quoted(f[2]) + " is negative");
    if (!levels.emplace(*src, lv).second) throw bad(sourceText(*src) + " given twice");
  }
  return levels;
}

}  // namespace qm::lyp
