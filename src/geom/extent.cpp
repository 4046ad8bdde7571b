#include "geom/extent.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <memory>
#include <span>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/out.h"
#include "common/console.h"
#include "common/failure.h"
#include "common/thread.h"
#include "gds/numeric.h"
#include "geom/outline.h"
#include "geom/transf.h"

namespace qm {

// ---- elements ----

int GDSisRectangle(const GDSboundary& b) {
  if (b.npoints != 5) return 0;
  const GDSpoint* p = b.points;
  if (p[0].x == p[1].x) return (p[0].y == p[3].y && p[1].y == p[2].y && p[2].x == p[3].x) ? 1 : 0;
  return (p[0].y == p[1].y && p[0].x == p[3].x && p[1].x == p[2].x && p[2].y == p[3].y) ? 1 : 0;
}

GDSbbox GDSbboxBoundary(const GDSboundary& b) {
  GDSbbox e;
  for (int32_t i = 0; i < b.npoints; ++i) e.merge(b.points[i]);
  return e;
}

GDSbbox GDSbboxPath(const Console& con, const GDSpath& p) {
  std::vector<GDSpoint> outline;
  GDSboundary b = PathToBoundary(con, p, outline);
  if (b.points == nullptr) return GDSbbox{};
  return GDSbboxBoundary(b);
}

GDSbbox GDSbboxText(const GDStext&) { return GDSbbox{}; }

namespace {

// ---- the memoised walk ----
//
// An extent is the minimum and maximum over every point measured (starting
// from the empty extent, whose maxima lie one above the smallest value).
// The walk below collects those points like the walk above and gives the
// same extent and the same messages; where a structure is placed by a
// translation by whole units whose memo stands for it (see ExtentMemo), it
// takes the memo instead of walking the structure again. Only the
// short-wire message can come out of a walk whose memo is clean, so a memo
// prints that message its counted number of times.

// The points met by a walk: true minima and maxima over every point.
struct PointBox {
  int32_t minx = INT32_MAX;
  int32_t miny = INT32_MAX;
  int32_t maxx = INT32_MIN;
  int32_t maxy = INT32_MIN;
  bool any = false;
  void add(int32_t x, int32_t y) {
    any = true;
    if (x < minx) minx = x;
    if (y < miny) miny = y;
    if (x > maxx) maxx = x;
    if (y > maxy) maxy = y;
  }
};

// What the extent walk of one structure under a linear transform M gives,
// and what decides whether that result may stand for the walk of the
// structure under M followed by a translation by whole units: the walk under
// such a transform computes every value of the walk under M, shifted by the
// translation, with a rounding error bounded through depth and maxAbs; while
// that error stays below margin, every rounded point is the shifted one
// (exactly so when every value is a whole number).
struct ExtentMemo {
  uint8_t state = 0;      // 0 not computed, 1 being computed, 2 done
  bool poisoned = false;  // a fatal error, a saturation, or a part that could not stand for its walk
  bool exact = true;      // every value computed was a whole number of magnitude below 2^51
  PointBox box;           // every point measured
  PointBox reach;         // every point computed (measured points and wire centre lines)
  uint64_t msgs = 0;      // short-wire messages printed by the walk (saturating)
  double margin = 0.5;    // least distance of a value rounded to a point from a half unit
  double maxAbs = 0;      // largest magnitude of a translation or of a value rounded to a point
  uint64_t depth = 0;     // longest chain of additions that built a rounded value
};

// A structure under a linear transform (a, b, c, d), compared bit for bit.
struct MemoKey {
  int32_t idx;
  uint64_t a, b, c, d;
  MemoKey(int32_t i, double a_, double b_, double c_, double d_)
      : idx(i), a(std::bit_cast<uint64_t>(a_)), b(std::bit_cast<uint64_t>(b_)), c(std::bit_cast<uint64_t>(c_)),
        d(std::bit_cast<uint64_t>(d_)) {}
  bool operator==(const MemoKey&) const = default;
};
struct MemoKeyHash {
  std::size_t operator()(const MemoKey& k) const {
    uint64_t h = static_cast<uint64_t>(static_cast<uint32_t>(k.idx)) * 0x9e3779b97f4a7c15ull;
    for (uint64_t v : {k.a, k.b, k.c, k.d}) h = (h ^ v) * 0x100000001b3ull + (h >> 29);
    return static_cast<std::size_t>(h);
  }
};

}  // namespace

// The memos of one Extents.
struct Extents::Memos {
  explicit Memos(std::size_t n) : memo(n) {}
  std::vector<ExtentMemo> memo;  // under the identity
  std::unordered_map<MemoKey, ExtentMemo, MemoKeyHash> linearMemo;  // under other linear parts
  // A wire stands in the structure or below it (computed on first use).
  std::vector<uint8_t> wiresBelow;
  // The points the printing walks may place one by one (see
  // Extents::limitWork), and those they placed.
  uint64_t workLimit = UINT64_MAX;
  uint64_t work = 0;
};

namespace {

using Memos = Extents::Memos;

constexpr double kTwo51 = 2251799813685248.0;
// Translations by whole units of at most this magnitude are measured from
// the memo of what they place (farther ones are walked).
constexpr double kMaxShift = 1099511627776.0;  // 2^40

GDSbbox toBbox(const PointBox& p) {
  GDSbbox e;
  if (!p.any) return e;
  e.minx = p.minx;
  e.miny = p.miny;
  e.maxx = std::max(p.maxx, e.maxx);
  e.maxy = std::max(p.maxy, e.maxy);
  return e;
}

bool whole(double v) { return std::floor(v) == v && std::fabs(v) < kTwo51; }

// A transform, with what the memoised walk needs to know of it: whether its
// translation is by whole units (then the walk below it is the walk under
// its linear part alone, shifted), and whether its linear part is the
// identity.
struct Acc {
  GDStransf t;
  bool whole = false;
  bool ident = false;
  int64_t sx = 0;
  int64_t sy = 0;
  explicit Acc(const GDStransf& tr) : t(tr) {
    ident = t.a == 1 && t.b == 0 && t.c == 0 && t.d == 1;
    if (std::floor(t.tx) == t.tx && std::floor(t.ty) == t.ty && std::fabs(t.tx) <= kMaxShift &&
        std::fabs(t.ty) <= kMaxShift) {
      whole = true;
      sx = static_cast<int64_t>(t.tx);
      sy = static_cast<int64_t>(t.ty);
    }
  }
  bool shift() const { return whole && ident; }
  // Linear part a, d of +-1 and b, c of 0: array members are then moved by
  // whole units along each axis on its own.
  bool axial() const {
    return t.b == 0 && t.c == 0 && (t.a == 1 || t.a == -1) && (t.d == 1 || t.d == -1);
  }
};

double errorBound(const ExtentMemo& m, double shift) {
  return 4.0 * (static_cast<double>(m.depth) + 2) * 0x1p-53 * (2 * m.maxAbs + shift + 2);
}

bool exactUnder(const ExtentMemo& m, double shift) { return m.exact && m.maxAbs + shift < kTwo51; }

// Whether the memo is made, clean, and every point it computed stays within
// the coordinate range under every translation with x in [x0, x1] and y
// in [y0, y1].
bool usable(const ExtentMemo& m, int64_t x0, int64_t x1, int64_t y0, int64_t y1) {
  if (m.poisoned || m.state != 2) return false;
  if (!m.reach.any) return true;
  constexpr int64_t lo = int64_t{INT32_MIN} + 1;
  constexpr int64_t hi = int64_t{INT32_MAX} - 1;
  return m.reach.minx + x0 >= lo && m.reach.maxx + x1 <= hi && m.reach.miny + y0 >= lo && m.reach.maxy + y1 <= hi;
}

// Whether the memo stands for the walk under every translation with x in
// [x0, x1] and y in [y0, y1].
bool stands(const ExtentMemo& m, int64_t x0, int64_t x1, int64_t y0, int64_t y1) {
  if (!usable(m, x0, x1, y0, y1)) return false;
  const double shift = static_cast<double>(std::max({std::abs(x0), std::abs(x1), std::abs(y0), std::abs(y1)}));
  if (exactUnder(m, shift)) return true;
  return m.margin > errorBound(m, shift);
}

void addShifted(PointBox& to, const PointBox& from, int64_t x0, int64_t x1, int64_t y0, int64_t y1) {
  if (!from.any) return;
  to.add(static_cast<int32_t>(from.minx + x0), static_cast<int32_t>(from.miny + y0));
  to.add(static_cast<int32_t>(from.maxx + x1), static_cast<int32_t>(from.maxy + y1));
}

uint64_t satMul(uint64_t a, uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}
uint64_t satAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

void printShortWire(Out& e, uint64_t n) {
  for (uint64_t k = 0; k < n; ++k) e.put(kShortWireMessage);
}

// Range of the 32-bit products k*space for k in [0, count).
void productRange(int32_t count, int32_t space, int64_t& lo, int64_t& hi) {
  const int64_t last = int64_t{count - 1} * space;
  if (last >= INT32_MIN && last <= INT32_MAX) {
    lo = std::min<int64_t>(0, last);
    hi = std::max<int64_t>(0, last);
    return;
  }
  lo = hi = 0;
  for (int32_t k = 1; k < count; ++k) {
    const int32_t v = wrapMul32(k, space);
    lo = std::min<int64_t>(lo, v);
    hi = std::max<int64_t>(hi, v);
  }
}

ExtentMemo& memoOf(const GDSlibrary& lib, const RefGraph& g, Memos& t, int32_t idx, const Acc& acc);

// Whether a wire stands in structure idx or anywhere below it.
bool wiresBelow(const GDSlibrary& lib, const RefGraph& g, Memos& c, int32_t idx) {
  if (c.wiresBelow.size() != lib.structs.size()) {
    c.wiresBelow.assign(lib.structs.size(), 0);
    // Components come children first.
    for (int32_t v : g.childrenFirst()) {
      const auto i = static_cast<std::size_t>(v);
      uint8_t w = lib.structs[i].paths.empty() ? 0 : 1;
      for (const int32_t child : g.children(v)) {
        if (w) break;
        w = c.wiresBelow[static_cast<std::size_t>(child)];
      }
      c.wiresBelow[i] = w;
    }
    // Inside a cycle the order above is not children first: spread until
    // nothing changes (cycles are walked plainly anyway).
    for (bool changed = true; changed;) {
      changed = false;
      for (std::size_t i = 0; i < lib.structs.size(); ++i) {
        if (c.wiresBelow[i]) continue;
        for (const int32_t child : g.children(static_cast<int32_t>(i)))
          if (c.wiresBelow[static_cast<std::size_t>(child)]) {
            c.wiresBelow[i] = 1;
            changed = true;
            break;
          }
      }
    }
  }
  return c.wiresBelow[static_cast<std::size_t>(idx)] != 0;
}

bool finiteAndModest(const GDStransf& t) {
  for (double v : {t.a, t.b, t.tx, t.c, t.d, t.ty})
    if (!(std::fabs(v) < 1e15)) return false;
  return true;
}

// Silent: computes a memo (counts messages, records fatal errors, gathers
// the figures of ExtentMemo). Otherwise: the printing walk.
template <bool Silent>
class Walker {
 public:
  // err: where the printing walk writes its messages (null when silent).
  Walker(const GDSlibrary& lib, const RefGraph& g, Memos& t, ExtentMemo* m, Out* err = nullptr)
      : lib_(lib), g_(g), t_(t), m_(m), err_(err) {}

