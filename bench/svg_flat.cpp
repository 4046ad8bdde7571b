// Writes the flat reference SVG the benchmark opens beside the drawing:
// every boundary and wire outline of the top structure placed in the top's
// frame and written as a <path> of its own, one group per visible layer
// entry in table order with the entry's colour and fill (hatched entries
// filled), in the same view as the drawing. Texts are left out.
//   svg_flat LIBRARY.gds TOP CONFIG OUT.svg
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/out.h"
#include "common/console.h"
#include "common/format.h"
#include "gds/reader.h"
#include "geom/extent.h"
#include "geom/outline.h"
#include "geom/walk.h"
#include "layers/load.h"

namespace {

class FlatSink final : public qm::PlacedSink {
 public:
  FlatSink(qm::Out& f, int32_t layer) : f_(f), layer_(layer) {}
  void boundary(const qm::GDSboundary& b) override {
    if (b.layer == layer_ && b.npoints >= 2 && b.points) put(b.points, b.npoints);
  }
  void path(const qm::GDSpath& p) override {
    if (p.layer != layer_) return;
    if (qm::PathOutline(p, outline_) == qm::OutlineResult::Ok) put(outline_.data(), 2 * p.npoints + 1);
  }
  void text(const qm::GDStext&, const qm::GDStransf&) override {}
  long count = 0;

 private:
  void put(const qm::GDSpoint* p, int32_t n) {
    ++count;
    f_.put("<path d=\"");
    for (int32_t i = 0; i < n; ++i) {
      char* q = f_.reserve(32);
      *q++ = i == 0 ? 'M' : i == 1 ? 'L' : ' ';
      q = qm::formatInt(q, p[i].x);
      *q++ = ' ';
      q = qm::formatInt(q, p[i].y);
      f_.commit(q);
    }
    f_.put("Z\"/>");
  }
  qm::Out& f_;
  int32_t layer_;
  std::vector<qm::GDSpoint> outline_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: svg_flat LIBRARY.gds TOP CONFIG OUT.svg\n");
    return 2;
  }
  qm::Out out(::open("/dev/null", O_WRONLY), true), err(2);
  qm::Console con{out, err};
  int fd = ::open(argv[1], O_RDONLY);
  if (fd < 0) return 1;
  qm::Out listing(::open("/dev/null", O_WRONLY), true);
  qm::ReadOptions opt;
  opt.tolerant = true;
  auto lib = qm::GDSreadLibrary(con, fd, listing, opt);
  ::close(fd);
  qm::LayerTable table;
  qm::LoadLayerConfig(con, argv[3], table);
  const qm::GDSstruct* top = nullptr;
  for (const qm::GDSstruct& s : lib->structs)
    if (s.strname == argv[2]) top = &s;
  if (!top) return 1;
  qm::WalkContext walk(*lib);
  qm::Out none(::open("/dev/null", O_WRONLY), true);
  qm::Console quiet{none, none};
  qm::GDSbbox e = qm::GDSbboxStruct(quiet, walk, *top);
  // The drawing's view without texts: a margin of 2 per cent of the longer
  // side, the longer side 1200 pixels.
  const double w = static_cast<double>(e.maxx) - e.minx, h = static_cast<double>(e.maxy) - e.miny;
  const double longer = std::max(w, h), margin = std::ceil(longer * 0.02);
  const double vw = w + 2 * margin, vh = h + 2 * margin;
  const double pw = vw >= vh ? 1200 : std::max(1.0, std::round(1200 * vw / vh));
  const double ph = vh >= vw ? 1200 : std::max(1.0, std::round(1200 * vh / vw));
  auto f = qm::openOutFile(argv[4]);
  f->printf("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" "
            "width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\">\n<style>path{vector-effect:non-scaling-stroke}"
            "</style>\n<g transform=\"matrix(1 0 0 -1 %.0f %.0f)\" stroke-width=\"1\">\n",
            pw, ph, vw, vh, margin - e.minx, margin + e.maxy);
  long shapes = 0;
  const int count = std::min(table.layerCount, static_cast<int>(table.entries.size()));
  for (int i = 1; i < count; ++i) {
    const qm::LayerEntry& entry = table[i];
    if (entry.hidden) continue;
    const auto byte = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    char colour[8];
    std::snprintf(colour, sizeof colour, "#%02x%02x%02x", byte(entry.red), byte(entry.green), byte(entry.blue));
    const bool filled = entry.fill || entry.hatch == 1 || entry.hatch == 2;
    f->printf("<g fill=\"%s\" stroke=\"%s\">\n", filled ? colour : "none", colour);
    qm::WalkPlan plan;
    plan.layer = entry.gdsno;
    FlatSink sink(*f, entry.gdsno);
    qm::walkPlaced(walk, *top, plan, sink);
    shapes += sink.count;
    f->put("\n</g>\n");
  }
  f->put("</g>\n</svg>\n");
  qm::closeOutFile(*f, argv[4]);
  std::printf("%ld shapes\n", shapes);
  return 0;
}
