// The SVG drawing writer, shared by its parts: the uses of definitions
// (uses.cpp), the instance lists formatted aside (uselists.cpp), the
// structure definitions (definitions.cpp), the text definitions
// (texts.cpp) and the document (document.cpp).
//
// Each structure below the top is defined once, with all the visible
// layers it holds (children before parents), and each placement is one
// <use> of its definition. The document draws what the page draws, in the
// page's order: one group per visible layer entry, in table order, at the
// root, each a <use> of the top's definition in which only that entry's
// layer shows. So the layers stack across instances exactly as the page's
// passes do, while the file stays about as large as the library.
//
// Which layer shows is told by CSS custom properties, which inherit into
// the trees of <use> elements: the shapes of GDSII layer L carry the class
// "lL" (a minus sign written "n"), shown only where --lL is set; the entry
// group sets it. A <use> carries the class of the set of visible layers its
// structure holds, shown only where one of them is, so that a viewer never
// builds the instances that show nothing in a group.
//
// Inside a definition no whitespace separates the elements: a browser
// copies every node of a definition, text nodes too, for each instance.
//
// The root group turns database units with y up into the picture. Hatching
// is a pattern in that root frame, shown through a mask made of the layer's
// shapes: as on the page, it keeps its angle and spacing whatever the
// placement of an instance. Texts keep their size and stay upright as on
// the page; their definitions are written per structure and linear part of
// the placement, in a frame with y down.
//
// Level of detail (--svg-detail PX): a placed structure whose extent is
// smaller than PX pixels at the document's display size is drawn as one
// rectangle of its extent on the topmost visible entry it holds, written
// into the path of that layer in its parent's definition.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/out.h"
#include "geom/box.h"
#include "geom/extent.h"
#include "geom/hierarchy.h"
#include "geom/transf.h"
#include "geom/walk.h"
#include "layers/config.h"
#include "svg/uselists.h"

namespace qm::svg {

// A number of a transform or a size: finite, without noise below 1e-12,
// at most 12 significant digits, never "-0".
void putNum(Out& f, double v);

// Short identifiers: a letter and a base-36 number, written at q (at most
// 8 bytes); returns the end.
char* putIdAt(char* q, char kind, uint32_t n);
void putId(Out& f, char kind, uint32_t n);

// The class of the shapes of GDSII layer `layer`, and the custom property
// that shows them.
void putLayerName(Out& f, int32_t layer);

inline bool translation(const GDStransf& t) { return t.a == 1 && t.b == 0 && t.c == 0 && t.d == 1; }

// The magnification of a placement's linear part.
inline double magnificationOf(const GDStransf& t) { return std::sqrt(std::fabs(t.a * t.d - t.b * t.c)); }

// Whether v is written as a 32-bit whole number by putNum.
inline bool plainInt32(double v) { return v > -2147483648.5 && v < 2147483647.5 && v == std::floor(v); }

// A reference as a <use>: x and y alone for a translation.
void useTo(Out& f, char kind, uint32_t id, const GDStransf& t, uint32_t set);
void translatedUseTo(Out& f, char kind, uint32_t id, double x, double y, uint32_t set = 0);
void matrixTo(Out& f, const GDStransf& t);
// The members of an array: a row of members defined once (`row`, for
// arrays of more than one row and column) and used once per row, or each
// member on its own.
void arrayTo(Out& f, const GDSaref& a, uint32_t child, uint32_t row, uint32_t set);

// Whether the polygon (the closing point may repeat the first) is simple:
// at least three corners, no edge meets another except its neighbours at
// their shared corner. `reverse` tells whether it turns clockwise. Large
// polygons and those spread wider than 2^26 units are not looked at (false).
bool simplePolygon(const GDSpoint* p, int32_t n, bool* reverse);

// The linear part of an accumulated placement (texts keep their own
// orientation, so only their positions follow it).
struct Linear {
  double a = 1, b = 0, c = 0, d = 1;
  GDStransf transf() const { return GDStransf{a, b, 0, c, d, 0}; }
  static Linear of(const GDStransf& t) { return Linear{t.a, t.b, t.c, t.d}; }
};

class SvgWriter {
 public:
  SvgWriter(WalkContext& walk, const LayerTable& table, Out& f, double detail, unsigned threads)
      : walk_(walk), lib_(walk.lib()), table_(table), file_(f), f_(&f), detail_(detail), threads_(threads),
        plainDefIds_(lib_.structs.size(), kNoDef), textsBelow_(lib_.structs.size(), 0) {}

  void write(const GDSstruct& top, int32_t topIdx, const GDSbbox& extent);

 private:
  using Ref = UseLists::Ref;

  // The document (document.cpp).