  PointBox box;   // printing walk
  bool stop = false;
  // Set for a walk that makes memos side by side with others (see
  // makeMemosAhead): it takes only memos made before it, under the
  // identity, and when it needs another it stops with `deferred` set, the
  // structure left to the walk that needs it.
  bool ahead = false;
  bool deferred = false;

  void cells(const GDSstruct& s, const Acc& acc, uint64_t d) {
    for (const GDScell& cell : s.cells) {
      switch (cell.kind) {
        case KIND_BOUNDARY:
          boundary(s.boundary(cell), acc, d);
          break;
        case KIND_PATH:
          path(s.path(cell), acc, d);
          break;
        case KIND_SREF: {
          const GDSsref& r = s.sref(cell);
          if (acc.shift() && shiftedRef(r, acc, d)) break;
          const Acc child(GDScomposeTransf(r.transf, acc.t));
          if constexpr (Silent) noteCompose(child.t, r.transf, acc.t);
          instance(r.structptr, child, d + 1);
          break;
        }
        case KIND_AREF:
          aref(s.aref(cell), acc, d);
          break;
        default:
          break;
      }
      if constexpr (Silent) {
        if (stop) return;
      }
    }
  }

  // The memo of structure idx under the identity, as cells() makes it,
  // where every structure reference in it is bound and translates by whole
  // units: the references to each child under each linear part are taken
  // together, by the range of their translations, from the reference
  // graph (the memo of the child stands for every one of them if it
  // stands for that range, since what decides it grows with the shift;
  // where it does not, the walk of the one farthest out poisons the
  // memo). The rest is commutative, so the order of the
  // elements does not matter either.
  void summed(int32_t idx) {
    static_assert(Silent);
    const auto i = static_cast<std::size_t>(idx);
    const GDSstruct& s = lib_.structs[i];
    for (const GDSboundary& b : s.boundaries) {
      boundary(b, ident_, 0);
      if (stop) return;
    }
    for (const GDSpath& p : s.paths) {
      path(p, ident_, 0);
      if (stop) return;
    }
    for (const GDSaref& a : s.arefs) {
      aref(a, ident_, 0);
      if (stop) return;
    }
    const std::span<const int32_t> children = g_.children(idx);
    const std::span<const ShiftRange> shifts = g_.shifts(idx);
    for (std::size_t k = 0; k < children.size(); ++k) {
      const ShiftRange& r = shifts[k];
      if (r.count == 0) continue;
      const ExtentMemo* m = memo(children[k], ident_);
      if (!m) return;
      if (!stands(*m, r.x0, r.x1, r.y0, r.y1)) {
        poison();
        return;
      }
      take(*m, r.x0, r.x1, r.y0, r.y1, r.count, 1);
    }
    // The same for the references under other linear parts: a child placed
    // as cells() places it, under the composed linear part (a function of
    // the reference's own), by whole translations that noteCompose() would
    // find whole and that take() raises maxAbs beyond.
    for (const TurnedRange& t : g_.turned(idx)) {
      const Acc linear(GDScomposeTransf(GDStransf{t.a, t.b, 0, t.c, t.d, 0}, GDSidentity));
      const ExtentMemo* m = memo(t.child, linear);
      if (!m) return;
      const ShiftRange& r = t.range;
      if (!stands(*m, r.x0, r.x1, r.y0, r.y1)) {
        poison();
        return;
      }
      take(*m, r.x0, r.x1, r.y0, r.y1, r.count, 1);
    }
  }

