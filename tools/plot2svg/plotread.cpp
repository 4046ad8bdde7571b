/*
 * Turns the bytes of an HP-GL/2 plot into a Plot. run checks the PCL escape, then calls command
 * once per mnemonic. command reads the parameters, the LB text or the PE data, and checks the
 * count against kRules. check then validates the values and updates the parser's drawing state:
 * pen, colour, fill, label settings, pen position and polygon buffer. Each drawing command adds a
 * Shape that records that state. The first error is stored with its byte offset, parsing stops
 * there, and the Plot returned holds everything accepted before it.
 */
#include "plot2svg/plotread.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

namespace qm::plotread {

std::string Plot::mnemonics() const {
  std::string s;
  for (const Command& c : commands) {
    // Single spaces only between names, so a plot without commands gives an empty string.
    if (!s.empty()) s += ' ';
    s += c.name;
  }
  return s;
}

int Plot::count(std::string_view name) const {
  int n = 0;
  // Each bool comparison adds 0 or 1.
  for (const Command& c : commands) n += c.name == name;
  return n;
}

const Command* Plot::find(std::string_view name) const {
  for (const Command& c : commands)
    if (c.name == name) return &c;
  return nullptr;
}

namespace {

// Parameter rules of one mnemonic.
struct Rule {
  const char* name;
  int minN;
  // maxN is -1 for PU and PD, which take any number of pairs.
  int maxN;      // -1: any number
  bool ints;     // every parameter an integer
  bool pairs;    // the count must be even
};

// LB and PE have their own syntax and are not in this table; command handles both before any rule
// is needed.
const Rule kRules[] = {
    {"BP", 0, 0, true, false}, {"IN", 0, 0, true, false}, {"NP", 1, 1, true, false},
    {"MC", 1, 1, true, false}, {"QL", 1, 1, true, false}, {"WU", 1, 1, true, false},
    {"PW", 1, 1, false, false}, {"PC", 4, 4, true, false}, {"PS", 2, 2, true, false},
    {"IP", 4, 4, true, false}, {"SC", 4, 4, true, false}, {"SP", 1, 1, true, false},
    {"FT", 1, 3, false, false}, {"PU", 0, -1, true, true}, {"PD", 2, -1, true, true},
    {"ER", 2, 2, true, false}, {"RR", 2, 2, true, false}, {"PM", 1, 1, true, false},
    {"EP", 0, 0, true, false}, {"FP", 0, 0, true, false}, {"SR", 2, 2, false, false},
    {"LO", 1, 1, true, false}, {"PG", 0, 1, true, false},
};

const Rule* rule(std::string_view name) {
  for (const Rule& r : kRules)
    if (name == r.name) return &r;
  return nullptr;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }

// The colour of a pen that no PC has set.
Colour defaultColour(int pen) {
  static const Colour kPalette[8] = {{255, 255, 255}, {0, 0, 0},   {255, 0, 0},   {0, 255, 0},
                                     {255, 255, 0},   {0, 0, 255}, {255, 0, 255}, {0, 255, 255}};
  // Pens outside 0 to 7 get the black Colour{}; pen 2, for example, gives {255, 0, 0}.
  return pen >= 0 && pen < 8 ? kPalette[pen] : Colour{};
}

class Parser {
 public:
  explicit Parser(std::string_view d) : d_(d) {}

  Plot run() {
    // A shorter input gives a shorter substr, so the comparison fails instead of throwing.
    if (d_.substr(0, 5) != "\x1b%-1B") return fail("the plot does not start with ESC%-1B");
    // The escape is recorded as the pseudo-command ESC, so mnemonics() starts with "ESC".
    plot_.commands.push_back(Command{"ESC", {}, {}});
    pos_ = 5;
    while (true) {
      while (pos_ < d_.size() && d_[pos_] == '\n') ++pos_;
      if (pos_ >= d_.size()) break;
      // A false return means err has already stored the message.
      if (!command()) return plot_;
    }
    if (polygonMode_) return fail("the plot ends inside polygon mode");
    return plot_;
  }

