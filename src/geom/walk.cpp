#include "geom/walk.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <thread>

#include "common/out.h"
#include "common/console.h"
#include "common/failure.h"
#include "common/thread.h"
#include "gds/numeric.h"
#include "geom/transf.h"
#include "geom/walkcache.h"

namespace qm {

WalkContext::WalkContext(const GDSlibrary& lib) : lib_(lib), cache_(std::make_unique<WalkCache>()) {
  cache_->nstructs = lib.structs.size();
  cache_->mark.assign(cache_->nstructs, 0);
  cache_->memo.resize(cache_->nstructs);
}

WalkContext::~WalkContext() = default;

int32_t structIndex(const GDSlibrary& lib, const GDSstruct& s) {
  const GDSstruct* b = lib.structs.data();
  const GDSstruct* p = &s;
  if (lib.structs.empty() || p < b || p >= b + lib.structs.size()) return -1;
  return static_cast<int32_t>(p - b);
}

std::size_t nestingDepth(const GDSlibrary& lib, const GDSstruct& s) {
  const int32_t top = structIndex(lib, s);
  if (top < 0) return 0;
  const std::size_t n = lib.structs.size();
  // Depth-first without recursion; depth[i] is known once i is done.
  constexpr uint32_t kNew = 0, kOpen = 1, kDone = 2;
  std::vector<uint32_t> state(n, kNew);
  std::vector<std::size_t> depth(n, 0);
  struct Frame {
    int32_t idx;
    std::size_t next;  // references looked at: srefs first, then arefs
  };
  std::vector<Frame> stack{{top, 0}};
  state[static_cast<std::size_t>(top)] = kOpen;
  while (!stack.empty()) {
    Frame& f = stack.back();
    const GDSstruct& cur = lib.structs[static_cast<std::size_t>(f.idx)];
    const std::size_t refs = cur.srefs.size() + cur.arefs.size();
    if (f.next == refs) {
      state[static_cast<std::size_t>(f.idx)] = kDone;
      const std::size_t d = depth[static_cast<std::size_t>(f.idx)];
      stack.pop_back();
      if (!stack.empty()) {
        std::size_t& parent = depth[static_cast<std::size_t>(stack.back().idx)];
        parent = std::max(parent, d + 1);
      }
      continue;
    }
    const std::size_t k = f.next++;
    int32_t child = -1;
    if (k < cur.srefs.size()) {
      child = cur.srefs[k].structptr;
    } else {
      const GDSaref& a = cur.arefs[k - cur.srefs.size()];
      if (a.cols > 0 && a.rows > 0) child = a.structptr;
    }
    if (child < 0 || static_cast<std::size_t>(child) >= n) continue;
    const std::size_t c = static_cast<std::size_t>(child);
    if (state[c] == kDone) {
      std::size_t& parent = depth[static_cast<std::size_t>(f.idx)];
      parent = std::max(parent, depth[c] + 1);
    } else if (state[c] == kNew) {
      state[c] = kOpen;
      stack.push_back({child, 0});
    }
  }
  return depth[static_cast<std::size_t>(top)];
}

// ---- descent path ----

Descent::Descent(WalkContext& walk, int32_t structptr) : walk_(walk), idx_(-1), s_(nullptr) {
  const GDSlibrary& lib = walk.lib();
  if (structptr < 0 || static_cast<std::size_t>(structptr) >= lib.structs.size()) return;
  auto& c = walk.cache();
  uint32_t& m = c.mark[static_cast<std::size_t>(structptr)];
  if (m == c.level) {
    fatal("Cyclic reference to structure \"%s\". Aborting\n",
          lib.structs[static_cast<std::size_t>(structptr)].strname.c_str());
  }
  prev_ = m;
  m = c.level;
  idx_ = structptr;
  s_ = &lib.structs[static_cast<std::size_t>(structptr)];
}

Descent::~Descent() {
  if (idx_ >= 0) walk_.cache().mark[static_cast<std::size_t>(idx_)] = prev_;
}

TopDescent::TopDescent(WalkContext& walk, const GDSstruct& top)
    : walk_(walk), idx_(structIndex(walk.lib(), top)) {
  auto& c = walk.cache();
  ++c.level;
  if (idx_ >= 0) {
    uint32_t& m = c.mark[static_cast<std::size_t>(idx_)];
    prev_ = m;
    m = c.level;
  }
}

TopDescent::~TopDescent() {
  auto& c = walk_.cache();
  if (idx_ >= 0) c.mark[static_cast<std::size_t>(idx_)] = prev_;
  --c.level;
}

// ---- reference graph ----

namespace {

void buildGraph(const GDSlibrary& lib, WalkCache& c) {
  const std::size_t n = lib.structs.size();
  auto bound = [n](int32_t p) { return p >= 0 && static_cast<std::size_t>(p) < n; };

  c.childStart.assign(n + 1, 0);
  c.child.clear();
  c.childCopies.clear();
  c.childShifts.clear();
  c.shiftsOnly.clear();
  c.layStart.assign(n + 1, 0);
  c.lay.clear();
  // The children and layers of structures [from, to), each once and
  // sorted (a structure that places thousands of cells places a few kinds
  // of them; a flat one holds millions of shapes on a few layers), into
  // lists whose offsets start at 0.
  struct Part {
    std::vector<int32_t> child, lay;
    std::vector<uint64_t> copies;  // by child: the instances it places
    std::vector<ShiftRange> shifts;  // by child: its references by whole shifts
    std::vector<uint8_t> shiftsOnly;  // one a structure
    std::vector<uint32_t> childStart, layStart;  // one a structure
  };
  const auto collect = [&lib, n, bound](std::size_t from, std::size_t to, Part& part) {
    std::vector<std::size_t> seenBy(n, SIZE_MAX), at(n, 0);
    std::vector<std::size_t> layerSeenBy(65536, SIZE_MAX);  // layer numbers of two bytes; others as they come
    const auto addChild = [&](std::size_t i, int32_t p, uint64_t instances) {
      const auto q = static_cast<std::size_t>(p);
      if (seenBy[q] == i) {
        uint64_t& c = part.copies[at[q]];
        c = c > kManyCopies - instances ? kManyCopies : c + instances;
        return;
      }
      seenBy[q] = i;
      at[q] = part.child.size();
      part.child.push_back(p);
      part.copies.push_back(std::min(instances, kManyCopies));
      part.shifts.emplace_back();
    };
    const auto addLayer = [&](std::size_t i, int32_t layer) {
      if (layer >= -32768 && layer <= 32767) {
        std::size_t& seen = layerSeenBy[static_cast<std::size_t>(layer + 32768)];
        if (seen == i) return;
        seen = i;
      }
      part.lay.push_back(layer);
    };
    for (std::size_t i = from; i < to; ++i) {
      const GDSstruct& s = lib.structs[i];
      part.childStart.push_back(static_cast<uint32_t>(part.child.size()));
      std::size_t first = part.child.size();
      bool shiftsOnly = true;
      const std::size_t nrefs = s.srefs.size();
      for (std::size_t k = 0; k < nrefs; ++k) {
        const GDSsref& r = s.srefs[k];
        // Waiting on memory is most of this loop: ask for references ahead.
        if (k + 40 < nrefs) __builtin_prefetch(&s.srefs[k + 40]);
        if (!bound(r.structptr)) {
          shiftsOnly = false;
          continue;
        }
        addChild(i, r.structptr, 1);
        if (wholeShift(r.transf))
          part.shifts[at[static_cast<std::size_t>(r.structptr)]].add(static_cast<int32_t>(r.transf.tx),
                                                                    static_cast<int32_t>(r.transf.ty));
        else
          shiftsOnly = false;
      }
      part.shiftsOnly.push_back(shiftsOnly ? 1 : 0);
      for (const GDSaref& a : s.arefs)
        if (bound(a.structptr) && a.cols > 0 && a.rows > 0)
          addChild(i, a.structptr, static_cast<uint64_t>(a.cols) * static_cast<uint64_t>(a.rows));
      // Sorted by child, the counts along.
      const auto b = static_cast<std::ptrdiff_t>(first);
      if (!std::is_sorted(part.child.begin() + b, part.child.end())) {
        std::vector<std::size_t> by(part.child.size() - first);
        for (std::size_t k = 0; k < by.size(); ++k) by[k] = first + k;
        std::sort(by.begin(), by.end(), [&](std::size_t x, std::size_t y) { return part.child[x] < part.child[y]; });
        std::vector<int32_t> child(by.size());
        std::vector<uint64_t> copies(by.size());
        std::vector<ShiftRange> shifts(by.size());
        for (std::size_t k = 0; k < by.size(); ++k) {
          child[k] = part.child[by[k]];
          copies[k] = part.copies[by[k]];
          shifts[k] = part.shifts[by[k]];
        }
        std::copy(child.begin(), child.end(), part.child.begin() + b);
        std::copy(copies.begin(), copies.end(), part.copies.begin() + b);
        std::copy(shifts.begin(), shifts.end(), part.shifts.begin() + b);
      }

      part.layStart.push_back(static_cast<uint32_t>(part.lay.size()));
      first = part.lay.size();
      for (const GDSboundary& b : s.boundaries) addLayer(i, b.layer);
      for (const GDSpath& p : s.paths) addLayer(i, p.layer);
      for (const GDStext& t : s.texts) addLayer(i, t.layer);
      std::sort(part.lay.begin() + static_cast<std::ptrdiff_t>(first), part.lay.end());
      part.lay.erase(std::unique(part.lay.begin() + static_cast<std::ptrdiff_t>(first), part.lay.end()), part.lay.end());
    }
  };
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
          collect(split, n, parts[1]);
        } catch (...) {
          parts[1] = Part{};  // done again below
        }
      });
      if (!second->started()) second.reset();
    }
    collect(0, split, parts[0]);
    if (split < n && !second) collect(split, n, parts[1]);
  }  // joined
  if (split < n && parts[1].childStart.size() != n - split) {
    parts[1] = Part{};
    collect(split, n, parts[1]);
  }
  c.child.reserve(parts[0].child.size() + parts[1].child.size());
  c.childCopies.reserve(c.child.capacity());
  c.childShifts.reserve(c.child.capacity());
  c.shiftsOnly.reserve(n);
  c.lay.reserve(parts[0].lay.size() + parts[1].lay.size());
  for (const Part& part : parts) {
    const auto childBase = static_cast<uint32_t>(c.child.size()), layBase = static_cast<uint32_t>(c.lay.size());
    const std::size_t at = &part == &parts[0] ? 0 : split;
    for (std::size_t k = 0; k < part.childStart.size(); ++k) {
      c.childStart[at + k] = childBase + part.childStart[k];
      c.layStart[at + k] = layBase + part.layStart[k];
    }
    c.child.insert(c.child.end(), part.child.begin(), part.child.end());
    c.childCopies.insert(c.childCopies.end(), part.copies.begin(), part.copies.end());
    c.childShifts.insert(c.childShifts.end(), part.shifts.begin(), part.shifts.end());
    c.shiftsOnly.insert(c.shiftsOnly.end(), part.shiftsOnly.begin(), part.shiftsOnly.end());
    c.lay.insert(c.lay.end(), part.lay.begin(), part.lay.end());
  }
  c.childStart[n] = static_cast<uint32_t>(c.child.size());
  c.layStart[n] = static_cast<uint32_t>(c.lay.size());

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
  c.sccOf.assign(n, kNone);
  c.sccMembers.clear();
  c.sccStart.clear();
  c.sccCyclic.clear();
  int32_t counter = 0;
  for (std::size_t root = 0; root < n; ++root) {
    if (index[root] != kNone) continue;
    frames.push_back({static_cast<int32_t>(root), c.childStart[root]});
    index[root] = low[root] = counter++;
    stack.push_back(static_cast<int32_t>(root));
    onStack[root] = 1;
    while (!frames.empty()) {
      Frame& f = frames.back();
      const auto v = static_cast<std::size_t>(f.v);
      if (f.next < c.childStart[v + 1]) {
        const auto w = static_cast<std::size_t>(c.child[f.next++]);
        if (index[w] == kNone) {
          index[w] = low[w] = counter++;
          stack.push_back(static_cast<int32_t>(w));
          onStack[w] = 1;
          frames.push_back({static_cast<int32_t>(w), c.childStart[w]});
        } else if (onStack[w]) {
          low[v] = std::min(low[v], index[w]);
        }
        continue;
      }
      if (low[v] == index[v]) {
        const auto id = static_cast<int32_t>(c.sccStart.size());
        c.sccStart.push_back(static_cast<uint32_t>(c.sccMembers.size()));
        std::size_t size = 0;
        int32_t w;
        do {
          w = stack.back();
          stack.pop_back();
          onStack[static_cast<std::size_t>(w)] = 0;
          c.sccOf[static_cast<std::size_t>(w)] = id;
          c.sccMembers.push_back(w);
          ++size;
        } while (w != f.v);
        bool cyc = size > 1;
        if (!cyc) {
          for (uint32_t k = c.childStart[v]; k < c.childStart[v + 1]; ++k)
            if (static_cast<std::size_t>(c.child[k]) == v) cyc = true;
        }
        c.sccCyclic.push_back(cyc ? 1 : 0);
      }
      frames.pop_back();
      if (!frames.empty()) {
        const auto u = static_cast<std::size_t>(frames.back().v);
        low[u] = std::min(low[u], low[v]);
      }
    }
  }
  c.sccStart.push_back(static_cast<uint32_t>(c.sccMembers.size()));

  // A cycle is reachable when the component is cyclic or a child reaches one.
  const std::size_t ncomp = c.sccCyclic.size();
  std::vector<uint8_t> reach(ncomp, 0);
  c.cyclic.assign(n, 0);
  for (std::size_t k = 0; k < ncomp; ++k) {
    bool r = c.sccCyclic[k];
    for (uint32_t m = c.sccStart[k]; m < c.sccStart[k + 1] && !r; ++m) {
      const auto v = static_cast<std::size_t>(c.sccMembers[m]);
      for (uint32_t e = c.childStart[v]; e < c.childStart[v + 1]; ++e)
        if (reach[static_cast<std::size_t>(c.sccOf[static_cast<std::size_t>(c.child[e])])]) r = true;
    }
    reach[k] = r ? 1 : 0;
    for (uint32_t m = c.sccStart[k]; m < c.sccStart[k + 1]; ++m)
      c.cyclic[static_cast<std::size_t>(c.sccMembers[m])] = reach[k];
  }
  c.graphReady = true;
}

