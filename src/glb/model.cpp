// The binary glTF model writer.
//
// Every structure that holds something on a visible layer entry is one
// mesh with one primitive per entry (a solid: the entry's shapes of that
// structure merged, from depth - thickness to depth), in the entry's
// material. glTF nodes form a tree, so the placements are unfolded from the
// top: one node per placement, named after its structure, carrying the
// structure's mesh and the nodes of its own placements. A structure that
// has no placements of its own is instanced (EXT_mesh_gpu_instancing):
// an array of many members is one node with the members' offsets, and its
// placements in one structure are one node per kind (mirrored or not)
// with their transforms.
//
// The rectangles of a structure that is placed only a few times (the
// routing of a tile, say) are no triangulated region but instances of one
// box per entry: one node per entry below the structure's node, whose
// instances are the rectangles' corners and sizes.
//
// Nodes nest at most 64 levels deep: the nodes below a node of the 63rd
// level are all its children, each with the transform its placements
// compose to.
//
// A model has limits, counted from per-structure sums before the memory
// they stand for is taken (instances, nodes, the least size of the file)
// or before the tessellator is asked (crossings of edges); a model that
// passes one fails with a message naming it, before its file is opened.
//
// Axes: a mesh holds layout x as x, the height in microns as y and layout
// y as -z, in database units; the root node scales x and z to microns.
// A placement is its translation, its rotation about y and its
// magnification as the scale, a mirror as a negative z scale (viewers turn
// the winding of such instances themselves).
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/out.h"
#include "common/thread.h"
#include "common/progress.h"
#include "draw/writer.h"
#include "geom/extent.h"
#include "geom/hierarchy.h"
#include "geom/outline.h"
#include "geom/walk.h"
#include "glb/glb.h"
#include "glb/solid.h"