 private:
  Plot fail(const std::string& msg) {
    // Only the first message is kept, with pos_ as it stood when the error was found.
    if (plot_.error.empty()) {
      std::ostringstream s;
      s << msg << " (offset " << pos_ << ")";
      plot_.error = s.str();
    }
    return plot_;
  }
  bool err(const std::string& msg) {
    fail(msg);
    return false;
  }

  // One number: -?digits(.digits)?
  bool number(double& v, bool& isInt) {
    std::size_t start = pos_;
    if (pos_ < d_.size() && d_[pos_] == '-') ++pos_;
    std::size_t digits = pos_;
    while (pos_ < d_.size() && isDigit(d_[pos_])) ++pos_;
    // A lone "-" or a missing integer part is rejected, and so is "1." because the fraction needs
    // digits.
    if (pos_ == digits) return false;
    isInt = true;
    if (pos_ < d_.size() && d_[pos_] == '.') {
      ++pos_;
      std::size_t frac = pos_;
      while (pos_ < d_.size() && isDigit(d_[pos_])) ++pos_;
      if (pos_ == frac) return false;
      isInt = false;
    }
    v = std::strtod(std::string(d_.substr(start, pos_ - start)).c_str(), nullptr);
    // Digit runs too long for a double become infinite and are refused here.
    return std::isfinite(v);
  }

  bool command() {
    if (pos_ + 2 > d_.size() || !isUpper(d_[pos_]) || !isUpper(d_[pos_ + 1]))
      return err("expected a mnemonic");
    Command c;
    c.name = std::string(d_.substr(pos_, 2));
    const Rule* r = rule(c.name);
    // From here on, r is null only for LB and PE, which take their own branches below.
    if (!r && c.name != "LB" && c.name != "PE") return err("unknown mnemonic " + c.name);
    pos_ += 2;
    if (c.name == "LB") {
      std::size_t end = d_.find('\x03', pos_);
      if (end == std::string_view::npos) return err("LB without its terminator");
      // The text may hold any bytes, newlines included, up to the first ETX (0x03).
      c.label = std::string(d_.substr(pos_, end - pos_));
      pos_ = end + 1;
    } else if (c.name == "PE") {
      if (!encoded()) return false;
    } else {
      bool allInt = true;
      // Parameters start only with '-' or a digit; otherwise the count is zero. A trailing comma
      // falls into number and fails.
      if (pos_ < d_.size() && (d_[pos_] == '-' || isDigit(d_[pos_]))) {
        while (true) {
          double v;
          bool isInt;
          if (!number(v, isInt)) return err("bad parameter syntax in " + c.name);
          allInt = allInt && isInt;
          c.params.push_back(v);
          if (pos_ < d_.size() && d_[pos_] == ',') {
            ++pos_;
            continue;
          }
          break;
        }
      }
      int n = static_cast<int>(c.params.size());
      // For example, PD10,20,30 fails the even-count rule, while a bare PU passes with no pairs.
      if (n < r->minN || (r->maxN >= 0 && n > r->maxN) || (r->pairs && n % 2))
        return err("wrong parameter count in " + c.name);
      // "SP1.0" is refused: the fraction makes isInt false even though the value is whole.
      if (r->ints && !allInt) return err("integer parameter expected in " + c.name);
    }
    // The semicolon is optional; PE has already consumed its own.
    if (c.name != "PE" && pos_ < d_.size() && d_[pos_] == ';') ++pos_;
    // Only a newline, the next mnemonic or the end may follow, so "PU;;" is refused.
    if (pos_ < d_.size() && d_[pos_] != '\n' && !isUpper(d_[pos_]))
      return err("unexpected byte after " + c.name);
    // check runs before the push, so a rejected command is never stored.
    if (!check(c)) return false;
    plot_.commands.push_back(std::move(c));
    return true;
  }

  static bool whole(double v) { return v == std::floor(v); }

  void selectPen(int pen) {
    pen_ = pen;
    auto it = colours_.find(pen);
    colour_ = it != colours_.end() ? it->second : defaultColour(pen);
  }

