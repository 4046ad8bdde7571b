// The interactive view: one self-contained HTML page holding the
// structures below the top (each once, its shapes per layer and its
// placements), the layer table and the library's units, compressed, with
// the viewer's script and style inline under a strict content security
// policy.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gds/model.h"
#include "layers/config.h"

namespace qm {

struct Writer;

// The view as the run knows it: "html" in --only, --htmlfile, result.html;
// written on request only.
const Writer& HTMLviewWriter();

// The data of the view of structure `top` before compression (see
// viewer/data.js for its layout). Ends the run on a cycle below the top
// and on a wire that turns back on itself.
std::string HTMLviewData(const GDSlibrary& lib, const LayerTable& table, const GDSstruct& top);

// Base64 of bytes (the standard alphabet, padded).
std::string HTMLbase64(std::string_view bytes);

// The viewer's script and style as embedded, and the sources their
// content security policy names ("'sha256-...'").
std::string_view HTMLviewerScript();
std::string_view HTMLviewerStyle();
std::string HTMLscriptSource();
std::string HTMLstyleSource();

}  // namespace qm
