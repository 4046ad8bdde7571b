#include "geom/graph.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <thread>

#include "common/thread.h"

namespace qm {

// The children and layers of structures [from, to), each once and sorted
// (a structure that places thousands of cells places a few kinds of them;
// a flat one holds millions of shapes on a few layers), into lists whose
// offsets start at 0.
struct RefGraph::Part {
  std::vector<int32_t> child, lay;
  std::vector<uint64_t> copies;                             // by child: the instances it places
  std::vector<ShiftRange> shifts;                           // by child: its references by whole shifts
  std::vector<uint8_t> shiftsOnly, wholeRefs;               // one a structure
  std::vector<uint32_t> childStart, layStart, turnedStart;  // one a structure
  std::vector<TurnedRange> turned;
};

namespace {

using Part = RefGraph::Part;

class PartBuilder {
 public:
  PartBuilder(const GDSlibrary& lib, Part& part)
      : lib_(lib), n_(lib.structs.size()), part_(part), seenBy_(n_, SIZE_MAX), at_(n_, 0),
        firstTurned_(n_, UINT32_MAX), layerSeenBy_(65536, SIZE_MAX) {}

  void structures(std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) structure(i);
  }

 private:
  bool bound(int32_t p) const { return p >= 0 && static_cast<std::size_t>(p) < n_; }

  void structure(std::size_t i) {
    const GDSstruct& s = lib_.structs[i];
    part_.childStart.push_back(static_cast<uint32_t>(part_.child.size()));
    part_.turnedStart.push_back(static_cast<uint32_t>(part_.turned.size()));
    const std::size_t first = part_.child.size();
    references(i, s);
    for (const GDSaref& a : s.arefs)
      if (bound(a.structptr) && a.cols > 0 && a.rows > 0)
        addChild(i, a.structptr, static_cast<uint64_t>(a.cols) * static_cast<uint64_t>(a.rows));
    sortChildren(first);

    part_.layStart.push_back(static_cast<uint32_t>(part_.lay.size()));
    const auto firstLayer = static_cast<std::ptrdiff_t>(part_.lay.size());
    for (const GDSboundary& b : s.boundaries) addLayer(i, b.layer);
    for (const GDSpath& p : s.paths) addLayer(i, p.layer);
    for (const GDStext& t : s.texts) addLayer(i, t.layer);
    std::sort(part_.lay.begin() + firstLayer, part_.lay.end());
    part_.lay.erase(std::unique(part_.lay.begin() + firstLayer, part_.lay.end()), part_.lay.end());
  }

  // The structure references of structure i: its children, their shift
  // ranges and turned ranges.
  void references(std::size_t i, const GDSstruct& s) {
    const auto firstTurned = static_cast<uint32_t>(part_.turned.size());
    bool shiftsOnly = true, wholeRefs = true;
    const std::size_t nrefs = s.srefs.size();
    for (std::size_t k = 0; k < nrefs; ++k) {
      const GDSsref& r = s.srefs[k];
      // Waiting on memory is most of this loop: ask for references ahead.
      if (k + 40 < nrefs) __builtin_prefetch(&s.srefs[k + 40]);
      if (!bound(r.structptr)) {
        shiftsOnly = wholeRefs = false;
        continue;
      }
      addChild(i, r.structptr, 1);
      if (wholeShift(r.transf)) {
        part_.shifts[at_[static_cast<std::size_t>(r.structptr)]].add(static_cast<int32_t>(r.transf.tx),
                                                                    static_cast<int32_t>(r.transf.ty));
      } else {
        shiftsOnly = false;
        if (wholeTranslation(r.transf))
          addTurned(firstTurned, r);
        else
          wholeRefs = false;
      }
    }
    part_.shiftsOnly.push_back(shiftsOnly ? 1 : 0);
    part_.wholeRefs.push_back(wholeRefs ? 1 : 0);
  }

  void addChild(std::size_t i, int32_t p, uint64_t instances) {
    const auto q = static_cast<std::size_t>(p);
    if (seenBy_[q] == i) {
      uint64_t& c = part_.copies[at_[q]];
      c = c > kManyCopies - instances ? kManyCopies : c + instances;
      return;
    }
    seenBy_[q] = i;
    at_[q] = part_.child.size();
    part_.child.push_back(p);
    part_.copies.push_back(std::min(instances, kManyCopies));
    part_.shifts.emplace_back();
  }