bool usesLayer(const WalkCache& c, std::size_t v, int32_t layer) {
  auto b = c.lay.begin() + c.layStart[v];
  auto e = c.lay.begin() + c.layStart[v + 1];
  return std::binary_search(b, e, layer);
}

const std::vector<uint8_t>& layerBelow(WalkContext& walk, int32_t layer) {
  auto& c = walkGraphOf(walk);
  auto it = c.below.find(layer);
  if (it != c.below.end()) return it->second;
  std::vector<uint8_t>& val = c.below[layer];
  val.assign(c.nstructs, 0);
  const std::size_t ncomp = c.sccCyclic.size();
  for (std::size_t k = 0; k < ncomp; ++k) {
    bool r = c.sccCyclic[k];
    for (uint32_t m = c.sccStart[k]; m < c.sccStart[k + 1] && !r; ++m) {
      const auto v = static_cast<std::size_t>(c.sccMembers[m]);
      if (usesLayer(c, v, layer)) r = true;
      for (uint32_t e = c.childStart[v]; e < c.childStart[v + 1] && !r; ++e)
        if (val[static_cast<std::size_t>(c.child[e])]) r = true;
    }
    for (uint32_t m = c.sccStart[k]; m < c.sccStart[k + 1]; ++m)
      val[static_cast<std::size_t>(c.sccMembers[m])] = r ? 1 : 0;
  }
  return val;
}

}  // namespace

