// The SVG drawing: the document (its view, style, hatching and one group
// per visible layer entry), and the writer as the registry knows it.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/console.h"
#include "common/progress.h"
#include "common/xml.h"
#include "draw/look.h"
#include "draw/writer.h"
#include "svg/drawing.h"
#include "svg/svg.h"

namespace qm {
namespace svg {
namespace {

std::string colourOf(const LayerEntry& e) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", pageColourByte(e.red), pageColourByte(e.green), pageColourByte(e.blue));
  return buf;
}

bool hatched(const LayerEntry& entry) { return !entry.fill && (entry.hatch == 1 || entry.hatch == 2); }

// ---------------------------------------------------------------------------
// Hatching: the page's pattern cell, in the page's units and at its place
// on the page, expressed in database units.

double printed2(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return std::strtod(buf, nullptr);
}

double cellSide(double v) {
  if (!(v >= 0.01)) return 0.01;
  if (v > 1e6) return 1e6;
  return v;
}

}  // namespace

void SvgWriter::putPattern(int entry, const LayerEntry& e, double scale, const GDSbbox& page) {
  // One pattern unit is 1/300 inch on the page; one point is 100 / scale
  // database units. The cells are counted from the corner of the page.
  const double unit = 24.0 / scale;
  const double ox = page.minx - kPageLeft / scale;
  const double oy = page.miny - kPageBottom / scale;
  const double step = e.step < 0 ? -e.step : e.step;
  const double spacing = e.hatch == 1 ? step * 72 / 25.4 : step;  // between lines, in pattern units
  double w, h;
  std::vector<double> seg;  // x1 y1 x2 y2 ..., pattern units
  if (e.angle == 0 || e.angle == 90 || e.angle == 180) {
    // Lines along an axis, which the page cannot draw.
    w = h = cellSide(printed2(spacing));
    if (e.angle == 90) seg = {w / 2, 0, w / 2, h};
    else seg = {0, h / 2, w, h / 2};
  } else {
    const double theta = 3.141592653589793 * e.angle / 180;
    w = spacing / std::sin(theta);
    h = spacing / std::cos(theta);
    const bool rising = std::cos(theta) > 0;
    w = printed2(cellSide(w));
    h = printed2(cellSide(rising ? h : -h));
    if (rising) {
      seg = {w / 2, 0, w, h / 2, 0, h / 2, w / 2, h};
      if (e.hatch == 2) seg.insert(seg.end(), {w / 2, h, w, h / 2, 0, h / 2, w / 2, 0});
    } else {
      seg = {w / 2, 0, 0, h / 2, w, h / 2, w / 2, h};
      if (e.hatch == 2) seg.insert(seg.end(), {w / 2, h, 0, h / 2, w, h / 2, w / 2, 0});
    }
  }
  f_->put("<pattern id=\"");
  putId(*f_, 'p', static_cast<uint32_t>(entry));
  f_->put("\" patternUnits=\"userSpaceOnUse\" x=\"");
  putNum(*f_, ox);
  f_->put("\" y=\"");
  putNum(*f_, oy);
  f_->put("\" width=\"");
  putNum(*f_, w * unit);
  f_->put("\" height=\"");
  putNum(*f_, h * unit);
  f_->put("\">\n<path fill=\"none\" stroke=\"");
  f_->put(colourOf(e));
  f_->put("\" stroke-linecap=\"square\" shape-rendering=\"crispEdges\" d=\"");
  for (std::size_t k = 0; k + 3 < seg.size(); k += 4) {
    f_->put(k ? " M" : "M");
    putNum(*f_, seg[k] * unit);
    f_->put(' ');
    putNum(*f_, seg[k + 1] * unit);
    f_->put('L');
    putNum(*f_, seg[k + 2] * unit);
    f_->put(' ');
    putNum(*f_, seg[k + 3] * unit);
  }
  f_->put("\"/>\n</pattern>\n");
}

// ---------------------------------------------------------------------------
// The document

void SvgWriter::write(const GDSstruct& top, int32_t topIdx, const GDSbbox& extent) {
  const GDSbbox e = extent.empty() ? GDSbbox{0, 0, 0, 0} : extent;
  chooseEntries();
  h_.emplace(walk_, top, visible_);
  h_->guardCycles();
  numberSets();

  // The scale of the level of detail: the display size of the extent's
  // view (texts may widen the view a little further).
  {
    const double w = static_cast<double>(static_cast<int64_t>(e.maxx) - e.minx);
    const double h = static_cast<double>(static_cast<int64_t>(e.maxy) - e.miny);
    const double longer = std::max(w, h);
    const double margin = longer > 0 ? std::ceil(longer * 0.02) : 1;
    pixel_ = 1200 / (longer + 2 * margin);
  }

  // The texts first, kept aside: they can reach beyond the extent, and the
  // view holds them too.
  Out texts{Out::Memory{}};
  const TopTexts topTexts = defineTopTexts(topIdx, e, texts);
  const View view = viewOf(topTexts.view);
  putHead(top, view);
  f_->put(texts.str());
  const uint32_t topDef = defineTop(topIdx);
  putMasks(topDef, topIdx, e, view);
  f_->put("</defs>\n");
  putEntries(topDef, topIdx, topTexts, view);
}

// The visible entries and their layers.
void SvgWriter::chooseEntries() {
  const int count = std::min(table_.layerCount, static_cast<int>(table_.entries.size()));
  for (int i = 1; i < count; ++i)
    if (!table_[i].hidden) {
      shown_.push_back(i);
      visible_.push_back(table_[i].gdsno);
    }
  std::sort(visible_.begin(), visible_.end());
  visible_.erase(std::unique(visible_.begin(), visible_.end()), visible_.end());
  filledLayer_.assign(visible_.size(), 0);
  lastEntry_.assign(visible_.size(), 0);
  for (std::size_t k = 0; k < shown_.size(); ++k) {
    const LayerEntry& entry = table_[shown_[k]];
    const auto vi = static_cast<std::size_t>(std::lower_bound(visible_.begin(), visible_.end(), entry.gdsno) - visible_.begin());
    if (entry.fill || entry.hatch == 1 || entry.hatch == 2) filledLayer_[vi] = 1;
    lastEntry_[vi] = static_cast<int>(k);
  }
}

// The sets of visible layers below each structure, numbered: of all its
// elements, and of its texts alone (children come first).
void SvgWriter::numberSets() {
  setOf_.assign(lib_.structs.size(), 0);
  textSetOf_.assign(lib_.structs.size(), 0);
  std::map<std::vector<int32_t>, uint32_t> numbers;
  const auto number = [&](const std::vector<int32_t>& set) {
    if (set.empty()) return uint32_t{0};
    auto [it, added] = numbers.emplace(set, static_cast<uint32_t>(sets_.size() + 1));
    if (added) sets_.push_back(set);
    return it->second;
  };
  std::vector<int32_t> set;
  for (int32_t idx : h_->order()) {
    if (!h_->visibleBelow(idx)) continue;
    set.clear();
    for (int32_t layer : h_->layersBelow(idx))
      if (visibleLayer(layer)) set.push_back(layer);
    setOf_[static_cast<std::size_t>(idx)] = number(set);
    set.clear();
    const GDSstruct& s = lib_.structs[static_cast<std::size_t>(idx)];
    for (const GDStext& t : s.texts)
      if (visibleLayer(t.layer)) set.push_back(t.layer);
    // Each structure placed, once (from the reference graph, not from
    // every one of what may be millions of references).
    for (int32_t child : placedStructures(walk_, idx)) {
      const uint32_t k = textSetOf_[static_cast<std::size_t>(child)];
      if (k) set.insert(set.end(), sets_[k - 1].begin(), sets_[k - 1].end());
    }
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
    textSetOf_[static_cast<std::size_t>(idx)] = number(set);
  }
}

// A tree of texts per layer, written to `texts`: each entry's group then
// builds the texts of its own layer only (a browser builds every <use>
// tree it meets, shown or not, and labels are many).
SvgWriter::TopTexts SvgWriter::defineTopTexts(int32_t topIdx, const GDSbbox& extent, Out& texts) {
  f_ = &texts;
  TopTexts top;
  top.view.add(extent.minx, extent.miny);
  top.view.add(extent.maxx, extent.maxy);
  for (int i : shown_) {
    const int32_t layer = table_[i].gdsno;
    if (top.byLayer.count(layer) || !textsOnLayer(topIdx, layer)) continue;
    textLayer_ = layer;
    const uint32_t id = textDef(topIdx, Linear{}, 1);
    top.byLayer[layer] = id;
    if (!id) continue;
    const Box& b = textBox_[id];
    if (!b.empty()) {
      top.view.add(b.x0, -b.y1);
      top.view.add(b.x1, -b.y0);
    }
  }
  f_ = &file_;
  return top;
}

SvgWriter::View SvgWriter::viewOf(const Box& b) {
  View v;
  const double limit = 4.0e9;  // texts far away do not stretch the view beyond the coordinate range
  v.x0 = std::max(b.x0, -limit), v.y0 = std::max(b.y0, -limit);
  v.x1 = std::min(b.x1, limit), v.y1 = std::min(b.y1, limit);
  const double longer = std::max(v.x1 - v.x0, v.y1 - v.y0);
  v.margin = longer > 0 ? std::ceil(longer * 0.02) : 1;
  v.w = v.x1 - v.x0 + 2 * v.margin, v.h = v.y1 - v.y0 + 2 * v.margin;
  v.pw = v.w >= v.h ? 1200 : std::max(1.0, std::round(1200 * v.w / v.h));
  v.ph = v.h >= v.w ? 1200 : std::max(1.0, std::round(1200 * v.h / v.w));
  return v;
}

// The document up to its definitions: its size, title and style.
void SvgWriter::putHead(const GDSstruct& top, const View& v) {
  f_->put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  f_->put("<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"");
  putNum(*f_, v.pw);
  f_->put("\" height=\"");
  putNum(*f_, v.ph);
  f_->put("\" viewBox=\"0 0 ");
  putNum(*f_, v.w);
  f_->put(' ');
  putNum(*f_, v.h);
  f_->put("\">\n<title>");
  putXmlText(*f_, top.strname);
  f_->put("</title>\n<style>path{vector-effect:non-scaling-stroke}text{white-space:pre}\n");
  // A layer's shapes show where its property is set; an instance where the
  // property of one of the layers it holds is.
  for (int32_t layer : visible_) {
    f_->put('.');
    putLayerName(*f_, layer);
    f_->put("{display:var(--");
    putLayerName(*f_, layer);
    f_->put(",none)}");
  }
  for (std::size_t k = 0; k < sets_.size(); ++k) {
    f_->put("\n.s");
    f_->putInt(static_cast<long long>(k + 1));
    f_->put("{display:");
    for (int32_t layer : sets_[k]) {
      f_->put("var(--");
      putLayerName(*f_, layer);
      f_->put(',');
    }
    f_->put("none");
    for (std::size_t n = 0; n < sets_[k].size(); ++n) f_->put(')');
    f_->put('}');
  }
  f_->put("\n</style>\n<defs>\n");
}

// The definitions below the top and the top's own; 0 when nothing shows.
uint32_t SvgWriter::defineTop(int32_t topIdx) {
  if (shown_.empty()) return 0;
  // On a second thread, the long instance lists are formatted aside.
  std::optional<UseLists> lists;
  if (threads_ > 1) {
    lists.emplace(*f_, [this](Out& o, int32_t idx, const std::vector<Ref>& refs, bool lookUp) {
      putInstances(o, idx, refs, lookUp);
    });
    if (lists->started()) lists_ = &*lists;
  }
  const uint32_t topDef = def(topIdx, 1);
  if (lists_) {
    lists_->finish();
    lists_ = nullptr;
    f_ = &file_;
  }
  return topDef;
}

bool SvgWriter::holds(int32_t idx, int32_t layer) const {
  const auto below = h_->layersBelow(idx);
  return std::binary_search(below.begin(), below.end(), layer);
}

// The hatch pattern of each hatched entry the top holds, and its mask: the
// entry's shapes.
void SvgWriter::putMasks(uint32_t topDef, int32_t topIdx, const GDSbbox& page, const View& v) {
  const double scale = pageFitOf(page).scale;
  for (int i : shown_) {
    const LayerEntry& entry = table_[i];
    if (!topDef || !hatched(entry) || !holds(topIdx, entry.gdsno)) continue;
    putPattern(i, entry, scale, page);
    f_->put("<mask id=\"");
    putId(*f_, 'm', static_cast<uint32_t>(i));
    f_->put("\" maskUnits=\"userSpaceOnUse\" ");
    putViewRect(v);
    f_->put(">\n<use href=\"#");
    putId(*f_, 'g', topDef);
    f_->put('"');
    putShow(entry.gdsno);
    f_->put(" fill=\"#fff\" stroke=\"none\"/>\n</mask>\n");
  }
}

void SvgWriter::putViewRect(const View& v) {
  f_->put("x=\"");
  putNum(*f_, v.x0 - v.margin);
  f_->put("\" y=\"");
  putNum(*f_, v.y0 - v.margin);
  f_->put("\" width=\"");
  putNum(*f_, v.w);
  f_->put("\" height=\"");
  putNum(*f_, v.h);
  f_->put('"');
}

void SvgWriter::putShow(int32_t layer) {
  f_->put(" style=\"--");
  putLayerName(*f_, layer);
  f_->put(":inline\"");
}

// The root frame: database units with y up, the view's corner at the
// origin; in it a group per visible entry.
void SvgWriter::putEntries(uint32_t topDef, int32_t topIdx, const TopTexts& texts, const View& v) {
  f_->put("<g transform=\"matrix(1 0 0 -1 ");
  putNum(*f_, v.margin - v.x0);
  f_->put(' ');
  putNum(*f_, v.margin + v.y1);
  f_->put(")\" stroke-width=\"1\" font-family=\"Helvetica, Arial, sans-serif\">\n");
  for (int i : shown_) {
    const LayerEntry& entry = table_[i];
    // Texts match entries by layer alone: those of a layer that a later
    // entry shares are drawn again, in that entry's colour, over the same
    // pixels; only the last one's show.
    const auto found = texts.byLayer.find(entry.gdsno);
    uint32_t topText = found == texts.byLayer.end() ? 0 : found->second;
    for (int later : shown_)
      if (later > i && table_[later].gdsno == entry.gdsno) topText = 0;
    if (!holds(topIdx, entry.gdsno) || (!topDef && !topText)) continue;
    f_->put("<g data-layer=\"");
    putXmlText(*f_, entry.name);
    f_->put('"');
    putShow(entry.gdsno);
    f_->put(">\n");
    putEntry(i, topDef, topText, v);
    f_->put("</g>\n");
  }
  f_->put("</g>\n</svg>\n");
}

// What the group of entry i holds: the top's shapes, its hatching and its
// texts.
void SvgWriter::putEntry(int i, uint32_t topDef, uint32_t topText, const View& v) {
  const LayerEntry& entry = table_[i];
  const std::string colour = colourOf(entry);
  if (topDef) {
    f_->put("<use href=\"#");
    putId(*f_, 'g', topDef);
    f_->put(entry.fill ? "\" fill=\"" : "\" fill=\"none");
    if (entry.fill) f_->put(colour);
    f_->put("\" stroke=\"");
    f_->put(colour);
    f_->put("\" color=\"");
    f_->put(colour);
    f_->put("\"/>\n");
    if (hatched(entry)) {
      f_->put("<rect ");
      putViewRect(v);
      f_->put(" fill=\"url(#");
      putId(*f_, 'p', static_cast<uint32_t>(i));
      f_->put(")\" mask=\"url(#");
      putId(*f_, 'm', static_cast<uint32_t>(i));
      f_->put(")\"/>\n");
    }
  }
  if (topText) {
    f_->put("<use href=\"#");
    putId(*f_, 't', topText);
    f_->put("\" transform=\"scale(1 -1)\" fill=\"");
    f_->put(colour);
    f_->put("\" stroke=\"none\"/>\n");
  }
}

}  // namespace svg

namespace {

// The value of --svg-detail: pixels, a decimal number of 0 or more.
bool parseDetail(const char* text, double* value) {
  const char* end = text + std::strlen(text);
  if (text == end || !((*text >= '0' && *text <= '9') || *text == '.')) return false;
  double v = 0;
  auto [p, ec] = std::from_chars(text, end, v, std::chars_format::fixed);
  if (ec != std::errc() || p != end || !std::isfinite(v) || v < 0) return false;
  *value = v;
  return true;
}

bool checkDetail(const Console& con, const char* value) {
  double v;
  if (parseDetail(value, &v)) return true;
  con.err.printf("Bad size \"%s\" for the option --svg-detail: a number of pixels, 0 or more.\n", value);
  return false;
}

// The SVG document of the top structure.
class SvgDrawing final : public FileDrawing {
 public:
  explicit SvgDrawing(const DrawContext& ctx) : ctx_(ctx) {}
  void missing(Out& f) override {
    f.put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"1\" height=\"1\" viewBox=\"0 0 1 1\">\n"
          "<title>no structure named ");
    putXmlText(f, ctx_.top);
    f.put("</title>\n</svg>\n");
  }
  void body(Out& f, const GDSstruct& s) override {
    WalkContext walk(ctx_.lib);
    walk.extents().limitWork(Extents::kBoundedWork);
    GDSbbox extent = GDSbboxStruct(ctx_.con, walk, s);
    double detail = 0;
    if (const char* v = ctx_.setting("--svg-detail")) parseDetail(v, &detail);
    svg::SvgWriter w(walk, ctx_.table, f, detail, ctx_.threads);
    w.write(s, structIndex(ctx_.lib, s), extent);
  }

 private:
  const DrawContext& ctx_;
};

void drawSvg(const DrawContext& ctx) {
  if (ctx.progress) ctx.progress->writing("SVG");
  SvgDrawing svg(ctx);
  drawFile(ctx, svg);
}

}  // namespace

const Writer& SVGdrawingWriter() {
  static const Writer w{"svg",
                        "-g",
                        "--svgfile",
                        "result.svg",
                        "also writes an SVG drawing of the top cell",
                        false,
                        {WriterOption{"--svg-detail", "PX",
                                      "draws placed cells under PX pixels as boxes in the SVG (0: all)",
                                      checkDetail}},
                        nullptr,
                        drawSvg};
  return w;
}

}  // namespace qm
