/*
 * Reference walks that follow every reference afresh, used in place of the writers' own walks.
 * Extents come from plainSref and plainAref, which call each other down the hierarchy, composing
 * transforms and transforming copied points. Placer streams the same elements to a PlacedSink.
 * PlainSceneWalks answers POVwriteSceneOf's questions with full walks and a layer scan at every
 * call. All of them share one WalkContext, with a Descent or TopDescent held for as long as a
 * structure's cells are being walked; a Descent without a target contributes nothing.
 */
#include "plain_walks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "common/out.h"
#include "common/console.h"
#include "common/failure.h"
#include "gds/numeric.h"
#include "geom/outline.h"
#include "geom/transf.h"
#include "layers/load.h"
#include "main/registry.h"
#include "pov/pov.h"

namespace plainwalks {

using namespace qm;

// ---- extents ----

namespace {

// Declared ahead because plainSref and plainAref recurse into each other.
GDSbbox plainAref(const Console& con, WalkContext& lib, const GDSaref& a, const GDStransf& parent);

// Merges the boxes of the boundaries and paths of the structure at `structptr`, placed by `own`
// composed with `parent`, and recurses into its references with that accumulated transform; texts
// and other kinds add nothing below the top.
GDSbbox plainSref(const Console& con, WalkContext& lib, int32_t structptr, const GDStransf& own, const GDStransf& parent) {
  const GDStransf acc = GDScomposeTransf(own, parent);
  // The guard stays alive until return, so the descent covers every nested walk of this
  // structure's children; with no target the empty box is returned.
  Descent guard(lib, structptr);
  GDSbbox box;
  const GDSstruct* s = guard.target();
  if (!s) return box;
  // One buffer reused for every element: the copy's points are pointed at it, so the transform
  // changes the buffer and never the library's points. std::max turns a negative count into an
  // empty range.
  std::vector<GDSpoint> points;
  for (const GDScell& c : s->cells) {
    switch (c.kind) {
      case KIND_BOUNDARY: {
        GDSboundary copy = s->boundary(c);
        points.assign(copy.points, copy.points + std::max(copy.npoints, 0));
        copy.points = points.data();
        GDStransfBoundary(copy, acc);
        box.merge(GDSbboxBoundary(copy));
        break;
      }
      case KIND_PATH: {
        GDSpath copy = s->path(c);
        points.assign(copy.points, copy.points + std::max(copy.npoints, 0));
        copy.points = points.data();
        GDStransfPath(copy, acc);
        box.merge(GDSbboxPath(con, copy));
        break;
      }
      case KIND_SREF: {
        const GDSsref& r = s->sref(c);
        // The accumulated transform becomes the parent, so every level of the chain is applied to
        // the child.
        box.merge(plainSref(con, lib, r.structptr, r.transf, acc));
        break;
      }
      case KIND_AREF:
        box.merge(plainAref(con, lib, s->aref(c), acc));
        break;
      default:
        break;
    }
  }
  return box;
}

// Walks each of cols × rows members; member (i, j) is offset by (i·colspace, j·rowspace), e.g.
// cols 2, rows 3, colspace 500 gives member (1, 2) the offset (500, 2·rowspace). The offset is the
// member's own transform, and the array's transform composed with the parent is its parent.
GDSbbox plainAref(const Console& con, WalkContext& lib, const GDSaref& a, const GDStransf& parent) {
  GDSbbox box;
  for (int32_t i = 0; i < a.cols; ++i) {
    for (int32_t j = 0; j < a.rows; ++j) {
      const GDStransf member = GDSoffsetTransf(GDSidentity, {wrapMul32(i, a.colspace), wrapMul32(j, a.rowspace)});
      const GDStransf acc = GDScomposeTransf(a.transf, parent);
      box.merge(plainSref(con, lib, a.structptr, member, acc));
    }
  }
  return box;
}

}  // namespace

// Each call opens a fresh WalkContext, so no descent state carries over between calls.
GDSbbox bboxSref(const Console& con, const GDSlibrary& lib, const GDSsref& r, const GDStransf& parent) {
  WalkContext walk(lib);
  return plainSref(con, walk, r.structptr, r.transf, parent);
}

GDSbbox bboxAref(const Console& con, const GDSlibrary& lib, const GDSaref& a, const GDStransf& parent) {
  WalkContext walk(lib);
  return plainAref(con, walk, a, parent);
}

// Top-level elements are measured untransformed, texts included, and references start from the
// identity; the result is also printed to con.err.
GDSbbox bboxStruct(const Console& con, WalkContext& lib, const GDSstruct& s) {
  TopDescent top(lib, s);
  GDSbbox box;
  for (const GDScell& c : s.cells) {
    switch (c.kind) {
      case KIND_BOUNDARY:
        box.merge(GDSbboxBoundary(s.boundary(c)));
        break;
      case KIND_PATH:
        box.merge(GDSbboxPath(con, s.path(c)));
        break;
      case KIND_SREF: {
        const GDSsref& r = s.sref(c);
        box.merge(plainSref(con, lib, r.structptr, r.transf, GDSidentity));
        break;
      }
      case KIND_AREF:
        box.merge(plainAref(con, lib, s.aref(c), GDSidentity));
        break;
      case KIND_TEXT:
        box.merge(GDSbboxText(s.text(c)));
        break;
      default:
        break;
    }
  }
  con.err.printf("minx = %d, miny = %d, maxx = %d, maxy = %d\n", box.minx, box.miny, box.maxx, box.maxy);
  return box;
}

// ---- placed elements ----

namespace {

// Sends every element of the top structure and of everything it references to the sink,
// transformed into top coordinates, in the transform orders the plan names.
class Placer {
 public:
  Placer(WalkContext& walk, const WalkPlan& plan, PlacedSink& sink) : lib_(walk), plan_(plan), sink_(sink) {}

