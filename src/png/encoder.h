// The PNG encoder over an output stream: RGB rows of 8 bits, with the
// picture's frame in a text chunk.
#pragma once

#include <png.h>

#include <cstdint>

#include "common/out.h"
#include "png/png.h"

namespace qm::png {

// The PNG encoder over an output stream. libpng reports its errors by a
// long jump: the functions that call it hold no object with a destructor.
class Encoder {
 public:
  explicit Encoder(Out& out) : out_(out) {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, warning);
    if (png_) info_ = png_create_info_struct(png_);
  }
  ~Encoder() {
    if (png_) png_destroy_write_struct(&png_, info_ ? &info_ : nullptr);
  }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  bool begin(uint32_t width, uint32_t height, const char* frame) {
    if (!png_ || !info_) return false;
    if (setjmp(png_jmpbuf(png_))) return false;
    png_set_write_fn(png_, &out_, write, flush);
    png_set_IHDR(png_, info_, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png_, 2);
    png_set_filter(png_, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_text text{};
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = const_cast<char*>(kPngFrameKey);
    text.text = const_cast<char*>(frame);
    text.text_length = std::strlen(frame);
    png_set_text(png_, info_, &text, 1);
    png_write_info(png_, info_);
    return true;
  }
  bool row(const uint8_t* r) {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_write_row(png_, r);
    return true;
  }
  bool end() {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_write_end(png_, nullptr);
    return true;
  }

 private:
  static void write(png_structp p, png_bytep data, png_size_t n) {
    static_cast<Out*>(png_get_io_ptr(p))->write(reinterpret_cast<const char*>(data), n);
  }
  static void flush(png_structp) {}
  static void warning(png_structp, png_const_charp) {}

  Out& out_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

}  // namespace qm::png
