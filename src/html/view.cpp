// The interactive view writer: the data block of the page.
//
// The data is one little-endian buffer (its layout is read by
// viewer/data.js): the units and the page's fit (the hatching follows the
// page), the layer table, then the structures below the top, children
// before parents, the top last. A structure holds its extent, its own
// shapes grouped by GDSII layer (axis-parallel rectangles as four numbers,
// every other shape, wire outlines included, as a polygon turning
// counter-clockwise), its texts and its placements, arrays kept as arrays.
// Only layers that a visible entry draws are kept. Bulk arrays start at
// multiples of eight bytes, so the viewer reads them in place.
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "common/xml.h"
#include "draw/look.h"
#include "common/progress.h"
#include "draw/writer.h"
#include "geom/extent.h"
#include "geom/hierarchy.h"
#include "geom/outline.h"
#include "geom/transf.h"
#include "geom/walk.h"
#include "html/html.h"

namespace qm {
namespace {

// The data as it is built. A sink, when there is one, takes what was
// built so far whenever spill() finds enough of it.
class Buf {
 public:
  // Takes a piece; returns an empty string to build on next (one whose
  // room is kept for reuse, or a new one).
  using Sink = std::function<std::string(std::string&&)>;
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

struct Box {
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  bool empty() const { return x0 > x1; }
  void add(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x);
    y1 = std::max(y1, y);
  }
  // add() of b's corners shifted by (dx, dy), for finite shifts.
  void addShifted(const Box& b, double dx, double dy) {
    if (b.empty()) return;
    x0 = std::min(x0, b.x0 + dx);
    y0 = std::min(y0, b.y0 + dy);
    x1 = std::max(x1, b.x1 + dx);
    y1 = std::max(y1, b.y1 + dy);
  }
  void addPlaced(const Box& b, const GDStransf& t) {
    if (b.empty()) return;
    for (double x : {b.x0, b.x1})
      for (double y : {b.y0, b.y1}) add(t.a * x + t.b * y + t.tx, t.c * x + t.d * y + t.ty);
  }
};

// One layer's shapes of a structure.
struct Shapes {
  std::vector<int32_t> rects;  // x0 y0 x1 y1
  std::vector<int32_t> counts;
  std::vector<int32_t> points;  // x y
  std::vector<double> texts;    // x y size
  std::vector<const std::string*> strings;
};

class ViewData {
 public:
  ViewData(const GDSlibrary& lib, const LayerTable& table) : lib_(lib), table_(table) {
    for (int i = 1; i < table.layerCount; ++i)
      if (!table[i].hidden) shown_.insert(table[i].gdsno);
  }

  // The data after its head (see head()), handed to `sink` in pieces (the
  // whole of it returned when there is no sink); returns it, or what was
  // not handed over.
  std::string build(const GDSstruct& top, Buf::Sink sink = {}) {
    WalkContext walk(lib_);
    Hierarchy h(walk, top, std::vector<int32_t>(shown_.begin(), shown_.end()));
    h.guardCycles();
    const std::vector<int32_t>& order = h.order();
    std::vector<int32_t> pos(lib_.structs.size(), -1);
    for (std::size_t k = 0; k < order.size(); ++k) pos[static_cast<std::size_t>(order[k])] = static_cast<int32_t>(k);
    std::vector<Box> boxes(order.size());
    std::vector<Box> extents(order.size());
    // By structure: how many elements a walk through every instance below
    // it meets (saturating; see the measure of the page's fit below).
    std::vector<double> unfolded(order.size(), 0);
    bool exact = true;

    const std::size_t headSize = makeHead(GDSbbox{0, 0, 0, 0}, order.size()).size();
    Buf b(std::move(sink), headSize);
    for (std::size_t k = 0; k < order.size(); ++k) {
      const GDSstruct& s = lib_.structs[static_cast<std::size_t>(order[k])];
      writeStruct(b, s, pos, boxes, boxes[k], extents, extents[k], exact);
      unfolded[k] = unfoldedCount(s, pos, unfolded);
      b.spill();
    }
    size_ = b.size();
    b.spill(true);
    // The page's fit follows the top's extent as the page measures it: the
    // one gathered on the way where every placement and array shifts,
    // turns or mirrors by whole numbers (the same numbers), else the
    // page's measure, where that walk stays within kMeasureBudget
    // elements. Beyond it (a library that unfolds to more, with a
    // placement of another kind or coordinates past 32 bits), the extent
    // gathered on the way stands for it, within 32-bit coordinates: the
    // work stays bounded by the structures and placements stored.
    for (const Box& e : extents) exact = exact && (e.empty() || withinInt32(e));
    GDSbbox extent;
    if (exact && !order.empty()) {
      const Box& e = extents.back();
      if (!e.empty())
        extent = GDSbbox{static_cast<int32_t>(e.x0), static_cast<int32_t>(e.y0), static_cast<int32_t>(e.x1),
                         static_cast<int32_t>(e.y1)};
    } else if (order.empty() || unfolded.back() <= kMeasureBudget) {
      GDSmeasureAhead(walk, h.top());
      extent = h.extent(h.top());
    } else {
      extent = clampedBox(extents.back());
    }
    head_ = makeHead(extent, order.size());
    return std::move(b.str());
  }

