// The viewer's script and style as the page embeds them, base64, and the
// content security policy's sources for them.
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "html/html.h"

namespace qm {
namespace viewer {
extern const char kScript[];
extern const char kStyle[];
extern const char kScriptSha256[];
extern const char kStyleSha256[];
}  // namespace viewer

std::string HTMLbase64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

namespace {

// "'sha256-<base64 of the digest>'" from the digest in hex.
std::string source(const char* hex) {
  std::string raw;
  for (std::size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
    const auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    raw.push_back(static_cast<char>(nibble(hex[i]) * 16 + nibble(hex[i + 1])));
  }
  return "'sha256-" + HTMLbase64(raw) + "'";
}

}  // namespace

std::string_view HTMLviewerScript() { return viewer::kScript; }
std::string_view HTMLviewerStyle() { return viewer::kStyle; }
std::string HTMLscriptSource() { return source(viewer::kScriptSha256); }
std::string HTMLstyleSource() { return source(viewer::kStyleSha256); }

}  // namespace qm
