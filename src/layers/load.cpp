#include "layers/load.h"

#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "common/out.h"
#include "common/console.h"
#include "common/failure.h"
#include "layers/lyp.h"

namespace qm {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

int LoadLayerConfig(const Console& con, const std::string& configPath, LayerTable& table) {
  File cfg(std::fopen(configPath.c_str(), "r"));
  if (!cfg) fatal("Couldn't open %s for reading. Aborting...\n", configPath.c_str());
  // The first bytes tell a layer-properties file. A file that cannot be
  // read again from its start (a pipe) is kept in memory whole.
  std::string head(64, '\0');
  head.resize(std::fread(head.data(), 1, head.size(), cfg.get()));
  std::optional<std::string> whole;
  if (std::fseek(cfg.get(), 0, SEEK_SET) != 0) {
    whole = std::move(head);
    char buf[1 << 16];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, cfg.get())) > 0;) whole->append(buf, n);
    head = whole->substr(0, 64);
    cfg.reset();
  }
  int count;
  if (lyp::looksLikeLyp(head)) {
    // A layer-properties file: drawn with the configuration layergen --lyp
    // writes from it. Its warnings go to standard error, and a file that
    // cannot be read ends the run with layergen's message.
    cfg.reset();
    lyp::LypRequest req;
    req.lypPath = configPath;
    req.lypText = std::move(whole);
    lyp::LypOutcome res = lyp::configFromLyp(req);
    for (const std::string& w : res.warnings) con.err.printf("Warning: %s\n", w.c_str());
    if (!res.ok) fatal("%s. Aborting...\n", res.error.c_str());
    whole = std::move(res.text);
  }
  if (cfg) {
    count = ReadLayerConfig(con, cfg.get(), table);
  } else {
    // fmemopen reads the text where it lies, and an empty one not at all.
    if (whole->empty()) whole->push_back('\n');
    File text(::fmemopen(whole->data(), whole->size(), "r"));
    if (!text) throw std::bad_alloc();
    count = ReadLayerConfig(con, text.get(), table);
  }
  table.layerCount = count;
  return count;
}

}  // namespace qm