  void instance(int32_t ptr, const Acc& acc, uint64_t d) {
    if (ptr < 0 || static_cast<std::size_t>(ptr) >= lib_.structs.size()) return;
    if (acc.whole) {
      const ExtentMemo* m = memo(ptr, acc);
      if (!m) return;
      const ExtentMemo& cm = *m;
      if (stands(cm, acc.sx, acc.sx, acc.sy, acc.sy)) {
        take(cm, acc.sx, acc.sx, acc.sy, acc.sy, 1, d);
        return;
      }
      if constexpr (Silent) {
        poison();
        return;
      }
    }
    cells(lib_.structs[static_cast<std::size_t>(ptr)], acc, d);
  }

  void aref(const GDSaref& a, const Acc& parent, uint64_t d) {
    if (a.cols <= 0 || a.rows <= 0) return;
    const Acc acc(GDScomposeTransf(a.transf, parent.t));
    if constexpr (Silent) noteCompose(acc.t, a.transf, parent.t);
    const int32_t ptr = a.structptr;
    if (ptr < 0 || static_cast<std::size_t>(ptr) >= lib_.structs.size()) return;
    if (acc.whole && acc.axial()) {
      // Member (i, j) is placed by the linear part of acc and the
      // translation (a*i*colspace + tx, d*j*rowspace + ty).
      int64_t x0, x1, y0, y1;
      productRange(a.cols, a.colspace, x0, x1);
      productRange(a.rows, a.rowspace, y0, y1);
      if (acc.t.a < 0) {
        const int64_t lo = -x1;
        x1 = -x0;
        x0 = lo;
      }
      if (acc.t.d < 0) {
        const int64_t lo = -y1;
        y1 = -y0;
        y0 = lo;
      }
      x0 += acc.sx;
      x1 += acc.sx;
      y0 += acc.sy;
      y1 += acc.sy;
      const ExtentMemo* m = memo(ptr, acc);
      if (!m) return;
      const ExtentMemo& cm = *m;
      if (stands(cm, x0, x1, y0, y1)) {
        if constexpr (Silent) {
          for (int64_t v : {x0, x1, y0, y1}) noteValue(static_cast<double>(v));
        }
        take(cm, x0, x1, y0, y1, satMul(static_cast<uint64_t>(a.cols), static_cast<uint64_t>(a.rows)), d + 2);
        return;
      }
      if constexpr (Silent) {
        poison();
        return;
      }
    }
    if constexpr (!Silent) {
      // Without wires below, every coordinate measured in member (i, j) is
      // a monotone function of the member's translation, which is monotone
      // in i and in j on its own (while the lattice products do not wrap):
      // the members at the four corners reach every extreme, and nothing
      // below prints a message. A large array under any placement is then
      // measured by its corners.
      const int64_t lastCol = int64_t{a.cols - 1} * a.colspace;
      const int64_t lastRow = int64_t{a.rows - 1} * a.rowspace;
      if (static_cast<int64_t>(a.cols) * a.rows > 4 && lastCol >= INT32_MIN && lastCol <= INT32_MAX &&
          lastRow >= INT32_MIN && lastRow <= INT32_MAX && finiteAndModest(acc.t) && !wiresBelow(lib_, g_, t_, ptr)) {
        for (int32_t i : {0, a.cols - 1}) {
          for (int32_t j : {0, a.rows - 1}) {
            const GDStransf member = GDSoffsetTransf(GDSidentity, {wrapMul32(i, a.colspace), wrapMul32(j, a.rowspace)});
            instance(ptr, Acc(GDScomposeTransf(member, acc.t)), d + 2);
            if (a.rows == 1) break;
          }
          if (a.cols == 1) break;
        }
        return;
      }
    } else if (static_cast<int64_t>(a.cols) * a.rows > 64) {
      // Measured by the printing walk, which has shorter ways for it.
      poison();
      return;
    }
    for (int32_t i = 0; i < a.cols; ++i) {
      for (int32_t j = 0; j < a.rows; ++j) {
        const GDStransf member =
            GDSoffsetTransf(GDSidentity, {wrapMul32(i, a.colspace), wrapMul32(j, a.rowspace)});
        const Acc m(GDScomposeTransf(member, acc.t));
        if constexpr (Silent) noteCompose(m.t, member, acc.t);
        instance(ptr, m, d + 2);
        if constexpr (Silent) {
          if (stop) return;
        }
      }
    }
  }

