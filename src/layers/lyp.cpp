// Layer-properties files (XML) made into layer configurations, one block
// per layer entry with a LAYER/DATATYPE source, for layergen --lyp and for
// quillmask -c. See docs/layers.md for how each property maps to the
// configuration, in particular how a dither pattern becomes fill or
// hatching.
//
// The parts: reading the file (lyp_parse.cpp), its dither patterns
// (lyp_patterns.cpp), the entries' names and order (lyp_order.cpp), the
// configuration's text (lyp_write.cpp).
#include "layers/lyp.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>

#include "layers/lyp_internal.h"

namespace qm::lyp {
namespace {

// The document's <layer-properties> element (the first tab's, in a file
// of tabs); fails for anything else.
pugi::xml_node layerProperties(pugi::xml_document& doc, const std::string& data) {
  pugi::xml_parse_result pr = doc.load_buffer(data.data(), data.size(),
                                              pugi::parse_default | pugi::parse_comments | pugi::parse_ws_pcdata_single);
  if (pr.status == pugi::status_no_document_element) throw Failure("not a layer-properties file: it holds no XML element");
  if (!pr) {
    std::size_t off = std::min(static_cast<std::size_t>(std::max<std::ptrdiff_t>(pr.offset, 0)), data.size());
    std::size_t line = 1 + static_cast<std::size_t>(std::count(data.begin(), data.begin() + off, '\n'));
    std::size_t lineStart = data.rfind('\n', off == 0 ? 0 : off - 1);
    std::size_t col = lineStart == std::string::npos || off == 0 ? off + 1 : off - lineStart;
    throw Failure(format("not well-formed XML at line %zu, column %zu: %s", line, col, pr.description()));
  }
  pugi::xml_node root = doc.document_element();
  if (std::strcmp(root.name(), "layer-properties-tabs") == 0) {
    pugi::xml_node first = root.child("layer-properties");
    if (!first) throw Failure("not a layer-properties file: <layer-properties-tabs> holds no <layer-properties>");
    root = first;
  }
  if (std::strcmp(root.name(), "layer-properties") != 0)
    throw Failure(format("not a layer-properties file: the root element is <%s>, not <layer-properties>",
                         commentText(root.name()).c_str()));
  return root;
}

}  // namespace

LypOutcome configFromLyp(const LypRequest& req) {
  LypOutcome res;
  std::string current = req.lypPath;
  try {
    std::string data = req.lypText ? *req.lypText : readWholeFile(req.lypPath);
    pugi::xml_document doc;
    const pugi::xml_node root = layerProperties(doc, data);
    std::vector<CustomPattern> custom = readCustomPatterns(root);
    std::vector<Entry> entries =
        firstPerSource(readEntries(root, req.lypPath, custom, res.warnings), req.lypPath, res.warnings);
    if (entries.empty()) throw Failure("no layer entry with a LAYER/DATATYPE source");
    // quillmask's layer table holds this many layers after its reserved
    // first entry; a longer configuration would be refused there.
    constexpr std::size_t kMaxLayers = 1023;
    if (entries.size() > kMaxLayers)
      throw Failure(format("too many layers: %zu layer entries with distinct LAYER/DATATYPE sources, and a "
                           "configuration holds at most %zu",
                           entries.size(), kMaxLayers));
    giveNames(entries);

    std::map<Source, Level> stack;
    if (!req.stackPath.empty()) {
      current = req.stackPath;
      stack = readStack(req.stackPath);
      current = req.lypPath;
    }
    const Layout layout = layoutOf(entries);
    writeHeader(res.text, doc, req.lypPath);
    writeBlocks(res.text, entries, layout, stack);
    res.ok = true;
  } catch (const Failure& f) {
    res.ok = false;
    res.text.clear();
    res.error = current + ": " + f.what();
  } catch (const std::exception& x) {
    res.ok = false;
    res.text.clear();
    res.error = current + ": " + x.what();
  }
  return res;
}

bool looksLikeLyp(std::string_view head) {
  if (head.substr(0, 3) == "\xEF\xBB\xBF") head.remove_prefix(3);
  while (!head.empty() && (head.front() == ' ' || head.front() == '\t' || head.front() == '\r' || head.front() == '\n'))
    head.remove_prefix(1);
  return head.substr(0, 5) == "<?xml" || head.substr(0, 17) == "<layer-properties";
}

}  // namespace qm::lyp
