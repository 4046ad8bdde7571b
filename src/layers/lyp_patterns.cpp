// Dither patterns: how each one is drawn on the page and on the plot. See
// docs/layers.md for how a dither pattern becomes fill or hatching.
#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <utility>

#include "layers/lyp_internal.h"

namespace qm::lyp {
namespace {

// One pattern pixel is taken as 1/96 inch on paper. Single hatching of a
// configuration puts its lines step * 72 / 25.4 units of 1/300 inch apart,
// cross hatching step units of 1/300 inch apart.
constexpr double kSingleStepPerPixel = 25.4 * 300.0 / (96.0 * 72.0);
constexpr double kCrossStepPerPixel = 300.0 / 96.0;
constexpr double kHalfRoot2 = 0.70710678118654752;  // sin 45 degrees
constexpr double kSin22 = 0.38268343236508978;      // sin 22.5 degrees

}  // namespace

Style styleOf(const Shape& s) {
  Style st;
  auto isAxis = [](double a) { return std::fabs(a) < 1e-9 || std::fabs(a - 90) < 1e-9; };
  switch (s.kind) {
    case Shape::Solid:
      st.fill = true;
      st.how = "solid: filled";
      return st;
    case Shape::Hollow:
      st.how = "hollow: outlines only";
      return st;
    case Shape::Lines:
      if (!isAxis(s.angle1)) {
        st.hatch = 1;
        st.angle = s.angle1;
        st.step = s.spacing * kSingleStepPerPixel;
        st.how = "lines at " + format("%.2f", s.angle1) + " degrees: single hatching";
        return st;
      }
      st.how = (std::fabs(s.angle1) < 1e-9 ? "horizontal" : "vertical") +
               std::string(" lines, which the page cannot hatch: outlines only");
      return st;
    case Shape::Crossed: {
      // Cross hatching draws lines at +theta and -theta; keep the angle at
      // which the two families cross.
      double a = std::min(s.angle1, s.angle2), b = std::max(s.angle1, s.angle2);
      st.hatch = 2;
      st.angle = (a + 180 - b) / 2;
      st.step = s.spacing * kCrossStepPerPixel;
      st.how = "crossed lines at " + format("%.2f", a) + " and " + format("%.2f", b) + " degrees: cross hatching";
      return st;
    }
    case Shape::Other:
      break;
  }
  if (s.density >= 0.75) {
    st.fill = true;
    st.how = s.what + ": filled";
  } else {
    st.how = s.what + ": outlines only";
  }
  return st;
}

namespace {

// The standard patterns, by index, as the layer-properties format numbers
// them (I0, I1, ...). Their bitmaps are not in the file; each is described
// by its look. Spacing is the perpendicular distance of its lines in pixels.
struct StandardPattern {
  const char* look;
  Shape::Kind kind;
  double angle1, angle2, spacing;
};
const StandardPattern kStandard[] = {
    {"solid", Shape::Solid, 0, 0, 0},                                  // I0
    {"hollow", Shape::Hollow, 0, 0, 0},                                // I1
    {"dotted", Shape::Other, 0, 0, 0},                                 // I2
    {"coarsely dotted", Shape::Other, 0, 0, 0},                        // I3
    {"left-hatched", Shape::Lines, 135, 0, 4 * kHalfRoot2},             // I4
    {"lightly left-hatched", Shape::Lines, 135, 0, 8 * kHalfRoot2},     // I5
    {"strongly left-hatched dense", Shape::Lines, 135, 0, 4 * kHalfRoot2},   // I6
    {"strongly left-hatched sparse", Shape::Lines, 135, 0, 8 * kHalfRoot2},  // I7
    {"right-hatched", Shape::Lines, 45, 0, 4 * kHalfRoot2},             // I8
    {"lightly right-hatched", Shape::Lines, 45, 0, 8 * kHalfRoot2},     // I9
    {"strongly right-hatched dense", Shape::Lines, 45, 0, 4 * kHalfRoot2},   // I10
    {"strongly right-hatched sparse", Shape::Lines, 45, 0, 8 * kHalfRoot2},  // I11
    {"cross-hatched", Shape::Crossed, 45, 135, 4 * kHalfRoot2},         // I12
    {"lightly cross-hatched", Shape::Crossed, 45, 135, 8 * kHalfRoot2},  // I13
    {"checkerboard", Shape::Other, 0, 0, 0},                           // I14
    {"strongly cross-hatched sparse", Shape::Crossed, 45, 135, 8 * kHalfRoot2},  // I15
    {"heavy checkerboard", Shape::Other, 0, 0, 0},                     // I16
    {"hollow bubbles", Shape::Other, 0, 0, 0},                         // I17
    {"solid bubbles", Shape::Other, 0, 0, 0},                          // I18
    {"pyramids", Shape::Other, 0, 0, 0},                               // I19
    {"turned pyramids", Shape::Other, 0, 0, 0},                        // I20
    {"plus signs", Shape::Other, 0, 0, 0},                             // I21
    {"minus signs", Shape::Other, 0, 0, 0},                            // I22
    {"22.5 degree lines down", Shape::Lines, 157.5, 0, 8 * kSin22},  // I23
    {"22.5 degree lines up", Shape::Lines, 22.5, 0, 8 * kSin22},     // I24
    {"67.5 degree lines down", Shape::Lines, 112.5, 0, 8 * kSin22},  // I25
    {"67.5 degree lines up", Shape::Lines, 67.5, 0, 8 * kSin22},     // I26
    {"22.5 degree cross-hatched", Shape::Crossed, 22.5, 157.5, 8 * kSin22},  // I27
    {"zig-zag", Shape::Other, 0, 0, 0},                                // I28
    {"sine waves", Shape::Other, 0, 0, 0},                             // I29
    {"dense unordered dots", Shape::Other, 0, 0, 0},                   // I30
    {"light unordered dots", Shape::Other, 0, 0, 0},                   // I31
    {"vertical dense", Shape::Lines, 90, 0, 2},                        // I32
    {"vertical", Shape::Lines, 90, 0, 4},                              // I33
    {"vertical thick", Shape::Lines, 90, 0, 4},                        // I34
    {"vertical sparse", Shape::Lines, 90, 0, 8},                       // I35
    {"vertical sparse thick", Shape::Lines, 90, 0, 8},                 // I36
    {"horizontal dense", Shape::Lines, 0, 0, 2},                       // I37
    {"horizontal", Shape::Lines, 0, 0, 4},                             // I38
    {"horizontal thick", Shape::Lines, 0, 0, 4},                       // I39
    {"horizontal sparse", Shape::Lines, 0, 0, 8},                      // I40
    {"horizontal sparse thick", Shape::Lines, 0, 0, 8},                // I41
    {"grid dense", Shape::Crossed, 0, 90, 2},                          // I42
    {"grid", Shape::Crossed, 0, 90, 4},                                // I43
    {"grid thick", Shape::Crossed, 0, 90, 4},                          // I44
    {"grid sparse", Shape::Crossed, 0, 90, 8},                         // I45
    {"grid sparse thick", Shape::Crossed, 0, 90, 8},                   // I46
};

Shape standardShape(std::size_t index) {
  const StandardPattern& p = kStandard[index];
  Shape s;
  s.kind = p.kind;
  s.angle1 = p.angle1;
  s.angle2 = p.angle2;
  s.spacing = p.spacing;
  s.what = p.look;
  return s;
}

// A custom pattern's bitmap, repeated in both directions. Row 0 is the top
// line as written in the file.
class Bitmap {
 public:
  Bitmap(int w, int h, std::vector<char> bits) : w_(w), h_(h), bits_(std::move(bits)) {}
  int width() const { return w_; }
  int height() const { return h_; }
  bool at(int x, int y) const {
    x %= w_;
    y %= h_;
    if (x < 0) x += w_;
    if (y < 0) y += h_;
    return bits_[static_cast<std::size_t>(y) * w_ + x] != 0;
  }