  void top(const GDSstruct& s) {
    for (const GDScell& c : s.cells) {
      switch (c.kind) {
        case KIND_BOX:
          // Top-level boxes go out as boundaries only when the plan asks for boxes.
          if (plan_.boxes) sink_.boundary(s.boundary(c));
          break;
        case KIND_BOUNDARY: sink_.boundary(s.boundary(c)); break;
        case KIND_PATH: sink_.path(s.path(c)); break;
        case KIND_SREF: {
          const GDSsref& r = s.sref(c);
          // The plan decides whether top-level references pass their transform through
          // GDScomposeTransf with the identity or hand it over as it is.
          if (plan_.composeTopRefs) {
            cells(r.structptr, GDScomposeTransf(r.transf, GDSidentity));
          } else {
            cells(r.structptr, r.transf);
          }
          break;
        }
        case KIND_AREF: aref(s.aref(c), GDSidentity); break;
        case KIND_TEXT: sink_.text(s.text(c), GDSidentity); break;
        default: break;
      }
    }
  }

 private:
  // The two groupings apply the same three transforms, offset, array placement and parent, but
  // composed in a different order, so the plan can pick the grouping whose result the writer under
  // test produces.
  void aref(const GDSaref& a, const GDStransf& parent) {
    for (int32_t i = 0; i < a.cols; ++i) {
      for (int32_t j = 0; j < a.rows; ++j) {
        const GDStransf o = GDSoffsetTransf(GDSidentity, GDSpoint{wrapMul32(i, a.colspace), wrapMul32(j, a.rowspace)});
        if (plan_.members == MemberOrder::LatticeThenPlacement) {
          cells(a.structptr, GDScomposeTransf(o, GDScomposeTransf(a.transf, parent)));
        } else {
          cells(a.structptr, GDScomposeTransf(GDScomposeTransf(o, a.transf), parent));
        }
      }
    }
  }

  // Each element is copied and transformed by `t`; references recurse with their transform
  // composed onto `t`.
  void cells(int32_t structptr, const GDStransf& t) {
    Descent d(lib_, structptr);
    const GDSstruct* s = d.target();
    if (!s) return;
    for (const GDScell& c : s->cells) {
      switch (c.kind) {
        case KIND_BOX:
          if (!plan_.boxes) break;
          // With boxes enabled, a box is handled exactly like a boundary.
          [[fallthrough]];
        case KIND_BOUNDARY: {
          const GDSboundary& b = s->boundary(c);
          GDSboundary copy = b;
          std::vector<GDSpoint> points(b.points, b.points + std::max(b.npoints, 0));
          // An empty point list leaves the copy with a null pointer rather than the data pointer
          // of an empty vector.
          copy.points = b.npoints > 0 ? points.data() : nullptr;
          GDStransfBoundary(copy, t);
          sink_.boundary(copy);
          break;
        }
        case KIND_PATH: {
          const GDSpath& p = s->path(c);
          GDSpath copy = p;
          std::vector<GDSpoint> points(p.points, p.points + std::max(p.npoints, 0));
          copy.points = p.npoints > 0 ? points.data() : nullptr;
          GDStransfPath(copy, t);
          sink_.path(copy);
          break;
        }
        case KIND_SREF: {
          const GDSsref& r = s->sref(c);
          cells(r.structptr, GDScomposeTransf(r.transf, t));
          break;
        }
        case KIND_AREF: aref(s->aref(c), t); break;
        case KIND_TEXT: sink_.text(s->text(c), t); break;
        default: break;
      }
    }
  }