WalkCache& walkGraphOf(WalkContext& walk) {
  auto& c = walk.cache();
  if (!c.graphReady) buildGraph(walk.lib(), c);
  return c;
}

std::span<const uint64_t> placedCopies(const WalkContext& walk, int32_t idx) {
  const WalkCache& c = walk.cache();
  if (!c.graphReady || idx < 0 || static_cast<std::size_t>(idx) >= c.nstructs) return {};
  const auto i = static_cast<std::size_t>(idx);
  return std::span<const uint64_t>(c.childCopies.data() + c.childStart[i], c.childStart[i + 1] - c.childStart[i]);
}

std::span<const int32_t> placedStructures(const WalkContext& walk, int32_t idx) {
  const WalkCache& c = walk.cache();
  if (!c.graphReady || idx < 0 || static_cast<std::size_t>(idx) >= c.nstructs) return {};
  const auto i = static_cast<std::size_t>(idx);
  return std::span<const int32_t>(c.child.data() + c.childStart[i], c.childStart[i + 1] - c.childStart[i]);
}

bool reachesCycle(WalkContext& walk, int32_t structIdx) {
  if (structIdx < 0 || static_cast<std::size_t>(structIdx) >= walk.lib().structs.size()) return false;
  return walkGraphOf(walk).cyclic[static_cast<std::size_t>(structIdx)] != 0;
}

