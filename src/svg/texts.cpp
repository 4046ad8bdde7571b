// The SVG drawing: the definitions of the texts.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/xml.h"
#include "draw/look.h"
#include "gds/numeric.h"
#include "svg/drawing.h"

namespace qm::svg {

// ---------------------------------------------------------------------------
// Text definitions: the texts on visible layers of structure idx and below
// it, placed by a transform with linear part l in a structure placed at
// magnification mag, in a frame with y down. Each text carries the class
// of its layer.

// The page's text rule, the size in database units (sign kept).
bool SvgWriter::drawableText(const GDStext& t, double* size) const { return pageTextSize(t, size); }

uint32_t SvgWriter::textChild(int32_t idx, const Linear& l, double mag) {
  if (detail_ <= 0) mag = 1;
  auto it = textIds_.find({idx, mag, l.a, l.b, l.c, l.d, textLayer_});
  if (it != textIds_.end()) return it->second;
  return textDef(idx, l, mag);
}

bool SvgWriter::textsBelow(int32_t idx) {
  const auto i = static_cast<std::size_t>(idx);
  if (textsBelow_[i] != 0) return textsBelow_[i] != 2;
  textsBelow_[i] = 1;
  const GDSstruct& s = lib_.structs[i];
  bool any = !s.texts.empty();
  for (const GDSsref& r : s.srefs)
    if (!any && r.structptr >= 0) any = textsBelow(r.structptr);
  for (const GDSaref& a : s.arefs)
    if (!any && a.structptr >= 0) any = textsBelow(a.structptr);
  textsBelow_[i] = any ? 3 : 2;
  return any;
}

// Arrays of up to this many members have each member's texts placed on
// their own; larger ones (with more than one row and column) place a row
// of members once and the rows of the lattice as uses of it, so the
// drawing grows with the rows and columns, not with their product.
constexpr int64_t kTextMembers = 4096;

bool SvgWriter::latticeTexts(const GDSaref& a) {
  return a.cols > 1 && a.rows > 1 && static_cast<int64_t>(a.cols) * a.rows > kTextMembers;
}

// One row of an array's members, placed by the linear part of p (the
// array's placement): the column offsets only.
uint32_t SvgWriter::textRow(const GDSaref& a, uint32_t child, const GDStransf& p) {
  const uint32_t id = ++next_;
  f_->put("<g id=\"");
  putId(*f_, 'u', id);
  f_->put("\">");
  for (int32_t i = 0; i < a.cols; ++i) {
    const double ox = wrapMul32(i, a.colspace);
    putTranslatedUse('t', child, p.a * ox, -(p.c * ox));
  }
  f_->put("</g>\n");
  return id;
}

uint32_t SvgWriter::textDef(int32_t idx, const Linear& l, double mag) {
  // Nothing to write below: no lookup, no walk.
  if (!textsBelow(idx) || !h_->visibleBelow(idx) || !textsOnLayer(idx, textLayer_)) return 0;
  if (detail_ <= 0) mag = 1;
  const auto key = std::make_tuple(idx, mag, l.a, l.b, l.c, l.d, textLayer_);
  auto found = textIds_.find(key);
  if (found != textIds_.end()) return found->second;
  const GDSstruct& s = lib_.structs[static_cast<std::size_t>(idx)];
  const GDStransf lt = l.transf();
  const TextRefs placed = textRefs(s, l, mag);
  if (!placed.any) {
    textIds_.emplace(key, 0);
    return 0;
  }
  const uint32_t id = ++next_;
  Box box;
  f_->put("<g id=\"");
  putId(*f_, 't', id);
  f_->put("\">");
  for (const GDScell& c : s.cells) {
    if (c.kind == KIND_TEXT) {
      const GDStext& t = s.text(c);
      double size;
      if (t.layer == textLayer_ && visibleLayer(t.layer) && drawableText(t, &size)) putText(t, size, l, box);
    } else if (c.kind == KIND_SREF) {
      const uint32_t child = placed.refs[c.idx];
      if (!child) continue;
      GDStransf m = GDScomposeTransf(s.sref(c).transf, lt);
      putTranslatedUse('t', child, m.tx, -m.ty, textSetOf(s.sref(c).structptr));
      box.addShifted(textBox_[child], m.tx, -m.ty);
    } else if (c.kind == KIND_AREF) {
      const uint32_t child = placed.refs[s.srefs.size() + c.idx];
      if (!child) continue;
      const GDSaref& a = s.aref(c);
      const GDStransf p = GDScomposeTransf(a.transf, lt);
      if (auto row = placed.rows.find(c.idx); row != placed.rows.end())
        putTextLattice(a, child, row->second, p, box);
      else
        putTextMembers(a, child, p, box);
    }
  }
  f_->put("</g>\n");
  textBox_[id] = box;
  textIds_.emplace(key, id);
  return id;
}

SvgWriter::TextRefs SvgWriter::textRefs(const GDSstruct& s, const Linear& l, double mag) {
  const GDStransf lt = l.transf();
  TextRefs placed;
  placed.refs.assign(s.srefs.size() + s.arefs.size(), 0);
  for (const GDScell& c : s.cells) {
    if (c.kind == KIND_SREF) {
      const GDSsref& r = s.sref(c);
      GDSbbox box;
      if (r.structptr < 0 || small(r.structptr, r.transf, mag, &box)) continue;
      uint32_t& id = placed.refs[c.idx];
      id = textChild(r.structptr, Linear::of(GDScomposeTransf(r.transf, lt)), mag * magnificationOf(r.transf));
      placed.any = placed.any || id;
    } else if (c.kind == KIND_AREF) {
      const GDSaref& a = s.aref(c);
      GDSbbox box;
      if (a.structptr < 0 || a.cols <= 0 || a.rows <= 0 || small(a.structptr, a.transf, mag, &box)) continue;
      uint32_t& id = placed.refs[s.srefs.size() + c.idx];
      id = textChild(a.structptr, Linear::of(GDScomposeTransf(a.transf, lt)), mag * magnificationOf(a.transf));
      placed.any = placed.any || id;
      // The large arrays: the definition of one row of members each.
      if (id && latticeTexts(a)) placed.rows.emplace(c.idx, textRow(a, id, GDScomposeTransf(a.transf, lt)));
    } else if (c.kind == KIND_TEXT) {
      double size;
      const GDStext& t = s.text(c);
      placed.any = placed.any || (t.layer == textLayer_ && visibleLayer(t.layer) && drawableText(t, &size));
    }
  }
  return placed;
}

void SvgWriter::putText(const GDStext& t, double size, const Linear& l, Box& box) {
  const double x = l.a * t.transf.tx + l.b * t.transf.ty;
  const double y = -(l.c * t.transf.tx + l.d * t.transf.ty);
  f_->put("<text class=\"");
  putLayerName(*f_, t.layer);
  f_->put("\" x=\"");
  putNum(*f_, std::round(x));
  f_->put("\" y=\"");
  putNum(*f_, std::round(y));
  f_->put("\" font-size=\"");
  putNum(*f_, std::fabs(size));
  f_->put('"');
  if (size < 0) {
    // A negative size turns the glyphs half a turn, as scalefont does.
    f_->put(" transform=\"rotate(180 ");
    putNum(*f_, std::round(x));
    f_->put(' ');
    putNum(*f_, std::round(y));
    f_->put(")\"");
  }
  f_->put('>');
  const double turn = size < 0 ? -1 : 1;
  box.add(std::round(x), std::round(y) + 0.3 * turn * size);
  box.add(std::round(x) + turn * 0.7 * size * static_cast<double>(t.string.size()), std::round(y) - turn * size);
  putXmlText(*f_, t.string);
  f_->put("</text>");
}

// One use of the row per row of members, the extent from the lattice's
// corners in each direction.
void SvgWriter::putTextLattice(const GDSaref& a, uint32_t child, uint32_t row, const GDStransf& p, Box& box) {
  double rx0 = 0, rx1 = 0, ry0 = 0, ry1 = 0;
  for (int32_t j = 0; j < a.rows; ++j) {
    const double oy = wrapMul32(j, a.rowspace);
    const double ux = p.b * oy + p.tx, uy = -(p.d * oy + p.ty);
    putTranslatedUse('u', row, ux, uy, textSetOf(a.structptr));
    rx0 = j ? std::min(rx0, ux) : ux;
    rx1 = j ? std::max(rx1, ux) : ux;
    ry0 = j ? std::min(ry0, uy) : uy;
    ry1 = j ? std::max(ry1, uy) : uy;
  }
  const Box& cb = textBox_[child];
  double cx0 = 0, cx1 = 0, cy0 = 0, cy1 = 0;
  for (int32_t i = 0; i < a.cols; ++i) {
    const double ox = wrapMul32(i, a.colspace);
    const double ux = p.a * ox, uy = -(p.c * ox);
    cx0 = i ? std::min(cx0, ux) : ux;
    cx1 = i ? std::max(cx1, ux) : ux;
    cy0 = i ? std::min(cy0, uy) : uy;
    cy1 = i ? std::max(cy1, uy) : uy;
  }
  box.addShifted(cb, cx0 + rx0, cy0 + ry0);
  box.addShifted(cb, cx1 + rx1, cy1 + ry1);
}

void SvgWriter::putTextMembers(const GDSaref& a, uint32_t child, const GDStransf& p, Box& box) {
  for (int32_t i = 0; i < a.cols; ++i) {
    for (int32_t j = 0; j < a.rows; ++j) {
      const double ox = wrapMul32(i, a.colspace), oy = wrapMul32(j, a.rowspace);
      const double ux = p.a * ox + p.b * oy + p.tx, uy = -(p.c * ox + p.d * oy + p.ty);
      putTranslatedUse('t', child, ux, uy, textSetOf(a.structptr));
      box.addShifted(textBox_[child], ux, uy);
    }
  }
}

}  // namespace qm::svg
