// The entries of a configuration from a layer-properties file: one per
// source, each with a name of its own, in the order the page needs.
#include <set>
#include <utility>

#include "layers/lyp_internal.h"

namespace qm::lyp {
namespace {

// Letters, digits, '_', '.' and '-' stay; anything else becomes '_'. The
// result is one token for the configuration reader and a plain name for the
// page's pattern fonts.
std::string configWord(const std::string& s) {
  std::string w;
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                c == '.' || c == '-';
    w.push_back(keep ? ch : '_');
    if (w.size() >= 100) break;
  }
  return w;
}

}  // namespace

std::vector<Entry> firstPerSource(std::vector<Entry> found, const std::string& file,
                                  std::vector<std::string>& warnings) {
  std::vector<Entry> entries;
  std::set<Source> seen;
  for (Entry& e : found) {
    if (seen.insert(e.src).second) {
      entries.push_back(std::move(e));
    } else {
      warnings.push_back(format("%s: %s is listed again as %s; the first entry is kept", file.c_str(),
                                sourceText(e.src).c_str(), quoted(e.lypName).c_str()));
    }
  }
  return entries;
}

void giveNames(std::vector<Entry>& entries) {
  std::set<std::string> used;
  for (Entry& e : entries) {
    std::string base = configWord(e.lypName);
    std::string tag = e.src.datatype < 0 ? format("L%d", e.src.layer) : format("L%d_%d", e.src.layer, e.src.datatype);
    if (base.empty()) base = tag;
    std::string name = base;
    if (used.count(name)) name = base + "_" + tag;
    for (int k = 2; used.count(name); ++k) name = base + "_" + tag + format(".%d", k);
    used.insert(name);
    e.name = name;
  }
}

Layout layoutOf(const std::vector<Entry>& entries) {
  Layout layout;
  // The page and the plot pick shapes by layer number alone, so only one
  // entry of a number may carry fill or hatching: the first visible one
  // (the first one when none is visible). The others add outlines.
  std::map<int, std::size_t>& styleOwner = layout.styleOwner;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto it = styleOwner.find(entries[i].src.layer);
    if (it == styleOwner.end())
      styleOwner.emplace(entries[i].src.layer, i);
    else if (entries[it->second].hidden && !entries[i].hidden)
      it->second = i;
  }

  // Entries of one layer number stand together, where the number first
  // appears, with the style owner last: the page strokes every shape of
  // the number once per entry, and the last stroke's colour is the one
  // seen.
  std::set<int> placed;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    int layer = entries[i].src.layer;
    if (!placed.insert(layer).second) continue;
    for (std::size_t j = i; j < entries.size(); ++j)
      if (entries[j].src.layer == layer && j != styleOwner[layer]) layout.order.push_back(j);
    layout.order.push_back(styleOwner[layer]);
  }
  return layout;
}

}  // namespace qm::lyp