  // One dispatch over every command the reader takes, longer than most:
  // the checks of each command read best side by side.
  // Values and state: polygon mode, pen position, the shapes drawn.
  bool check(const Command& c) {
    const auto& p = c.params;
    const std::string& n = c.name;
    // Inside polygon mode only moves, further PM steps and PE may appear.
    if (polygonMode_ && n != "PU" && n != "PD" && n != "PM" && n != "PE") return err(n + " inside polygon mode");
    if (n == "NP" && p[0] < 1) return err("bad pen count");
    if (n == "MC" && p[0] != 0 && p[0] != 1) return err("bad merge control");
    if (n == "QL" && (p[0] < 0 || p[0] > 100)) return err("bad quality level");
    if (n == "WU" && p[0] != 0 && p[0] != 1) return err("bad width unit");
    if (n == "PW" && p[0] < 0) return err("bad pen width");
    // Pens are numbered like the layers whose pens they are: 0 to 2^31 - 1.
    if ((n == "PC" || n == "SP") && !(p[0] >= 0 && p[0] <= 2147483647.0)) return err("bad pen number");
    if (n == "PS" && (p[0] < 0 || p[1] < 0)) return err("bad plot size");
    // WU, PW, PS, IP and SC only overwrite plot-wide values, so the last one of each wins.
    if (n == "WU") plot_.relativeWidth = p[0] == 1;
    if (n == "PW") plot_.penWidth = p[0];
    if (n == "PS") {
      plot_.plotLength = p[0];
      plot_.plotWidth = p[1];
      plot_.hasSize = true;
    }
    if (n == "IP") {
      Scaling& s = plot_.scaling;
      s.p1x = p[0], s.p1y = p[1], s.p2x = p[2], s.p2y = p[3];
      s.hasIP = true;
    }
    if (n == "SC") {
      Scaling& s = plot_.scaling;
      s.xmin = p[0], s.xmax = p[1], s.ymin = p[2], s.ymax = p[3];
      s.hasSC = true;
    }
    if (n == "PC") {
      Colour col{p[1], p[2], p[3]};
      colours_[static_cast<int>(p[0])] = col;
      // Shapes already drawn keep the colour they were made with; only later shapes see the new
      // one.
      if (static_cast<int>(p[0]) == pen_) colour_ = col;
    }
    if (n == "FT") {
      // For example, FT3,10,45 gives spacing 10 and angle 45. The spacing must be whole, while the
      // angle may have a fraction.
      if (!whole(p[0])) return err("bad fill type");
      if (p[0] != 1 && p[0] != 3 && p[0] != 4) return err("unexpected fill type");
      int t = static_cast<int>(p[0]);
      if (t == 1 && p.size() != 1) return err("FT1 takes no spacing");
      if ((t == 3 || t == 4) && (p.size() != 3 || !whole(p[1]))) return err("FT3/FT4 need spacing and angle");
      if (t != 1 && t != 3 && t != 4) return err("unexpected fill type");
      fillType_ = t;
      // FT1 leaves the spacing and angle of an earlier hatch in place.
      if (t != 1) {
        fillSpacing_ = p[1];
        fillAngle_ = p[2];
      }
    }
    if (n == "LO") {
      static const std::set<int> kOrigins = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13,
                                             14, 15, 16, 17, 18, 19, 21};
      // The range check comes before the cast; 10 and 20 are missing from the set and are refused.
      if (!(p[0] >= 1 && p[0] <= 21) || !kOrigins.count(static_cast<int>(p[0]))) return err("bad label origin");
      origin_ = static_cast<int>(p[0]);
    }
    if (n == "SP") selectPen(static_cast<int>(p[0]));
    if (n == "SR") {
      size_ = p[0];
      height_ = p[1];
    }
    if (n == "PU" || n == "PD") {
      std::vector<Point> line;
      // Outside polygon mode a PD line starts at the current pen position. Pen at (0,0) with
      // PD10,0,10,10 gives (0,0), (10,0), (10,10).
      if (n == "PD" && !polygonMode_) line.push_back({x_, y_});
      for (std::size_t i = 0; i + 1 < p.size(); i += 2) {
        x_ = p[i];
        y_ = p[i + 1];
        if (polygonMode_) {
          // A PU without pairs is still allowed in polygon mode.
          if (n == "PU") return err("PU with a move inside a polygon");
          poly_.push_back({x_, y_});
        } else if (n == "PD") {
          line.push_back({x_, y_});
        }
      }
      // PU never fills line, and PD always has at least two points because it takes at least one
      // pair.
      if (line.size() > 1) shape(Shape::Line, std::move(line));
    }
    if (n == "PM") {
      if (p[0] != 0 && p[0] != 1 && p[0] != 2) return err("bad polygon mode");
      int m = static_cast<int>(p[0]);
      if (m == 0) {
        if (polygonMode_) return err("PM0 inside polygon mode");
        polygonMode_ = true;
        // The polygon starts at the pen position. PM1 is accepted but leaves poly_ as it is.
        poly_.assign(1, {x_, y_});
      } else if (m == 1) {
        if (!polygonMode_) return err("PM1 outside polygon mode");
      } else if (m == 2) {
        if (!polygonMode_) return err("PM2 outside polygon mode");
        polygonMode_ = false;
        // The finished polygon becomes the buffer that EP and FP draw.
        buffer_ = poly_;
        hasBuffer_ = true;
      } else {
        return err("bad polygon mode");
      }
    }
    if (n == "ER" || n == "RR") {
      // Corners are relative to the pen, which does not move. With the pen at (5,5), RR10,20 gives
      // (5,5) and (15,25), and the buffer becomes that rectangle's four vertices.
      double x1 = x_ + p[0], y1 = y_ + p[1];
      shape(n == "ER" ? Shape::EdgeRect : Shape::FillRect, {{x_, y_}, {x1, y1}});
      buffer_ = {{x_, y_}, {x_, y1}, {x1, y1}, {x1, y_}};
      hasBuffer_ = true;
    }
    if (n == "EP" || n == "FP") {
      // The buffer is kept after use, so EP followed by FP draws the same outline twice.
      if (!hasBuffer_) return err(n + " without a polygon");
      shape(n == "EP" ? Shape::EdgePolygon : Shape::FillPolygon, buffer_);
    }
    if (n == "LB") {
      // The label stands at the pen position, and the pen is not advanced.
      Shape s = make(Shape::Label, {{x_, y_}});
      s.label = c.label;
      s.size = size_;
      s.height = height_;
      s.origin = origin_;
      plot_.shapes.push_back(std::move(s));
    }
    return true;
  }

