// The hierarchy service against what the plain walks of every instance
// find: the order, the layers below (as bit masks and as lists), the
// visible flag, the extents and the cycle guard.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "failure.h"
#include "geom/hierarchy.h"
#include "model_builder.h"
#include "plain_walks.h"
#include "common/console.h"

namespace {

using qm::GDSbbox;
using qm::GDSidentity;
using qm::GDSmakeTransf;
using qm::Hierarchy;
using qm::WalkContext;
using qmtest::ModelBuilder;

// Layers met by a plain walk of every instance below structure idx.
class LayerSink final : public qm::PlacedSink {
 public:
  std::set<int32_t> layers;
  void boundary(const qm::GDSboundary& b) override { layers.insert(b.layer); }
  void path(const qm::GDSpath& p) override { layers.insert(p.layer); }
  void text(const qm::GDStext& t, const qm::GDStransf&) override { layers.insert(t.layer); }
};

// The structure idx placed once, as a parent would place it.
qm::GDSstruct placing(int32_t idx) {
  qm::GDSstruct s;
  s.srefs.push_back(qm::GDSsref{idx, 0, GDSidentity});
  s.cells.push_back(qm::GDScell{qm::KIND_SREF, 0});
  return s;
}

TEST(Hierarchy, ChildrenBeforeParentsEachOnce) {
  ModelBuilder b;
  const int32_t leaf = b.add("LEAF");
  const int32_t mid = b.add("MID");
  const int32_t top = b.add("TOP");
  const int32_t stray = b.add("STRAY");  // not below the top
  const int32_t empty = b.add("EMPTY");  // an array without members
  b.rect(leaf, 1, 0, 0, 10, 10);
  b.text(mid, 3);
  b.sref(mid, leaf);
  b.aref(mid, leaf, 2, 3, 20, 20, GDSidentity);
  b.sref(top, mid, GDSmakeTransf({100, 0}, 1, 90, 2));
  b.sref(top, leaf);
  b.aref(top, empty, 0, 4, 10, 10, GDSidentity);
  b.sref(top, -1);
  b.rect(stray, 9, 0, 0, 5, 5);
  b.rect(empty, 8, 0, 0, 5, 5);
  const qm::GDSlibrary& lib = b.doneAsRead();
  WalkContext walk(lib);
  Hierarchy h(walk, lib.structs[static_cast<std::size_t>(top)], {3});
  EXPECT_EQ(h.order(), (std::vector<int32_t>{leaf, mid, top}));
  EXPECT_FALSE(h.cyclic());
  EXPECT_FALSE(h.contains(stray));
  EXPECT_FALSE(h.contains(empty));
  EXPECT_FALSE(h.contains(-1));
  EXPECT_FALSE(h.contains(99));
  auto layers = [&](int32_t s) {
    auto l = h.layersBelow(s);
    return std::vector<int32_t>(l.begin(), l.end());
  };
  EXPECT_EQ(layers(leaf), (std::vector<int32_t>{1}));
  EXPECT_EQ(layers(mid), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(layers(top), (std::vector<int32_t>{1, 3}));
  EXPECT_TRUE(layers(stray).empty());
  EXPECT_FALSE(h.visibleBelow(leaf));
  EXPECT_TRUE(h.visibleBelow(mid));
  EXPECT_TRUE(h.visibleBelow(top));
  EXPECT_EQ(h.extent(leaf), (GDSbbox{0, 0, 10, 10}));
  EXPECT_EQ(h.extent(mid), (GDSbbox{0, 0, 30, 50}));
  EXPECT_EQ(h.extent(stray), GDSbbox{});
  h.guardCycles();  // nothing to guard
}

TEST(Hierarchy, CycleGuardNamesWhatAWalkMeets) {
  ModelBuilder b;
  const int32_t a = b.add("A");
  const int32_t bb = b.add("B");
  const int32_t top = b.add("TOP");
  const int32_t ok = b.add("OK");
  b.rect(a, 1, 0, 0, 10, 10);
  b.sref(a, bb);
  b.sref(bb, a);
  b.sref(top, ok);
  b.sref(top, a);
  b.rect(ok, 2, 0, 0, 1, 1);
  const qm::GDSlibrary& lib = b.doneAsRead();
  WalkContext walk(lib);
  Hierarchy h(walk, lib.structs[static_cast<std::size_t>(top)], {1, 2});
  EXPECT_TRUE(h.cyclic());
  EXPECT_EQ(h.order().back(), top);
  EXPECT_EQ(h.order().size(), 4u);
  EXPECT_EQ(h.extent(a), GDSbbox{});  // a cycle has no extent
  EXPECT_EQ(h.extent(ok), (GDSbbox{0, 0, 1, 1}));
  const qmtest::Outcome guard = qmtest::runCaptured([&] { h.guardCycles(); });
  // The plain walk of every instance ends with the same message.
  const qmtest::Outcome plain = qmtest::runCaptured([&](const qm::Console& con) {
    WalkContext w(lib);
    plainwalks::bboxStruct(con, w, lib.structs[static_cast<std::size_t>(top)]);
  });
  EXPECT_EQ(guard.status, 1);
  EXPECT_EQ(guard.err, "Cyclic reference to structure \"A\". Aborting\n");
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.err, guard.err);
}

// Random hierarchies: what the service says of each reachable structure is
// what a plain walk of every instance below it finds.
TEST(Hierarchy, AgreesWithPlainWalksOnRandomLibraries) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return static_cast<int>(rng() % static_cast<uint32_t>(hi - lo + 1)) + lo; };
    ModelBuilder b;
    const int n = pick(2, 9);
    for (int i = 0; i < n; ++i) {
      std::string name = std::to_string(i);
      name.insert(name.begin(), 'S');
      b.add(name);
    }
    for (int i = 0; i < n; ++i) {
      for (int k = pick(0, 3); k > 0; --k) {
        const int32_t x = pick(-500, 500), y = pick(-500, 500);
        b.rect(i, pick(1, 6), x, y, x + pick(1, 80), y + pick(1, 80));
      }
      if (pick(0, 3) == 0) b.path(i, pick(1, 6), pick(0, 1) * 2, pick(2, 20), {{0, 0}, {pick(1, 90), 0}, {pick(1, 90), pick(1, 90)}});
      if (pick(0, 4) == 0) b.text(i, pick(1, 6));
      // References to later structures only: no cycles.
      for (int k = pick(0, 3); k > 0 && i + 1 < n; --k) {
        const int32_t child = pick(i + 1, n - 1);
        const qm::GDStransf t = GDSmakeTransf({pick(-900, 900), pick(-900, 900)}, pick(0, 1), 90.0 * pick(0, 3), pick(1, 3));
        if (pick(0, 1)) b.sref(i, child, t);
        else b.aref(i, child, pick(0, 3), pick(1, 3), pick(-200, 200), pick(-200, 200), t);
      }
    }
    // Every other library also reaches a structure of 70 layers of its
    // own: the sets are then too many layers for bit masks.
    if (seed % 2 == 0) {
      for (int32_t layer = 100; layer < 170; ++layer) b.rect(n - 1, layer, layer, 0, layer + 5, 5);
      if (n > 1) b.sref(0, n - 1, GDSmakeTransf({pick(-900, 900), 0}, 0, 0, 1));
    }
    const qm::GDSlibrary& lib = b.doneAsRead();
    WalkContext walk(lib);
    Hierarchy h(walk, lib.structs[0], {2, 5});
    std::vector<int32_t> seen;
    for (int32_t idx : h.order()) {
      // Children come first.
      for (const qm::GDSsref& r : lib.structs[static_cast<std::size_t>(idx)].srefs)
        EXPECT_NE(std::find(seen.begin(), seen.end(), r.structptr), seen.end()) << seed;
      seen.push_back(idx);
      LayerSink sink;
      qm::GDSstruct placed = placing(idx);
      WalkContext plain(lib);
      plainwalks::place(plain, lib.structs[static_cast<std::size_t>(idx)], qm::WalkPlan{}, sink);
      auto l = h.layersBelow(idx);
      EXPECT_EQ(std::vector<int32_t>(l.begin(), l.end()), std::vector<int32_t>(sink.layers.begin(), sink.layers.end()))
          << seed << " " << idx;
      EXPECT_EQ(h.visibleBelow(idx), sink.layers.count(2) + sink.layers.count(5) > 0) << seed;
      // The extent of the structure as placed, texts aside.
      const qmtest::Outcome quiet = qmtest::runCaptured([&](const qm::Console& con) {
        WalkContext w(lib);
        const GDSbbox want = plainwalks::bboxStruct(con, w, placed);
        EXPECT_EQ(h.extent(idx), want) << seed << " " << idx;
      });
      EXPECT_EQ(quiet.status, 0);
    }
    EXPECT_EQ(seen.back(), 0);
  }
}

}  // namespace
