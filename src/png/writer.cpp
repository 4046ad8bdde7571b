// The PNG picture as the run knows it: "png" in --only, --pngfile,
// result.png, and the options that size and frame it.
#include <string>

#include "draw/writer.h"
#include "png/png.h"
#include "common/console.h"
#include "common/failure.h"

namespace qm {
namespace {

template <const char* Name>
bool checkOption(const Console& con, const char* value) {
  PngOptions scratch;
  return PNGparseOption(con, Name, value, scratch);
}

constexpr char kSize[] = "--png-size";
constexpr char kScale[] = "--png-scale";
constexpr char kWindow[] = "--window";
constexpr char kBackground[] = "--png-background";
constexpr char kOversample[] = "--png-oversample";

void drawPicture(const DrawContext& ctx) {
  PngOptions opt;
  // In the order given: the last of --png-size and --png-scale wins.
  for (const auto& [option, value] : ctx.settings) {
    if (option != kSize && option != kScale && option != kWindow && option != kBackground && option != kOversample)
      continue;
    if (!PNGparseOption(ctx.con, option, value.c_str(), opt))
      fatal("Bad value \"%s\" for the option %s. Aborting...\n", value.c_str(), option.c_str());
  }
  opt.threads = ctx.threads;
  PNGwritePicture(ctx.con, ctx.lib, ctx.table, ctx.path, ctx.top, opt, ctx.progress);
}

}  // namespace

const Writer& PNGpictureWriter() {
  static const Writer w{
      "png",
      nullptr,
      "--pngfile",
      "result.png",
      "also writes a PNG picture of the top cell",
      false,
      {
          {kSize, "N", "the picture's longer side in pixels (1 to 32768; default 2000)", checkOption<kSize>},
          {kScale, "S", "pixels per micron instead of a size", checkOption<kScale>},
          {kWindow, "X1,Y1,X2,Y2", "shows that region (microns) instead of the whole cell", checkOption<kWindow>},
          {kBackground, "COLOR", "white (default), black or #rrggbb", checkOption<kBackground>},
          {kOversample, "1|2|3", "draws that many times larger and averages down", checkOption<kOversample>},
      },
      nullptr,
      drawPicture,
      // Drawn ahead like the others: a picture that fails (too large, say)
      // leaves no file, in its turn or ahead of it.
      true,
  };
  return w;
}

}  // namespace qm