  // The head of the data (its units, the page's fit, the layer table and
  // the number of structures), once build() is done.
  const std::string& head() const { return head_; }

  std::size_t size() const { return size_; }

 private:
  // The most elements the page's own measure of the fit may walk through.
  static constexpr double kMeasureBudget = 2e7;

  // The elements met below structure s by a walk through every instance
  // (its own, and those of what it places, arrays member by member),
  // saturating far beyond any budget.
  static double unfoldedCount(const GDSstruct& s, const std::vector<int32_t>& pos, const std::vector<double>& unfolded) {
    double n = static_cast<double>(s.cells.size());
    const auto below = [&](int32_t ptr) {
      if (ptr < 0) return 0.0;
      const int32_t k = pos[static_cast<std::size_t>(ptr)];
      return k < 0 ? 0.0 : unfolded[static_cast<std::size_t>(k)];
    };
    for (const GDSsref& r : s.srefs) n += below(r.structptr);
    for (const GDSaref& a : s.arefs)
      if (a.cols > 0 && a.rows > 0) n += static_cast<double>(a.cols) * a.rows * below(a.structptr);
    return std::min(n, 1e300);
  }

  // The box within 32-bit coordinates (whole, outward), empty for none.
  static GDSbbox clampedBox(const Box& e) {
    if (e.empty()) return GDSbbox{};
    const auto clamp = [](double v) {
      return static_cast<int32_t>(std::clamp(v, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
    };
    return GDSbbox{clamp(std::floor(e.x0)), clamp(std::floor(e.y0)), clamp(std::ceil(e.x1)), clamp(std::ceil(e.y1))};
  }

  static bool withinInt32(const Box& e) {
    return e.x0 >= INT32_MIN && e.y0 >= INT32_MIN && e.x1 <= INT32_MAX && e.y1 <= INT32_MAX;
  }

  std::string makeHead(const GDSbbox& extent, std::size_t structs) {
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

  // The code of a placement that only turns by quarters and mirrors, with
  // whole offsets: its index in kQuarterTurns; else -1.
  static int quarterTurn(const GDStransf& t) {
    static constexpr double kQuarterTurns[8][4] = {{1, 0, 0, 1},  {0, -1, 1, 0}, {-1, 0, 0, -1}, {0, 1, -1, 0},
                                                   {1, 0, 0, -1}, {0, 1, 1, 0},  {-1, 0, 0, 1},  {0, -1, -1, 0}};
    if (!(t.tx >= INT32_MIN && t.tx <= INT32_MAX && t.ty >= INT32_MIN && t.ty <= INT32_MAX) ||
        t.tx != static_cast<double>(static_cast<int32_t>(t.tx)) || t.ty != static_cast<double>(static_cast<int32_t>(t.ty)))
      return -1;
    if (t.a == 1 && t.b == 0 && t.c == 0 && t.d == 1) return 0;  // the usual shift
    for (int k = 1; k < 8; ++k)
      if (t.a == kQuarterTurns[k][0] && t.b == kQuarterTurns[k][1] && t.c == kQuarterTurns[k][2] &&
          t.d == kQuarterTurns[k][3])
        return k;
    return -1;
  }

  // Writes structure s; `box` is what it shows (its shapes on drawn
  // layers, roughly its texts, what it places), `extent` what the page
  // measures of it (its shapes on every layer and what it places; no
  // texts), `exact` is cleared where that measure cannot follow the
  // page's (a placement other than a shift, quarter turn or mirror by
  // whole numbers, or an array).
  void writeStruct(Buf& b, const GDSstruct& s, const std::vector<int32_t>& pos, const std::vector<Box>& boxes,
                   Box& box, const std::vector<Box>& extents, Box& extent, bool& exact) {
    std::map<int32_t, Shapes> layers;
    const auto measure = [&extent](const GDSpoint* p, int32_t n) {
      for (int32_t i = 0; i < n; ++i) extent.add(p[i].x, p[i].y);
    };
    for (const GDScell& c : s.cells) {
      switch (c.kind) {
        case KIND_BOUNDARY:
        case KIND_BOX: {
          const GDSboundary& bd = s.boundary(c);
          if (bd.points) measure(bd.points, bd.npoints);
          if (shown_.count(bd.layer)) addBoundary(layers[bd.layer], bd, box);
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
              measure(outline_.data(), 2 * p.npoints + 1);
              if (!shown) break;
              GDSboundary o{static_cast<int16_t>(0), static_cast<int16_t>(0), 2 * p.npoints + 1, outline_.data()};
              addBoundary(layers[p.layer], o, box);
              break;
            }
          }
          break;
        }
        case KIND_TEXT: {
          const GDStext& t = s.text(c);
          double size;
          if (!shown_.count(t.layer)) break;
          if (!pageTextHeight(t, &size)) size = 0;
          Shapes& sh = layers[t.layer];
          sh.texts.push_back(t.transf.tx);
          sh.texts.push_back(t.transf.ty);
          sh.texts.push_back(size);
          sh.strings.push_back(&t.string);
          box.add(t.transf.tx, t.transf.ty);
          // Roughly what the string covers, for picking.
          if (size > 0) box.add(t.transf.tx + size * 0.6 * static_cast<double>(std::max<std::size_t>(t.string.size(), 1)),
                                t.transf.ty + size);
          break;
        }
        default: break;
      }
    }
    // Placements in cell order (the page's order). A placement is its
    // offset and one of the eight quarter turns and mirrors (the code of
    // kQuarterTurns), or 8 + the number of its full transform. They are
    // written in three columns: the steps in x from one offset to the
    // next, the steps in y (both wrapping as 32-bit integers), and the
    // codes. Rows and grids of cells make runs of equal steps, which pack
    // fast and small.
    std::vector<int32_t> srefChild, stepX, stepY, codes, arefInts;
    std::vector<double> srefT, arefT;
    srefChild.reserve(s.srefs.size());
    stepX.reserve(s.srefs.size());
    stepY.reserve(s.srefs.size());
    codes.reserve(s.srefs.size());
    uint32_t lastX = 0, lastY = 0;
    const auto place = [&](int32_t x, int32_t y, int32_t code) {
      stepX.push_back(static_cast<int32_t>(static_cast<uint32_t>(x) - lastX));
      stepY.push_back(static_cast<int32_t>(static_cast<uint32_t>(y) - lastY));
      codes.push_back(code);
      lastX = static_cast<uint32_t>(x);
      lastY = static_cast<uint32_t>(y);
    };
    for (const GDScell& c : s.cells) {
      if (c.kind == KIND_SREF) {
        // Waiting on memory would be much of this loop: ask for references ahead.
        if (c.idx + 40 < s.srefs.size()) __builtin_prefetch(&s.srefs[c.idx + 40]);
        const GDSsref& r = s.sref(c);
        if (r.structptr < 0) continue;
        const int32_t k = pos[static_cast<std::size_t>(r.structptr)];
        if (k < 0) continue;
        srefChild.push_back(k);
        const GDStransf& t = r.transf;
        const int code = quarterTurn(t);
        if (code >= 0) {
          place(static_cast<int32_t>(t.tx), static_cast<int32_t>(t.ty), code);
        } else {
          place(0, 0, static_cast<int32_t>(8 + srefT.size() / 6));
          srefT.insert(srefT.end(), {t.a, t.b, t.tx, t.c, t.d, t.ty});
        }
        const Box& placed = boxes[static_cast<std::size_t>(k)];
        const Box& measured = extents[static_cast<std::size_t>(k)];
        if (code == 0) {
          // A shift by whole numbers (finite): two corners give what the
          // four give.
          box.addShifted(placed, t.tx, t.ty);
          extent.addShifted(measured, t.tx, t.ty);
        } else {
          box.addPlaced(placed, t);
          if (code > 0)
            extent.addPlaced(measured, t);
          else
            exact = false;
        }
      } else if (c.kind == KIND_AREF) {
        const GDSaref& a = s.aref(c);
        if (a.structptr < 0 || a.cols <= 0 || a.rows <= 0) continue;
        const int32_t k = pos[static_cast<std::size_t>(a.structptr)];
        if (k < 0) continue;
        arefInts.insert(arefInts.end(), {k, a.cols, a.rows, a.colspace, a.rowspace});
        const GDStransf& t = a.transf;
        arefT.insert(arefT.end(), {t.a, t.b, t.tx, t.c, t.d, t.ty});
        // An array is measured by its corner members: where it turns or
        // mirrors by quarters with whole offsets and its lattice does not
        // wrap, every member is placed by whole numbers and each
        // coordinate grows or falls with the member's column and row, so
        // the corners reach every extreme the page measures.
        const bool lattice = static_cast<int64_t>(a.cols - 1) * a.colspace >= INT32_MIN &&
                             static_cast<int64_t>(a.cols - 1) * a.colspace <= INT32_MAX &&
                             static_cast<int64_t>(a.rows - 1) * a.rowspace >= INT32_MIN &&
                             static_cast<int64_t>(a.rows - 1) * a.rowspace <= INT32_MAX;
        if (quarterTurn(t) < 0 || !lattice) exact = false;
        const ArrayMembers members(a, GDSidentity, MemberOrder::LatticeThenPlacement);
        for (int32_t i : {0, a.cols - 1})
          for (int32_t j : {0, a.rows - 1}) {
            const GDStransf m = members.member(i, j);
            box.addPlaced(boxes[static_cast<std::size_t>(k)], m);
            extent.addPlaced(extents[static_cast<std::size_t>(k)], m);
          }
      }
    }

    b.str(s.strname);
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
    // The codes only where some placement is not a plain shift.
    const bool turned = std::any_of(codes.begin(), codes.end(), [](int32_t code) { return code != 0; });
    b.u32(static_cast<uint32_t>(srefChild.size()));
    b.u32(static_cast<uint32_t>(srefT.size() / 6));
    b.u32(turned ? 1 : 0);
    b.pad8();
    b.raw(srefChild.data(), srefChild.size() * 4);
    b.pad8();
    b.raw(stepX.data(), stepX.size() * 4);
    b.raw(stepY.data(), stepY.size() * 4);
    if (turned) b.raw(codes.data(), codes.size() * 4);
    b.pad8();
    b.raw(srefT.data(), srefT.size() * 8);
    b.u32(static_cast<uint32_t>(arefInts.size() / 5));
    b.pad8();
    b.raw(arefInts.data(), arefInts.size() * 4);
    b.pad8();
    b.raw(arefT.data(), arefT.size() * 8);
  }

  const GDSlibrary& lib_;
  const LayerTable& table_;
  std::size_t size_ = 0;
  std::string head_;
  std::unordered_set<int32_t> shown_;
  std::vector<GDSpoint> outline_;
};

// Raw deflate at level 3: on the view of a large hierarchy (placements by
// the million, much alike) its longer search finds long matches, and it
// packs both faster and about three times smaller than levels 1 and 2.
class Packer {
 public:
  Packer() {
    if (deflateInit2(&z_, 3, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) fatal("Out of memory. Aborting...\n");
  }
  ~Packer() { deflateEnd(&z_); }
  Packer(const Packer&) = delete;
  Packer& operator=(const Packer&) = delete;

  // Packs `in` after the bytes `dictionary` (which it may refer back to),
  // ended on a byte boundary with more to come (flush Z_SYNC_FLUSH), or
  // ending the stream (Z_FINISH).
  std::string pack(std::string_view in, std::string_view dictionary, int flush) {
    if (!dictionary.empty() &&
        deflateSetDictionary(&z_, reinterpret_cast<const Bytef*>(dictionary.data()), static_cast<uInt>(dictionary.size())) !=
            Z_OK)
      fatal("Internal error: the view's data could not be compressed. Aborting...\n");
    std::string out;
    std::size_t used = 0;
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    std::size_t left = in.size();
    for (;;) {
      const uInt n = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
      z_.avail_in = n;
      const bool all = n == left;
      for (;;) {
        if (out.size() - used < 65536) out.resize(std::max<std::size_t>(out.size() * 2, used + (1u << 17)));
        z_.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        z_.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - used, 1u << 30));
        const uInt before = z_.avail_out;
        const int rc = deflate(&z_, all ? flush : Z_NO_FLUSH);
        used += before - z_.avail_out;
        if (rc == Z_STREAM_ERROR) fatal("Internal error: the view's data could not be compressed. Aborting...\n");
        if (rc == Z_STREAM_END || (z_.avail_in == 0 && z_.avail_out != 0)) break;
      }
      left -= n;
      if (all) break;
    }
    out.resize(used);
    return out;
  }