 private:
  // The memo of structure ptr under the linear part of acc (null when a
  // walk ahead stops there).
  const ExtentMemo* memo(int32_t ptr, const Acc& acc) {
    if (ahead) {
      if (acc.ident) {
        const ExtentMemo& m = t_.memo[static_cast<std::size_t>(ptr)];
        if (m.state == 2) return &m;
      } else {
        // Made before the walks ahead began (see makeMemosAhead): they only
        // read the table.
        const auto it = t_.linearMemo.find(MemoKey(ptr, acc.t.a, acc.t.b, acc.t.c, acc.t.d));
        if (it != t_.linearMemo.end() && it->second.state == 2) return &it->second;
      }
      deferred = true;
      stop = true;
      return nullptr;
    }
    return &memoOf(lib_, g_, t_, ptr, acc);
  }

  // A reference by a whole shift in a structure placed by a whole shift:
  // the memo of its structure taken at the sum of the shifts, which is the
  // composed transform, with what instance() and noteCompose() would
  // note. False when the memo does not stand there: the reference is then
  // walked as any other.
  bool shiftedRef(const GDSsref& r, const Acc& acc, uint64_t d) {
    const GDStransf& f = r.transf;
    // Whole numbers below 2^51, as whole() tells, in fewer steps.
    const auto wholeShift = [](double v) {
      return std::fabs(v) < kTwo51 && static_cast<double>(static_cast<int64_t>(v)) == v;
    };
    if (f.a != 1 || f.b != 0 || f.c != 0 || f.d != 1 || !wholeShift(f.tx) || !wholeShift(f.ty)) return false;
    const int32_t ptr = r.structptr;
    if (ptr < 0 || static_cast<std::size_t>(ptr) >= lib_.structs.size()) return false;
    const int64_t sx = static_cast<int64_t>(f.tx) + acc.sx, sy = static_cast<int64_t>(f.ty) + acc.sy;
    if (std::abs(sx) > static_cast<int64_t>(kMaxShift) || std::abs(sy) > static_cast<int64_t>(kMaxShift)) return false;
    const ExtentMemo* m = memo(ptr, ident_);
    if (!m) return true;  // stopped
    const ExtentMemo& cm = *m;
    // stands() and take() for one instance at (sx, sy). (noteValue() of
    // the two shifts, whole numbers, would raise maxAbs to what take()
    // raises it beyond.)
    if (!usable(cm, sx, sx, sy, sy)) return false;
    const double shift = static_cast<double>(std::max(std::abs(sx), std::abs(sy)));
    const bool exact = exactUnder(cm, shift);
    if (!exact && !(cm.margin > errorBound(cm, shift))) return false;
    if constexpr (Silent) {
      addShifted(m_->box, cm.box, sx, sx, sy, sy);
      addShifted(m_->reach, cm.reach, sx, sx, sy, sy);
      m_->msgs = satAdd(m_->msgs, cm.msgs);
      if (!exact) {
        m_->exact = false;
        m_->margin = std::min(m_->margin, cm.margin - errorBound(cm, shift));
      }
      m_->maxAbs = std::max(m_->maxAbs, cm.maxAbs + shift + 1);
      m_->depth = std::max(m_->depth, d + 1 + cm.depth);
    } else {
      addShifted(box, cm.box, sx, sx, sy, sy);
      printShortWire(*err_, cm.msgs);
    }
    return true;
  }

