// The data block of the interactive view: see data.h.
#include "html/data.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "common/failure.h"
#include "common/thread.h"
#include "draw/look.h"
#include "geom/box.h"
#include "geom/hierarchy.h"
#include "geom/outline.h"
#include "geom/transf.h"
#include "geom/walk.h"

namespace qm::html {

// The data as it is built. A sink, when there is one, takes what was
// built so far whenever spill() finds enough of it.
class Buf {
 public:
  using Sink = ViewData::Sink;
  // `before`: how many bytes of the data come before these (for the
  // alignment of what follows).
  explicit Buf(Sink sink = {}, std::size_t before = 0) : sink_(std::move(sink)), given_(before) {}
  void u8(uint8_t v) { s_.push_back(static_cast<char>(v)); }
  void u32(uint32_t v) { raw(&v, 4); }
  void i32(int32_t v) { raw(&v, 4); }
  void f64(double v) { raw(&v, 8); }
  void str(std::string_view v) {
    u32(static_cast<uint32_t>(v.size()));
    s_.append(v);
  }
  void pad8() { s_.append((8 - (given_ + s_.size()) % 8) % 8, '\0'); }
  void raw(const void* p, std::size_t n) { s_.append(static_cast<const char*>(p), n); }
  // Hands what was built to the sink once there is a chunk's worth of it;
  // everything at the end.
  void spill(bool end = false) {
    if (!sink_ || s_.empty() || (!end && s_.size() < kChunk)) return;
    given_ += s_.size();
    s_ = sink_(std::move(s_));
    s_.clear();
    s_.reserve(kChunk + kChunk / 4);
  }
  std::string& str() { return s_; }
  // The bytes of the data up to the end of these.
  std::size_t size() const { return given_ + s_.size(); }

 private:
  // Pieces of 1 MiB: the room of a few is reused over and over.
  static constexpr std::size_t kChunk = std::size_t{1} << 20;
  Sink sink_;
  std::string s_;
  std::size_t given_ = 0;  // bytes before these and handed to the sink
};
static_assert(std::endian::native == std::endian::little, "the view's data is written in the machine's order");

// By structure: its place in the order of the data (-1: not written), and
// by that place what those written show (their shapes on drawn layers,
// roughly their texts, what they place: the box the viewer picks and
// culls by).
struct Written {
  std::vector<int32_t> pos;
  std::vector<Box> shown;
};

// One layer's shapes of a structure.
struct Shapes {
  std::vector<int32_t> rects;  // x0 y0 x1 y1
  std::vector<int32_t> counts;
  std::vector<int32_t> points;  // x y
  std::vector<double> texts;    // x y size
  std::vector<const std::string*> strings;
};

struct OwnShapes {
  std::map<int32_t, Shapes> layers;
  Box shown;
};

namespace {

// The top's extent as the page measures it (every layer's shapes, wire
// outlines, what is placed; no texts), from the geometry service, measured
// on a thread of its own while the caller writes the structures (where no
// thread can be made, when it is asked for). Nothing where that takes more
// than Extents::kBoundedWork points placed one by one (coordinates past 32
// bits, or placements no extent memo stands for, in a library that unfolds
// to astronomically many): the view is still written, and its caller
// chooses what stands for the extent. The measure uses the walk context
// and the hierarchy alone: the caller leaves both alone until get().
class TopExtent {
 public:
  TopExtent(WalkContext& walk, Hierarchy& h) : walk_(walk), h_(h) {
    aside_ = std::make_unique<BigStackThread>([this] { measure(); });
    if (!aside_->started()) aside_.reset();
  }
  std::optional<GDSbbox> get() {
    if (aside_)
      aside_.reset();  // joined
    else
      measure();
    if (failed_) std::rethrow_exception(failed_);
    return extent_;
  }