 private:
  int w_, h_;
  std::vector<char> bits_;
};

// Steps along which lines are looked for: (dx, dy) in pixels, dy down the
// bitmap, shortest first.
constexpr int kSteps[][2] = {{1, 0}, {0, 1}, {1, 1},  {1, -1}, {2, 1},  {2, -1}, {1, 2},  {1, -2},
                             {3, 1}, {3, -1}, {1, 3}, {1, -3}, {3, 2}, {3, -2}, {2, 3}, {2, -3}};

double stepAngle(int dx, int dy) {
  // The page's y axis points up, the bitmap's rows go down.
  double a = std::atan2(static_cast<double>(-dy), static_cast<double>(dx)) * 180.0 / std::numbers::pi;
  if (a < 0) a += 180;
  if (a >= 180 - 1e-9) a -= 180;
  return a;
}

// Perpendicular distance of the lines that the pixels in `on` form along
// (dx, dy): the lines crossing each row (or column, for shallow lines) are
// counted and the mean distance along the row is projected.
double lineSpacing(const Bitmap& bm, const std::vector<char>& on, int dx, int dy) {
  int w = bm.width(), h = bm.height();
  auto onAt = [&](int x, int y) { return on[static_cast<std::size_t>((y % h + h) % h) * w + (x % w + w) % w] != 0; };
  double angle = stepAngle(dx, dy) * std::numbers::pi / 180.0;
  bool byRows = std::abs(dy) >= std::abs(dx);
  int lanes = byRows ? h : w, len = byRows ? w : h;
  long runs = 0;
  for (int i = 0; i < lanes; ++i)
    for (int j = 0; j < len; ++j) {
      bool cur = byRows ? onAt(j, i) : onAt(i, j);
      bool prev = byRows ? onAt(j - 1, i) : onAt(i, j - 1);
      if (cur && !prev) ++runs;
    }
  if (runs == 0) return len;  // lines along the scan: one per lane
  double along = static_cast<double>(len) * lanes / static_cast<double>(runs);
  return along * (byRows ? std::fabs(std::sin(angle)) : std::fabs(std::cos(angle)));
}

Shape classify(const Bitmap& bm) {
  int w = bm.width(), h = bm.height();
  long total = static_cast<long>(w) * h, set = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) set += bm.at(x, y);
  Shape s;
  s.density = static_cast<double>(set) / static_cast<double>(total);
  if (set == 0) {
    s.kind = Shape::Hollow;
    return s;
  }
  if (set == total) {
    s.kind = Shape::Solid;
    return s;
  }
  if (s.density >= 0.75) {
    s.kind = Shape::Other;
    s.what = "a nearly solid pattern";
    return s;
  }
  // For each step: the pixels inside a line along it (both neighbours along
  // the step set) and the pixels on such a line (at least one neighbour).
  struct Family {
    int dx, dy;
    long inside;
    std::vector<char> on;
  };
  std::vector<Family> fams;
  for (const auto& st : kSteps) {
    // Longer steps would meet the pattern's own repetition: on a tile four
    // pixels wide, three to the right is one to the left.
    if (2 * std::abs(st[0]) >= w || 2 * std::abs(st[1]) >= h) continue;
    Family f{st[0], st[1], 0, std::vector<char>(static_cast<std::size_t>(total), 0)};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        if (!bm.at(x, y)) continue;
        bool fwd = bm.at(x + f.dx, y + f.dy), back = bm.at(x - f.dx, y - f.dy);
        if (fwd && back) ++f.inside;
        if (fwd || back) f.on[static_cast<std::size_t>(y) * w + x] = 1;
      }
    fams.push_back(std::move(f));
  }
  // Every pixel inside lines of two directions: a lattice of dots or a tint,
  // not lines.
  int full = 0;
  for (const Family& f : fams) full += f.inside >= 0.9 * static_cast<double>(set);
  // Shortest steps first; a direction counts when most of the pattern lies
  // inside its lines and it adds pixels the accepted ones do not explain.
  std::vector<const Family*> chosen;
  std::vector<char> covered(static_cast<std::size_t>(total), 0);
  if (full < 2) {
    for (const Family& f : fams) {
      if (f.inside < 0.5 * static_cast<double>(set) * (chosen.empty() ? 1.0 : 0.5)) continue;
      long added = 0;
      for (long i = 0; i < total; ++i) added += f.on[i] && !covered[i];
      if (added < 0.1 * static_cast<double>(set)) continue;
      chosen.push_back(&f);
      for (long i = 0; i < total; ++i) covered[i] |= f.on[i];
    }
  }
  long explained = 0;
  for (long i = 0; i < total; ++i) explained += covered[i];
  if (chosen.empty() || chosen.size() > 2 || explained < 0.9 * static_cast<double>(set)) {
    s.kind = Shape::Other;
    s.what = full >= 2 ? "a lattice of dots" : "a stipple";
    return s;
  }
  const Family& a = *chosen[0];
  s.angle1 = stepAngle(a.dx, a.dy);
  s.spacing = lineSpacing(bm, a.on, a.dx, a.dy);
  if (chosen.size() == 1) {
    s.kind = Shape::Lines;
    return s;
  }
  const Family& b = *chosen[1];
  s.kind = Shape::Crossed;
  s.angle2 = stepAngle(b.dx, b.dy);
  s.spacing = (s.spacing + lineSpacing(bm, b.on, b.dx, b.dy)) / 2;
  return s;
}