  void poison() {
    m_->poisoned = true;
    stop = true;
  }

  void addPoint(int32_t x, int32_t y) {
    if constexpr (Silent) {
      m_->box.add(x, y);
      m_->reach.add(x, y);
    } else {
      box.add(x, y);
    }
  }

  void noteValue(double v) {
    const double av = std::fabs(v);
    if (!(av <= m_->maxAbs)) m_->maxAbs = std::isnan(av) ? INFINITY : av;
    if (!whole(v)) m_->exact = false;
  }

  void noteCompose(const GDStransf& r, const GDStransf& f, const GDStransf& s) {
    if (m_->exact && (!whole(s.a * f.tx + s.b * f.ty) || !whole(s.c * f.tx + s.d * f.ty))) m_->exact = false;
    noteValue(r.tx);
    noteValue(r.ty);
  }

  // A value rounded to a coordinate.
  int32_t rounded(double q, double v, uint64_t d) {
    if constexpr (Silent) {
      if (m_->exact && !whole(q)) m_->exact = false;
      noteValue(v);
      if (d > m_->depth) m_->depth = d;
      if (std::isfinite(v)) {
        const double dist = std::fabs(v - (std::floor(v) + 0.5));
        if (dist < m_->margin) m_->margin = dist;
      } else {
        m_->margin = 0;
      }
      if (!(v > -2147483648.5 && v < 2147483647.5)) poison();
    }
    return GDSround(v);
  }