 private:
  z_stream z_{};
};

// Raw deflate of the data, as the browser's DecompressionStream('deflate-raw')
// reads it. The pieces handed in are packed each on its own, after the
// last 32 KiB of the one before as its dictionary (the window deflate
// looks back on), and ended on a byte boundary: laid end to end they are
// one stream, which an empty last block ends. A second thread packs them
// while the data is built, and the caller packs what is left alongside
// it once the data is complete: the stream is the same whoever packs a
// piece.
class Deflater {
 public:
  explicit Deflater(bool threaded) {
    if (threaded) {
      try {
        worker_ = std::thread([this] { work(); });
      } catch (const std::system_error&) {
        // No thread: packed on the caller's.
      }
    }
  }
  ~Deflater() { stop(); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Takes the next piece; returns the room of one packed already, emptied,
  // when there is one (new memory costs a page fault every 4 KiB).
  std::string push(std::string&& piece) {
    auto c = std::make_unique<Piece>();
    const std::string& before = last_;
    c->dictionary = before.substr(before.size() - std::min<std::size_t>(before.size(), kWindow));
    last_.assign(piece, piece.size() - std::min<std::size_t>(piece.size(), kWindow), std::string::npos);
    c->in = std::move(piece);
    if (!worker_.joinable()) {
      run(*c);
      pieces_.push_back(std::move(c));
      ++taken_;
    } else {
      {
        std::lock_guard<std::mutex> l(m_);
        pieces_.push_back(std::move(c));
      }
      wake_.notify_one();
    }
    std::string room;
    std::lock_guard<std::mutex> l(m_);
    if (!spare_.empty()) {
      room = std::move(spare_.back());
      spare_.pop_back();
    }
    return room;
  }

  // The whole stream, once every piece is in.
  std::string finish() {
    for (;;) {
      Piece* c = nullptr;
      {
        std::lock_guard<std::mutex> l(m_);
        if (taken_ < pieces_.size()) c = pieces_[taken_++].get();
      }
      if (!c) break;
      run(*c);
    }
    stop();
    if (error_) std::rethrow_exception(error_);
    std::string out;
    for (const auto& c : pieces_) out += c->out;
    Packer end;
    out += end.pack({}, {}, Z_FINISH);
    return out;
  }

 private:
  static constexpr std::size_t kWindow = 32768;
  struct Piece {
    std::string in, dictionary, out;
  };

  void run(Piece& c) {
    Packer p;
    c.out = p.pack(c.in, c.dictionary, Z_SYNC_FLUSH);
    std::string in = std::move(c.in);
    c.in = std::string();
    in.clear();
    std::lock_guard<std::mutex> l(m_);
    if (spare_.size() < kSpare) spare_.push_back(std::move(in));
  }

  void stop() {
    if (!worker_.joinable()) return;
    {
      std::lock_guard<std::mutex> l(m_);
      done_ = true;
    }
    wake_.notify_one();
    worker_.join();
  }

  void work() {
    try {
      for (;;) {
        Piece* c = nullptr;
        {
          std::unique_lock<std::mutex> l(m_);
          wake_.wait(l, [this] { return done_ || taken_ < pieces_.size(); });
          if (taken_ >= pieces_.size()) return;
          c = pieces_[taken_++].get();
        }
        run(*c);
      }
    } catch (...) {
      error_ = std::current_exception();
    }
  }

  static constexpr std::size_t kSpare = 8;
  std::vector<std::string> spare_;  // the room of pieces packed, for the next ones (under m_)
  std::string last_;  // the end of the last piece pushed
  std::thread worker_;
  std::mutex m_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<Piece>> pieces_;  // in order
  std::size_t taken_ = 0;                      // pieces_ given to a packer
  bool done_ = false;
  std::exception_ptr error_;
};

// Raw deflate of the data's head, ended on a byte with more to come: the
// stream of the rest follows it, and the two read as one.
std::string packHead(const std::string& head) {
  Packer p;
  return p.pack(head, {}, Z_SYNC_FLUSH);
}

void putBase64(Out& f, std::string_view bytes) {
  constexpr std::size_t kChunk = 3 * 16384;
  for (std::size_t i = 0; i < bytes.size(); i += kChunk) f.put(HTMLbase64(bytes.substr(i, kChunk)));
}

class HtmlDrawing final : public FileDrawing {
 public:
  explicit HtmlDrawing(const DrawContext& ctx) : ctx_(ctx) {}