  // One value of an encoded polyline: base-64 digits (base 32 in 7-bit
  // mode), least significant first, the last one from the terminating
  // range; the lowest bit of the result is the sign.
  bool encodedValue(bool seven, int64_t& v) {
    uint64_t u = 0;
    int shift = 0;
    while (true) {
      if (pos_ >= d_.size()) return err("PE value cut short");
      // Example: in 8-bit mode, value 5 is u = 10 (magnitude shifted left, sign bit 0), written as
      // the single last digit byte 201; -5 is u = 11, byte 202.
      const int b = static_cast<unsigned char>(d_[pos_]);
      int digit;
      bool last;
      if (seven) {
        if (b < 63 || b > 126) return err("bad byte in PE value");
        last = b >= 95;
        digit = last ? b - 95 : b - 63;
      } else {
        if (b >= 63 && b <= 126) {
          last = false;
          digit = b - 63;
        } else if (b >= 191 && b <= 254) {
          last = true;
          digit = b - 191;
        } else {
          return err("bad byte in PE value");
        }
      }
      ++pos_;
      // The shift and top-bit checks keep u within 54 bits, so the magnitude stays below 2^53 and
      // fits a double exactly.
      if (shift > 53) return err("PE value too large");
      u |= static_cast<uint64_t>(digit) << shift;
      shift += seven ? 5 : 6;
      if (last) break;
    }
    if (u >> 54) return err("PE value too large");
    const int64_t mag = static_cast<int64_t>(u >> 1);
    v = (u & 1) ? -mag : mag;
    return true;
  }