  int32_t shifted(int32_t x, int64_t s, uint64_t d) {
    const int64_t v = int64_t{x} + s;
    if constexpr (Silent) {
      noteValue(static_cast<double>(v));
      if (d > m_->depth) m_->depth = d;
      if (v > INT32_MAX || v < INT32_MIN) poison();
    }
    return clampInt32(v);
  }

  // Transformed copy of the points into copy_ (the centre line of a wire,
  // or a boundary).
  void transformPoints(const GDSpoint* pts, int32_t n, const Acc& acc, uint64_t d) {
    if constexpr (!Silent) {
      t_.work += static_cast<uint64_t>(std::max(n, 0));
      if (t_.work > t_.workLimit) Extents::fatalOverWork(t_.workLimit);
    }
    copy_.resize(static_cast<std::size_t>(std::max(n, 0)));
    if (acc.shift()) {
      shiftPoints(pts, n, acc, d);
      return;
    }
    const GDStransf& t = acc.t;
    for (int32_t i = 0; i < n; ++i) {
      const double x = pts[i].x;
      const double y = pts[i].y;
      const double qx = t.a * x + t.b * y;
      const double qy = t.c * x + t.d * y;
      copy_[static_cast<std::size_t>(i)] = {rounded(qx, qx + t.tx, d + 1), rounded(qy, qy + t.ty, d + 1)};
    }
  }

  // transformPoints under a shift by whole units. What shifted() notes of
  // each value depends only on the least and the greatest of them, so
  // those two are noted once.
  void shiftPoints(const GDSpoint* pts, int32_t n, const Acc& acc, uint64_t d) {
    int64_t lo = INT64_MAX;
    int64_t hi = INT64_MIN;
    for (int32_t i = 0; i < n; ++i) {
      const int64_t x = int64_t{pts[i].x} + acc.sx;
      const int64_t y = int64_t{pts[i].y} + acc.sy;
      lo = std::min(lo, std::min(x, y));
      hi = std::max(hi, std::max(x, y));
      copy_[static_cast<std::size_t>(i)] = {clampInt32(x), clampInt32(y)};
    }
    if (n <= 0) return;
    if constexpr (Silent) {
      noteValue(static_cast<double>(lo));
      noteValue(static_cast<double>(hi));
      if (d + 1 > m_->depth) m_->depth = d + 1;
      if (lo < INT32_MIN || hi > INT32_MAX) poison();
    }
  }

  // Adds the points of copy_.
  void addCopy() {
    if (copy_.empty()) return;
    int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
    for (const GDSpoint& q : copy_) {
      x0 = std::min(x0, q.x);
      y0 = std::min(y0, q.y);
      x1 = std::max(x1, q.x);
      y1 = std::max(y1, q.y);
    }
    addPoint(x0, y0);
    addPoint(x1, y1);
  }

  void boundary(const GDSboundary& b, const Acc& acc, uint64_t d) {
    if constexpr (!Silent) {
      if (acc.shift() && acc.sx == 0 && acc.sy == 0) {
        // Unmoved: the points as they are.
        for (int32_t i = 0; i < b.npoints; ++i) box.add(b.points[i].x, b.points[i].y);
        return;
      }
    }
    transformPoints(b.points, b.npoints, acc, d);
    addCopy();
  }

  void path(const GDSpath& p, const Acc& acc, uint64_t d) {
    if (p.npoints <= 1) {
      if constexpr (Silent) {
        m_->msgs = satAdd(m_->msgs, 1);
      } else {
        err_->put(kShortWireMessage);
      }
      return;
    }
    transformPoints(p.points, p.npoints, acc, d);
    if constexpr (Silent) {
      if (stop) return;
      for (const GDSpoint& q : copy_) m_->reach.add(q.x, q.y);
    }
    GDSpath copy = p;
    copy.points = copy_.data();
    copy.width = GDStransfWidth(p.width, acc.t);
    if (copy.hasExtensions) {
      copy.bgnextn = GDStransfWidth(p.bgnextn, acc.t);
      copy.endextn = GDStransfWidth(p.endextn, acc.t);
    }
    std::vector<GDSpoint>& outline = outline_;
    bool clamped = false;
    switch (PathOutline(copy, outline, &clamped)) {
      case OutlineResult::Ok:
        break;
      case OutlineResult::Short:
        return;  // not reached: checked above
      case OutlineResult::Reversal:
        if constexpr (Silent) {
          poison();
          return;
        } else {
          fatal("%s", kReversalMessage);
        }
    }
    if constexpr (Silent) {
      if (clamped) poison();
    }
    for (const GDSpoint& q : outline) addPoint(q.x, q.y);
  }