bool reachesCycle(WalkContext& walk, const GDSstruct& s) {
  int32_t idx = structIndex(walk.lib(), s);
  if (idx >= 0) return reachesCycle(walk, idx);
  // A structure outside the library: through its children.
  for (const GDSsref& r : s.srefs)
    if (reachesCycle(walk, r.structptr)) return true;
  for (const GDSaref& a : s.arefs)
    if (a.cols > 0 && a.rows > 0 && reachesCycle(walk, a.structptr)) return true;
  return false;
}

bool hasLayerBelow(WalkContext& walk, int32_t structIdx, int32_t layer) {
  if (structIdx < 0 || static_cast<std::size_t>(structIdx) >= walk.lib().structs.size()) return false;
  return layerBelow(walk, layer)[static_cast<std::size_t>(structIdx)] != 0;
}

bool hasLayerBelow(WalkContext& walk, const GDSstruct& s, int32_t layer) {
  int32_t idx = structIndex(walk.lib(), s);
  if (idx >= 0) return hasLayerBelow(walk, idx, layer);
  for (const GDSboundary& b : s.boundaries)
    if (b.layer == layer) return true;
  for (const GDSpath& p : s.paths)
    if (p.layer == layer) return true;
  for (const GDStext& t : s.texts)
    if (t.layer == layer) return true;
  for (const GDSsref& r : s.srefs)
    if (hasLayerBelow(walk, r.structptr, layer)) return true;
  for (const GDSaref& a : s.arefs)
    if (a.cols > 0 && a.rows > 0 && hasLayerBelow(walk, a.structptr, layer)) return true;
  return false;
}

