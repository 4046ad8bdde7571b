// The 3-D model of the top structure as binary glTF 2.0: every visible
// layer entry a solid from depth - thickness to depth, structures as shared
// meshes, placements as nodes.
#pragma once

#include <string>
#include <string_view>

namespace qm {

struct Writer;

// The model as the run knows it: "glb" in --only, --glbfile, result.glb;
// drawn on request only.
const Writer& GLBmodelWriter();

// A JSON string literal for any bytes: quotes, backslashes and control
// characters escaped, bytes that are no part of valid UTF-8 as U+FFFD.
std::string GLBjsonString(std::string_view s);

}  // namespace qm