  // The memo of a structure placed by the translations [x0, x1] x [y0, y1]
  // (`count` instances), at chain depth d.
  void take(const ExtentMemo& cm, int64_t x0, int64_t x1, int64_t y0, int64_t y1, uint64_t count, uint64_t d) {
    const uint64_t msgs = satMul(cm.msgs, count);
    if constexpr (Silent) {
      addShifted(m_->box, cm.box, x0, x1, y0, y1);
      addShifted(m_->reach, cm.reach, x0, x1, y0, y1);
      m_->msgs = satAdd(m_->msgs, msgs);
      const double shift = static_cast<double>(std::max({std::abs(x0), std::abs(x1), std::abs(y0), std::abs(y1)}));
      if (!exactUnder(cm, shift)) {
        m_->exact = false;
        m_->margin = std::min(m_->margin, cm.margin - errorBound(cm, shift));
      }
      m_->maxAbs = std::max(m_->maxAbs, cm.maxAbs + shift + 1);
      m_->depth = std::max(m_->depth, d + cm.depth);
    } else {
      addShifted(box, cm.box, x0, x1, y0, y1);
      printShortWire(*err_, msgs);
    }
  }

  const GDSlibrary& lib_;
  const RefGraph& g_;
  Memos& t_;
  ExtentMemo* m_;
  Out* err_;
  const Acc ident_{GDSidentity};
  std::vector<GDSpoint> copy_;     // transformed points of one element
  std::vector<GDSpoint> outline_;  // outline of one wire
};

// The memo of structure idx under the linear part of acc.
ExtentMemo& memoOf(const GDSlibrary& lib, const RefGraph& g, Memos& c, int32_t idx, const Acc& acc) {
  const GDStransf& t = acc.t;
  ExtentMemo& m = acc.ident ? c.memo[static_cast<std::size_t>(idx)] : c.linearMemo[MemoKey(idx, t.a, t.b, t.c, t.d)];
  if (m.state != 0) return m;  // done, or being computed (a cycle: never stands)
  m.state = 1;
  Walker<true> w(lib, g, c, &m);
  if (acc.ident && g.wholeRefs(idx))
    w.summed(idx);
  else
    w.cells(lib.structs[static_cast<std::size_t>(idx)], Acc(acc.ident ? GDSidentity : GDStransf{t.a, t.b, 0, t.c, t.d, 0}), 0);
  m.state = 2;
  return m;
}

// Makes the memos under the identity of the structures below `top` on
// threads side by side, children before parents: each level of the
// hierarchy (a structure's level is one more than its highest child's)
// shared out among the threads once the level below is done. A memo is the
// same whoever makes it; one that needs a memo under another linear part
// or one not made yet is left to the walk that needs it. Worth it only for
// libraries of many elements.
void makeMemosAhead(const GDSlibrary& lib, const RefGraph& g, Memos& c, int32_t top) {
  constexpr std::size_t kAheadFrom = 200000;  // elements below top
  const unsigned threads = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
  if (threads < 2 || top < 0 || static_cast<std::size_t>(top) >= lib.structs.size()) return;
  // The structures below top (not top itself: the printing walk measures
  // it), by level.
  const std::size_t n = lib.structs.size();
  std::vector<int32_t> level(n, -1);
  std::vector<uint8_t> below(n, 0);
  below[static_cast<std::size_t>(top)] = 1;
  // Components come children first: a parent after all its children.
  const std::span<const int32_t> order = g.childrenFirst();
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    if (!below[static_cast<std::size_t>(*it)]) continue;
    for (const int32_t child : g.children(*it)) below[static_cast<std::size_t>(child)] = 1;
  }
  std::size_t elements = 0;
  int32_t levels = 0;
  for (int32_t v : order) {
    const auto i = static_cast<std::size_t>(v);
    if (!below[i] || v == top) continue;
    int32_t l = 0;
    for (const int32_t child : g.children(v)) l = std::max(l, level[static_cast<std::size_t>(child)] + 1);
    level[i] = l;
    levels = std::max(levels, l + 1);
    elements += lib.structs[i].cells.size();
  }
  if (elements < kAheadFrom) return;
  std::vector<std::vector<int32_t>> byLevel(static_cast<std::size_t>(levels));
  for (std::size_t i = 0; i < n; ++i)
    if (level[i] >= 0 && c.memo[i].state == 0) byLevel[static_cast<std::size_t>(level[i])].push_back(static_cast<int32_t>(i));
  for (const std::vector<int32_t>& group : byLevel) {
    // The memos of structures that place none under the other linear parts
    // (turned and mirrored placements) the group's references take, made
    // here on this thread, as the walk that needs one would make it, before
    // the walks ahead read them.
    for (const int32_t v : group) {
      if (!g.wholeRefs(v)) continue;
      for (const TurnedRange& t : g.turned(v)) {
        if (!g.children(t.child).empty()) continue;
        const Acc linear(GDScomposeTransf(GDStransf{t.a, t.b, 0, t.c, t.d, 0}, GDSidentity));
        const MemoKey key(t.child, linear.t.a, linear.t.b, linear.t.c, linear.t.d);
        if (c.linearMemo.count(key)) continue;
        try {
          memoOf(lib, g, c, t.child, linear);
        } catch (...) {
          c.linearMemo.erase(key);  // left to the walk, which meets the failure itself
        }
      }
    }
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
      for (std::size_t k; (k = next.fetch_add(1)) < group.size();) {
        const auto v = static_cast<std::size_t>(group[k]);
        // Made aside and stored once: memos side by side share cache lines.
        ExtentMemo m;
        m.state = 1;
        try {
          Walker<true> w(lib, g, c, &m);
          w.ahead = true;
          if (g.wholeRefs(group[k]))
            w.summed(group[k]);
          else
            w.cells(lib.structs[v], Acc(GDSidentity), 0);
          if (w.deferred) continue;  // left to the walk that needs it
        } catch (...) {
          continue;  // left to the walk, which meets the failure itself
        }
        m.state = 2;
        c.memo[v] = m;
      }
    };
    std::vector<std::unique_ptr<BigStackThread>> running;
    for (unsigned t = 1; t < threads && t < group.size(); ++t) {
      auto th = std::make_unique<BigStackThread>(work);
      if (th->started()) running.push_back(std::move(th));
    }
    work();
  }  // each level's threads joined before the next
}

}  // namespace