CustomPattern readCustomPattern(const pugi::xml_node& node, std::size_t index) {
  CustomPattern cp;
  cp.name = trim(node.child_value("name"));
  std::vector<std::string> lines;
  for (pugi::xml_node line : node.child("pattern").children("line")) lines.emplace_back(line.child_value());
  std::string which = format("custom dither pattern C%zu", index);
  if (lines.empty()) throw Failure(which + " has no <pattern> lines");
  std::size_t w = lines[0].size();
  if (w == 0 || w > 64 || lines.size() > 64)
    throw Failure(which + format(" is %zu by %zu pixels; 1 to 64 each way are allowed", w, lines.size()));
  std::vector<char> bits;
  for (std::size_t r = 0; r < lines.size(); ++r) {
    const std::string& l = lines[r];
    if (l.size() != w)
      throw Failure(which + format(": line %zu has %zu pixels, line 1 has %zu", r + 1, l.size(), w));
    for (char c : l) {
      if (c == '*' || c == 'x' || c == 'X' || c == '#')
        bits.push_back(1);
      else if (c == '.' || c == ' ' || c == '-')
        bits.push_back(0);
      else
        throw Failure(which + format(": line %zu holds %s; pixels are * (set) or . (clear)", r + 1, quoted(l).c_str()));
    }
  }
  cp.shape = classify(Bitmap(static_cast<int>(w), static_cast<int>(lines.size()), std::move(bits)));
  return cp;
}

}  // namespace

// The shape of the pattern named by a <dither-pattern> value.
std::optional<Shape> patternShape(const std::string& ref, const std::vector<CustomPattern>& custom,
                                  std::string& label) {
  label = ref;
  if (ref.size() < 2 || (ref[0] != 'I' && ref[0] != 'C') ||
      ref.find_first_not_of("0123456789", 1) != std::string::npos || ref.size() > 6)
    return std::nullopt;
  std::size_t n = std::stoul(ref.substr(1));
  if (ref[0] == 'I') {
    if (n >= std::size(kStandard)) return std::nullopt;
    return standardShape(n);
  }
  if (n >= custom.size()) return std::nullopt;
  if (!custom[n].name.empty()) label += " (" + commentText(custom[n].name) + ")";
  Shape s = custom[n].shape;
  return s;
}

std::vector<CustomPattern> readCustomPatterns(const pugi::xml_node& root) {
  std::vector<CustomPattern> out;
  for (pugi::xml_node n : root.children("custom-dither-pattern")) out.push_back(readCustomPattern(n, out.size()));
  return out;
}

}  // namespace qm::lyp
