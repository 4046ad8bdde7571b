// The PostScript page: prologue, hatch-pattern fonts and page writer.
#pragma once

#include <string>
#include <string_view>

#include "common/out.h"
#include "common/console.h"
#include "gds/model.h"
#include "geom/walk.h"
#include "layers/config.h"

namespace qm {

struct Writer;

// The page as the run knows it: "ps" in --only, -p/--psfile, result.ps;
// drawn when the table has a layer block. The draw context's walks measure
// the top structure and walk each pass.
const Writer& PSpageWriter();

void PSwritePrologue(Out& f);
// Fatal for horizontal or vertical hatching.
void PSwriteHatch(Out& f, const LayerEntry& e);

// The element writers of one drawing pass (the pass of entry `e`): the
// drawing the page writer does, for a single element (references walked
// with their structures).
void PSwriteBoundary(const Console& con, Out& f, const GDSboundary& b, const LayerEntry& e);
void PSwriteText(const Console& con, Out& f, const GDStext& t, const GDStransf& parent, const LayerEntry& e);

// The pattern font of a layer as it is written in the file: "/FONTname"
// when the name is made of regular characters only, else the escaped
// string turned into a name, "(FONTname) cvn".
std::string PSfontName(std::string_view layerName);
// A PostScript string literal: ( ) and \ escaped, bytes outside 32..126
// as \ooo.
std::string PSstring(std::string_view s);
// The same, written straight to the stream.
void PSputString(Out& f, std::string_view s);

}  // namespace qm