  // Reference r under a linear part other than the identity, into the
  // turned range of its child and linear part (those of the structure
  // begin at `first`).
  void addTurned(uint32_t first, const GDSsref& r) {
    const auto q = static_cast<std::size_t>(r.structptr);
    const GDStransf& t = r.transf;
    const auto same = [](double u, double v) { return std::bit_cast<uint64_t>(u) == std::bit_cast<uint64_t>(v); };
    uint32_t k = firstTurned_[q];
    if (k != UINT32_MAX && k < first) k = UINT32_MAX;  // left from an earlier structure
    uint32_t last = UINT32_MAX;
    for (; k != UINT32_MAX; last = k, k = nextTurned_[k]) {
      TurnedRange& g = part_.turned[k];
      if (same(g.a, t.a) && same(g.b, t.b) && same(g.c, t.c) && same(g.d, t.d)) {
        g.range.add(static_cast<int32_t>(t.tx), static_cast<int32_t>(t.ty));
        return;
      }
    }
    const auto made = static_cast<uint32_t>(part_.turned.size());
    part_.turned.push_back({r.structptr, t.a, t.b, t.c, t.d, {}});
    part_.turned.back().range.add(static_cast<int32_t>(t.tx), static_cast<int32_t>(t.ty));
    nextTurned_.push_back(UINT32_MAX);
    if (last == UINT32_MAX)
      firstTurned_[q] = made;
    else
      nextTurned_[last] = made;
  }

  void addLayer(std::size_t i, int32_t layer) {
    if (layer >= -32768 && layer <= 32767) {
      std::size_t& seen = layerSeenBy_[static_cast<std::size_t>(layer + 32768)];
      if (seen == i) return;
      seen = i;
    }
    part_.lay.push_back(layer);
  }

  // The children of a structure from `first` on sorted, their counts and
  // shift ranges along.
  void sortChildren(std::size_t first) {
    const auto b = static_cast<std::ptrdiff_t>(first);
    if (std::is_sorted(part_.child.begin() + b, part_.child.end())) return;
    std::vector<std::size_t> by(part_.child.size() - first);
    for (std::size_t k = 0; k < by.size(); ++k) by[k] = first + k;
    std::sort(by.begin(), by.end(), [&](std::size_t x, std::size_t y) { return part_.child[x] < part_.child[y]; });
    std::vector<int32_t> child(by.size());
    std::vector<uint64_t> copies(by.size());
    std::vector<ShiftRange> shifts(by.size());
    for (std::size_t k = 0; k < by.size(); ++k) {
      child[k] = part_.child[by[k]];
      copies[k] = part_.copies[by[k]];
      shifts[k] = part_.shifts[by[k]];
    }
    std::copy(child.begin(), child.end(), part_.child.begin() + b);
    std::copy(copies.begin(), copies.end(), part_.copies.begin() + b);
    std::copy(shifts.begin(), shifts.end(), part_.shifts.begin() + b);
  }

  const GDSlibrary& lib_;
  std::size_t n_;
  Part& part_;
  std::vector<std::size_t> seenBy_, at_;  // by child: the structure that placed it last, its place there
  // By child: the first of its turned ranges in the structure that placed
  // it last (UINT32_MAX: none yet); by turned range: the next of its
  // child's in its structure.
  std::vector<uint32_t> firstTurned_, nextTurned_;
  std::vector<std::size_t> layerSeenBy_;  // layer numbers of two bytes; others as they come
};

void collect(const GDSlibrary& lib, std::size_t from, std::size_t to, Part& part) {
  PartBuilder(lib, part).structures(from, to);
}

}  // namespace

RefGraph::RefGraph(const GDSlibrary& lib) : size_(lib.structs.size()) {
  const std::size_t n = size_;
  // A large library is shared out between two threads, by elements.
  std::size_t elements = 0;
  for (const GDSstruct& s : lib.structs) elements += s.cells.size();
  std::size_t split = n;
  if (elements >= 200000 && std::thread::hardware_concurrency() > 1) {
    std::size_t half = 0;
    for (split = 0; split < n && half < elements / 2; ++split) half += lib.structs[split].cells.size();
  }
  Part parts[2];
  {
    std::unique_ptr<BigStackThread> second;
    if (split < n) {
      second = std::make_unique<BigStackThread>([&] {
        try {
          collect(lib, split, n, parts[1]);
        } catch (...) {
          parts[1] = Part{};  // done again below
        }
      });
      if (!second->started()) second.reset();
    }
    collect(lib, 0, split, parts[0]);
    if (split < n && !second) collect(lib, split, n, parts[1]);
  }  // joined
  if (split < n && parts[1].childStart.size() != n - split) {
    parts[1] = Part{};
    collect(lib, split, n, parts[1]);
  }
  childStart_.assign(n + 1, 0);
  layStart_.assign(n + 1, 0);
  turnedStart_.assign(n + 1, 0);
  join(parts[0], 0);
  join(parts[1], split);
  childStart_[n] = static_cast<uint32_t>(child_.size());
  layStart_[n] = static_cast<uint32_t>(lay_.size());
  turnedStart_[n] = static_cast<uint32_t>(turned_.size());
  findComponents();
}