  // The view: the extent and the texts' reach with a margin of 2 per cent
  // of its longer side; the longer side shown 1200 pixels long.
  struct View {
    double x0, y0, x1, y1;  // what it holds, within the coordinate range
    double margin;
    double w, h;    // with the margins, database units
    double pw, ph;  // pixels
  };
  // The tree of texts of the top per layer, and the view with the extent
  // and those texts.
  struct TopTexts {
    std::map<int32_t, uint32_t> byLayer;
    Box view;
  };
  void chooseEntries();
  void numberSets();
  TopTexts defineTopTexts(int32_t topIdx, const GDSbbox& extent, Out& texts);
  static View viewOf(const Box& b);
  void putHead(const GDSstruct& top, const View& v);
  uint32_t defineTop(int32_t topIdx);
  void putMasks(uint32_t topDef, int32_t topIdx, const GDSbbox& page, const View& v);
  void putEntries(uint32_t topDef, int32_t topIdx, const TopTexts& texts, const View& v);
  void putEntry(int i, uint32_t topDef, uint32_t topText, const View& v);
  void putViewRect(const View& v);
  void putShow(int32_t layer);
  void putPattern(int entry, const LayerEntry& e, double scale, const GDSbbox& page);
  // Whether a visible layer of structure idx or below it is `layer`.
  bool holds(int32_t idx, int32_t layer) const;

  // Structure definitions (definitions.cpp).

  // The definition of structure idx placed at magnification `mag` (which
  // matters for the level of detail only); 0 when nothing visible lies in
  // it or below it.
  uint32_t def(int32_t idx, double mag);
  // An instance drawn as a rectangle, on the GDSII layer of its colour.
  struct Rect {
    int32_t layer;
    GDSbbox box;
  };
  // What a definition places: by reference (structure references first,
  // then arrays) the definitions it uses, and the rectangles of the
  // instances drawn as such; `any` when one of them draws something.
  struct Placed {
    std::vector<Ref> refs;
    std::vector<Rect> rects;
    bool any = false;
  };
  void placeSref(const GDSsref& r, double mag, Ref& ref, Placed& placed);
  void placeAref(const GDSaref& a, double mag, Ref& ref, Placed& placed);
  // The members of an array too small to show, as rectangles.
  void placeSmallArray(const GDSaref& a, const GDSbbox& box, double mag, std::vector<Rect>& rects);
  // The row of an array's members, defined once; returns its identifier.
  uint32_t defineRow(const GDSaref& a, uint32_t child);
  // An own shape of a structure on a visible layer.
  struct Shape {
    int32_t layer;
    uint32_t cell;
  };
  std::vector<Shape> ownShapes(const GDSstruct& s) const;
  // The shapes and rectangles by layer, both sorted by layer.
  void putLayers(const GDSstruct& s, const std::vector<Shape>& shapes, const std::vector<Rect>& rects, double mag);
  void putRects(int32_t layer, const Rect* first, const Rect* last, double mag);
  void putShapes(const GDSstruct& s, const Shape* first, const Shape* last, int32_t layer);
  // A shape's points: n is 0 for a wire too short to draw.
  struct Points {
    const GDSpoint* p = nullptr;
    int32_t n = 0;
    bool rect = false;
  };
  Points pointsOf(const GDSstruct& s, const GDScell& c);
  void putPolygon(const GDSpoint* p, int32_t n, bool reverse);
  // The rectangle an instance's box is drawn as at magnification mag: at
  // least a pixel wide and high about its centre.
  void widen(const GDSbbox& b, double mag, double* x0, double* y0, double* x1, double* y1) const;
  // Many rectangles (at least kCoarseLeast) become the picture they make
  // at half a pixel: each cell in the colour of the last entry over it,
  // as runs along the rows. Nothing changes where the cells would be too
  // many.
  static constexpr std::size_t kCoarseLeast = 64;
  void coarsen(std::vector<Rect>& rects, double mag) const;
  // The instances of structure idx, whose references use the definitions
  // `refs`, or for structure references with `lookUp` those already made
  // of the structures they place. Reads only what stays unchanged while
  // further definitions are written.
  void putInstances(Out& o, int32_t idx, const std::vector<Ref>& refs, bool lookUp) const;
  // Rows of at least this many shifted references are written as a group.
  static constexpr std::size_t kRowLeast = 8;
  std::size_t rowEnd(const GDSstruct& s, std::size_t i) const;
  // Whether every visible structure that idx places is defined (at
  // magnification 1); sets *any when one of them draws something.
  bool placedDefined(int32_t idx, bool* any) const;
  // Whether structure idx, placed by t in a structure placed at
  // magnification mag, is drawn as a rectangle of its extent; then `box`
  // is that rectangle in the frame of the structure that places it.
  bool small(int32_t idx, const GDStransf& t, double mag, GDSbbox* box);
  // The topmost visible layer entry's GDSII layer in structure idx.
  int32_t topLayer(int32_t idx) const;
  // The class number of the set of visible layers below idx (0: none).
  uint32_t setOf(int32_t idx) const { return setOf_[static_cast<std::size_t>(idx)]; }
  // The class of an instance of `child` in `parent`: none when it would
  // show wherever its parent shows.
  uint32_t childSet(int32_t parent, int32_t child) const {
    return setOf(child) == setOf(parent) ? 0 : setOf(child);
  }
  // The same for the visible layers of the texts below idx.
  uint32_t textSetOf(int32_t idx) const { return textSetOf_[static_cast<std::size_t>(idx)]; }
  // Whether texts on `layer` stand in structure idx or below it.
  bool textsOnLayer(int32_t idx, int32_t layer) const {
    const uint32_t k = textSetOf(idx);
    return k && std::binary_search(sets_[k - 1].begin(), sets_[k - 1].end(), layer);
  }
  bool visibleLayer(int32_t layer) const {
    return std::binary_search(visible_.begin(), visible_.end(), layer);
  }

