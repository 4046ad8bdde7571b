// The SVG drawing of the top structure: the page's look (visible layers,
// colours, fill, hatching, outlines, texts) with the hierarchy kept, for
// browsers and other viewers.
#pragma once

#include <string>
#include <string_view>

#include "common/out.h"
#include "common/console.h"
#include "common/failure.h"
#include "gds/model.h"
#include "layers/config.h"

namespace qm {

class Progress;
struct Writer;

// The SVG drawing as the run knows it: "svg" in --only, -g/--svgfile,
// result.svg; drawn on request only.
const Writer& SVGdrawingWriter();

// Writes the drawing of `top` into `path` from a table already read, with
// the level of detail `detail` (pixels; 0: every shape), on up to
// `threads` threads (the file is the same on any number). A
// path that cannot be opened is fatal ("Couldn't open %s for writing.
// Aborting...\n"); a missing top structure is reported like the other
// writers do and leaves an SVG document without drawing.
void SVGwriteDrawing(const Console& con, const GDSlibrary& lib, const LayerTable& table, const std::string& path,
                     const std::string& top, Progress* progress = nullptr, double detail = 0, unsigned threads = 1);

}  // namespace qm
