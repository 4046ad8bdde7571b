// The POV-Ray scene: identifiers and scene writer.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/out.h"
#include "gds/model.h"
#include "geom/extent.h"
#include "layers/config.h"
#include "common/console.h"

namespace qm {

struct Writer;

// The scene as the run knows it: "pov" in --only, -v/--povfile, result.pov.
// A missing top structure leaves an empty file.
const Writer& POVsceneWriter();

// The words a scene identifier must not be, ended by an empty slot.
extern const char* const POVreservedWords[];
// The further reserved words of the scene language, ended the same way.
extern const char* const POVmoreReservedWords[];

// Whether a word is one of the reserved words.
bool POVisReserved(std::string_view word);
// Identifier of a structure name: at most 40 characters, never a reserved
// word, never in the texture identifiers' GDS_TEX_ space.
std::string POVescapeName(const std::string& name);
// The X form: the name's last bytes, terminator first, as hex-like digits.
std::string POVhexName(const std::string& name);
// Structure names of one scene whose escaped identifiers collide (a-b and
// a.b both escape to aE_b), among the structures reachable from the top,
// each with the distinct identifier it gets instead: in byte order, the
// first name of a group keeps the identifier, the others get it followed by
// _2, _3, ... (cut to leave room), skipping identifiers in use or reserved.
// Empty when nothing collides.
using POVidentifiers = std::unordered_map<std::string, std::string>;
POVidentifiers POVdistinctIdentifiers(const GDSlibrary& lib, int32_t topIdx);
// The identifier of a structure name in a scene with those exceptions.
std::string POVidentifier(const POVidentifiers& distinct, const std::string& name);

// Texture identifier of layer table entry i.
std::string POVtextureName(const LayerTable& table, int i);
// Texture identifier of the entry found for (layer, datatype), with the
// lookup's warning when the layer is not configured.
std::string POVlayerTexture(const Console& con, const LayerTable& table, int32_t layer, int32_t datatype);

// What the scene writer asks while it writes: the extent of a structure
// (printing its line), the entry of a layer (with the warning of a lookup
// that finds none), the structures to declare in order (each name once,
// after every structure it references, echoing what the finder echoes),
// each of them found again, the visible count of a structure as the top of
// a walk of its own and that of a referenced one. The scene's own remember
// what they walked; tests hand in walks that walk everything every time.
class SceneWalks {
 public:
  struct Node {
    std::string name;
    int32_t idx;  // the structure the name finds, -1 when none
  };
  virtual GDSbbox extent(const GDSstruct& s) = 0;
  virtual int lookup(int32_t layer, int32_t datatype) = 0;
  virtual std::vector<Node> order(const std::string& topName) = 0;
  virtual const GDSstruct* find(const Node& node) = 0;
  virtual int64_t count(const GDSstruct& s) = 0;
  virtual int64_t countReference(int32_t structptr) = 0;

 protected:
  ~SceneWalks() = default;
};

// Writes the scene of structure `top`, named `topName`, on f with the
// walks given.
void POVwriteSceneOf(const Console& con, const GDSlibrary& lib, const LayerTable& table, Out& f, const GDSstruct& top,
                     const std::string& topName, SceneWalks& walks);

}  // namespace qm