void RefGraph::join(const Part& part, std::size_t at) {
  const auto childBase = static_cast<uint32_t>(child_.size()), layBase = static_cast<uint32_t>(lay_.size());
  const auto turnedBase = static_cast<uint32_t>(turned_.size());
  for (std::size_t k = 0; k < part.childStart.size(); ++k) {
    childStart_[at + k] = childBase + part.childStart[k];
    layStart_[at + k] = layBase + part.layStart[k];
    turnedStart_[at + k] = turnedBase + part.turnedStart[k];
  }
  child_.insert(child_.end(), part.child.begin(), part.child.end());
  copies_.insert(copies_.end(), part.copies.begin(), part.copies.end());
  shifts_.insert(shifts_.end(), part.shifts.begin(), part.shifts.end());
  shiftsOnly_.insert(shiftsOnly_.end(), part.shiftsOnly.begin(), part.shiftsOnly.end());
  wholeRefs_.insert(wholeRefs_.end(), part.wholeRefs.begin(), part.wholeRefs.end());
  turned_.insert(turned_.end(), part.turned.begin(), part.turned.end());
  lay_.insert(lay_.end(), part.lay.begin(), part.lay.end());
}

// One piece, longer than most: Tarjan's algorithm with its stack made
// explicit reads best whole.
void RefGraph::findComponents() {
  const std::size_t n = size_;
  // Strongly connected components (Tarjan, without recursion). Components
  // come out children first.
  constexpr int32_t kNone = -1;
  std::vector<int32_t> index(n, kNone), low(n, 0);
  std::vector<uint8_t> onStack(n, 0);
  std::vector<int32_t> stack;
  struct Frame {
    int32_t v;
    uint32_t next;
  };
  std::vector<Frame> frames;
  sccOf_.assign(n, kNone);
  sccMembers_.clear();
  sccStart_.clear();
  sccCyclic_.clear();
  int32_t counter = 0;
  for (std::size_t root = 0; root < n; ++root) {
    if (index[root] != kNone) continue;
    frames.push_back({static_cast<int32_t>(root), childStart_[root]});
    index[root] = low[root] = counter++;
    stack.push_back(static_cast<int32_t>(root));
    onStack[root] = 1;
    while (!frames.empty()) {
      Frame& f = frames.back();
      const auto v = static_cast<std::size_t>(f.v);
      if (f.next < childStart_[v + 1]) {
        const auto w = static_cast<std::size_t>(child_[f.next++]);
        if (index[w] == kNone) {
          index[w] = low[w] = counter++;
          stack.push_back(static_cast<int32_t>(w));
          onStack[w] = 1;
          frames.push_back({static_cast<int32_t>(w), childStart_[w]});
        } else if (onStack[w]) {
          low[v] = std::min(low[v], index[w]);
        }
        continue;
      }
      if (low[v] == index[v]) {
        const auto id = static_cast<int32_t>(sccStart_.size());
        sccStart_.push_back(static_cast<uint32_t>(sccMembers_.size()));
        std::size_t size = 0;
        int32_t w;
        do {
          w = stack.back();
          stack.pop_back();
          onStack[static_cast<std::size_t>(w)] = 0;
          sccOf_[static_cast<std::size_t>(w)] = id;
          sccMembers_.push_back(w);
          ++size;
        } while (w != f.v);
        bool cyc = size > 1;
        if (!cyc) {
          for (uint32_t k = childStart_[v]; k < childStart_[v + 1]; ++k)
            if (static_cast<std::size_t>(child_[k]) == v) cyc = true;
        }
        sccCyclic_.push_back(cyc ? 1 : 0);
      }
      frames.pop_back();
      if (!frames.empty()) {
        const auto u = static_cast<std::size_t>(frames.back().v);
        low[u] = std::min(low[u], low[v]);
      }
    }
  }
  sccStart_.push_back(static_cast<uint32_t>(sccMembers_.size()));

  // A cycle is reachable when the component is cyclic or a child reaches one.
  const std::size_t ncomp = sccCyclic_.size();
  std::vector<uint8_t> reach(ncomp, 0);
  cyclic_.assign(n, 0);
  for (std::size_t k = 0; k < ncomp; ++k) {
    bool r = sccCyclic_[k];
    for (uint32_t m = sccStart_[k]; m < sccStart_[k + 1] && !r; ++m) {
      const auto v = static_cast<std::size_t>(sccMembers_[m]);
      for (uint32_t e = childStart_[v]; e < childStart_[v + 1]; ++e)
        if (reach[static_cast<std::size_t>(sccOf_[static_cast<std::size_t>(child_[e])])]) r = true;
    }
    reach[k] = r ? 1 : 0;
    for (uint32_t m = sccStart_[k]; m < sccStart_[k + 1]; ++m)
      cyclic_[static_cast<std::size_t>(sccMembers_[m])] = reach[k];
  }
}

}  // namespace qm
