// The model's meshes: the solids of each structure's visible entries, the
// boxes its rectangles become, and what each of its placements makes (a
// node, a group's or an array's instances), with the sums the limits are
// checked on.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>

#include "common/failure.h"
#include "geom/outline.h"
#include "glb/model.h"

namespace qm::glb {
namespace {

// A box from (0, bottom, 0) to (1, top, 1), facing out: the mesh every
// rectangle of an entry is an instance of.
SolidMesh unitBox(double bottom, double top) {
  if (bottom > top) std::swap(bottom, top);
  const float b = static_cast<float>(bottom), t = static_cast<float>(top);
  struct Face {
    float n[3];
    float v[4][3];
  };
  const Face faces[6] = {
      {{1, 0, 0}, {{1, b, 0}, {1, t, 0}, {1, t, 1}, {1, b, 1}}},
      {{-1, 0, 0}, {{0, b, 0}, {0, b, 1}, {0, t, 1}, {0, t, 0}}},
      {{0, 1, 0}, {{0, t, 0}, {0, t, 1}, {1, t, 1}, {1, t, 0}}},
      {{0, -1, 0}, {{0, b, 0}, {1, b, 0}, {1, b, 1}, {0, b, 1}}},
      {{0, 0, 1}, {{0, b, 1}, {1, b, 1}, {1, t, 1}, {0, t, 1}}},
      {{0, 0, -1}, {{0, b, 0}, {0, t, 0}, {1, t, 0}, {1, b, 0}}},
  };
  SolidMesh m;
  for (const Face& f : faces) {
    const auto base = static_cast<uint32_t>(m.vertexCount());
    for (const auto& v : f.v) {
      m.positions.insert(m.positions.end(), {v[0], v[1], v[2]});
      m.normals.insert(m.normals.end(), {f.n[0], f.n[1], f.n[2]});
    }
    m.indices.insert(m.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
  }
  return m;
}

}  // namespace

void GlbModel::addPrimitive(int entry, const SolidMesh& m) {
  const uint64_t held = (positions_.size() + instances_.size()) * 4 + indices_.size();
  if (held + (m.positions.size() + m.indices.size()) * 4 + 4 > kMaxFileBytes) tooLarge();
  Primitive p{};
  p.entry = entry;
  const uint64_t nv = m.vertexCount();
  Accessor pos{0, positions_.size() * 4, kFloat, nv, "VEC3"};
  pos.minmax = true;
  for (int k = 0; k < 3; ++k) pos.mn[k] = pos.mx[k] = m.positions[static_cast<std::size_t>(k)];
  for (std::size_t v = 0; v < nv; ++v)
    for (int k = 0; k < 3; ++k) {
      const float c = m.positions[3 * v + static_cast<std::size_t>(k)];
      pos.mn[k] = std::min(pos.mn[k], c);
      pos.mx[k] = std::max(pos.mx[k], c);
    }
  positions_.insert(positions_.end(), m.positions.begin(), m.positions.end());
  p.position = static_cast<uint32_t>(accessors_.size());
  accessors_.push_back(pos);
  // No normals: a model without them is shaded flat by its reader (as the
  // format requires), which is how it would be lit with them, since no
  // vertex is shared by two faces; they would take as much room as the
  // positions.
  // 65535 is the primitive restart value: two bytes only below it.
  const bool small = nv <= 65535;
  if (!small)
    while (indices_.size() % 4) indices_.push_back(0);
  p.indices = static_cast<uint32_t>(accessors_.size());
  accessors_.push_back(Accessor{1, indices_.size(), small ? kUShort : kUInt, m.indices.size(), "SCALAR"});
  if (small) {
    for (uint32_t i : m.indices) {
      const auto v = static_cast<uint16_t>(i);
      indices_.insert(indices_.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
    }
  } else {
    const std::size_t at = indices_.size();
    indices_.resize(at + m.indices.size() * 4);
    std::memcpy(indices_.data() + at, m.indices.data(), m.indices.size() * 4);
  }
  while (indices_.size() % 4) indices_.push_back(0);
  if (materialOf_[static_cast<std::size_t>(entry)] < 0) {
    materialOf_[static_cast<std::size_t>(entry)] = static_cast<int32_t>(materials_.size());
    materials_.push_back(entry);
  }
  meshes_.back().primitives.push_back(p);
}

bool GlbModel::instanced(const GDSaref& a) const {
  const auto t = static_cast<std::size_t>(a.structptr);
  return meshOf_[t] >= 0 && below_[t] == 0 && static_cast<int64_t>(a.cols) * a.rows >= kInstanceMin;
}

// Whether a reference cell places something drawn.
bool GlbModel::placementDraws(const GDSstruct& s, const GDScell& c) const {
  if (c.kind == KIND_SREF) {
    const GDSsref& r = s.sref(c);
    return r.structptr >= 0 && draws_[static_cast<std::size_t>(r.structptr)] && trsOk(r.transf);
  }
  if (c.kind == KIND_AREF) {
    const GDSaref& a = s.aref(c);
    return a.structptr >= 0 && draws_[static_cast<std::size_t>(a.structptr)] && a.cols > 0 && a.rows > 0 &&
           trsOk(a.transf);
  }
  return false;
}

// The nodes a reference cell makes, those below them included (saturating).
uint64_t GlbModel::placementNodes(int32_t si, uint32_t k) const {
  const GDSstruct& s = ctx_.lib.structs[static_cast<std::size_t>(si)];
  const GDScell& c = s.cells[k];
  switch (roles_[static_cast<std::size_t>(si)][k]) {
    case kSref:
      return 1 + below_[static_cast<std::size_t>(s.sref(c).structptr)];
    case kGroupHead:
    case kArefInstanced:
      return 1;
    case kArefNodes: {
      const GDSaref& a = s.aref(c);
      const uint64_t members = static_cast<uint64_t>(a.cols) * static_cast<uint64_t>(a.rows);
      const uint64_t each = 1 + below_[static_cast<std::size_t>(a.structptr)];
      return each > (kMaxNodes + 1) / members ? kMaxNodes + 1 : members * each;
    }
    default:
      return 0;
  }
}

// The instances a reference cell writes, those below its nodes included
// (saturating past the limit).
uint64_t GlbModel::placementInstances(int32_t si, uint32_t k) const {
  const GDSstruct& s = ctx_.lib.structs[static_cast<std::size_t>(si)];
  const GDScell& c = s.cells[k];
  constexpr uint64_t cap = kMaxInstances + 1;
  switch (roles_[static_cast<std::size_t>(si)][k]) {
    case kSref:
      return instancesBelow_[static_cast<std::size_t>(s.sref(c).structptr)];
    case kGroupHead: {
      const std::vector<GroupSpan>& spans = groupsOf_[static_cast<std::size_t>(si)];
      const auto span = std::lower_bound(spans.begin(), spans.end(), k,
                                         [](const GroupSpan& g, uint32_t h) { return g.head < h; });
      return span != spans.end() && span->head == k ? span->count : 0;
    }
    case kArefInstanced: {
      const GDSaref& a = s.aref(c);
      return productUpTo(static_cast<uint64_t>(a.cols), static_cast<uint64_t>(a.rows), cap);
    }
    case kArefNodes: {
      const GDSaref& a = s.aref(c);
      const uint64_t members = productUpTo(static_cast<uint64_t>(a.cols), static_cast<uint64_t>(a.rows), cap);
      return productUpTo(members, instancesBelow_[static_cast<std::size_t>(a.structptr)], cap);
    }
    default:
      return 0;
  }
}

// The least JSON a reference cell's nodes take, those below them included
// (saturating past the limit of a file): the name and the brackets of
// each node, its number in its parent's children.
uint64_t GlbModel::placementBytes(int32_t si, uint32_t k) const {
  const GDSstruct& s = ctx_.lib.structs[static_cast<std::size_t>(si)];
  const GDScell& c = s.cells[k];
  constexpr uint64_t cap = kMaxFileBytes + 1;
  auto node = [&](int32_t child) {
    return sumUpTo(14 + ctx_.lib.structs[static_cast<std::size_t>(child)].strname.size(),
                   bytesBelow_[static_cast<std::size_t>(child)], cap);
  };
  switch (roles_[static_cast<std::size_t>(si)][k]) {
    case kSref:
    case kGroupHead:
      return node(s.sref(c).structptr);
    case kArefInstanced:
      return node(s.aref(c).structptr);
    case kArefNodes: {
      const GDSaref& a = s.aref(c);
      const uint64_t members = productUpTo(static_cast<uint64_t>(a.cols), static_cast<uint64_t>(a.rows), cap);
      return productUpTo(members, node(a.structptr), cap);
    }
    default:
      return 0;
  }
}

void GlbModel::tooLarge() const {
  fatal("The model of \"%s\" would take more than %llu GiB (the limit of a model file). Aborting...\n",
        ctx_.top.c_str(), static_cast<unsigned long long>(kMaxFileBytes >> 30));
}

// Every number of a visible layer entry that the model holds is finite
// once it is a float of the model: heights, their difference and the
// colour.
void GlbModel::checkLayers() const {
  for (int e = 1; e < ctx_.table.layerCount; ++e) {
    const LayerEntry& le = ctx_.table[e];
    if (le.hidden) continue;
    const std::pair<const char*, double> values[] = {{"depth", le.depth},
                                                     {"thickness", le.thickness},
                                                     {"depth minus thickness", le.depth - le.thickness},
                                                     {"red", le.red},
                                                     {"green", le.green},
                                                     {"blue", le.blue}};
    for (const auto& [what, v] : values)
      if (!(std::fabs(v) <= std::numeric_limits<float>::max()))
        fatal("Layer %s has a %s of %g, which the model cannot hold. Aborting...\n", le.name.c_str(), what, v);
  }
}

// The role of every cell of a structure whose children are done.
void GlbModel::assignRoles(int32_t si) {
  const GDSstruct& s = ctx_.lib.structs[static_cast<std::size_t>(si)];
  std::vector<uint8_t>& roles = roles_[static_cast<std::size_t>(si)];
  for (uint32_t k = 0; k < s.cells.size(); ++k) {
    const GDScell& c = s.cells[k];
    if ((c.kind != KIND_SREF && c.kind != KIND_AREF) || !placementDraws(s, c)) continue;
    if (roles.empty()) roles.assign(s.cells.size(), kNone);
    roles[k] = c.kind == KIND_SREF ? kSref : instanced(s.aref(c)) ? kArefInstanced : kArefNodes;
  }
  if (!roles.empty()) groupPlacements(si);
}

// Copies of each structure in the tree, parents before children.
void GlbModel::countCopies(const Hierarchy& h, const WalkContext& walk) {
  const GDSlibrary& lib = ctx_.lib;
  copies_.assign(lib.structs.size(), 0);
  const std::vector<int32_t>& order = h.order();
  if (order.empty()) return;
  copies_[static_cast<std::size_t>(h.top())] = 1;
  constexpr uint64_t kMany = uint64_t{1} << 62;
  // Through the reference graph, which counts each structure's instances
  // of each child.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const uint64_t n = copies_[static_cast<std::size_t>(*it)];
    if (n == 0) continue;
    const std::span<const int32_t> children = placedStructures(walk, *it);
    const std::span<const uint64_t> instances = placedCopies(walk, *it);
    for (std::size_t k = 0; k < children.size(); ++k) {
      const uint64_t members = instances[k];
      uint64_t& to = copies_[static_cast<std::size_t>(children[k])];
      const uint64_t add = members != 0 && n > kMany / members ? kMany : n * members;
      to = std::min(kMany, to + add);
    }
  }
}

// The rectangles as instances of the entry's box: the corner nearest the
// layout's origin and the size.
void GlbModel::addBoxes(int32_t si, int entry, const std::vector<uint32_t>& rects) {
  const GDSstruct& s = ctx_.lib.structs[static_cast<std::size_t>(si)];
  BoxSet set{entry, static_cast<uint32_t>(accessors_.size()), static_cast<uint32_t>(accessors_.size() + 1)};
  accessors_.push_back(Accessor{2, instances_.size() * 4, kFloat, rects.size(), "VEC3"});
  for (uint32_t k : rects) {
    const GDSbbox b = GDSbboxBoundary(s.boundary(s.cells[k]));
    instances_.insert(instances_.end(),
                      {static_cast<float>(b.minx), 0.0f, static_cast<float>(-static_cast<double>(b.maxy))});
  }
  accessors_.push_back(Accessor{2, instances_.size() * 4, kFloat, rects.size(), "VEC3"});
  for (uint32_t k : rects) {
    const GDSbbox b = GDSbboxBoundary(s.boundary(s.cells[k]));
    instances_.insert(instances_.end(),
                      {static_cast<float>(static_cast<double>(b.maxx) - b.minx), 1.0f,
                       static_cast<float>(static_cast<double>(b.maxy) - b.miny)});
  }
  boxesOf_[static_cast<std::size_t>(si)].push_back(set);
  boxInstances_ += rects.size();
  if (boxMeshOf_[static_cast<std::size_t>(entry)] < 0) boxMeshOf_[static_cast<std::size_t>(entry)] = -2;
  instancing_ = true;
}

// Every vector by structure and by entry, sized and cleared.
void GlbModel::prepare() {
  const std::size_t structs = ctx_.lib.structs.size();
  const auto entries = static_cast<std::size_t>(std::max(ctx_.table.layerCount, 1));
  boxesOf_.assign(structs, {});
  boxMeshOf_.assign(entries, -1);
  meshOf_.assign(structs, -1);
  roles_.assign(structs, {});
  groupsOf_.assign(structs, {});
  slotOf_.assign(2 * structs, UINT32_MAX);
  draws_.assign(structs, 0);
  below_.assign(structs, 0);
  instancesBelow_.assign(structs, 0);
  bytesBelow_.assign(structs, 0);
  materialOf_.assign(entries, -1);
}

void GlbModel::buildMeshes(Hierarchy& h, const WalkContext& walk) {
  const LayerTable& table = ctx_.table;
  countCopies(h, walk);
  prepare();
  std::vector<std::pair<int, uint32_t>> shapes;  // (entry, cell)
  for (int32_t idx : h.order()) {
    assignRoles(idx);
    // A structure placed many times by itself is better one instanced
    // region than a node of boxes in every copy.
    const bool placesSomething = !roles_[static_cast<std::size_t>(idx)].empty();
    const bool boxesMayPay =
        placesSomething || copies_[static_cast<std::size_t>(idx)] < static_cast<uint64_t>(kInstanceMin);
    visibleShapes(idx, shapes);
    entrySolids(idx, shapes, boxesMayPay);
    sumBelow(idx);
  }
  // The boxes' meshes, after the structures' (whose primitives are added
  // to the last mesh).
  for (int e = 0; e < static_cast<int>(boxMeshOf_.size()); ++e) {
    if (boxMeshOf_[static_cast<std::size_t>(e)] != -2) continue;
    boxMeshOf_[static_cast<std::size_t>(e)] = static_cast<int32_t>(meshes_.size());
    meshes_.push_back(Mesh{table[e].name, {}});
    addPrimitive(e, unitBox(table[e].depth - table[e].thickness, table[e].depth));
  }
}

// The shapes of a structure on visible entries, as (entry, cell): entries
// in table order, shapes in file order.
void GlbModel::visibleShapes(int32_t idx, std::vector<std::pair<int, uint32_t>>& shapes) {
  const GDSstruct& s = ctx_.lib.structs[static_cast<std::size_t>(idx)];
  shapes.clear();
  for (uint32_t k = 0; k < s.cells.size(); ++k) {
    const GDScell& c = s.cells[k];
    int32_t layer, datatype;
    if (c.kind == KIND_BOUNDARY || c.kind == KIND_BOX) {
      layer = s.boundary(c).layer;
      datatype = s.boundary(c).datatype;
    } else if (c.kind == KIND_PATH) {
      layer = s.path(c).layer;
      datatype = s.path(c).datatype;
    } else {
      continue;
    }
    const int e = lookup_.ScanLayerEntry(layer, datatype);
    if (e <= 0 || ctx_.table[e].hidden) continue;
    shapes.emplace_back(e, k);
  }
  std::stable_sort(shapes.begin(), shapes.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first || (x.first == y.first && x.second > y.second); });
}

// The solid of each entry of a structure (its mesh's primitives), and its
// rectangles as boxes where they pay.
void GlbModel::entrySolids(int32_t idx, const std::vector<std::pair<int, uint32_t>>& shapes, bool boxesMayPay) {
  const GDSstruct& s = ctx_.lib.structs[static_cast<std::size_t>(idx)];
  const LayerTable& table = ctx_.table;
  const uint64_t copies = copies_[static_cast<std::size_t>(idx)];
  SolidMesh solid;
  std::vector<uint32_t> rects;
  for (std::size_t i = 0; i < shapes.size();) {
    const int e = shapes[i].first;
    std::size_t end = i;
    rects.clear();
    for (; end < shapes.size() && shapes[end].first == e; ++end) {
      const GDScell& c = s.cells[shapes[end].second];
      if (c.kind != KIND_PATH && GDSisRectangle(s.boundary(c))) rects.push_back(shapes[end].second);
    }
    const bool boxes = boxesMayPay && table[e].thickness != 0 && rects.size() >= kBoxMin &&
                       rects.size() >= 2 * copies;
    if (boxes) addBoxes(idx, e, rects);
    for (; i < end; ++i) {
      const GDScell& c = s.cells[shapes[i].second];
      if (c.kind == KIND_PATH) {
        const OutlineResult r = PathOutline(s.path(c), outline_);
        if (r == OutlineResult::Reversal) fatal("%s", kReversalMessage);
        if (r == OutlineResult::Ok) builder_.add(outline_.data(), static_cast<int32_t>(outline_.size()));
      } else if (!boxes || !GDSisRectangle(s.boundary(c))) {
        const GDSboundary& b = s.boundary(c);
        builder_.add(b.points, b.npoints);
      }
    }
    solidOf(s, e, solid);
    if (solid.empty()) continue;
    if (meshOf_[static_cast<std::size_t>(idx)] < 0) {
      meshOf_[static_cast<std::size_t>(idx)] = static_cast<int32_t>(meshes_.size());
      meshes_.push_back(Mesh{s.strname, {}});
    }
    addPrimitive(e, solid);
  }
}

// The solid of the shapes given to the builder, from depth - thickness
// to depth; what the triangulator would have to sort out counted first.
void GlbModel::solidOf(const GDSstruct& s, int e, SolidMesh& solid) {
  const LayerTable& table = ctx_.table;
  const CrossingCount crossing =
      builder_.crossings(kMaxCrossings, kMaxModelCrossings - crossings_, kCrossingPairs, kCrossingWork);
  if (crossing.crowded)
    fatal("The shapes of layer %s in structure \"%s\" bunch too many edges together to be triangulated "
          "(more than %llu comparisons of edges, the limit of a solid). Aborting...\n",
          table[e].name.c_str(), s.strname.c_str(), static_cast<unsigned long long>(kCrossingPairs));
  if (crossing.crossings > kMaxCrossings)
    fatal("The edges of the shapes of layer %s in structure \"%s\" cross each other more than %llu times in "
          "one place (the limit of a solid). Aborting...\n",
          table[e].name.c_str(), s.strname.c_str(), static_cast<unsigned long long>(kMaxCrossings));
  crossings_ += crossing.total;
  if (crossings_ > kMaxModelCrossings)
    fatal("The edges of the shapes of the model of \"%s\" cross each other more than %llu times (the limit of a "
          "model; passed on layer %s in structure \"%s\"). Aborting...\n",
          ctx_.top.c_str(), static_cast<unsigned long long>(kMaxModelCrossings), table[e].name.c_str(),
          s.strname.c_str());
  solid.clear();
  if (!builder_.build(table[e].depth - table[e].thickness, table[e].depth, solid))
    fatal("Couldn't triangulate the shapes of layer %s in structure \"%s\". Aborting...\n",
          table[e].name.c_str(), s.strname.c_str());
}

// What lies below a node of a structure whose cells have their roles:
// nodes, instances and the least JSON; and whether it draws at all.
void GlbModel::sumBelow(int32_t idx) {
  const auto at = static_cast<std::size_t>(idx);
  const std::vector<uint8_t>& roles = roles_[at];
  uint64_t below = boxesOf_[at].size();
  for (uint32_t k = 0; k < roles.size(); ++k)
    if (roles[k] != kNone) below = std::min(kMaxNodes + 1, below + placementNodes(idx, k));
  below_[at] = below;
  uint64_t instances = 0;
  for (uint32_t k = 0; k < roles.size(); ++k)
    if (roles[k] != kNone) instances = sumUpTo(instances, placementInstances(idx, k), kMaxInstances + 1);
  instancesBelow_[at] = instances;
  uint64_t bytes = 64 * boxesOf_[at].size();
  for (uint32_t k = 0; k < roles.size(); ++k)
    if (roles[k] != kNone) bytes = sumUpTo(bytes, placementBytes(idx, k), kMaxFileBytes + 1);
  bytesBelow_[at] = bytes;
  draws_[at] = meshOf_[at] >= 0 || below > 0;
}

// Many placements of one structure that has no placements of its own
// (and not mirrored: viewers turn the winding of a mirrored node, not of
// a mirrored instance) become one instanced node.
void GlbModel::groupPlacements(int32_t si) {
  const GDSstruct& s = ctx_.lib.structs[static_cast<std::size_t>(si)];
  std::vector<uint8_t>& roles = roles_[static_cast<std::size_t>(si)];
  // The candidates by structure placed, in file order within each: a
  // bucket per structure placed, counted first.
  // Mirrored placements go apart: their node is mirrored, their instances
  // are not (viewers turn the winding of a mirrored node, not of a
  // mirrored instance). A bucket's key: twice the structure, plus one when
  // mirrored.
  std::vector<int64_t> targets;  // the keys, in order of first candidate
  auto slot = [&](int64_t key) -> uint32_t& { return slotOf_[static_cast<std::size_t>(key)]; };
  auto candidate = [&](uint32_t k) -> int64_t {
    if (roles[k] != kSref) return -1;
    const GDSsref& r = s.sref(s.cells[k]);
    const auto t = static_cast<std::size_t>(r.structptr);
    if (meshOf_[t] < 0 || below_[t] != 0) return -1;
    return 2 * static_cast<int64_t>(r.structptr) + (trsMirror(r.transf) ? 1 : 0);
  };
  std::vector<uint32_t>& count = scratchCount_;
  count.clear();
  std::vector<int64_t>& keys = scratchKeys_;
  keys.resize(roles.size());
  for (uint32_t k = 0; k < roles.size(); ++k) {
    const int64_t t = keys[k] = candidate(k);
    if (t < 0) continue;
    uint32_t& sl = slot(t);
    if (sl == UINT32_MAX) {
      sl = static_cast<uint32_t>(targets.size());
      targets.push_back(t);
      count.push_back(0);
    }
    ++count[sl];
  }
  // Where each big enough bucket starts in groupCells_; members last
  // first, so that each bucket ends up in file order.
  std::vector<std::size_t>& end = scratchEnd_;
  end.assign(targets.size(), 0);
  std::size_t at = groupCells_.size();
  for (std::size_t b = 0; b < targets.size(); ++b) {
    if (count[b] < kGroupMin) continue;
    at += count[b];
    end[b] = at;
  }
  groupCells_.resize(at);
  for (uint32_t k = 0; k < roles.size(); ++k) {
    const int64_t t = keys[k];
    if (t < 0) continue;
    const uint32_t b = slot(t);
    if (end[b] == 0) continue;
    groupCells_[--end[b]] = k;
    roles[k] = kGroupMember;
  }
  for (std::size_t b = 0; b < targets.size(); ++b) {
    slot(targets[b]) = UINT32_MAX;
    if (count[b] < kGroupMin) continue;
    // The head is the first in the file: the last cell (cells are stored
    // last first), now at the bucket's start.
    const uint32_t head = groupCells_[end[b]];
    roles[head] = kGroupHead;
    groupsOf_[static_cast<std::size_t>(si)].push_back(GroupSpan{head, count[b], end[b]});
  }
  std::vector<GroupSpan>& spans = groupsOf_[static_cast<std::size_t>(si)];
  std::sort(spans.begin(), spans.end(), [](const GroupSpan& a, const GroupSpan& b) { return a.head < b.head; });
}

}  // namespace qm::glb