bool hasLayerBelow(const GDSlibrary& lib, int32_t structIdx, int32_t layer) {
  WalkContext walk(lib);
  return hasLayerBelow(walk, structIdx, layer);
}

bool hasLayerBelow(const GDSlibrary& lib, const GDSstruct& s, int32_t layer) {
  WalkContext walk(lib);
  return hasLayerBelow(walk, s, layer);
}

bool reachesCycle(const GDSlibrary& lib, int32_t structIdx) {
  WalkContext walk(lib);
  return reachesCycle(walk, structIdx);
}

// ---- the walk of placed elements ----

ArrayMembers::ArrayMembers(const GDSaref& a, const GDStransf& parent, MemberOrder order)
    : a_(a), parent_(parent), order_(order) {
  if (order_ == MemberOrder::LatticeThenPlacement) placed_ = GDScomposeTransf(a.transf, parent);
}

GDStransf ArrayMembers::member(int32_t i, int32_t j) const {
  const GDStransf o = GDSoffsetTransf(GDSidentity, GDSpoint{wrapMul32(i, a_.colspace), wrapMul32(j, a_.rowspace)});
  if (order_ == MemberOrder::LatticeThenPlacement) return GDScomposeTransf(o, placed_);
  return GDScomposeTransf(GDScomposeTransf(o, a_.transf), parent_);
}

