// Fuzz target: layergen's reader of layer-properties files (and of the
// stack table, given after a line "--stack--"). Every input must end in a
// configuration or in a message with nothing written; a configuration it
// writes must be one quillmask's parser takes whole, one entry per block.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "common/out.h"
#include "fuzz/harness.h"
#include "layers/config.h"
#include "layers/lyp.h"
#include "common/failure.h"
#include "tests/capture.h"

namespace {

[[noreturn]] void broken(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "layergen --lyp: %s\n%s\n", what, detail.substr(0, 2000).c_str());
  std::abort();
}

void save(const std::string& path, std::string_view bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) qmfuzz::Harness::die("write");
}

// Lines that open a block (a comment may hold the word too).
std::size_t blocks(const std::string& text) {
  std::size_t n = 0;
  for (std::size_t p = 0; p < text.size();) {
    std::size_t e = text.find('\n', p);
    if (e == std::string::npos) e = text.size();
    n += text.compare(p, e - p, "newlayer") == 0;
    p = e + 1;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const qmfuzz::Harness& h = qmfuzz::Harness::get();
  std::string_view in(reinterpret_cast<const char*>(data), size);
  qm::lyp::LypRequest req;
  req.lypPath = h.file("in.lyp");
  const std::size_t cut = in.find("\n--stack--\n");
  save(req.lypPath, in.substr(0, cut));
  if (cut != std::string_view::npos) {
    req.stackPath = h.file("in.stack");
    save(req.stackPath, in.substr(cut + 11));
  }
  const qm::lyp::LypOutcome res = qm::lyp::configFromLyp(req);
  if (!res.ok) {
    if (res.error.empty()) broken("a failure without a message");
    if (!res.text.empty()) broken("a failure with a configuration");
    return 0;
  }
  if (!res.error.empty()) broken("a configuration with an error", res.error);
  std::FILE* f = ::fmemopen(const_cast<char*>(res.text.data()), res.text.size(), "r");
  if (!f) qmfuzz::Harness::die("fmemopen");
  qm::CaptureStd cap;
  qm::LayerTable table;
  try {
    const int n = qm::ReadLayerConfig(cap.console(), f, table);
    if (static_cast<std::size_t>(n) != blocks(res.text) + 1) broken("quillmask reads another number of layers", res.text);
  } catch (const qm::Failure& x) {
    broken("quillmask refuses the configuration", x.message + res.text);
  }
  std::fclose(f);
  return 0;
}