  void head(Out& f) override {
    f.put("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
          "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src ");
    f.put(HTMLscriptSource());
    f.put("; style-src ");
    f.put(HTMLstyleSource());
    f.put("; img-src data: blob:; connect-src 'none'; base-uri 'none'; form-action 'none'\">\n"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>");
    putXmlText(f, ctx_.top);
    f.put("</title>\n<style>");
    f.put(HTMLviewerStyle());
    f.put("</style>\n</head>\n<body>\n");
  }

  void missing(Out& f) override {
    f.put("<p>There is no structure named <b>");
    putXmlText(f, ctx_.top);
    f.put("</b> in this library.</p>\n</body>\n</html>\n");
  }

  void body(Out& f, const GDSstruct& top) override {
    Deflater deflater(ctx_.threads > 1);
    ViewData v(ctx_.lib, ctx_.table);
    v.build(top, [&deflater](std::string&& piece) { return deflater.push(std::move(piece)); });
    // The head, known last, packed on its own in front of the rest.
    const std::string packed = packHead(v.head()) + deflater.finish();
    f.put("<script id=\"qm-data\" type=\"application/octet-stream\" data-length=\"");
    f.putInt(static_cast<long long>(v.size()));
    f.put("\">");
    putBase64(f, packed);
    f.put("</script>\n<script>");
    f.put(HTMLviewerScript());
    f.put("</script>\n</body>\n</html>\n");
  }

 private:
  const DrawContext& ctx_;
};

void drawHtml(const DrawContext& ctx) {
  if (ctx.progress) ctx.progress->writing("HTML");
  HtmlDrawing d(ctx);
  drawFile(ctx, d);
}

}  // namespace

std::string HTMLviewData(const GDSlibrary& lib, const LayerTable& table, const GDSstruct& top) {
  ViewData v(lib, table);
  std::string rest = v.build(top);
  return v.head() + rest;
}

const Writer& HTMLviewWriter() {
  static const Writer w{"html", nullptr, "--htmlfile", "result.html",
                        "also writes an interactive view of the top cell (one HTML file)", false, {}, nullptr,
                        drawHtml};
  return w;
}

}  // namespace qm