  // PE: flags and coordinate pairs up to the semicolon. Pairs are
  // relative to the pen position unless marked absolute, pen down unless
  // marked pen up.
  bool encoded() {
    // seven and fraction hold until the semicolon; up and absolute apply only to the next pair and
    // are reset after it.
    bool seven = false, up = false, absolute = false;
    int fraction = 0;
    std::vector<Point> line;
    auto endLine = [&] {
      // Only runs of two or more points become Line shapes.
      if (line.size() > 1) shape(Shape::Line, std::move(line));
      line.clear();
    };
    while (true) {
      if (pos_ >= d_.size()) return err("PE without its semicolon");
      const char ch = d_[pos_];
      if (ch == ';') {
        ++pos_;
        break;
      }
      int64_t v = 0;
      switch (ch) {
        case '7':
          ++pos_;
          seven = true;
          continue;
        case ':':
          ++pos_;
          if (!encodedValue(seven, v)) return false;
          if (v < 0 || v > 32767) return err("bad pen number in PE");
          // The pen flag closes the current line first, so each line carries one pen.
          endLine();
          selectPen(static_cast<int>(v));
          continue;
        case '>':
          ++pos_;
          if (!encodedValue(seven, v)) return false;
          if (v < 0 || v > 26) return err("bad fraction in PE");
          fraction = static_cast<int>(v);
          continue;
        case '<':
          ++pos_;
          up = true;
          continue;
        case '=':
          ++pos_;
          absolute = true;
          continue;
        default: break;
      }
      int64_t ex = 0, ey = 0;
      if (!encodedValue(seven, ex)) return false;
      // A semicolon between x and y gets this clearer message instead of a byte error.
      if (pos_ < d_.size() && d_[pos_] == ';') return err("PE coordinate without its y");
      if (!encodedValue(seven, ey)) return false;
      // fraction 2 gives scale 0.25, so ex = 10 becomes dx = 2.5.
      const double scale = std::ldexp(1.0, -fraction);
      const double dx = static_cast<double>(ex) * scale, dy = static_cast<double>(ey) * scale;
      const double nx = absolute ? dx : x_ + dx, ny = absolute ? dy : y_ + dy;
      if (up) {
        if (polygonMode_) return err("pen-up move inside a polygon");
        endLine();
      } else if (polygonMode_) {
        poly_.push_back({nx, ny});
      } else {
        // The first pen-down pair starts the line at the pen position from before the move.
        if (line.empty()) line.push_back({x_, y_});
        line.push_back({nx, ny});
      }
      x_ = nx;
      y_ = ny;
      up = absolute = false;
    }
    // A pen-up or absolute flag given just before the semicolon is refused.
    if (up || absolute) return err("PE flag without its coordinates");
    endLine();
    return true;
  }

  // Captures the current pen, colour and fill; the caller fills in the label fields.
  Shape make(Shape::Kind k, std::vector<Point> pts) const {
    Shape s;
    s.kind = k;
    s.pen = pen_;
    s.fillType = fillType_;
    s.points = std::move(pts);
    s.colour = colour_;
    s.fillSpacing = fillSpacing_;
    s.fillAngle = fillAngle_;
    return s;
  }

  void shape(Shape::Kind k, std::vector<Point> pts) { plot_.shapes.push_back(make(k, std::move(pts))); }

  std::string_view d_;
  std::size_t pos_ = 0;
  Plot plot_;
  bool polygonMode_ = false;
  bool hasBuffer_ = false;
  int pen_ = 0;
  // Pen 0 is selected at the start, so colour_ starts as that pen's palette colour, white.
  Colour colour_ = defaultColour(0);
  std::map<int, Colour> colours_;
  // fillType stays 0 until an FT is accepted.
  int fillType_ = 0;
  double fillSpacing_ = 0, fillAngle_ = 0;
  double size_ = 0, height_ = 0;
  int origin_ = 1;
  double x_ = 0, y_ = 0;
  // poly_ gathers vertices between PM0 and PM2; buffer_ holds the last finished polygon or ER/RR
  // rectangle.
  std::vector<Point> poly_, buffer_;
};

}  // namespace

// Each call uses a fresh Parser, so no state carries over between plots.
Plot parse(std::string_view data) { return Parser(data).run(); }

}  // namespace qm::plotread
