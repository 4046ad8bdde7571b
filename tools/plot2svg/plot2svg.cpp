// plot2svg: draws an HP-GL/2 plot written by quillmask as an SVG picture.
//
//   plot2svg [in.plt [out.svg]]     ("-" or nothing: standard input/output)
//
// The plot is read by the strict plot reader; a plot it refuses is not
// drawn: the reason goes to standard error and the status is 1, with
// nothing written.
//
// The picture is the plot's page: PS gives its size in plotter units, IP
// and SC map the plot's user units onto it, y up. It fills the window of
// a browser (or an <img> of any size) with the page's proportions.
// Pens keep their PC colours. Edges (ER, EP) and pen-down lines (PD, PE)
// are drawn as hairlines, one screen pixel wide at any zoom, as a preview
// shows a fine pen; filled rectangles and polygons (RR, FP) are filled
// solid (FT1) or hatched (FT3 parallel, FT4 crossed) with hairlines at the
// plot's spacing and angle. Labels stand at their position with their size
// and origin (LO). Later shapes cover earlier ones.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/out.h"
#include "common/console.h"
#include "common/failure.h"
#include "plot2svg/plotread.h"
#include "plot2svg/picture.h"

namespace {

using qm::plotread::Plot;

const char kUsage[] =
    "usage: plot2svg [in.plt [out.svg]]\n"
    "  Draws an HP-GL/2 plot written by quillmask as an SVG picture.\n"
    "  Without in.plt (or with -) the plot is read from standard input,\n"
    "  without out.svg (or with -) the picture goes to standard output.\n"
    "  Edges are hairlines; fills and hatching are drawn as the plot has them.\n";

// Reads a whole file (or standard input for "-"); false when it cannot.
bool readAll(const std::string& path, std::string& data) {
  std::FILE* f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[1 << 16];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  const bool ok = !std::ferror(f);
  if (f != stdin) std::fclose(f);
  return ok;
}

int Run(const qm::Console& con, const std::vector<std::string>& args) {
  if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
    con.out.put(std::string_view(kUsage));
    return 0;
  }
  if (args.size() > 2 || (!args.empty() && args[0].size() > 1 && args[0][0] == '-')) {
    con.err.put(std::string_view(kUsage));
    return 1;
  }
  const std::string in = args.empty() ? "-" : args[0];
  const std::string outPath = args.size() < 2 ? "-" : args[1];
  const std::string inName = in == "-" ? "standard input" : in;

  std::string data;
  if (!readAll(in, data)) qm::fatal("plot2svg: cannot read %s: %s\n", inName.c_str(), std::strerror(errno));
  if (data.empty()) qm::fatal("plot2svg: %s is empty\n", inName.c_str());
  const Plot plot = qm::plotread::parse(data);
  if (!plot.ok()) qm::fatal("plot2svg: %s is no plot quillmask writes: %s\n", inName.c_str(), plot.error.c_str());

  if (outPath == "-") {
    qm::plot2svg::writePicture(con.out, plot);
    con.out.flush();
    if (con.out.failed()) qm::fatal("plot2svg: cannot write standard output\n");
    return 0;
  }
  std::unique_ptr<qm::Out> file = qm::openOutFile(outPath);
  if (!file) qm::fatal("plot2svg: cannot open %s for writing: %s\n", outPath.c_str(), std::strerror(errno));
  qm::plot2svg::writePicture(*file, plot);
  if (!file->close()) qm::fatal("plot2svg: cannot write %s\n", outPath.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qm::Out out(1, false);
  qm::Out err(2, false, std::size_t{1} << 16);
  const qm::Console con{out, err};
  int status;
  try {
    status = Run(con, std::vector<std::string>(argv + 1, argv + argc));
  } catch (const qm::Failure& f) {
    (f.onStdout ? out : err).put(f.message);
    status = f.status;
  }
  out.flush();
  err.flush();
  return status;
}
