// The model writer's own declarations: its limits, placements as glTF
// transforms, and the model built in memory before it is written. Its
// parts: the meshes and what each structure places (meshes.cpp), the nodes
// (nodes.cpp), the document and the file (model.cpp), the JSON text
// (json.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/out.h"
#include "draw/writer.h"
#include "geom/hierarchy.h"
#include "geom/walk.h"
#include "glb/json.h"
#include "glb/solid.h"
#include "layers/config.h"

namespace qm::glb {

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
inline uint64_t sumUpTo(uint64_t a, uint64_t b, uint64_t cap) { return a >= cap || b >= cap - a ? cap : a + b; }
inline uint64_t productUpTo(uint64_t a, uint64_t b, uint64_t cap) {
  if (a == 0 || b == 0) return 0;
  return a > cap / b ? cap : std::min(cap, a * b);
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
bool trsOk(const GDStransf& t);
bool trsMirror(const GDStransf& t);
Trs trsOf(const GDStransf& t);

// A placement as a map of glTF's x and z (y stays): the matrix
// (xx xz; zx zz) and the translation. Placements nested past the levels a
// model may have are composed in it.
struct Planar {
  double xx = 1, xz = 0, zx = 0, zz = 1, tx = 0, tz = 0;
};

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
  // The meshes, and what each structure places (meshes.cpp).
  void countCopies(const Hierarchy& h, const WalkContext& walk);
  void prepare();
  void buildMeshes(Hierarchy& h, const WalkContext& walk);
  void visibleShapes(int32_t s, std::vector<std::pair<int, uint32_t>>& shapes);
  void entrySolids(int32_t s, const std::vector<std::pair<int, uint32_t>>& shapes, bool boxesMayPay);
  void solidOf(const GDSstruct& s, int entry, SolidMesh& solid);
  void sumBelow(int32_t s);
  void addBoxes(int32_t s, int entry, const std::vector<uint32_t>& rects);
  void addPrimitive(int entry, const SolidMesh& m);
  bool placementDraws(const GDSstruct& s, const GDScell& c) const;
  void assignRoles(int32_t s);
  uint64_t placementNodes(int32_t s, uint32_t k) const;
  uint64_t placementInstances(int32_t s, uint32_t k) const;
  void checkLayers() const;
  [[noreturn]] void tooLarge() const;
  uint64_t placementBytes(int32_t s, uint32_t k) const;
  void groupPlacements(int32_t s);
  bool instanced(const GDSaref& a) const;

  // The nodes (nodes.cpp).
  // A structure on the stack of the walk of the nodes.
  struct Frame {
    int32_t s;
    std::size_t cell;  // next cell, counting down (cells are stored last first)
    int level;         // of the structure's node: the root's is 1
    Planar placed;     // past the last level: the node's transform from its ancestor on it
    int32_t i = 0, j = 0;  // next array member
  };
  // The next placement of a frame, and what its node holds besides its
  // structure's.
  struct Placement {
    int32_t child = -1;  // -1: the frame has no more
    Trs r;
    int64_t group = -1;                  // the head's cell, for a group's node
    const GDSaref* instanced = nullptr;  // the array, for an instanced array's node
  };
  void writeNodes(int32_t top);
  Json rootNode(int32_t top) const;
  Placement nextPlacement(Frame& fr) const;
  void boxNodes(int32_t s, uint64_t& index, JsonList& nodes, const Trs* placed = nullptr) const;
  void writeGroup(int32_t s, uint32_t head, Json& node);
  void instanceArray(const GDSaref& a, Json& node);
  // How a node lists its children: as placed, every node below it (the
  // deepest level that has children), or none (nodes on the levels past it).
  enum class Children { Placed, AllBelow, None };
  Json nodeHead(int32_t s, const Trs& r, uint64_t index, Children children = Children::Placed) const;
  Json placedChildren(int32_t s, uint64_t index) const;

  // The document and the file (model.cpp).
  Json meshesJson() const;
  Json materialsJson() const;
  void writeAccessors();
  Json bufferViewsJson() const;
  void writeDocument();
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
  // The JSON chunk: the document's text around its nodes and its
  // accessors (splitDocument), the nodes' text, the accessors' text in
  // two halves.
  std::vector<std::string> document_;
  std::string nodes_;
  std::string accessorsEarly_, accessorsLate_;
  bool instancing_ = false;
};

}  // namespace qm::glb
