// The text of a configuration from a layer-properties file: a comment
// header, then a block per entry with a comment on how its pattern is
// drawn.
#include "layers/lyp_internal.h"

namespace qm::lyp {
namespace {

// The comment line above an entry's block and the style it is drawn with:
// outlines only when another entry of its layer number owns the fill and
// hatching.
Style entryStyle(const std::vector<Entry>& entries, const Layout& layout, std::size_t i, std::string& comment) {
  const Entry& e = entries[i];
  Style st = styleOf(e.shape);
  std::string how = st.how;
  const std::size_t owner = layout.styleOwner.at(e.src.layer);
  if (owner != i && (st.fill || st.hatch)) {
    how += format("; outlines only, as layer %d takes its fill and hatching from %s", e.src.layer,
                  entries[owner].name.c_str());
    st = Style{};
  }
  comment = "# " + commentText(e.lypName.empty() ? e.name : e.lypName) + " " + sourceText(e.src) + ": pattern " +
            e.patternLabel + ", " + commentText(how) + "\n";
  return st;
}

}  // namespace

void writeHeader(std::string& out, const pugi::xml_document& doc, const std::string& lypPath) {
  out += "# Layer configuration written by layergen from " + commentText(baseName(lypPath)) + "\n";
  for (pugi::xml_node n = doc.first_child(); n && n != doc.document_element(); n = n.next_sibling()) {
    if (n.type() != pugi::node_comment) continue;
    std::string text = n.value();
    for (std::size_t pos = 0; pos <= text.size();) {
      std::size_t nl = text.find('\n', pos);
      std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      pos = nl == std::string::npos ? text.size() + 1 : nl + 1;
      line = commentText(trim(line));
      out += line.empty() ? "#\n" : "# " + line + "\n";
    }
  }
  out += "\n";
}

void writeBlocks(std::string& out, const std::vector<Entry>& entries, const Layout& layout,
                 const std::map<Source, Level>& stack) {
  for (std::size_t i : layout.order) {
    const Entry& e = entries[i];
    std::string comment;
    const Style st = entryStyle(entries, layout, i, comment);
    out += comment;
    out += format("newlayer\n gdsno %d\n", e.src.layer);
    if (e.src.datatype >= 0) out += format(" datatype %d\n", e.src.datatype);
    out += format(" hidden %s\n name %s\n", e.hidden ? "yes" : "no", e.name.c_str());
    out += format(" red %.3f\n green %.3f\n blue %.3f\n", e.colour.r, e.colour.g, e.colour.b);
    out += format(" fill %s\n hatch %s\n", st.fill ? "yes" : "no",
                  st.hatch == 1 ? "single" : st.hatch == 2 ? "cross" : "no");
    if (st.hatch) out += format(" angle %.2f\n step %.2f\n", st.angle, st.step);
    double thickness = 0.1, depth = 0.1 * e.src.layer;
    auto lv = stack.find(e.src);
    if (lv == stack.end()) lv = stack.find(Source{e.src.layer, -1});
    if (lv != stack.end()) {
      thickness = lv->second.thickness;
      depth = lv->second.depth;
    }
    out += format(" thickness %f\n depth %f\nendlayer\n\n", thickness, depth);
  }
}

}  // namespace qm::lyp
