// Fuzz target: the strict plot reader and plot2svg's picture. Every input
// is refused with a reason or read; the picture of a plot it reads must
// be a well-formed SVG document.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "common/out.h"
#include "plot2svg/plotread.h"
#include "plot2svg/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const qm::plotread::Plot plot = qm::plotread::parse(in);
  if (!plot.ok()) return 0;
  qm::Out mem{qm::Out::Memory{}};
  qm::plot2svg::writePicture(mem, plot);
  const std::string svg = mem.str();
  pugi::xml_document doc;
  pugi::xml_parse_result res = doc.load_buffer(svg.data(), svg.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!res || !doc.child("svg")) {
    std::fprintf(stderr, "the picture is not well-formed: %s at byte %td\n%s\n", res.description(), res.offset,
                 svg.substr(0, 2000).c_str());
    std::abort();
  }
  return 0;
}