  WalkContext& lib_;
  const WalkPlan& plan_;
  PlacedSink& sink_;
};

}  // namespace

void place(WalkContext& lib, const GDSstruct& top, const WalkPlan& plan, PlacedSink& sink) {
  // The top structure's descent is held for the whole placement.
  TopDescent guard(lib, top);
  Placer(lib, plan, sink).top(top);
}

void place(const GDSlibrary& lib, const GDSstruct& top, const WalkPlan& plan, PlacedSink& sink) {
  WalkContext walk(lib);
  place(walk, top, plan, sink);
}

const Walks& walks() {
  // The explicit pointer types pick the WalkContext overload of place; the static table lives for
  // the whole program, so the returned reference stays valid.
  static constexpr GDSbbox (*extent)(const Console&, WalkContext&, const GDSstruct&) = bboxStruct;
  static constexpr void (*placed)(WalkContext&, const GDSstruct&, const WalkPlan&, PlacedSink&) = place;
  static constexpr Walks w{extent, placed};
  return w;
}

// ---- layer lookup ----

int findLayerEntry(const Console& con, const LayerTable& table, int32_t layer, int32_t datatype) {
  // An unknown layer and datatype, e.g. layer 9 datatype 3 with no entry, prints the warning and
  // falls back to entry 0.
  int idx = table.ScanLayerEntry(layer, datatype);
  if (idx < 0) {
    con.err.printf("Warning: Layer %d, datatype %d found with no corresponding\n layer entry in configuration file.\n",
                 static_cast<int>(layer), static_cast<int>(datatype));
    return 0;
  }
  return idx;
}

// ---- the scene ----

namespace {

bool isReference(const GDScell& c) { return c.kind == KIND_SREF || c.kind == KIND_AREF; }

int32_t referenceTarget(const GDSstruct& s, const GDScell& c) {
  return c.kind == KIND_SREF ? s.sref(c).structptr : s.aref(c).structptr;
}

// The scene's walks, each followed completely at every call: structures
// found by name, layers looked up by a scan.
class PlainSceneWalks final : public SceneWalks {
 public:
  PlainSceneWalks(const Console& con, const GDSlibrary& lib, const LayerTable& table)
      : con_(con), lib_(lib), table_(table), walk_(lib) {}

  GDSbbox extent(const GDSstruct& s) override { return bboxStruct(con_, walk_, s); }
  int lookup(int32_t layer, int32_t datatype) override { return findLayerEntry(con_, table_, layer, datatype); }

  // An iterative depth-first walk from topName that appends each structure after everything it
  // references, keeping only its first appearance by name. With TOP referencing A then B, and A
  // referencing B, the list is B, A, TOP. A name that finds no structure is appended with index -1
  // and has no cells to walk.
  std::vector<Node> order(const std::string& topName) override {
    struct PFrame {
      const GDSstruct* s;
      std::size_t pos;
      std::string_view name;
    };
    std::vector<Node> list;
    const auto append = [&](std::string_view name, const GDSstruct* s) {
      for (const Node& n : list)
        if (n.name == name) return;
      list.push_back({std::string(name), s ? static_cast<int32_t>(s - lib_.structs.data()) : -1});
    };
    std::vector<PFrame> st;
    // One guard per frame above the root: pushed with each child frame and popped with it, while
    // the root's descent is held by `top`.
    std::deque<Descent> guards;
    std::optional<TopDescent> top;
    const GDSstruct* s = GDSfindStruct(con_, lib_, topName);
    if (s) top.emplace(walk_, *s);
    st.push_back({s, 0, topName});
    for (;;) {
      PFrame& fr = st.back();
      if (fr.s && fr.pos < fr.s->cells.size()) {
        const GDScell& c = fr.s->cells[fr.pos++];
        if (!isReference(c)) continue;
        int32_t sname = c.kind == KIND_SREF ? fr.s->sref(c).sname : fr.s->aref(c).sname;
        int32_t ptr = referenceTarget(*fr.s, c);
        std::string_view name = lib_.name(sname);
        // The guard follows the reference's pointer, while the child frame is the structure found
        // by the reference's name.
        guards.emplace_back(walk_, ptr);
        const GDSstruct* child = GDSfindStruct(con_, lib_, name);
        st.push_back({child, 0, name});
        continue;
      }
      append(fr.name, fr.s);
      st.pop_back();
      // The root's frame has no guard in the deque, so the walk returns before popping one.
      if (st.empty()) return list;
      guards.pop_back();
    }
  }

