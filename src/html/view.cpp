// The interactive view writer: the page, its data block packed (data.h,
// deflate.h) and the viewer's script and style inline.
#include <string>
#include <string_view>
#include <utility>

#include "common/progress.h"
#include "common/xml.h"
#include "draw/writer.h"
#include "html/data.h"
#include "html/deflate.h"
#include "html/html.h"

namespace qm {
namespace {

using html::Deflater;
using html::ViewData;

void putBase64(Out& f, std::string_view bytes) {
  // A multiple of three bytes, so every chunk but the last encodes without padding and the pieces
  // join into the base64 of the whole.
  constexpr std::size_t kChunk = 3 * 16384;
  for (std::size_t i = 0; i < bytes.size(); i += kChunk) f.put(HTMLbase64(bytes.substr(i, kChunk)));
}

class HtmlDrawing final : public FileDrawing {
 public:
  explicit HtmlDrawing(const DrawContext& ctx) : ctx_(ctx) {}

  void head(Out& f) override {
    // The policy admits only the script and style whose sources are named here, so the inline
    // blocks written later must be exactly HTMLviewerScript() and HTMLviewerStyle().
    f.put("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
          "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src ");
    f.put(HTMLscriptSource());
    f.put("; style-src ");
    f.put(HTMLstyleSource());
    f.put("; img-src data: blob:; connect-src 'none'; base-uri 'none'; form-action 'none'\">\n"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>");
    putXmlText(f, ctx_.top);
    f.put("</title>\n<style>");
    f.put(HTMLviewerStyle());
    f.put("</style>\n</head>\n<body>\n");
  }

  void missing(Out& f) override {
    f.put("<p>There is no structure named <b>");
    putXmlText(f, ctx_.top);
    f.put("</b> in this library.</p>\n</body>\n</html>\n");
  }

  void body(Out& f, const GDSstruct& top) override {
    Deflater deflater(ctx_.threads > 1);
    ViewData v(ctx_.lib, ctx_.table);
    // The sink hands each piece to the deflater and gives back emptied room for the next; with a
    // sink, build() passes on everything at its end, so its result is left unused.
    v.build(top, [&deflater](std::string&& piece) { return deflater.push(std::move(piece)); });
    // The head, known last, packed on its own in front of the rest. The
    // block gives the size of the data inflated and of each stream.
    const html::Packed rest = deflater.finish();
    // The head exists only once build() is done, so it becomes its own stream, placed before the
    // streams of the rest.
    std::string packed = html::Packer().pack(v.head());
    const std::size_t headSize = packed.size();
    packed += rest.bytes;
    f.put("<script id=\"qm-data\" type=\"application/octet-stream\" data-length=\"");
    // The inflated size includes the head, since Buf counts from the head's size.
    f.putInt(static_cast<long long>(v.size()));
    f.put("\" data-pieces=\"");
    // The head's stream size first, then each later stream's size, so the reader can split the
    // streams and inflate them in order.
    f.putInt(static_cast<long long>(headSize));
    for (const std::size_t size : rest.sizes) {
      f.put(",");
      f.putInt(static_cast<long long>(size));
    }
    f.put("\">");
    putBase64(f, packed);
    f.put("</script>\n<script>");
    f.put(HTMLviewerScript());
    f.put("</script>\n</body>\n</html>\n");
  }

 private:
  const DrawContext& ctx_;
};

void drawHtml(const DrawContext& ctx) {
  if (ctx.progress) ctx.progress->writing("HTML");
  HtmlDrawing d(ctx);
  drawFile(ctx, d);
}

}  // namespace

std::string HTMLviewData(const GDSlibrary& lib, const LayerTable& table, const GDSstruct& top) {
  ViewData v(lib, table);
  // With no sink, build() returns everything after the head, so the concatenation is the whole
  // uncompressed data.
  std::string rest = v.build(top);
  return v.head() + rest;
}

const Writer& HTMLviewWriter() {
  static const Writer w{"html", nullptr, "--htmlfile", "result.html",
                        "also writes an interactive view of the top cell (one HTML file)", false, {}, nullptr,
                        drawHtml};
  return w;
}

}  // namespace qm
