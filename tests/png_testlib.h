// Helpers of the PNG picture tests: every picture is checked chunk by
// chunk (lengths, CRCs, the order of IHDR, IDAT and IEND) and decoded back
// with libpng, which checks the CRCs and the compressed data once more.
#pragma once

#include <png.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runner.h"

namespace pngtest {

struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> px;  // RGB, row 0 at the top
  std::string frame;              // the text of the quillmask:frame chunk
  double S = 0, X0 = 0, Y0 = 0;
  std::string error;  // empty when the file is a sound PNG
  bool ok() const { return error.empty(); }
  const unsigned char* at(int c, int r) const {
    return px.data() + (static_cast<std::size_t>(r) * static_cast<std::size_t>(width) + static_cast<std::size_t>(c)) * 3;
  }
  // The pixel whose cell holds the point (x, y) in database units.
  bool pixelOf(double x, double y, int* c, int* r) const {
    const double fc = std::floor((x - X0) / S), fr = std::floor((Y0 - y) / S);
    if (fc < 0 || fr < 0 || fc >= width || fr >= height) return false;
    *c = static_cast<int>(fc);
    *r = static_cast<int>(fr);
    return true;
  }
  bool is(int c, int r, int red, int green, int blue) const {
    const unsigned char* p = at(c, r);
    return p[0] == red && p[1] == green && p[2] == blue;
  }
};

inline uint32_t be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The chunks of the file: every length within the file, every CRC right,
// IHDR first, IEND last, IDAT between. "" when sound.
inline std::string checkChunks(const std::string& data) {
  static const unsigned char sig[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  if (data.size() < 8 || std::memcmp(data.data(), sig, 8) != 0) return "no PNG signature";
  std::size_t pos = 8;
  int n = 0;
  bool idat = false, end = false;
  while (pos < data.size()) {
    if (end) return "bytes after IEND";
    if (data.size() - pos < 12) return "truncated chunk";
    const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + pos;
    const uint32_t len = be32(p);
    if (len > data.size() - pos - 12) return "chunk longer than the file";
    const std::string type(data.data() + pos + 4, 4);
    const uint32_t crc = static_cast<uint32_t>(crc32(0, p + 4, len + 4));
    if (crc != be32(p + 8 + len)) return "bad CRC in chunk " + type;
    if (n == 0 && type != "IHDR") return "first chunk is not IHDR";
    if (type == "IDAT") idat = true;
    if (type == "IEND") end = true;
    pos += 12 + len;
    ++n;
  }
  if (!end) return "no IEND";
  if (!idat) return "no IDAT";
  return "";
}

struct ReadState {
  const std::string* data;
  std::size_t pos = 8;
};

inline Picture decode(const std::string& data) {
  Picture pic;
  pic.error = checkChunks(data);
  if (!pic.ok()) return pic;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  ReadState st{&data};
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    pic.error = "libpng could not decode it";
    png_destroy_read_struct(&png, &info, nullptr);
    return pic;
  }
  // Every CRC counts, of ancillary chunks too.
  png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
  png_set_read_fn(png, &st, [](png_structp p, png_bytep out, png_size_t n) {
    auto* s = static_cast<ReadState*>(png_get_io_ptr(p));
    if (s->data->size() - s->pos < n) png_error(p, "short read");
    std::memcpy(out, s->data->data() + s->pos, n);
    s->pos += n;
  });
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  if (png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB || png_get_bit_depth(png, info) != 8) {
    pic.error = "not 8-bit RGB";
    png_destroy_read_struct(&png, &info, nullptr);
    return pic;
  }
  pic.width = static_cast<int>(png_get_image_width(png, info));
  pic.height = static_cast<int>(png_get_image_height(png, info));
  pic.px.resize(static_cast<std::size_t>(pic.width) * pic.height * 3);
  for (int r = 0; r < pic.height; ++r) rows.push_back(pic.px.data() + static_cast<std::size_t>(r) * pic.width * 3);
  png_read_image(png, rows.data());
  png_read_end(png, info);
  png_textp text = nullptr;
  int count = 0;
  png_get_text(png, info, &text, &count);
  for (int i = 0; i < count; ++i)
    if (std::strcmp(text[i].key, "quillmask:frame") == 0) pic.frame = text[i].text;
  png_destroy_read_struct(&png, &info, nullptr);
  if (std::sscanf(pic.frame.c_str(), "%lf %lf %lf", &pic.S, &pic.X0, &pic.Y0) != 3) pic.error = "no frame chunk";
  return pic;
}

inline Picture read(const std::string& path) { return decode(qmtest::readFile(path)); }

}  // namespace pngtest

#include "gdsw.h"
#include "test_layouts.h"

namespace pngtest {

// A hierarchy with rotated, mirrored and magnified instances, arrays of
// arrays, wires of every path type, a polygon with a hole (a keyhole),
// texts, and instances that overlap on different layers. Every coordinate
// of the page is a multiple of 100 database units (the wires run along the
// axes, and turn at right angles).
inline std::string hierarchy() {
  using namespace gdsw;
  Gds g;
  g.lib("PICTURE");
  qmtest::fetCell(g);
  qmtest::fetPairAndRow(g, 8);
  g.bgnstr("TOP");
  g.aref("ROW", 1, 2, {{0, 0}, {24000, 0}, {0, 14000}});
  g.sref("PAIR", 30000, 26000, {true, false, false, 1, true, 90});
  g.sref("FET", 36000, 2000, {true, true, true, 2, true, 270});
  g.sref("PAIR", 3000, 50000, {true, false, true, 2, true, 180});
  g.sref("PAIR", 40000, 30000);
  g.sref("FET", 40500, 33800);
  g.path(6, 0, 0, 800, {{0, -3000}, {12000, -3000}, {12000, -1500}});
  g.path(6, 0, 1, 800, {{14000, -3000}, {20000, -3000}});
  g.path(6, 0, 2, 800, {{22000, -3000}, {28000, -3000}, {28000, -1000}});
  g.raw(qmtest::customWire(6, 800, 1500, 300, {{33000, -3000}, {40000, -3000}}));
  // A plane with a square hole reached through a slit.
  g.boundary(5, 0, {{42000, -4000}, {52000, -4000}, {52000, 24000}, {42000, 24000}, {42000, 10000}, {45000, 10000},
                    {45000, 16000}, {49000, 16000}, {49000, 4000}, {45000, 4000}, {45000, 10000}, {42000, 10000},
                    {42000, -4000}});
  g.text(8, 0, "quillmask", 2000, 21000, 0, {true, false, true, 1.5, false, 0});
  g.endstr();
  g.endlib();
  return g.bytes;
}

// Filled and outlined entries for it (no hatching).
inline std::string fillConfig() {
  using qmtest::block;
  return block("diff", 1, "red 0.2 green 0.7 blue 0.2 fill yes") +
         block("poly", 2, "red 0.9 green 0.1 blue 0.1 fill yes") +
         block("contact", 3, "red 0.1 green 0.1 blue 0.1 fill yes") +
         block("metal", 4, "red 0.2 green 0.3 blue 0.9 fill yes") +
         block("plane", 5, "red 0.1 green 0.6 blue 0.6 fill yes") +
         block("wire", 6, "red 0.8 green 0.5 blue 0.0 fill yes") +
         block("mark", 7, "red 0.8 green 0.6 blue 0.0") +
         block("label", 8, "red 0.5 green 0.0 blue 0.5");
}

}  // namespace pngtest
