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

struct Writer;

// The SVG drawing as the run knows it: "svg" in --only, -g/--svgfile,
// result.svg; drawn on request only, at the level of detail of
// --svg-detail (pixels; 0: every shape), on the run's threads (the file is
// the same on any number). A missing top structure is reported like the
// other writers do and leaves an SVG document without drawing.
const Writer& SVGdrawingWriter();

}  // namespace qm
