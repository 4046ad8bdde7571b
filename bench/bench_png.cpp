// The PNG picture of one library: quillmask reading it and drawing the
// picture (--only png) against reading it alone (no -s), and against
// KLayout loading it and saving a picture of the same size with every
// hierarchy level shown, timed inside KLayout by bench/klayout_png.rb so
// that its start is not counted. The three run in turn, a few rounds; the
// best wall time of each counts. Peak memory is checked against the
// picture's bound: the library (the read's peak), 8 bytes a pixel and
// 64 MB.
//   bench_png QUILLMASK INPUT TOP CONFIG WORKDIR SCRIPT [RUNS [--tolerant]]
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "measure.h"

namespace {

using qmbench::Timing;

using qmbench::fileMb;
using qmbench::onPath;

// The width and height of a PNG file, from its header.
bool pngSize(const std::string& path, unsigned* w, unsigned* h) {
  std::ifstream f(path, std::ios::binary);
  unsigned char b[24];
  if (!f.read(reinterpret_cast<char*>(b), 24)) return false;
  *w = (b[16] << 24) | (b[17] << 16) | (b[18] << 8) | b[19];
  *h = (b[20] << 24) | (b[21] << 16) | (b[22] << 8) | b[23];
  return true;
}

double klayoutPicture(const std::string& script, const std::string& input, const std::string& dir) {
  const std::string timeFile = dir + "/klayout_png.txt";
  std::remove(timeFile.c_str());
  Timing t = qmbench::runOnce({"klayout", "-zz", "-r", script, "-rd", "input=" + input, "-rd",
                               "png=" + dir + "/klayout.png", "-rd", "size=2000", "-rd", "out=" + timeFile},
                              dir);
  double secs = -1;
  std::ifstream f(timeFile);
  if (t.status != 0 || !(f >> secs)) secs = -1;
  std::remove(timeFile.c_str());
  return secs;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr, "usage: bench_png QUILLMASK INPUT TOP CONFIG WORKDIR SCRIPT [RUNS [--tolerant]]\n");
    return 2;
  }
  const std::string bin = argv[1], input = argv[2], top = argv[3], config = argv[4], dir = argv[5], script = argv[6];
  const int runs = argc > 7 ? std::max(1, std::atoi(argv[7])) : 3;
  const bool tolerant = argc > 8 && std::strcmp(argv[8], "--tolerant") == 0;
  const bool haveKlayout = onPath("klayout");
  std::vector<std::string> read = {bin, "-i", input};
  if (tolerant) read.push_back("--tolerant");
  std::vector<std::string> picture = read;
  for (const char* a : {"-s", top.c_str(), "-c", config.c_str(), "--only", "png", "--pngfile"}) picture.push_back(a);
  picture.push_back(dir + "/quillmask.png");
  Timing r, p;
  double k = 1e300;
  bool kFailed = false;
  for (int i = 0; i < runs; ++i) {
    Timing t = qmbench::runOnce(read, dir);
    if (t.seconds < r.seconds) r = t;
    t = qmbench::runOnce(picture, dir);
    if (t.seconds < p.seconds) p = t;
    if (haveKlayout && !kFailed) {
      const double s = klayoutPicture(script, input, dir);
      if (s < 0) kFailed = true;
      else k = std::min(k, s);
    }
  }
  unsigned w = 0, h = 0;
  pngSize(dir + "/quillmask.png", &w, &h);
  const double mb = fileMb(input);
  const double bound = r.peakMb + 8.0 * w * h / (1024.0 * 1024.0) + 64;
  std::printf("best of %d rounds: input %.1f MB; picture %u x %u, status %d\n", runs, mb, w, h, p.status);
  std::printf("  read + picture %.3f s (cpu %.3f s), read alone %.3f s (cpu %.3f s): ratio %.2f\n",
              p.seconds, p.cpu, r.seconds, r.cpu, p.seconds / r.seconds);
  std::printf("  peak memory %.1f MB, read alone %.1f MB; bound %.1f MB (library + 8 bytes a pixel + 64 MB): %s\n",
              p.peakMb, r.peakMb, bound, p.peakMb <= bound ? "within" : "OVER");
  if (!haveKlayout)
    std::printf("  KLayout: not installed (klayout not on the PATH), no ratio\n");
  else if (kFailed)
    std::printf("  KLayout: the load and picture did not run through, no ratio\n");
  else
    std::printf("  KLayout load + 2000 x 2000 picture %.3f s; quillmask / KLayout = %.2f (goal: at most 0.50)\n", k,
                p.seconds / k);
  std::remove((dir + "/quillmask.png").c_str());
  std::remove((dir + "/klayout.png").c_str());
  return 0;
}