  const GDSstruct* find(const Node& node) override { return GDSfindStruct(con_, lib_, node.name); }

  // The index comes from pointer arithmetic, so `s` must be an element of lib_.structs.
  int64_t count(const GDSstruct& s) override {
    TopDescent guard(walk_, s);
    return countWalk(static_cast<int32_t>(&s - lib_.structs.data()));
  }

  int64_t countReference(int32_t structptr) override {
    if (structptr < 0) return 0;
    return count(lib_.structs[static_cast<std::size_t>(structptr)]);
  }

 private:
  bool visible(int i) const { return table_[i].hidden == 0; }

  // The count of a structure already on the descent path.
  int64_t countWalk(int32_t root) {
    struct Frame {
      int32_t idx;
      std::size_t pos;
      int64_t count;
    };
    std::vector<Frame> st;
    std::deque<Descent> guards;
    auto enter = [&](int32_t idx) {
      Frame fr{idx, 0, 0};
      for (const GDSlayer& l : lib_.structs[static_cast<std::size_t>(idx)].layers)
        if (visible(lookup(l.layer, l.datatype))) ++fr.count;
      st.push_back(fr);
    };
    enter(root);
    for (;;) {
      Frame& fr = st.back();
      const GDSstruct& s = lib_.structs[static_cast<std::size_t>(fr.idx)];
      if (fr.pos < s.cells.size()) {
        const GDScell& c = s.cells[fr.pos++];
        if (!isReference(c)) continue;
        int32_t child = referenceTarget(s, c);
        if (child < 0) continue;
        guards.emplace_back(walk_, child);
        enter(child);
        continue;
      }
      // Copied before pop_back, which would leave `fr` dangling.
      Frame done = fr;
      st.pop_back();
      if (st.empty()) return done.count;
      guards.pop_back();
      // Only whether the child counts matters to the parent, not how much.
      if (done.count > 0) ++st.back().count;
    }
  }

  const Console& con_;
  const GDSlibrary& lib_;
  const LayerTable& table_;
  WalkContext walk_;
};

}  // namespace

void writeScene(const Console& con, const GDSlibrary& lib, const LayerTable& table, const std::string& path,
                const std::string& top) {
  std::unique_ptr<Out> f = openOutFile(path);
  // Failing to open the output is fatal; a missing top structure only prints a message and closes
  // the file without a scene.
  if (!f) fatal("Couldn't open %s for writing. Aborting...\n", path.c_str());
  const GDSstruct* s = GDSfindStruct(con, lib, top);
  if (!s) {
    con.err.printf("Couldn't find the structure named \"%s\"\n", top.c_str());
    closeOutFile(*f, path);
    return;
  }
  PlainSceneWalks walks(con, lib, table);
  POVwriteSceneOf(con, lib, table, *f, *s, top, walks);
  closeOutFile(*f, path);
}

// Loads the layer configuration, then writes the page, the scene and the plot in that order, the
// page and plot with these reference walks and default settings.
void runWriters(const Console& con, const GDSlibrary& lib, const std::string& top, const std::string& configPath,
                const std::string& psPath, const std::string& povPath, const std::string& hpglPath) {
  LayerTable table;
  LoadLayerConfig(con, configPath, table);
  const WriterSettings none;
  // The page and the plot as the run draws them, with these walks.
  const auto drawWith = [&](const char* word, const std::string& path) {
    const Writer& w = *findWriter(word);
    // A writer without a `draws` test always draws; otherwise the table decides.
    if (!w.draws || w.draws(table)) w.draw(DrawContext{con, lib, top, table, path, none, nullptr, walks()});
  };
  drawWith("ps", psPath);
  writeScene(con, lib, table, povPath, top);
  drawWith("hpgl", hpglPath);
}

}  // namespace plainwalks
