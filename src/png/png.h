// The PNG picture of the top structure: the page's look (visible layers in
// table order, colours, fill, hatching, outlines, texts) drawn into pixels
// by our own scanline rasterizer, written as 8-bit RGB.
//
// The frame of a picture is recorded in its text chunk "quillmask:frame":
// "S X0 Y0", database units per pixel and the database coordinates of the
// top-left corner of pixel (0, 0). Pixel column c, row r covers x in
// [X0 + c*S, X0 + (c+1)*S) and y in (Y0 - (r+1)*S, Y0 - r*S].
#pragma once

#include "geom/textreach.h"
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/out.h"
#include "gds/model.h"
#include "layers/config.h"
#include "common/console.h"

namespace qm {

class Progress;
struct Writer;

// The picture as the run knows it: "png" in --only, --pngfile, result.png,
// and its options.
const Writer& PNGpictureWriter();

struct PngOptions {
  int size = 2000;          // pixels on the longer side (when scale is 0)
  double scale = 0;         // pixels per micron; 0: from size
  bool hasWindow = false;   // window in microns: x1, y1, x2, y2
  double window[4] = {0, 0, 0, 0};
  uint8_t bg[3] = {255, 255, 255};
  int oversample = 1;       // 1, 2 or 3
  // Memory for the bands of an oversampled picture, in bytes; 0 for the
  // writer's own limit. (Tests draw in many bands with a small one.)
  std::size_t bandBytes = 0;
  // Threads drawing bands of the picture side by side: 0 for one per
  // processor (at most 8). The picture is the same.
  unsigned threads = 0;
};

inline constexpr int kPngMaxSide = 32768;
inline constexpr const char* kPngFrameKey = "quillmask:frame";

// Parses and checks the value of one option (--png-size, --png-scale,
// --window, --png-background, --png-oversample) into `o`. False, after a
// message on standard error, for a value that is no use.
bool PNGparseOption(const Console& con, std::string_view option, const char* value, PngOptions& o);

// The frame of a picture: its size in pixels and where it lies.
struct PngFrame {
  int64_t width = 0, height = 0;
  double S = 1;             // database units per pixel
  double X0 = 0, Y0 = 0;    // top-left corner of pixel (0, 0)
  double pageScale = 1;     // the page's scale (hatch spacing follows it)
  double pageX = 0, pageY = 0;  // the page's corner in database units
};
// The frame of the picture of a structure of extent `e` (database units)
// whose drawn texts reach `texts` (widening the frame when no window is
// given; the page's fit stays that of `e`).
PngFrame PNGframe(const GDSlibrary& lib, const struct GDSbbox& e, const PngOptions& opt, const ReachBox& texts = {});

// Writes the picture of `top` into `path` from a table already read.
// Fails (status 1) when the picture would exceed 32768 pixels on a side
// (no file is made), when the file cannot be opened or written, and on a
// cycle. A missing top structure is reported like the other writers do
// and leaves a picture of one background pixel.
void PNGwritePicture(const Console& con, const GDSlibrary& lib, const LayerTable& table, const std::string& path,
                     const std::string& top, const PngOptions& opt, Progress* progress = nullptr);

// The same picture drawn element by element through the plain walk of
// placed elements, without the shortcuts for cells below a pixel: the
// reference the fast picture is compared with.
void PNGwritePicturePlain(const Console& con, const GDSlibrary& lib, const LayerTable& table,
                          const std::string& path, const std::string& top, const PngOptions& opt);

}  // namespace qm