namespace {

class Placer {
 public:
  Placer(WalkContext& walk, const WalkPlan& plan, PlacedSink& sink)
      : walk_(walk), lib_(walk.lib()), plan_(plan), sink_(sink),
        below_(plan.layer ? &layerBelow(walk, *plan.layer) : nullptr) {}

  // For a walk that places structures many times: each one's cells that
  // act are picked out once.
  void keepActingCells() {
    if (below_) spans_.assign(lib_.structs.size(), Span{});
  }

  // The cells of the structure the walk starts in, as stored.
  void top(const GDSstruct& s) {
    for (const GDScell& c : s.cells) {
      switch (c.kind) {
        case KIND_BOX:
          if (!plan_.boxes) break;
          [[fallthrough]];
        case KIND_BOUNDARY: {
          const GDSboundary& b = s.boundary(c);
          if (onLayer(b.layer)) sink_.boundary(b);
          break;
        }
        case KIND_PATH: {
          const GDSpath& p = s.path(c);
          if (onLayer(p.layer)) sink_.path(p);
          break;
        }
        case KIND_SREF: {
          const GDSsref& r = s.sref(c);
          if (plan_.composeTopRefs) {
            sref(r, GDSidentity);
          } else if (!skip(r.structptr)) {
            contents(r.structptr, r.transf);
          }
          break;
        }
        case KIND_AREF: aref(s.aref(c), GDSidentity); break;
        case KIND_TEXT: {
          const GDStext& t = s.text(c);
          if (onLayer(t.layer)) sink_.text(t, GDSidentity);
          break;
        }
        default: break;
      }
    }
  }

  void sref(const GDSsref& r, const GDStransf& parent) {
    if (skip(r.structptr)) return;
    contents(r.structptr, GDScomposeTransf(r.transf, parent));
  }

  void aref(const GDSaref& a, const GDStransf& parent) {
    if (skip(a.structptr)) return;
    const ArrayMembers members(a, parent, plan_.members);
    for (int32_t i = 0; i < a.cols; ++i)
      for (int32_t j = 0; j < a.rows; ++j) contents(a.structptr, members.member(i, j));
  }

 private:
  bool onLayer(int32_t layer) const { return !plan_.layer || layer == *plan_.layer; }

  bool skip(int32_t structptr) const {
    if (!below_) return false;
    return structptr < 0 || static_cast<std::size_t>(structptr) >= below_->size() ||
           !(*below_)[static_cast<std::size_t>(structptr)];
  }

  // The cells of a referenced structure placed by t.
  void contents(int32_t structptr, const GDStransf& t) {
    Descent d(walk_, structptr);
    const GDSstruct* s = d.target();
    if (!s) return;
    if (spans_.empty()) {
      for (const GDScell& c : s->cells) cell(*s, c, t);
      return;
    }
    const Span sp = span(structptr, *s);
    if (sp.state == Span::kAll) {
      for (const GDScell& c : s->cells) cell(*s, c, t);
      return;
    }
    // By index: a structure met below appends its own cells.
    for (uint32_t k = sp.begin; k < sp.end; ++k) cell(*s, GDScell(kept_[k]), t);
  }

  // Every cell of a placed structure goes through here.
  void cell(const GDSstruct& s, const GDScell& c, const GDStransf& t) {
    switch (c.kind) {
      case KIND_BOX:
        if (!plan_.boxes) break;
        [[fallthrough]];
      case KIND_BOUNDARY: {
        const GDSboundary& b = s.boundary(c);
        if (!onLayer(b.layer)) break;
        GDSboundary copy = b;
        copy.points = placePoints(b.points, b.npoints, t);
        sink_.boundary(copy);
        break;
      }
      case KIND_PATH: {
        const GDSpath& p = s.path(c);
        if (!onLayer(p.layer)) break;
        GDSpath copy = p;
        copy.points = placePoints(p.points, p.npoints, t);
        GDStransfPathWidths(copy, t);
        sink_.path(copy);
        break;
      }
      case KIND_SREF: sref(s.sref(c), t); break;
      case KIND_AREF: aref(s.aref(c), t); break;
      case KIND_TEXT: {
        const GDStext& x = s.text(c);
        if (onLayer(x.layer)) sink_.text(x, t);
        break;
      }
      default: break;
    }
  }