 private:
  void measure() noexcept {
    try {
      GDSmeasureAhead(walk_, h_.top());
      extent_ = h_.boundedExtent(h_.top(), Extents::kBoundedWork);
    } catch (...) {
      failed_ = std::current_exception();
    }
  }
  WalkContext& walk_;
  Hierarchy& h_;
  std::optional<GDSbbox> extent_;
  std::exception_ptr failed_;
  std::unique_ptr<BigStackThread> aside_;  // last: joined before the rest goes
};

// The box within 32-bit coordinates (whole, outward), empty for none.
GDSbbox clampedBox(const Box& e) {
  if (e.empty()) return GDSbbox{};
  const auto clamp = [](double v) {
    return static_cast<int32_t>(std::clamp(v, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
  };
  return GDSbbox{clamp(std::floor(e.x0)), clamp(std::floor(e.y0)), clamp(std::ceil(e.x1)), clamp(std::ceil(e.y1))};
}

// The page's fit of the top's extent: its scale and the corner of the
// page, in database units.
void pageFit(Buf& b, const GDSbbox& extent) {
  const PageFit fit = pageFitOf(extent);
  b.f64(fit.scale);
  b.f64(fit.x);
  b.f64(fit.y);
}

void addPolygon(Shapes& sh, const GDSpoint* p, int32_t n, Box& box) {
  if (n <= 0 || !p) return;
  if (n > 1 && p[0].x == p[n - 1].x && p[0].y == p[n - 1].y) --n;
  // Counter-clockwise: the viewer fills many shapes as one path.
  double area = 0;
  for (int32_t i = 0; i < n; ++i) {
    const GDSpoint a = p[i], c = p[(i + 1) % n];
    area += static_cast<double>(a.x) * c.y - static_cast<double>(c.x) * a.y;
  }
  sh.counts.push_back(n);
  for (int32_t i = 0; i < n; ++i) {
    const GDSpoint q = area < 0 ? p[n - 1 - i] : p[i];
    sh.points.push_back(q.x);
    sh.points.push_back(q.y);
    box.add(q.x, q.y);
  }
}

void addBoundary(Shapes& sh, const GDSboundary& bd, Box& box) {
  if (GDSisRectangle(bd)) {
    const GDSpoint p0 = bd.points[0], p2 = bd.points[2];
    const int32_t r[4] = {std::min(p0.x, p2.x), std::min(p0.y, p2.y), std::max(p0.x, p2.x), std::max(p0.y, p2.y)};
    sh.rects.insert(sh.rects.end(), r, r + 4);
    box.add(r[0], r[1]);
    box.add(r[2], r[3]);
    return;
  }
  addPolygon(sh, bd.points, bd.npoints, box);
}

void addText(Shapes& sh, const GDStext& t, Box& box) {
  double size;
  if (!pageTextHeight(t, &size)) size = 0;
  sh.texts.push_back(t.transf.tx);
  sh.texts.push_back(t.transf.ty);
  sh.texts.push_back(size);
  sh.strings.push_back(&t.string);
  box.add(t.transf.tx, t.transf.ty);
  // Roughly what the string covers, for picking.
  if (size > 0) box.add(t.transf.tx + size * 0.6 * static_cast<double>(std::max<std::size_t>(t.string.size(), 1)),
                        t.transf.ty + size);
}

// The code of a placement that only turns by quarters and mirrors, with
// whole offsets: its index in GDSquarterTurns; else -1. A quarter turn
// written as an angle (cells turned by 180 degrees in rows of standard
// cells, macros turned by 90) is told as the quarter turn it stands for.
int quarterTurn(const GDStransf& t) {
  if (!(t.tx >= INT32_MIN && t.tx <= INT32_MAX && t.ty >= INT32_MIN && t.ty <= INT32_MAX) ||
      t.tx != static_cast<double>(static_cast<int32_t>(t.tx)) || t.ty != static_cast<double>(static_cast<int32_t>(t.ty)))
    return -1;
  return GDSquarterTurn(t);
}

// The placements of a structure in cell order (the page's order). A
// placement is its offset and one of the eight quarter turns and mirrors
// (the code of GDSquarterTurns), or 8 + the number of its full transform.
// They are written in three columns: the steps in x from one offset to the
// next, the steps in y (both wrapping as 32-bit integers), and the codes.
// Rows and grids of cells make runs of equal steps, which pack fast and
// small.
class Placements {
 public:
  Placements(const GDSstruct& s, const Written& below) : below_(below) {
    srefChild_.reserve(s.srefs.size());
    stepX_.reserve(s.srefs.size());
    stepY_.reserve(s.srefs.size());
    codes_.reserve(s.srefs.size());
    for (const GDScell& c : s.cells) {
      if (c.kind == KIND_SREF) {
        // Waiting on memory would be much of this loop: ask for references ahead.
        if (c.idx + 40 < s.srefs.size()) __builtin_prefetch(&s.srefs[c.idx + 40]);
        addSref(s.sref(c));
      } else if (c.kind == KIND_AREF) {
        addAref(s.aref(c));
      }
    }
  }

  // What they show.
  const Box& shown() const { return shown_; }

  void put(Buf& b) const;

 private:
  void place(int32_t x, int32_t y, int32_t code) {
    stepX_.push_back(static_cast<int32_t>(static_cast<uint32_t>(x) - lastX_));
    stepY_.push_back(static_cast<int32_t>(static_cast<uint32_t>(y) - lastY_));
    codes_.push_back(code);
    lastX_ = static_cast<uint32_t>(x);
    lastY_ = static_cast<uint32_t>(y);
  }
  void addSref(const GDSsref& r);
  void addAref(const GDSaref& a);

  const Written& below_;
  Box shown_;
  std::vector<int32_t> srefChild_, stepX_, stepY_, codes_, arefInts_;
  std::vector<double> srefT_, arefT_;
  uint32_t lastX_ = 0, lastY_ = 0;
};

void Placements::addSref(const GDSsref& r) {
  if (r.structptr < 0) return;
  const int32_t k = below_.pos[static_cast<std::size_t>(r.structptr)];
  if (k < 0) return;
  srefChild_.push_back(k);
  const GDStransf& t = r.transf;
  const int code = quarterTurn(t);
  if (code >= 0) {
    place(static_cast<int32_t>(t.tx), static_cast<int32_t>(t.ty), code);
  } else {
    place(0, 0, static_cast<int32_t>(8 + srefT_.size() / 6));
    srefT_.insert(srefT_.end(), {t.a, t.b, t.tx, t.c, t.d, t.ty});
  }
  const Box& placed = below_.shown[static_cast<std::size_t>(k)];
  if (code == 0)
    shown_.addShifted(placed, t.tx, t.ty);  // two corners give what the four give
  else
    shown_.addPlaced(placed, t);
}

void Placements::addAref(const GDSaref& a) {
  if (a.structptr < 0 || a.cols <= 0 || a.rows <= 0) return;
  const int32_t k = below_.pos[static_cast<std::size_t>(a.structptr)];
  if (k < 0) return;
  arefInts_.insert(arefInts_.end(), {k, a.cols, a.rows, a.colspace, a.rowspace});
  const GDStransf& t = a.transf;
  arefT_.insert(arefT_.end(), {t.a, t.b, t.tx, t.c, t.d, t.ty});
  // What an array shows lies within what its corner members show (the
  // members' offsets grow or fall with their column and row).
  const Box& placed = below_.shown[static_cast<std::size_t>(k)];
  const ArrayMembers members(a, GDSidentity, MemberOrder::LatticeThenPlacement);
  for (int32_t i : {0, a.cols - 1})
    for (int32_t j : {0, a.rows - 1}) shown_.addPlaced(placed, members.member(i, j));
}

void Placements::put(Buf& b) const {
  // The codes only where some placement is not a plain shift.
  const bool turned = std::any_of(codes_.begin(), codes_.end(), [](int32_t code) { return code != 0; });
  b.u32(static_cast<uint32_t>(srefChild_.size()));
  b.u32(static_cast<uint32_t>(srefT_.size() / 6));
  b.u32(turned ? 1 : 0);
  b.pad8();
  b.raw(srefChild_.data(), srefChild_.size() * 4);
  b.pad8();
  b.raw(stepX_.data(), stepX_.size() * 4);
  b.raw(stepY_.data(), stepY_.size() * 4);
  if (turned) b.raw(codes_.data(), codes_.size() * 4);
  b.pad8();
  b.raw(srefT_.data(), srefT_.size() * 8);
  b.u32(static_cast<uint32_t>(arefInts_.size() / 5));
  b.pad8();
  b.raw(arefInts_.data(), arefInts_.size() * 4);
  b.pad8();
  b.raw(arefT_.data(), arefT_.size() * 8);
}

// A structure's name, what it shows and its own shapes by layer.
void putShapes(Buf& b, const std::string& name, const Box& box, const std::map<int32_t, Shapes>& layers) {
  b.str(name);
  b.f64(box.x0);
  b.f64(box.y0);
  b.f64(box.x1);
  b.f64(box.y1);
  b.u32(static_cast<uint32_t>(layers.size()));
  for (const auto& [layer, sh] : layers) {
    b.i32(layer);
    b.u32(static_cast<uint32_t>(sh.rects.size() / 4));
    b.u32(static_cast<uint32_t>(sh.counts.size()));
    b.u32(static_cast<uint32_t>(sh.points.size() / 2));
    b.u32(static_cast<uint32_t>(sh.strings.size()));
    b.pad8();
    b.raw(sh.rects.data(), sh.rects.size() * 4);
    b.raw(sh.counts.data(), sh.counts.size() * 4);
    b.pad8();
    b.raw(sh.points.data(), sh.points.size() * 4);
    b.pad8();
    b.raw(sh.texts.data(), sh.texts.size() * 8);
    for (const std::string* str : sh.strings) b.str(*str);
  }
}

}  // namespace

ViewData::ViewData(const GDSlibrary& lib, const LayerTable& table) : lib_(lib), table_(table) {
  for (int i = 1; i < table.layerCount; ++i)
    if (!table[i].hidden) shown_.insert(table[i].gdsno);
}

std::string ViewData::build(const GDSstruct& top, Sink sink) {
  WalkContext walk(lib_);
  Hierarchy h(walk, top, std::vector<int32_t>(shown_.begin(), shown_.end()));
  h.guardCycles();
  const std::vector<int32_t>& order = h.order();
  Written written;
  written.pos.assign(lib_.structs.size(), -1);
  for (std::size_t k = 0; k < order.size(); ++k)
    written.pos[static_cast<std::size_t>(order[k])] = static_cast<int32_t>(k);
  written.shown.resize(order.size());
  TopExtent extent(walk, h);

  const std::size_t headSize = makeHead(GDSbbox{0, 0, 0, 0}, order.size()).size();
  Buf b(std::move(sink), headSize);
  for (std::size_t k = 0; k < order.size(); ++k) {
    const GDSstruct& s = lib_.structs[static_cast<std::size_t>(order[k])];
    written.shown[k] = writeStruct(b, s, written);
    b.spill();
  }
  size_ = b.size();
  b.spill(true);
  // Where the extent is beyond the bounded measure, the box of what the
  // view shows stands for it, within 32-bit coordinates.
  const std::optional<GDSbbox> measured = extent.get();
  head_ = makeHead(measured ? *measured : clampedBox(order.empty() ? Box{} : written.shown.back()), order.size());
  return std::move(b.str());
}

std::string ViewData::makeHead(const GDSbbox& extent, std::size_t structs) {
  Buf b;
  b.raw("QMV1", 4);
  b.u32(3);
  b.f64(lib_.userunit);
  b.f64(lib_.meterunit);
  pageFit(b, extent);
  b.u32(static_cast<uint32_t>(table_.layerCount > 0 ? table_.layerCount - 1 : 0));
  for (int i = 1; i < table_.layerCount; ++i) {
    const LayerEntry& e = table_[i];
    b.str(e.name);
    b.i32(e.gdsno);
    b.u8(pageColourByte(e.red));
    b.u8(pageColourByte(e.green));
    b.u8(pageColourByte(e.blue));
    b.u8(e.fill ? 1 : 0);
    b.u8(static_cast<uint8_t>(e.hatch == 1 || e.hatch == 2 ? e.hatch : 0));
    b.u8(e.hidden ? 1 : 0);
    b.f64(e.angle);
    b.f64(e.step);
  }
  b.u32(static_cast<uint32_t>(structs));
  return std::move(b.str());
}

// Writes structure s: its name, what it shows, its own shapes and its
// placements; returns what it shows.
Box ViewData::writeStruct(Buf& b, const GDSstruct& s, const Written& below) {
  OwnShapes own = ownShapes(s);
  const Placements placements(s, below);
  Box shown = own.shown;
  shown.add(placements.shown());
  putShapes(b, s.strname, shown, own.layers);
  placements.put(b);
  return shown;
}

OwnShapes ViewData::ownShapes(const GDSstruct& s) {
  OwnShapes own;
  Box& box = own.shown;
  for (const GDScell& c : s.cells) {
    switch (c.kind) {
      case KIND_BOUNDARY:
      case KIND_BOX: {
        const GDSboundary& bd = s.boundary(c);
        if (shown_.count(bd.layer)) addBoundary(own.layers[bd.layer], bd, box);
        break;
      }
      case KIND_PATH: {
        const GDSpath& p = s.path(c);
        const bool shown = shown_.count(p.layer) != 0;
        switch (PathOutline(p, outline_)) {
          case OutlineResult::Short: break;
          case OutlineResult::Reversal:
            if (shown) fatal("%s", kReversalMessage);
            break;
          case OutlineResult::Ok: {
            if (!shown) break;
            GDSboundary o{static_cast<int16_t>(0), static_cast<int16_t>(0), 2 * p.npoints + 1, outline_.data()};
            addBoundary(own.layers[p.layer], o, box);
            break;
          }
        }
        break;
      }
      case KIND_TEXT: {
        const GDStext& t = s.text(c);
        if (shown_.count(t.layer)) addText(own.layers[t.layer], t, box);
        break;
      }
      default: break;
    }
  }
  return own;
}

}  // namespace qm::html
