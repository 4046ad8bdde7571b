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
//
// The parts: the meshes (meshes.cpp), the nodes (nodes.cpp), the JSON
// text (json.h); here the document around them and the file.
#include <bit>
#include <cmath>
#include <memory>

#include "common/failure.h"
#include "common/thread.h"
#include "common/progress.h"
#include "glb/glb.h"
#include "glb/model.h"

namespace qm {

std::string GLBjsonString(std::string_view s) {
  return nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace glb {
namespace {

static_assert(std::endian::native == std::endian::little, "the binary chunk is written as the machine stores it");

// sRGB colour component of the configuration to the linear factor glTF
// wants, so that viewers show the colour of the other drawings.
double linear(double c) {
  if (!(c > 0)) return 0;
  if (c >= 1) return 1;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// An accessor of the binary chunk; the bounds of positions as floats.
Json accessorJson(const Accessor& a) {
  Json j;
  j["bufferView"] = a.view;
  j["byteOffset"] = a.offset;
  j["componentType"] = a.componentType;
  j["count"] = a.count;
  j["type"] = a.type;
  if (a.minmax) {
    j["min"] = Json::array({jsonFloat(a.mn[0]), jsonFloat(a.mn[1]), jsonFloat(a.mn[2])});
    j["max"] = Json::array({jsonFloat(a.mx[0]), jsonFloat(a.mx[1]), jsonFloat(a.mx[2])});
  }
  return j;
}

}  // namespace

Json GlbModel::meshesJson() const {
  Json list = Json::array();
  for (const Mesh& m : meshes_) {
    Json primitives = Json::array();
    for (const Primitive& p : m.primitives)
      primitives.push_back(Json{{"attributes", Json{{"POSITION", p.position}}},
                                {"indices", p.indices},
                                {"material", materialOf_[static_cast<std::size_t>(p.entry)]},
                                {"extras", Json{{"layer", ctx_.table[p.entry].name}}}});
    list.push_back(Json{{"name", m.name}, {"primitives", std::move(primitives)}});
  }
  return list;
}

// A material per entry drawn, in its colour (a linear factor, whole
// numbers and the two factors as written since the first models).
Json GlbModel::materialsJson() const {
  Json list = Json::array();
  for (int entry : materials_) {
    const LayerEntry& e = ctx_.table[entry];
    const Json colour = Json::array({linear(e.red), linear(e.green), linear(e.blue), 1});
    list.push_back(Json{{"name", e.name},
                        {"pbrMetallicRoughness",
                         Json{{"baseColorFactor", colour}, {"metallicFactor", 0.1}, {"roughnessFactor", 0.6}}},
                        {"doubleSided", false}});
  }
  return list;
}

// The accessors (one or more a group node: many), in two halves side by
// side.
void GlbModel::writeAccessors() {
  const auto write = [this](std::size_t from, std::size_t to, std::string& out) {
    out.reserve((to - from) * 112);
    JsonList list(out, from == 0);
    for (std::size_t k = from; k < to; ++k) list.add(accessorJson(accessors_[k]));
  };
  const std::size_t half = accessors_.size() >= 20000 ? accessors_.size() / 2 : accessors_.size();
  {
    std::unique_ptr<BigStackThread> second;
    if (half < accessors_.size()) {
      second = std::make_unique<BigStackThread>([&] {
        try {
          write(half, accessors_.size(), accessorsLate_);
        } catch (...) {
          accessorsLate_.clear();
          accessorsLate_.shrink_to_fit();
        }
      });
      if (!second->started()) second.reset();
    }
    write(0, half, accessorsEarly_);
    if (half < accessors_.size() && !second) write(half, accessors_.size(), accessorsLate_);
  }  // joined
  if (half < accessors_.size() && accessorsLate_.empty()) write(half, accessors_.size(), accessorsLate_);
}

// The binary chunk's views: positions, indices, instance offsets. Views
// are numbered 0 to 2 in the accessors; an empty one would be invalid,
// and only the instance view can be empty here.
Json GlbModel::bufferViewsJson() const {
  const uint64_t sizes[3] = {positions_.size() * 4, indices_.size(), instances_.size() * 4};
  Json views = Json::array();
  uint64_t at = 0;
  for (int v = 0; v < 3; ++v) {
    if (v == 2 && sizes[2] == 0) break;
    Json view{{"buffer", 0}, {"byteOffset", at}, {"byteLength", sizes[v]}};
    if (v == 0) view["byteStride"] = 12;
    if (v == 0) view["target"] = 34962;
    if (v == 1) view["target"] = 34963;
    views.push_back(std::move(view));
    at += sizes[v];
  }
  return views;
}

// The document around the nodes and the accessors, written apart.
void GlbModel::writeDocument() {
  Json doc{{"asset", Json{{"version", "2.0"}, {"generator", "quillmask"}}}};
  if (instancing_) doc["extensionsUsed"] = Json::array({"EXT_mesh_gpu_instancing"});
  doc["scene"] = 0;
  doc["scenes"] = Json::array({Json{{"name", ctx_.top}, {"nodes", Json::array({0})}}});
  doc["nodes"] = Json::array();
  if (!meshes_.empty()) {
    doc["meshes"] = meshesJson();
    doc["materials"] = materialsJson();
    writeAccessors();
    doc["accessors"] = Json::array();
    doc["bufferViews"] = bufferViewsJson();
    const uint64_t binLen = (positions_.size() + instances_.size()) * 4 + indices_.size();
    doc["buffers"] = Json::array({Json{{"byteLength", binLen}}});
  }
  document_ = splitDocument(doc, {"nodes", "accessors"});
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
  const Json doc{{"asset", Json{{"version", "2.0"}, {"generator", "quillmask"}}},
                 {"scene", 0},
                 {"scenes", Json::array({Json{{"name", top}}})}};
  std::string j;
  appendJson(j, doc);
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

  writeDocument();
  uint64_t jsonLen = nodes_.size() + accessorsEarly_.size() + accessorsLate_.size();
  for (const std::string& piece : document_) jsonLen += piece.size();
  const uint64_t binLen = (positions_.size() + instances_.size()) * 4 + indices_.size();
  if (20 + jsonLen + 3 + 8 + binLen + 3 > kMaxFileBytes) tooLarge();
}

void GlbModel::emit(Out& f) const {
  // The document's pieces around the nodes and the accessors.
  std::vector<const std::string*> json{&document_[0], &nodes_, &document_[1]};
  if (document_.size() > 2) json.insert(json.end(), {&accessorsEarly_, &accessorsLate_, &document_[2]});
  uint64_t jsonLen = 0;
  for (const std::string* piece : json) jsonLen += piece->size();
  const std::vector<std::pair<const void*, std::size_t>> bin{{positions_.data(), positions_.size() * 4},
                                                            {indices_.data(), indices_.size()},
                                                            {instances_.data(), instances_.size() * 4}};
  const uint64_t binLen = (positions_.size() + instances_.size()) * 4 + indices_.size();
  frame(f, json, jsonLen, bin, binLen, ctx_.top);
}

namespace {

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
}  // namespace glb

const Writer& GLBmodelWriter() {
  static const Writer w{"glb", nullptr, "--glbfile", "result.glb",
                        "also writes a 3-D model of the layer stack (binary glTF)", false, {}, nullptr, glb::drawGlb,
                        // A model past a limit fails before its file is opened, and leaves none.
                        false};
  return w;
}

}  // namespace qm