  // Whether cell() does anything for c: an element on the layer, or a
  // reference that is followed.
  bool acts(const GDSstruct& s, const GDScell& c) const {
    switch (c.kind) {
      case KIND_BOX:
        if (!plan_.boxes) return false;
        [[fallthrough]];
      case KIND_BOUNDARY: return onLayer(s.boundary(c).layer);
      case KIND_PATH: return onLayer(s.path(c).layer);
      case KIND_TEXT: return onLayer(s.text(c).layer);
      case KIND_SREF: return !skip(s.sref(c).structptr);
      case KIND_AREF: return !skip(s.aref(c).structptr);
      default: return false;
    }
  }

  // The cells of a structure that act in this walk, found on its first
  // placement: every cell, or a run of kept_.
  struct Span {
    enum : uint8_t { kUnknown, kAll, kSome };
    uint32_t begin = 0;
    uint32_t end = 0;
    uint8_t state = kUnknown;
  };
  Span span(int32_t idx, const GDSstruct& s) {
    Span& sp = spans_[static_cast<std::size_t>(idx)];
    if (sp.state != Span::kUnknown) return sp;
    const std::size_t begin = kept_.size();
    for (const GDScell& c : s.cells)
      if (acts(s, c)) kept_.push_back(c);
    if (kept_.size() - begin == s.cells.size() || kept_.size() > UINT32_MAX) {
      kept_.resize(begin);
      sp.state = Span::kAll;
    } else {
      sp.begin = static_cast<uint32_t>(begin);
      sp.end = static_cast<uint32_t>(kept_.size());
      sp.state = Span::kSome;
    }
    return sp;
  }

  // One transformed copy lives at a time: the sink is done with it before
  // the next one is made. The buffer only grows.
  GDSpoint* placePoints(const GDSpoint* p, int32_t n, const GDStransf& t) {
    if (n <= 0 || !p) return nullptr;
    if (points_.size() < static_cast<std::size_t>(n)) points_.resize(static_cast<std::size_t>(n));
    GDStransfPointsTo(p, n, points_.data(), t);
    return points_.data();
  }

  WalkContext& walk_;
  const GDSlibrary& lib_;
  const WalkPlan& plan_;
  PlacedSink& sink_;
  // With a layer: whether each structure holds something on it, below.
  const std::vector<uint8_t>* below_;
  std::vector<GDSpoint> points_;
  // A whole walk with a layer: the acting cells of each structure placed
  // (empty otherwise, and then every cell is looked at).
  std::vector<Span> spans_;
  std::vector<GDScell> kept_;
};

}  // namespace

void walkPlaced(WalkContext& walk, const GDSstruct& top, const WalkPlan& plan, PlacedSink& sink) {
  TopDescent guard(walk, top);
  if (plan.layer && !hasLayerBelow(walk, top, *plan.layer)) return;
  Placer placer(walk, plan, sink);
  placer.keepActingCells();
  placer.top(top);
}

void walkPlaced(const GDSlibrary& lib, const GDSstruct& top, const WalkPlan& plan, PlacedSink& sink) {
  WalkContext walk(lib);
  walkPlaced(walk, top, plan, sink);
}

void walkPlacedSref(WalkContext& walk, const GDSsref& r, const GDStransf& parent, const WalkPlan& plan,
                    PlacedSink& sink) {
  Placer(walk, plan, sink).sref(r, parent);
}

void walkPlacedAref(WalkContext& walk, const GDSaref& a, const GDStransf& parent, const WalkPlan& plan,
                    PlacedSink& sink) {
  Placer(walk, plan, sink).aref(a, parent);
}

const Walks& fastWalks() {
  static constexpr GDSbbox (*extent)(const Console&, WalkContext&, const GDSstruct&) = GDSbboxStruct;
  static constexpr Walks walks{extent, walkPlaced};
  return walks;
}

}  // namespace qm
