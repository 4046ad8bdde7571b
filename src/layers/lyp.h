// A layer configuration from a layer-properties file (layergen --lyp, and
// quillmask -c with such a file).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::lyp {

struct LypRequest {
  std::string lypPath;    // the layer-properties file
  std::string stackPath;  // optional table of LAYER/DATATYPE depth thickness
  // The file's bytes when they were read already (from a pipe); the file
  // is then named by lypPath but not opened.
  std::optional<std::string> lypText;
};

// What a run produced: the whole configuration text, or the reason it failed.
// Warnings are worth telling but do not stop the run.
struct LypOutcome {
  bool ok = false;
  std::string text;
  std::string error;
  std::vector<std::string> warnings;
};

LypOutcome configFromLyp(const LypRequest& req);
// Whether `head`, the start of a file, is a layer-properties file's: an XML
// declaration or a <layer-properties> root, after white space and a
// byte-order mark. A layer configuration never starts with '<'.
bool looksLikeLyp(std::string_view head);

}  // namespace qm::lyp