  // Text definitions (texts.cpp).

  uint32_t textChild(int32_t idx, const Linear& l, double mag);
  uint32_t textDef(int32_t idx, const Linear& l, double mag);
  // What a text definition places: by reference the text definitions it
  // uses, the rows of the large arrays by cell index, and whether it
  // draws anything (its own texts counted).
  struct TextRefs {
    std::vector<uint32_t> refs;
    std::unordered_map<int32_t, uint32_t> rows;
    bool any = false;
  };
  TextRefs textRefs(const GDSstruct& s, const Linear& l, double mag);
  // A text, and the members of an array of text definitions (as uses of
  // the array's row `row`, or each on its own); each adds to `box` how far
  // what it writes reaches.
  void putText(const GDStext& t, double size, const Linear& l, Box& box);
  void putTextLattice(const GDSaref& a, uint32_t child, uint32_t row, const GDStransf& p, Box& box);
  void putTextMembers(const GDSaref& a, uint32_t child, const GDStransf& p, Box& box);
  static bool latticeTexts(const GDSaref& a);
  uint32_t textRow(const GDSaref& a, uint32_t child, const GDStransf& p);
  // Whether a text stands in the structure or below it.
  bool textsBelow(int32_t idx);
  bool drawableText(const GDStext& t, double* size) const;

  void putTranslatedUse(char kind, uint32_t id, double x, double y, uint32_t set = 0) {
    translatedUseTo(*f_, kind, id, x, y, set);
  }

  WalkContext& walk_;
  const GDSlibrary& lib_;
  const LayerTable& table_;
  Out& file_;
  Out* f_;  // where definitions are written now
  double detail_;  // pixels; 0: every shape
  unsigned threads_;  // threads the writer may use
  UseLists* lists_ = nullptr;  // while definitions are written on two threads
  double pixel_ = 0;  // pixels per database unit at the display size
  std::optional<Hierarchy> h_;
  uint32_t next_ = 0;
  std::vector<int32_t> visible_;      // GDSII layers of the visible entries, sorted, each once
  std::vector<uint8_t> filledLayer_;  // by visible_ index: some entry on it fills or hatches
  std::vector<int> lastEntry_;        // by visible_ index: the place in shown_ of its last entry
  std::vector<uint32_t> setOf_;       // by structure
  std::vector<uint32_t> textSetOf_;   // by structure
  std::vector<std::vector<int32_t>> sets_;  // by class number - 1
  // The definitions written: by structure at magnification 1 (kNoDef where
  // none is yet), and by structure and magnification otherwise.
  static constexpr uint32_t kNoDef = UINT32_MAX;
  std::vector<uint32_t> plainDefIds_;
  std::map<std::pair<int32_t, double>, uint32_t> defIds_;
  const uint32_t* knownDef(int32_t idx, double mag) const;
  void storeDef(int32_t idx, double mag, uint32_t id);
  // By structure, magnification, linear part and layer of the texts.
  std::map<std::tuple<int32_t, double, double, double, double, double, int32_t>, uint32_t> textIds_;
  // The layer whose texts the text definitions now written hold.
  int32_t textLayer_ = 0;
  std::vector<uint8_t> textsBelow_;  // 0 not known, 1 being looked at, 2 none, 3 some
  std::unordered_map<uint32_t, Box> textBox_;  // in the frame of each text definition (y down)
  std::vector<GDSpoint> outline_;
  std::vector<int> shown_;  // visible entries, in table order
};

}  // namespace qm::svg