namespace qm {

std::string GLBjsonString(std::string_view s) {
  return nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

static_assert(std::endian::native == std::endian::little, "the binary chunk is written as the machine stores it");

// More nodes than this make no model a viewer could show (and no file
// within the format's 4 GiB).
constexpr uint64_t kMaxNodes = 40'000'000;
// The limits of a model, each counted before the memory it stands for is
// taken. Instances: the members of instanced arrays and groups written,
// and the boxes of rectangles (some 12 to 40 bytes each).
constexpr uint64_t kMaxInstances = 100'000'000;
// The file: viewers read a model into one buffer, and many cannot take
// more than 2 GiB at once.
constexpr uint64_t kMaxFileBytes = uint64_t{2} << 30;
// Crossings of the edges of the shapes the triangulator merges at once
// (shapes of an entry that overlap or touch, one after the other): its
// time grows faster than their number (a polygon whose edges cross
// 100,000 times takes it a second, 500,000 times eight, 1,000,000 times
// over twenty). And in the whole model, where crossings apart cost it
// some microseconds each.
constexpr uint64_t kMaxCrossings = 100'000;
constexpr uint64_t kMaxModelCrossings = 2'000'000;
// The work the count of crossings may do for one group of shapes: the
// edges it compares pair by pair, and those and the edges it places in
// boxes. Edges it cannot part by boxes are bunched through one place,
// which costs the tessellator more than their crossings (10,000 edges
// meeting at one point take it three seconds, 20,000 a minute): such a
// bunch of some 10,000 edges meets the first limit.
constexpr uint64_t kCrossingPairs = 50'000'000;
constexpr uint64_t kCrossingWork = 400'000'000;
// Levels of nodes below the scene (the root is the first): consumers of a
// model walk it recursively. Placements nested deeper are placed on the
// deepest level with their transforms composed.
constexpr int kMaxLevels = 64;
// Arrays of at least this many members of a structure without placements
// of its own become one instanced node.
constexpr int64_t kInstanceMin = 16;
// Placements of such a structure in one structure, at least this many
// mirrored alike, become one instanced node too: a viewer draws it at
// once (a routed tile places thousands of cells).
constexpr uint32_t kGroupMin = 2;
// A box instance costs 24 bytes where the same rectangle in a region
// costs some 700; a node of boxes costs about 130 bytes in every copy of
// its structure. Rectangles become boxes when there are at least this many
// of them on an entry and at least twice as many as copies.
constexpr uint64_t kBoxMin = 8;

enum : uint32_t { kFloat = 5126, kUShort = 5123, kUInt = 5125 };

// a + b and a * b, at most `cap`.
uint64_t sumUpTo(uint64_t a, uint64_t b, uint64_t cap) { return a >= cap || b >= cap - a ? cap : a + b; }
uint64_t productUpTo(uint64_t a, uint64_t b, uint64_t cap) {
  if (a == 0 || b == 0) return 0;
  return a > cap / b ? cap : std::min(cap, a * b);
}

void putNumber(std::string& j, double v) {
  if (!std::isfinite(v)) v = 0;
  if (v == 0) v = 0;  // no "-0"
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  j.append(buf, r.ptr);
}
void putFloat(std::string& j, float v) {
  if (!std::isfinite(v)) v = 0;
  if (v == 0) v = 0;
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  j.append(buf, r.ptr);
}
void putUint(std::string& j, uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  j.append(buf, r.ptr);
}

// sRGB colour component of the configuration to the linear factor glTF
// wants, so that viewers show the colour of the other drawings.
double linear(double c) {
  if (!(c > 0)) return 0;
  if (c >= 1) return 1;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The 32-bit product of a lattice index and a spacing, wrapping as the
// other drawings do.
int32_t latticeOffset(int32_t i, int32_t space) {
  return static_cast<int32_t>(static_cast<uint32_t>(i) * static_cast<uint32_t>(space));
}

// A placement as glTF's translation, rotation and scale.
struct Trs {
  double tx = 0, tz = 0;      // glTF x and z
  double qy = 0, qw = 1;      // rotation about y
  double mag = 1;
  bool mirror = false;
  bool ok = true;  // finite, of some size
};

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

void putTrs(std::string& j, const Trs& r) {
  if (r.tx != 0 || r.tz != 0) {
    j += ",\"translation\":[";
    putNumber(j, r.tx);
    j += ",0,";
    putNumber(j, r.tz);
    j += ']';
  }
  if (r.qy != 0) {
    j += ",\"rotation\":[0,";
    putNumber(j, r.qy);
    j += ",0,";
    putNumber(j, r.qw);
    j += ']';
  }
  if (r.mag != 1 || r.mirror) {
    j += ",\"scale\":[";
    putNumber(j, r.mag);
    j += ",1,";
    putNumber(j, r.mirror ? -r.mag : r.mag);
    j += ']';
  }
}

// A placement as a map of glTF's x and z (y stays): the matrix
// (xx xz; zx zz) and the translation. Placements nested past the levels a
// model may have are composed in it.
struct Planar {
  double xx = 1, xz = 0, zx = 0, zz = 1, tx = 0, tz = 0;
};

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

struct Accessor {
  uint32_t view;  // 0 positions, 1 indices, 2 instances
  uint64_t offset;
  uint32_t componentType;
  uint64_t count;
  const char* type;
  bool minmax = false;
  float mn[3]{}, mx[3]{};
};

struct Primitive {
  uint32_t position, indices;
  int entry;
};

struct Mesh {
  std::string name;
  std::vector<Primitive> primitives;
};

// The rectangles of one entry of one structure, as box instances.
struct BoxSet {
  int entry;
  uint32_t translation, scale;  // accessors
};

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

class GlbModel {
 public:
  GlbModel(const DrawContext& ctx) : ctx_(ctx), lookup_(ctx.table) {}
  // Builds the model of the top structure in memory; fails (fatal) when
  // it passes a limit, before it takes the memory.
  void build(const GDSstruct& top);
  // Writes the model built.
  void emit(Out& f) const;
  static void writeEmpty(Out& f, const std::string& top);

 private:
  void countCopies(const Hierarchy& h, const WalkContext& walk);
  void buildMeshes(Hierarchy& h, const WalkContext& walk);
  void addBoxes(int32_t s, int entry, const std::vector<uint32_t>& rects);
  void boxNodes(int32_t s, uint64_t& index, const Trs* placed = nullptr);
  void addPrimitive(int entry, const SolidMesh& m);
  bool placementDraws(const GDSstruct& s, const GDScell& c) const;
  void assignRoles(int32_t s);
  uint64_t placementNodes(int32_t s, uint32_t k) const;
  uint64_t placementInstances(int32_t s, uint32_t k) const;
  void checkLayers() const;
  [[noreturn]] void tooLarge() const;
  uint64_t placementBytes(int32_t s, uint32_t k) const;
  void groupPlacements(int32_t s);
  void writeGroup(int32_t s, uint32_t head);
  bool instanced(const GDSaref& a) const;
  void writeNodes(int32_t top);
  // How a node lists its children: as placed, every node below it (the
  // deepest level that has children), or none (nodes on the levels past it).
  enum class Children { Placed, AllBelow, None };
  void nodeHead(int32_t s, const Trs& r, uint64_t index, Children children = Children::Placed);
  static void frame(Out& f, const std::vector<const std::string*>& json, uint64_t jsonLen,
                    const std::vector<std::pair<const void*, std::size_t>>& bin, uint64_t binLen,
                    const std::string& top);

  const DrawContext& ctx_;
  LayerLookup lookup_;
  SolidBuilder builder_;
  std::vector<GDSpoint> outline_;
  // The binary chunk, by view.
  std::vector<float> positions_, instances_;
  std::vector<uint8_t> indices_;
  std::vector<Accessor> accessors_;
  std::vector<Mesh> meshes_;
  std::vector<int32_t> meshOf_;     // by structure, -1 for none
  std::vector<uint8_t> draws_;      // by structure
  std::vector<uint64_t> below_;     // nodes below a node of the structure
  std::vector<uint64_t> copies_;    // placements of the structure in the tree (saturating)
  std::vector<uint64_t> instancesBelow_;  // instances written below a node of the structure (saturating)
  std::vector<uint64_t> bytesBelow_;      // the least JSON of the nodes below a node of it (saturating)
  uint64_t boxInstances_ = 0;       // the boxes of all structures, each written once
  uint64_t crossings_ = 0;          // of the edges of the solids so far
  std::vector<std::vector<BoxSet>> boxesOf_;  // by structure
  std::vector<int32_t> boxMeshOf_;  // by entry, -1 for none
  std::vector<int32_t> materialOf_;  // by entry, -1 when unused
  std::vector<int> materials_;      // entries in material order
  // What each cell of a structure with placements makes, by structure, by
  // cell (empty for a structure without drawn placements).
  enum Role : uint8_t {
    kNone,          // nothing: no placement, or one that draws nothing
    kSref,          // a node and its subtree
    kGroupHead,     // the instanced node of a group of placements
    kGroupMember,   // a member of a group, in its head's node
    kArefInstanced, // one node, its members instanced
    kArefNodes,     // a node and its subtree per member
  };
  std::vector<std::vector<uint8_t>> roles_;
  std::vector<std::string> jsonNames_;  // by structure, once needed
  // The cells of each group, group after group, each in file order; where
  // a group's cells lie, by structure and head.
  struct GroupSpan {
    uint32_t head;      // the head's cell
    uint32_t count;
    std::size_t from;   // into groupCells_
  };
  std::vector<std::vector<GroupSpan>> groupsOf_;  // by structure, by head
  std::vector<uint32_t> groupCells_;
  std::vector<int64_t> scratchKeys_;  // groupPlacements: each cell's bucket key, or -1
  std::vector<uint32_t> slotOf_;  // by bucket key: a bucket of groupPlacements, or UINT32_MAX
  std::vector<uint32_t> scratchCount_;
  std::vector<std::size_t> scratchEnd_;
  std::string nodes_;
  std::string head_, tail_, tail2_;  // the JSON before and after the nodes and accessors
  std::string accessorsEarly_, accessorsLate_;  // the accessors' JSON, in two halves
  bool instancing_ = false;
};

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

void GlbModel::buildMeshes(Hierarchy& h, const WalkContext& walk) {
  const GDSlibrary& lib = ctx_.lib;
  const LayerTable& table = ctx_.table;
  countCopies(h, walk);
  boxesOf_.assign(lib.structs.size(), {});
  boxMeshOf_.assign(static_cast<std::size_t>(std::max(table.layerCount, 1)), -1);
  meshOf_.assign(lib.structs.size(), -1);
  roles_.assign(lib.structs.size(), {});
  groupsOf_.assign(lib.structs.size(), {});
  jsonNames_.assign(lib.structs.size(), {});
  slotOf_.assign(2 * lib.structs.size(), UINT32_MAX);
  draws_.assign(lib.structs.size(), 0);
  below_.assign(lib.structs.size(), 0);
  instancesBelow_.assign(lib.structs.size(), 0);
  bytesBelow_.assign(lib.structs.size(), 0);
  materialOf_.assign(static_cast<std::size_t>(std::max(table.layerCount, 1)), -1);
  SolidMesh solid;
  std::vector<std::pair<int, uint32_t>> shapes;  // (entry, cell)
  std::vector<uint32_t> rects;
  for (int32_t idx : h.order()) {
    const GDSstruct& s = lib.structs[static_cast<std::size_t>(idx)];
    shapes.clear();
    uint64_t below = 0;
    assignRoles(idx);
    const std::vector<uint8_t>& roles = roles_[static_cast<std::size_t>(idx)];
    const bool placesSomething = !roles.empty();
    // A structure placed many times by itself is better one instanced
    // region than a node of boxes in every copy.
    const uint64_t copies = copies_[static_cast<std::size_t>(idx)];
    const bool boxesMayPay = placesSomething || copies < static_cast<uint64_t>(kInstanceMin);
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
      if (e <= 0 || table[e].hidden) continue;
      shapes.emplace_back(e, k);
    }
    // Entries in table order, shapes in file order.
    std::stable_sort(shapes.begin(), shapes.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first || (x.first == y.first && x.second > y.second); });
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
      // What the triangulator would have to sort out, counted first.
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
      if (solid.empty()) continue;
      if (meshOf_[static_cast<std::size_t>(idx)] < 0) {
        meshOf_[static_cast<std::size_t>(idx)] = static_cast<int32_t>(meshes_.size());
        meshes_.push_back(Mesh{s.strname, {}});
      }
      addPrimitive(e, solid);
    }
    below = boxesOf_[static_cast<std::size_t>(idx)].size();
    for (uint32_t k = 0; k < roles.size(); ++k)
      if (roles[k] != kNone) below = std::min(kMaxNodes + 1, below + placementNodes(idx, k));
    below_[static_cast<std::size_t>(idx)] = below;
    uint64_t instances = 0;
    for (uint32_t k = 0; k < roles.size(); ++k)
      if (roles[k] != kNone) instances = sumUpTo(instances, placementInstances(idx, k), kMaxInstances + 1);
    instancesBelow_[static_cast<std::size_t>(idx)] = instances;
    uint64_t bytes = 64 * boxesOf_[static_cast<std::size_t>(idx)].size();
    for (uint32_t k = 0; k < roles.size(); ++k)
      if (roles[k] != kNone) bytes = sumUpTo(bytes, placementBytes(idx, k), kMaxFileBytes + 1);
    bytesBelow_[static_cast<std::size_t>(idx)] = bytes;
    draws_[static_cast<std::size_t>(idx)] = meshOf_[static_cast<std::size_t>(idx)] >= 0 || below > 0;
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

// The node of a group: the members' translations, and their rotations
// and scales when they have any. The node of mirrored members is mirrored
// (a negative z scale); each member is then its placement seen in the
// mirror: z and the turn reversed.
void GlbModel::writeGroup(int32_t si, uint32_t head) {
  const GDSstruct& s = ctx_.lib.structs[static_cast<std::size_t>(si)];
  const std::vector<GroupSpan>& spans = groupsOf_[static_cast<std::size_t>(si)];
  const auto span = std::lower_bound(spans.begin(), spans.end(), head,
                                     [](const GroupSpan& g, uint32_t h) { return g.head < h; });
  const std::span<const uint32_t> cells(groupCells_.data() + span->from, span->count);
  const bool mirrored = trsMirror(s.sref(s.cells[head]).transf);
  const float zSign = mirrored ? 1.0f : -1.0f;
  // The translations, and whether any member turns or scales, in one pass.
  nodes_ += ",\"extensions\":{\"EXT_mesh_gpu_instancing\":{\"attributes\":{\"TRANSLATION\":";
  putUint(nodes_, accessors_.size());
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
    nodes_ += ",\"ROTATION\":";
    putUint(nodes_, accessors_.size());
    accessors_.push_back(Accessor{2, instances_.size() * 4, kFloat, members.size(), "VEC4"});
    for (const Trs& r : members)
      instances_.insert(instances_.end(), {0.0f, static_cast<float>(mirrored ? -r.qy : r.qy), 0.0f, static_cast<float>(r.qw)});
  }
  if (scaled) {
    nodes_ += ",\"SCALE\":";
    putUint(nodes_, accessors_.size());
    accessors_.push_back(Accessor{2, instances_.size() * 4, kFloat, members.size(), "VEC3"});
    for (const Trs& r : members)
      instances_.insert(instances_.end(), {static_cast<float>(r.mag), 1.0f, static_cast<float>(r.mag)});
  }
  nodes_ += "}}}";
  instancing_ = true;
}

void GlbModel::nodeHead(int32_t s, const Trs& r, uint64_t index, Children children) {
  const GDSstruct& st = ctx_.lib.structs[static_cast<std::size_t>(s)];
  if (index) nodes_ += ',';
  nodes_ += "{\"name\":";
  // Escaped once per structure (a structure may be placed millions of times).
  std::string& name = jsonNames_[static_cast<std::size_t>(s)];
  if (name.empty()) name = GLBjsonString(st.strname);
  nodes_ += name;
  if (meshOf_[static_cast<std::size_t>(s)] >= 0) {
    nodes_ += ",\"mesh\":";
    putUint(nodes_, static_cast<uint64_t>(meshOf_[static_cast<std::size_t>(s)]));
  }
  putTrs(nodes_, r);
  if (below_[static_cast<std::size_t>(s)] == 0 || children == Children::None) return;
  if (children == Children::AllBelow) {
    nodes_ += ",\"children\":[";
    for (uint64_t k = 1; k <= below_[static_cast<std::size_t>(s)]; ++k) {
      if (k > 1) nodes_ += ',';
      putUint(nodes_, index + k);
    }
    nodes_ += ']';
    return;
  }
  // The children's numbers follow from the sizes of the subtrees before
  // them (nodes are numbered in the order they are written, parents first):
  // the nodes of boxes, then the placements.
  nodes_ += ",\"children\":[";
  uint64_t next = index + 1;
  bool first = true;
  auto child = [&](uint64_t size) {
    if (!first) nodes_ += ',';
    first = false;
    putUint(nodes_, next);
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
  nodes_ += ']';
}

// The nodes of a structure's boxes, one per entry, right after the
// structure's node.
// `placed`: their transform, when the structure's node is past the levels
// a model may have (and they are not its children).
void GlbModel::boxNodes(int32_t s, uint64_t& index, const Trs* placed) {
  for (const BoxSet& b : boxesOf_[static_cast<std::size_t>(s)]) {
    nodes_ += ",{\"name\":";
    nodes_ += GLBjsonString(ctx_.table[b.entry].name);
    nodes_ += ",\"mesh\":";
    putUint(nodes_, static_cast<uint64_t>(boxMeshOf_[static_cast<std::size_t>(b.entry)]));
    if (placed) putTrs(nodes_, *placed);
    nodes_ += ",\"extensions\":{\"EXT_mesh_gpu_instancing\":{\"attributes\":{\"TRANSLATION\":";
    putUint(nodes_, b.translation);
    nodes_ += ",\"SCALE\":";
    putUint(nodes_, b.scale);
    nodes_ += "}}}}";
    ++index;
  }
}

// Writes the nodes depth-first, parents before children, without recursion
// (hierarchies may be deep).
void GlbModel::writeNodes(int32_t top) {
  const GDSlibrary& lib = ctx_.lib;
  struct Frame {
    int32_t s;
    std::size_t cell;  // next cell, counting down (cells are stored last first)
    int level;         // of the structure's node: the root's is 1
    Planar placed;     // past the last level: the node's transform from its ancestor on it
    int32_t i = 0, j = 0;  // next array member
  };
  uint64_t index = 0;
  // The root: the top structure, scaled from database units to microns.
  {
    const GDSstruct& st = lib.structs[static_cast<std::size_t>(top)];
    double u = lib.meterunit / 1e-6;
    if (!(std::isfinite(u) && u > 1e-30 && u < 1e30)) u = 1e-3;
    Trs none;
    nodeHead(top, none, 0);
    nodes_ += ",\"scale\":[";
    putNumber(nodes_, u);
    nodes_ += ",1,";
    putNumber(nodes_, u);
    nodes_ += "],\"extras\":{\"library\":";
    nodes_ += GLBjsonString(lib.libname);
    nodes_ += ",\"userunit\":";
    putNumber(nodes_, lib.userunit);
    nodes_ += ",\"meterunit\":";
    putNumber(nodes_, lib.meterunit);
    nodes_ += ",\"layers\":[";
    bool first = true;
    for (int e = 1; e < ctx_.table.layerCount; ++e) {
      const LayerEntry& le = ctx_.table[e];
      if (le.hidden) continue;
      if (!first) nodes_ += ',';
      first = false;
      nodes_ += "{\"name\":";
      nodes_ += GLBjsonString(le.name);
      nodes_ += ",\"gdsno\":";
      putNumber(nodes_, le.gdsno);
      if (le.hasDatatype) {
        nodes_ += ",\"datatype\":";
        putNumber(nodes_, le.datatype);
      }
      nodes_ += ",\"depth\":";
      putNumber(nodes_, le.depth);
      nodes_ += ",\"thickness\":";
      putNumber(nodes_, le.thickness);
      nodes_ += '}';
    }
    nodes_ += "]}}";
    (void)st;
  }
  ++index;
  boxNodes(top, index);
  std::vector<Frame> stack;
  if (!roles_[static_cast<std::size_t>(top)].empty())
    stack.push_back(Frame{top, lib.structs[static_cast<std::size_t>(top)].cells.size(), 1, Planar{}});
  while (!stack.empty()) {
    Frame& fr = stack.back();
    const GDSstruct& st = lib.structs[static_cast<std::size_t>(fr.s)];
    // The next placement of this frame.
    int32_t child = -1;
    Trs r;
    bool inst = false;
    int64_t group = -1;
    const GDSaref* arr = nullptr;
    const std::vector<uint8_t>& roles = roles_[static_cast<std::size_t>(fr.s)];
    while (fr.cell > 0) {
      const uint32_t k = static_cast<uint32_t>(fr.cell - 1);
      const GDScell& c = st.cells[k];
      const uint8_t role = roles[k];
      if (role == kNone || role == kGroupMember) {
        --fr.cell;
        continue;
      }
      if (role == kGroupHead) {
        --fr.cell;
        group = k;
        child = st.sref(c).structptr;
        r.mirror = trsMirror(st.sref(c).transf);
      } else if (role == kSref) {
        child = st.sref(c).structptr;
        r = trsOf(st.sref(c).transf);
        --fr.cell;
      } else if (role == kArefInstanced) {
        arr = &st.aref(c);
        child = arr->structptr;
        r = trsOf(arr->transf);
        inst = true;
        --fr.cell;
      } else {
        const GDSaref& a = st.aref(c);
        const ArrayMembers members(a, GDSidentity, MemberOrder::LatticeThenPlacement);
        child = a.structptr;
        r = trsOf(members.member(fr.i, fr.j));
        if (++fr.j == a.rows) {
          fr.j = 0;
          if (++fr.i == a.cols) {
            fr.i = 0;
            --fr.cell;
          }
        }
      }
      break;
    }
    if (child < 0) {
      stack.pop_back();
      continue;
    }
    const int32_t parent = fr.s;  // fr dangles once a frame is pushed
    // Past the last level, a node is placed on it with its transform
    // composed from there; the node on the level before lists them all.
    const int level = fr.level + 1;
    Planar placed;
    if (level > kMaxLevels - 1) {
      placed = level == kMaxLevels ? planarOf(r) : compose(fr.placed, planarOf(r));
      if (level > kMaxLevels) {
        r = trsOfPlanar(placed);
        if (!r.ok)
          fatal("The placements of \"%s\" nested more than %d levels deep in \"%s\" compose to a transform the model "
                "cannot hold. Aborting...\n",
                lib.structs[static_cast<std::size_t>(child)].strname.c_str(), kMaxLevels, ctx_.top.c_str());
      }
    }
    nodeHead(child, r, index,
             level < kMaxLevels - 1 ? Children::Placed : level == kMaxLevels - 1 ? Children::AllBelow : Children::None);
    if (group >= 0) writeGroup(parent, static_cast<uint32_t>(group));
    if (inst) {
      // The members' offsets, in the array's own frame.
      Accessor acc{2, instances_.size() * 4, kFloat, static_cast<uint64_t>(arr->cols) * static_cast<uint64_t>(arr->rows), "VEC3"};
      for (int32_t i = 0; i < arr->cols; ++i)
        for (int32_t j = 0; j < arr->rows; ++j)
          instances_.insert(instances_.end(), {static_cast<float>(latticeOffset(i, arr->colspace)), 0.0f,
                                               static_cast<float>(-static_cast<double>(latticeOffset(j, arr->rowspace)))});
      nodes_ += ",\"extensions\":{\"EXT_mesh_gpu_instancing\":{\"attributes\":{\"TRANSLATION\":";
      putUint(nodes_, accessors_.size());
      nodes_ += "}}}";
      accessors_.push_back(acc);
      instancing_ = true;
    }
    nodes_ += '}';
    ++index;
    boxNodes(child, index, level >= kMaxLevels ? &r : nullptr);
    if (!roles_[static_cast<std::size_t>(child)].empty())
      stack.push_back(Frame{child, lib.structs[static_cast<std::size_t>(child)].cells.size(), level, placed});
  }
}

void GlbModel::frame(Out& f, const std::vector<const std::string*>& json, uint64_t jsonLen,
                     const std::vector<std::pair<const void*, std::size_t>>& bin, uint64_t binLen,
                     const std::string& top) {
  const uint64_t jsonPad = (4 - jsonLen % 4) % 4;
  const uint64_t binPad = (4 - binLen % 4) % 4;
  const uint64_t total = 12 + 8 + jsonLen + jsonPad + (binLen ? 8 + binLen + binPad : 0);
  if (total > UINT32_MAX)
    fatal("The 3-D model of \"%s\" does not fit into the 4 GiB of a binary glTF file. Aborting...\n", top.c_str());
  auto u32 = [&](uint64_t v) {
    const auto w = static_cast<uint32_t>(v);
    f.write(reinterpret_cast<const char*>(&w), 4);
  };
  u32(0x46546C67);  // "glTF"
  u32(2);
  u32(total);
  u32(jsonLen + jsonPad);
  u32(0x4E4F534A);  // "JSON"
  for (const std::string* s : json) f.put(*s);
  for (uint64_t i = 0; i < jsonPad; ++i) f.put(' ');
  if (binLen) {
    u32(binLen + binPad);
    u32(0x004E4942);  // "BIN"
    for (const auto& [p, n] : bin)
      if (n) f.write(static_cast<const char*>(p), n);  // an empty vector may have no storage
    for (uint64_t i = 0; i < binPad; ++i) f.put('\0');
  }
}

void GlbModel::writeEmpty(Out& f, const std::string& top) {
  std::string j = "{\"asset\":{\"version\":\"2.0\",\"generator\":\"quillmask\"},\"scene\":0,\"scenes\":[{\"name\":";
  j += GLBjsonString(top);
  j += "}]}";
  frame(f, {&j}, j.size(), {}, 0, top);
}

void GlbModel::build(const GDSstruct& topStruct) {
  checkLayers();
  const GDSlibrary& lib = ctx_.lib;
  WalkContext walk(lib);
  std::vector<int32_t> visible;
  for (int e = 1; e < ctx_.table.layerCount; ++e)
    if (!ctx_.table[e].hidden) visible.push_back(ctx_.table[e].gdsno);
  Hierarchy h(walk, topStruct, visible);
  h.guardCycles();
  const int32_t top = h.top();
  buildMeshes(h, walk);
  if (below_[static_cast<std::size_t>(top)] > kMaxNodes)
    fatal("The 3-D model of \"%s\" would hold more than %llu placements. Aborting...\n", ctx_.top.c_str(),
          static_cast<unsigned long long>(kMaxNodes));
  // The instances and a least size of the file, before the nodes take
  // their memory: every instance takes 12 bytes at least.
  const uint64_t instances = sumUpTo(boxInstances_, instancesBelow_[static_cast<std::size_t>(top)], kMaxInstances + 1);
  if (instances > kMaxInstances)
    fatal("The model of \"%s\" would hold more than %llu instances (the limit of a model). Aborting...\n",
          ctx_.top.c_str(), static_cast<unsigned long long>(kMaxInstances));
  const uint64_t least = (positions_.size() + instances_.size()) * 4 + indices_.size() +
                         12 * instancesBelow_[static_cast<std::size_t>(top)] + bytesBelow_[static_cast<std::size_t>(top)];
  if (least > kMaxFileBytes) tooLarge();
  // Room for the nodes and for the groups' offsets, written next.
  nodes_.reserve(static_cast<std::size_t>(std::min<uint64_t>(below_[static_cast<std::size_t>(top)] * 160 + 1024, 64 << 20)));
  instances_.reserve(instances_.size() + 3 * groupCells_.size());
  writeNodes(top);

  std::string& head = head_;
  head = "{\"asset\":{\"version\":\"2.0\",\"generator\":\"quillmask\"}";
  if (instancing_) head += ",\"extensionsUsed\":[\"EXT_mesh_gpu_instancing\"]";
  head += ",\"scene\":0,\"scenes\":[{\"name\":";
  head += GLBjsonString(ctx_.top);
  head += ",\"nodes\":[0]}],\"nodes\":[";
  std::string& tail = tail_;
  std::string& tail2 = tail2_;
  tail = "]";
  if (!meshes_.empty()) {
    tail += ",\"meshes\":[";
    for (std::size_t m = 0; m < meshes_.size(); ++m) {
      if (m) tail += ',';
      tail += "{\"name\":";
      tail += GLBjsonString(meshes_[m].name);
      tail += ",\"primitives\":[";
      for (std::size_t k = 0; k < meshes_[m].primitives.size(); ++k) {
        const Primitive& p = meshes_[m].primitives[k];
        if (k) tail += ',';
        tail += "{\"attributes\":{\"POSITION\":";
        putUint(tail, p.position);
        tail += "},\"indices\":";
        putUint(tail, p.indices);
        tail += ",\"material\":";
        putUint(tail, static_cast<uint64_t>(materialOf_[static_cast<std::size_t>(p.entry)]));
        tail += ",\"extras\":{\"layer\":";
        tail += GLBjsonString(ctx_.table[p.entry].name);
        tail += "}}";
      }
      tail += "]}";
    }
    tail += "],\"materials\":[";
    for (std::size_t m = 0; m < materials_.size(); ++m) {
      const LayerEntry& e = ctx_.table[materials_[m]];
      if (m) tail += ',';
      tail += "{\"name\":";
      tail += GLBjsonString(e.name);
      tail += ",\"pbrMetallicRoughness\":{\"baseColorFactor\":[";
      putNumber(tail, linear(e.red));
      tail += ',';
      putNumber(tail, linear(e.green));
      tail += ',';
      putNumber(tail, linear(e.blue));
      tail += ",1],\"metallicFactor\":0.1,\"roughnessFactor\":0.6},\"doubleSided\":false}";
    }
    // The binary chunk: positions, indices, instance offsets.
    const uint64_t sizes[3] = {positions_.size() * 4, indices_.size(), instances_.size() * 4};
    uint64_t starts[3], at = 0;
    for (int v = 0; v < 3; ++v) {
      starts[v] = at;
      at += sizes[v];
    }
    tail += "],\"accessors\":[";
    // The accessors (one or more a group node: many), in two halves side
    // by side.
    const auto putAccessors = [this](std::size_t from, std::size_t to, std::string& out) {
      out.reserve((to - from) * 112);
      for (std::size_t k = from; k < to; ++k) {
        const Accessor& a = accessors_[k];
        if (k) out += ',';
        out += "{\"bufferView\":";
        putUint(out, a.view);
        out += ",\"byteOffset\":";
        putUint(out, a.offset);
        out += ",\"componentType\":";
        putUint(out, a.componentType);
        out += ",\"count\":";
        putUint(out, a.count);
        out += ",\"type\":\"";
        out += a.type;
        out += '"';
        if (a.minmax) {
          out += ",\"min\":[";
          for (int c = 0; c < 3; ++c) {
            if (c) out += ',';
            putFloat(out, a.mn[c]);
          }
          out += "],\"max\":[";
          for (int c = 0; c < 3; ++c) {
            if (c) out += ',';
            putFloat(out, a.mx[c]);
          }
          out += ']';
        }
        out += '}';
      }
    };
    const std::size_t half = accessors_.size() >= 20000 ? accessors_.size() / 2 : accessors_.size();
    {
      std::unique_ptr<BigStackThread> second;
      if (half < accessors_.size()) {
        second = std::make_unique<BigStackThread>([&] {
          try {
            putAccessors(half, accessors_.size(), accessorsLate_);
          } catch (...) {
            accessorsLate_.clear();
            accessorsLate_.shrink_to_fit();
          }
        });
        if (!second->started()) second.reset();
      }
      putAccessors(0, half, accessorsEarly_);
      if (half < accessors_.size() && !second) putAccessors(half, accessors_.size(), accessorsLate_);
    }  // joined
    if (half < accessors_.size() && accessorsLate_.empty()) putAccessors(half, accessors_.size(), accessorsLate_);
    tail2 += "],\"bufferViews\":[";
    static const char* kViewTail[3] = {",\"byteStride\":12,\"target\":34962}", ",\"target\":34963}", "}"};
    // Views are numbered 0 to 2 in the accessors; an empty one would be
    // invalid, and only the instance view can be empty here.
    for (int v = 0; v < 3; ++v) {
      if (v == 2 && sizes[2] == 0) break;
      if (v) tail2 += ',';
      tail2 += "{\"buffer\":0,\"byteOffset\":";
      putUint(tail2, starts[v]);
      tail2 += ",\"byteLength\":";
      putUint(tail2, sizes[v]);
      tail2 += kViewTail[v];
    }
    tail2 += "],\"buffers\":[{\"byteLength\":";
    putUint(tail2, at);
    tail2 += "}]";
  }
  tail2 += '}';
  const uint64_t jsonLen =
      head.size() + nodes_.size() + tail.size() + accessorsEarly_.size() + accessorsLate_.size() + tail2.size();
  const uint64_t binLen = (positions_.size() + instances_.size()) * 4 + indices_.size();
  if (20 + jsonLen + 3 + 8 + binLen + 3 > kMaxFileBytes) tooLarge();
}

void GlbModel::emit(Out& f) const {
  const std::vector<const std::string*> json{&head_, &nodes_, &tail_, &accessorsEarly_, &accessorsLate_, &tail2_};
  const uint64_t jsonLen =
      head_.size() + nodes_.size() + tail_.size() + accessorsEarly_.size() + accessorsLate_.size() + tail2_.size();
  const std::vector<std::pair<const void*, std::size_t>> bin{{positions_.data(), positions_.size() * 4},
                                                            {indices_.data(), indices_.size()},
                                                            {instances_.data(), instances_.size() * 4}};
  const uint64_t binLen = (positions_.size() + instances_.size()) * 4 + indices_.size();
  frame(f, json, jsonLen, bin, binLen, ctx_.top);
}

// The model is built whole before its file is opened: a model that passes
// a limit fails before there is a file, and leaves none.
void drawGlb(const DrawContext& ctx) {
  if (ctx.progress) ctx.progress->writing("glTF");
  auto open = [&ctx] {
    std::unique_ptr<Out> f = openOutFile(ctx.path);
    if (!f) fatalOpenFile(ctx.path);
    return f;
  };
  if (ctx.lib.indexOf(ctx.top) < 0) {
    // What every drawing leaves for a missing structure, in its order.
    std::unique_ptr<Out> f = open();
    GDSfindStruct(ctx.con, ctx.lib, ctx.top);
    ctx.con.err.printf("Couldn't find the structure named \"%s\"\n", ctx.top.c_str());
    GlbModel::writeEmpty(*f, ctx.top);
    closeOutFile(*f, ctx.path);
    return;
  }
  const GDSstruct* s = GDSfindStruct(ctx.con, ctx.lib, ctx.top);
  GlbModel m(ctx);
  m.build(*s);
  std::unique_ptr<Out> f = open();
  m.emit(*f);
  closeOutFile(*f, ctx.path);
}

}  // namespace

const Writer& GLBmodelWriter() {
  static const Writer w{"glb", nullptr, "--glbfile", "result.glb",
                        "also writes a 3-D model of the layer stack (binary glTF)", false, {}, nullptr, drawGlb,
                        // A model past a limit fails before its file is opened, and leaves none.
                        false};
  return w;
}

}  // namespace qm
