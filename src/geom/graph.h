// The reference graph of a library: which structures each one places (bound
// references, and arrays with members), how often, and by which whole
// shifts; the strongly connected components, children first; which
// structures reach a cycle; the layers each one uses itself. Built whole
// by the constructor and not changed afterwards, so every question has the
// same answer whenever it is asked.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "gds/model.h"

namespace qm {

// Instance counts saturate here.
inline constexpr uint64_t kManyCopies = uint64_t{1} << 62;

// Whether a transform is a translation by whole units that are 32-bit
// integers (as read from a library).
inline bool wholeShift(const GDStransf& t) {
  const auto whole = [](double v) {
    return v >= INT32_MIN && v <= INT32_MAX && static_cast<double>(static_cast<int32_t>(v)) == v;
  };
  return t.a == 1 && t.b == 0 && t.c == 0 && t.d == 1 && whole(t.tx) && whole(t.ty);
}

// Whether a transform translates by whole units that are 32-bit integers.
inline bool wholeTranslation(const GDStransf& t) {
  const auto whole = [](double v) {
    return v >= INT32_MIN && v <= INT32_MAX && static_cast<double>(static_cast<int32_t>(v)) == v;
  };
  return whole(t.tx) && whole(t.ty);
}

// The structure references of one structure to one child that are whole
// shifts: how many, and the least and greatest shift along each axis.
struct ShiftRange {
  uint64_t count = 0;
  int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  void add(int32_t x, int32_t y) {
    if (count++ == 0) {
      x0 = x1 = x;
      y0 = y1 = y;
      return;
    }
    x0 = std::min(x0, x);
    x1 = std::max(x1, x);
    y0 = std::min(y0, y);
    y1 = std::max(y1, y);
  }
};

// The structure references of one structure to one child under one
// linear part other than the identity (a, b, c, d, told apart bit for
// bit), each by a whole translation: that linear part and the range of the
// translations.
struct TurnedRange {
  int32_t child = -1;
  double a = 1, b = 0, c = 0, d = 1;
  ShiftRange range;
};

class RefGraph {
 public:
  explicit RefGraph(const GDSlibrary& lib);

  std::size_t size() const { return size_; }
  bool has(int32_t idx) const { return idx >= 0 && static_cast<std::size_t>(idx) < size_; }

  // The structures that structure idx places, each once, sorted.
  std::span<const int32_t> children(int32_t idx) const { return row(child_, childStart_, idx); }
  // How many instances of each of those it places (array members each), in
  // the same order, saturating at kManyCopies.
  std::span<const uint64_t> copies(int32_t idx) const { return row(copies_, childStart_, idx); }
  // Its structure references to each of those by whole shifts, in the same
  // order.
  std::span<const ShiftRange> shifts(int32_t idx) const { return row(shifts_, childStart_, idx); }
  // Every structure reference it holds is bound and a whole shift (its
  // references are then summed up by shifts()).
  bool shiftsOnly(int32_t idx) const { return has(idx) && shiftsOnly_[static_cast<std::size_t>(idx)] != 0; }
  // Every structure reference it holds is bound and translates by whole
  // 32-bit units (every one read from a library does): its references are
  // then summed up by shifts() and turned().
  bool wholeRefs(int32_t idx) const { return has(idx) && wholeRefs_[static_cast<std::size_t>(idx)] != 0; }
  // Where wholeRefs(): its structure references that are not whole shifts,
  // by child and linear part, in the order first met.
  std::span<const TurnedRange> turned(int32_t idx) const { return row(turned_, turnedStart_, idx); }
  // A cycle is reachable from the structure.
  bool reachesCycle(int32_t idx) const { return has(idx) && cyclic_[static_cast<std::size_t>(idx)] != 0; }
  // The layers its boundaries, paths and texts use, sorted, each once.
  std::span<const int32_t> layers(int32_t idx) const { return row(lay_, layStart_, idx); }
  bool usesLayer(int32_t idx, int32_t layer) const {
    const std::span<const int32_t> l = layers(idx);
    return std::binary_search(l.begin(), l.end(), layer);
  }

  // Strongly connected components, children before parents.
  std::size_t components() const { return sccCyclic_.size(); }
  std::span<const int32_t> members(std::size_t k) const {
    return {sccMembers_.data() + sccStart_[k], sccStart_[k + 1] - sccStart_[k]};
  }
  bool componentCyclic(std::size_t k) const { return sccCyclic_[k] != 0; }
  std::size_t componentOf(int32_t idx) const { return static_cast<std::size_t>(sccOf_[static_cast<std::size_t>(idx)]); }
  // Every structure, components in the order above.
  std::span<const int32_t> childrenFirst() const { return sccMembers_; }

  struct Part;  // the lists of a range of structures, as built (private to graph.cpp)

 private:
  template <class T>
  std::span<const T> row(const std::vector<T>& v, const std::vector<uint32_t>& start, int32_t idx) const {
    if (!has(idx)) return {};
    const auto i = static_cast<std::size_t>(idx);
    return {v.data() + start[i], start[i + 1] - start[i]};
  }
  // Appends the lists of structures from `at` on.
  void join(const Part& part, std::size_t at);
  void findComponents();

  std::size_t size_ = 0;
  // By structure, in CSR form.
  std::vector<uint32_t> childStart_;
  std::vector<int32_t> child_;
  std::vector<uint64_t> copies_;
  std::vector<ShiftRange> shifts_;
  std::vector<uint32_t> layStart_;
  std::vector<int32_t> lay_;
  std::vector<uint8_t> shiftsOnly_;
  std::vector<uint8_t> wholeRefs_;
  std::vector<uint32_t> turnedStart_;
  std::vector<TurnedRange> turned_;
  std::vector<uint8_t> cyclic_;
  std::vector<int32_t> sccOf_;
  std::vector<int32_t> sccMembers_;
  std::vector<uint32_t> sccStart_;
  std::vector<uint8_t> sccCyclic_;
};

}  // namespace qm