Extents::Extents(const GDSlibrary& lib, const RefGraph& graph)
    : lib_(lib), graph_(graph), memos_(std::make_unique<Memos>(lib.structs.size())) {}

Extents::~Extents() = default;

GDSbbox Extents::sref(Out& err, const GDSsref& r, const GDStransf& parent) {
  Walker<false> w(lib_, graph_, *memos_, nullptr, &err);
  w.instance(r.structptr, Acc(GDScomposeTransf(r.transf, parent)), 1);
  return toBbox(w.box);
}

GDSbbox Extents::aref(Out& err, const GDSaref& a, const GDStransf& parent) {
  Walker<false> w(lib_, graph_, *memos_, nullptr, &err);
  w.aref(a, Acc(parent), 0);
  return toBbox(w.box);
}

GDSbbox Extents::structure(Out& err, const GDSstruct& s) {
  const GDSstruct* first = lib_.structs.data();
  if (&s >= first && &s < first + lib_.structs.size()) measureAhead(static_cast<int32_t>(&s - first));
  Walker<false> w(lib_, graph_, *memos_, nullptr, &err);
  w.cells(s, Acc(GDSidentity), 0);
  return toBbox(w.box);
}

void Extents::fatalOverWork(uint64_t limit) {
  fatal("Measuring the extent needs more work than this drawing may take (more than %llu points placed one by "
        "one: arrays of wires that turn sharply, or that reach the coordinate limit, are measured member by "
        "member). Aborting...\n",
        static_cast<unsigned long long>(limit));
}

void Extents::limitWork(uint64_t points) {
  memos_->workLimit = points;
  memos_->work = 0;
}

bool Extents::made(int32_t idx, GDSbbox& out) const {
  if (!graph_.has(idx) || graph_.reachesCycle(idx)) return false;
  const ExtentMemo& m = memos_->memo[static_cast<std::size_t>(idx)];
  if (m.state != 2 || m.poisoned) return false;
  out = m.box.any ? toBbox(m.box) : GDSbbox{};
  return true;
}

void Extents::measureAhead(int32_t top) {
  if (!graph_.has(top) || graph_.reachesCycle(top)) return;
  makeMemosAhead(lib_, graph_, *memos_, top);
}

bool Extents::quiet(int32_t idx, GDSbbox& out) {
  if (!graph_.has(idx) || graph_.reachesCycle(idx)) return false;
  const ExtentMemo& m = memoOf(lib_, graph_, *memos_, idx, Acc(GDSidentity));
  if (m.poisoned) return false;
  out = m.box.any ? toBbox(m.box) : GDSbbox{};
  return true;
}

}  // namespace qm
