// The model's nodes: the placements unfolded from the top, parents before
// children, each a node of its structure's mesh with its transform; groups
// and instanced arrays as one node whose instances are the members.
#include <algorithm>
#include <cmath>
#include <span>

#include "common/failure.h"
#include "gds/numeric.h"
#include "glb/model.h"

namespace qm::glb {

// Whether a placement can be shown: finite, of some size.
bool trsOk(const GDStransf& t) {
  if (!(std::isfinite(t.a) && std::isfinite(t.b) && std::isfinite(t.c) && std::isfinite(t.d) &&
        std::fabs(t.tx) < 1e30 && std::fabs(t.ty) < 1e30))
    return false;
  const double m2 = t.a * t.a + t.c * t.c;  // the magnification, squared
  return m2 > 1e-60 && m2 < 1e60;
}

bool trsMirror(const GDStransf& t) { return t.a * t.d - t.b * t.c < 0; }

Trs trsOf(const GDStransf& t) {
  Trs r;
  r.ok = trsOk(t);
  if (!r.ok) return r;
  r.mirror = trsMirror(t);
  r.tx = t.tx;
  r.tz = -t.ty;
  // Most placements are not turned: no trigonometry for them.
  if (t.c == 0 && t.a > 0) {
    r.mag = t.a;
    return r;
  }
  r.mag = std::hypot(t.a, t.c);
  const double half = std::atan2(t.c, t.a) / 2;
  r.qy = std::sin(half);
  r.qw = std::cos(half);
  return r;
}

namespace {

// The translation, rotation and scale of a placement, as a node's members.
void addTrs(Json& node, const Trs& r) {
  if (r.tx != 0 || r.tz != 0) node["translation"] = Json::array({r.tx, 0, r.tz});
  if (r.qy != 0) node["rotation"] = Json::array({0, r.qy, 0, r.qw});
  if (r.mag != 1 || r.mirror) node["scale"] = Json::array({r.mag, 1, r.mirror ? -r.mag : r.mag});
}

// The map of a node's transform: translation, then rotation about y, then
// the scale (mag, 1, +-mag).
Planar planarOf(const Trs& r) {
  const double c = r.qw * r.qw - r.qy * r.qy, s = 2 * r.qw * r.qy;  // of the angle about y
  const double zs = r.mirror ? -r.mag : r.mag;
  return Planar{c * r.mag, s * zs, -s * r.mag, c * zs, r.tx, r.tz};
}

// a after b: b's map, then a's.
Planar compose(const Planar& a, const Planar& b) {
  return Planar{a.xx * b.xx + a.xz * b.zx, a.xx * b.xz + a.xz * b.zz, a.zx * b.xx + a.zz * b.zx,
                a.zx * b.xz + a.zz * b.zz, a.xx * b.tx + a.xz * b.tz + a.tx, a.zx * b.tx + a.zz * b.tz + a.tz};
}

// A map back to a node's transform (every composition of placements is
// one: a turn, a magnification and perhaps a mirror).
Trs trsOfPlanar(const Planar& p) {
  Trs r;
  const double det = p.xx * p.zz - p.xz * p.zx;
  r.mirror = det < 0;
  r.mag = std::sqrt(std::fabs(det));
  r.tx = p.tx;
  r.tz = p.tz;
  if (!(p.zx == 0 && p.xx > 0)) {
    const double half = std::atan2(-p.zx, p.xx) / 2;
    r.qy = std::sin(half);
    r.qw = std::cos(half);
  }
  r.ok = std::isfinite(r.mag) && r.mag > 1e-30 && r.mag < 1e30 && std::fabs(r.tx) < 1e30 && std::fabs(r.tz) < 1e30 &&
         std::isfinite(r.qy) && std::isfinite(r.qw);
  return r;
}

// The instancing extension of a node, with its accessors as attributes.
Json instancing(Json attributes) {
  Json extensions;
  extensions["EXT_mesh_gpu_instancing"]["attributes"] = std::move(attributes);
  return extensions;
}

}  // namespace

// The node of a group: the members' translations, and their rotations
// and scales when they have any. The node of mirrored members is mirrored
// (a negative z scale); each member is then its placement seen in the
// mirror: z and the turn reversed.
void GlbModel::writeGroup(int32_t si, uint32_t head, Json& node) {
  const GDSstruct& s = ctx_.lib.structs[static_cast<std::size_t>(si)];
  const std::vector<GroupSpan>& spans = groupsOf_[static_cast<std::size_t>(si)];
  const auto span = std::lower_bound(spans.begin(), spans.end(), head,
                                     [](const GroupSpan& g, uint32_t h) { return g.head < h; });
  const std::span<const uint32_t> cells(groupCells_.data() + span->from, span->count);
  const bool mirrored = trsMirror(s.sref(s.cells[head]).transf);
  const float zSign = mirrored ? 1.0f : -1.0f;
  // The translations, and whether any member turns or scales, in one pass.
  Json attributes;
  attributes["TRANSLATION"] = accessors_.size();
  accessors_.push_back(Accessor{2, instances_.size() * 4, kFloat, cells.size(), "VEC3"});
  std::size_t at = instances_.size();
  instances_.resize(at + 3 * cells.size());
  bool turned = false, scaled = false;
  for (uint32_t k : cells) {
    const GDStransf& t = s.sref(s.cells[k]).transf;
    if (t.c == 0 && t.a > 0) {
      scaled = scaled || t.a != 1;
    } else {
      const Trs r = trsOf(t);
      turned = turned || r.qy != 0;
      scaled = scaled || r.mag != 1;
    }
    instances_[at++] = static_cast<float>(t.tx);
    instances_[at++] = 0.0f;
    instances_[at++] = zSign * static_cast<float>(t.ty);
  }
  std::vector<Trs> members;
  if (turned || scaled)
    for (uint32_t k : cells) members.push_back(trsOf(s.sref(s.cells[k]).transf));
  if (turned) {
    attributes["ROTATION"] = accessors_.size();
    accessors_.push_back(Accessor{2, instances_.size() * 4, kFloat, members.size(), "VEC4"});
    for (const Trs& r : members)
      instances_.insert(instances_.end(), {0.0f, static_cast<float>(mirrored ? -r.qy : r.qy), 0.0f, static_cast<float>(r.qw)});
  }
  if (scaled) {
    attributes["SCALE"] = accessors_.size();
    accessors_.push_back(Accessor{2, instances_.size() * 4, kFloat, members.size(), "VEC3"});
    for (const Trs& r : members)
      instances_.insert(instances_.end(), {static_cast<float>(r.mag), 1.0f, static_cast<float>(r.mag)});
  }
  node["extensions"] = instancing(std::move(attributes));
  instancing_ = true;
}

// The node of an array instanced: the members' offsets, in the array's
// own frame.
void GlbModel::instanceArray(const GDSaref& a, Json& node) {
  Accessor acc{2, instances_.size() * 4, kFloat, static_cast<uint64_t>(a.cols) * static_cast<uint64_t>(a.rows), "VEC3"};
  for (int32_t i = 0; i < a.cols; ++i)
    for (int32_t j = 0; j < a.rows; ++j)
      instances_.insert(instances_.end(), {static_cast<float>(wrapMul32(i, a.colspace)), 0.0f,
                                           static_cast<float>(-static_cast<double>(wrapMul32(j, a.rowspace)))});
  Json attributes;
  attributes["TRANSLATION"] = accessors_.size();
  node["extensions"] = instancing(std::move(attributes));
  accessors_.push_back(acc);
  instancing_ = true;
}

// A node of a structure, numbered `index`: its name, mesh, transform and
// children; what an instanced node adds comes after.
Json GlbModel::nodeHead(int32_t s, const Trs& r, uint64_t index, Children children) const {
  const GDSstruct& st = ctx_.lib.structs[static_cast<std::size_t>(s)];
  Json node;
  node["name"] = st.strname;
  if (meshOf_[static_cast<std::size_t>(s)] >= 0) node["mesh"] = meshOf_[static_cast<std::size_t>(s)];
  addTrs(node, r);
  const uint64_t below = below_[static_cast<std::size_t>(s)];
  if (below == 0 || children == Children::None) return node;
  if (children == Children::Placed) {
    node["children"] = placedChildren(s, index);
    return node;
  }
  Json all = Json::array();
  all.get_ref<Json::array_t&>().reserve(static_cast<std::size_t>(below));
  for (uint64_t k = 1; k <= below; ++k) all.push_back(index + k);
  node["children"] = std::move(all);
  return node;
}

// The numbers of the children of a node numbered `index`, as placed: they
// follow from the sizes of the subtrees before them (nodes are numbered in
// the order they are written, parents first): the nodes of boxes, then
// the placements.
Json GlbModel::placedChildren(int32_t s, uint64_t index) const {
  const GDSstruct& st = ctx_.lib.structs[static_cast<std::size_t>(s)];
  Json list = Json::array();
  uint64_t next = index + 1;
  auto child = [&](uint64_t size) {
    list.push_back(next);
    next += size;
  };
  for (std::size_t b = 0; b < boxesOf_[static_cast<std::size_t>(s)].size(); ++b) child(1);
  const std::vector<uint8_t>& roles = roles_[static_cast<std::size_t>(s)];
  for (std::size_t k = roles.size(); k-- > 0;) {
    const GDScell& c = st.cells[k];
    switch (roles[k]) {
      case kSref:
        child(1 + below_[static_cast<std::size_t>(st.sref(c).structptr)]);
        break;
      case kGroupHead:
      case kArefInstanced:
        child(1);
        break;
      case kArefNodes: {
        const GDSaref& a = st.aref(c);
        const uint64_t members = static_cast<uint64_t>(a.cols) * static_cast<uint64_t>(a.rows);
        for (uint64_t m = 0; m < members; ++m) child(1 + below_[static_cast<std::size_t>(a.structptr)]);
        break;
      }
      default:
        break;
    }
  }
  return list;
}

// The nodes of a structure's boxes, one per entry, right after the
// structure's node.
// `placed`: their transform, when the structure's node is past the levels
// a model may have (and they are not its children).
void GlbModel::boxNodes(int32_t s, uint64_t& index, JsonList& nodes, const Trs* placed) const {
  for (const BoxSet& b : boxesOf_[static_cast<std::size_t>(s)]) {
    Json node;
    node["name"] = ctx_.table[b.entry].name;
    node["mesh"] = boxMeshOf_[static_cast<std::size_t>(b.entry)];
    if (placed) addTrs(node, *placed);
    Json attributes;
    attributes["TRANSLATION"] = b.translation;
    attributes["SCALE"] = b.scale;
    node["extensions"] = instancing(std::move(attributes));
    nodes.add(node);
    ++index;
  }
}

// The root: the top structure, scaled from database units to microns,
// with what the library and the layers are as extras.
Json GlbModel::rootNode(int32_t top) const {
  const GDSlibrary& lib = ctx_.lib;
  double u = lib.meterunit / 1e-6;
  if (!(std::isfinite(u) && u > 1e-30 && u < 1e30)) u = 1e-3;
  Json node = nodeHead(top, Trs{}, 0);
  node["scale"] = Json::array({u, 1, u});
  Json layers = Json::array();
  for (int e = 1; e < ctx_.table.layerCount; ++e) {
    const LayerEntry& le = ctx_.table[e];
    if (le.hidden) continue;
    // Layer numbers are written as the other numbers of the extras are
    // (doubles).
    Json layer{{"name", le.name}, {"gdsno", static_cast<double>(le.gdsno)}};
    if (le.hasDatatype) layer["datatype"] = static_cast<double>(le.datatype);
    layer["depth"] = le.depth;
    layer["thickness"] = le.thickness;
    layers.push_back(std::move(layer));
  }
  node["extras"] = Json{{"library", lib.libname},
                        {"userunit", lib.userunit},
                        {"meterunit", lib.meterunit},
                        {"layers", std::move(layers)}};
  return node;
}

// The next placement of a frame: a placement, a group's head or an
// array's next member; none when the frame is done.
GlbModel::Placement GlbModel::nextPlacement(Frame& fr) const {
  const GDSstruct& st = ctx_.lib.structs[static_cast<std::size_t>(fr.s)];
  const std::vector<uint8_t>& roles = roles_[static_cast<std::size_t>(fr.s)];
  Placement p;
  for (; fr.cell > 0; --fr.cell) {
    const uint32_t k = static_cast<uint32_t>(fr.cell - 1);
    const GDScell& c = st.cells[k];
    switch (roles[k]) {
      case kGroupHead:
        --fr.cell;
        p.group = k;
        p.child = st.sref(c).structptr;
        p.r.mirror = trsMirror(st.sref(c).transf);
        return p;
      case kSref:
        --fr.cell;
        p.child = st.sref(c).structptr;
        p.r = trsOf(st.sref(c).transf);
        return p;
      case kArefInstanced:
        --fr.cell;
        p.instanced = &st.aref(c);
        p.child = p.instanced->structptr;
        p.r = trsOf(p.instanced->transf);
        return p;
      case kArefNodes: {
        const GDSaref& a = st.aref(c);
        const ArrayMembers members(a, GDSidentity, MemberOrder::LatticeThenPlacement);
        p.child = a.structptr;
        p.r = trsOf(members.member(fr.i, fr.j));
        if (++fr.j == a.rows) {
          fr.j = 0;
          if (++fr.i == a.cols) {
            fr.i = 0;
            --fr.cell;
          }
        }
        return p;
      }
      default:  // nothing, or a group's member (in its head's node)
        break;
    }
  }
  return p;
}

// Writes the nodes depth-first, parents before children, without recursion
// (hierarchies may be deep).
void GlbModel::writeNodes(int32_t top) {
  const GDSlibrary& lib = ctx_.lib;
  JsonList nodes(nodes_);
  uint64_t index = 0;
  nodes.add(rootNode(top));
  ++index;
  boxNodes(top, index, nodes);
  std::vector<Frame> stack;
  if (!roles_[static_cast<std::size_t>(top)].empty())
    stack.push_back(Frame{top, lib.structs[static_cast<std::size_t>(top)].cells.size(), 1, Planar{}});
  while (!stack.empty()) {
    Frame& fr = stack.back();
    Placement p = nextPlacement(fr);
    if (p.child < 0) {
      stack.pop_back();
      continue;
    }
    const int32_t parent = fr.s;  // fr dangles once a frame is pushed
    // Past the last level, a node is placed on it with its transform
    // composed from there; the node on the level before lists them all.
    const int level = fr.level + 1;
    Planar placed;
    if (level > kMaxLevels - 1) {
      placed = level == kMaxLevels ? planarOf(p.r) : compose(fr.placed, planarOf(p.r));
      if (level > kMaxLevels) {
        p.r = trsOfPlanar(placed);
        if (!p.r.ok)
          fatal("The placements of \"%s\" nested more than %d levels deep in \"%s\" compose to a transform the model "
                "cannot hold. Aborting...\n",
                lib.structs[static_cast<std::size_t>(p.child)].strname.c_str(), kMaxLevels, ctx_.top.c_str());
      }
    }
    Json node = nodeHead(p.child, p.r, index,
                         level < kMaxLevels - 1    ? Children::Placed
                         : level == kMaxLevels - 1 ? Children::AllBelow
                                                   : Children::None);
    if (p.group >= 0) writeGroup(parent, static_cast<uint32_t>(p.group), node);
    if (p.instanced) instanceArray(*p.instanced, node);
    nodes.add(node);
    ++index;
    boxNodes(p.child, index, nodes, level >= kMaxLevels ? &p.r : nullptr);
    if (!roles_[static_cast<std::size_t>(p.child)].empty())
      stack.push_back(Frame{p.child, lib.structs[static_cast<std::size_t>(p.child)].cells.size(), level, placed});
  }
}

}  // namespace qm::glb
