// What the parts of configFromLyp share: reading the file (lyp_parse.cpp),
// its dither patterns (lyp_patterns.cpp), the entries' names and order
// (lyp_order.cpp) and the configuration's text (lyp_write.cpp). Not for
// use outside src/layers.
#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace qm::lyp {

// A problem that stops the run; its text is the whole message after the
// program and file name.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string baseName(const std::string& path);
std::string readWholeFile(const std::string& path);
std::string trim(const std::string& s);
// Text fit for one comment line of the configuration: printable ASCII only,
// not too long for the reader's line buffer.
std::string commentText(const std::string& s);
// Text quoted in a message.
std::string quoted(const std::string& s);

// ---------------------------------------------------------------------------
// Dither patterns

// How a pattern is drawn on the page and on the plot.
struct Style {
  bool fill = false;
  int hatch = 0;  // 0 none, 1 single, 2 cross
  double angle = 0;
  double step = 0;
  std::string how;  // a few words for the comment above the block
};

// A pattern of lines in one or two directions, or something else.
struct Shape {
  enum Kind { Solid, Hollow, Lines, Crossed, Other } kind = Other;
  double angle1 = 0, angle2 = 0;  // degrees in [0, 180), page orientation
  double spacing = 0;             // perpendicular distance of the lines, in pixels
  double density = 0;             // set pixels / all pixels
  std::string what;               // the pattern's look in words
};

struct CustomPattern {
  std::string name;
  Shape shape;
};

Style styleOf(const Shape& s);
// The custom patterns of a file, C0, C1, ... in file order.
std::vector<CustomPattern> readCustomPatterns(const pugi::xml_node& root);
// The shape of the pattern named by a <dither-pattern> value, and the
// pattern's label for the comment; none for a name of no pattern.
std::optional<Shape> patternShape(const std::string& ref, const std::vector<CustomPattern>& custom,
                                  std::string& label);

// ---------------------------------------------------------------------------
// Layer entries and the stack table

struct Source {
  int layer = 0;
  int datatype = -1;  // -1: every datatype
  bool operator<(const Source& o) const { return std::tie(layer, datatype) < std::tie(o.layer, o.datatype); }
};

std::string sourceText(const Source& s);

struct Colour {
  double r = 0.5, g = 0.5, b = 0.5;
};

struct Entry {
  Source src;
  std::string lypName;  // as in the file
  std::string name;     // a configuration word
  Colour colour;
  bool hidden = false;
  Shape shape;
  std::string patternLabel;
};

// The entries with a LAYER/DATATYPE source in file order, members of a
// group in place of the group; warnings for those skipped.
std::vector<Entry> readEntries(const pugi::xml_node& root, const std::string& file,
                               const std::vector<CustomPattern>& custom, std::vector<std::string>& warnings);

struct Level {
  double depth, thickness;
};

std::map<Source, Level> readStack(const std::string& path);

// ---------------------------------------------------------------------------
// Names and order

// The first entry of each source, warnings for the others.
std::vector<Entry> firstPerSource(std::vector<Entry> found, const std::string& file,
                                  std::vector<std::string>& warnings);
// A configuration word for every entry, each name once.
void giveNames(std::vector<Entry>& entries);

// The entries as the configuration lists them: by layer number, the entry
// of each number that carries its fill and hatching last.
struct Layout {
  std::map<int, std::size_t> styleOwner;  // by layer number: an index into the entries
  std::vector<std::size_t> order;         // indices into the entries
};
Layout layoutOf(const std::vector<Entry>& entries);

// ---------------------------------------------------------------------------
// The configuration's text

// The first line and the comments before the file's root element.
void writeHeader(std::string& out, const pugi::xml_document& doc, const std::string& lypPath);
// One block per entry, in the layout's order.
void writeBlocks(std::string& out, const std::vector<Entry>& entries, const Layout& layout,
                 const std::map<Source, Level>& stack);

}  // namespace qm::lyp
