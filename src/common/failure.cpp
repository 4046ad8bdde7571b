/*
 * Formats printf-style messages into Failure values and throws them. fatal and fatalOnStdout
 * differ only in the onStdout flag. The two file failures also record their kind and path, so
 * renamedFailure can rebuild the same message under another path.
 */
#include "common/failure.h"

#include <cstdarg>
#include <cstdio>

namespace qm {

namespace {
std::string vformat(const char* fmt, va_list ap) {
  va_list ap2;
  va_copy(ap2, ap);
  // vsnprintf consumes the list, so the length is measured on a copy and the original is kept for
  // the real write. A negative result (format error) or zero gives an empty string.
  int n = std::vsnprintf(nullptr, 0, fmt, ap2);
  va_end(ap2);
  if (n <= 0) return {};
  // One extra byte for the terminator vsnprintf writes; resize then drops it.
  std::string s(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(s.data(), s.size(), fmt, ap);
  s.resize(static_cast<std::size_t>(n));
  return s;
}
}  // namespace

void fatal(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vformat(fmt, ap);
  va_end(ap);
  throw Failure{std::move(s), false, 1, Failure::Kind::Other, {}};
}

void fatalOnStdout(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vformat(fmt, ap);
  va_end(ap);
  throw Failure{std::move(s), true, 1, Failure::Kind::Other, {}};
}

void fatalOpenFile(const std::string& path) {
  Failure f{"Couldn't open " + path + " for writing. Aborting...\n", false, 1, Failure::Kind::OpenFile, path};
  throw f;
}

void fatalWriteFile(const std::string& path) {
  Failure f{"Couldn't write " + path + ". Aborting...\n", false, 1, Failure::Kind::WriteFile, path};
  throw f;
}

Failure renamedFailure(const Failure& f, const std::string& to) {
  switch (f.kind) {
    case Failure::Kind::OpenFile:
      return {"Couldn't open " + to + " for writing. Aborting...\n", f.onStdout, f.status, f.kind, to};
    case Failure::Kind::WriteFile:
      return {"Couldn't write " + to + ". Aborting...\n", f.onStdout, f.status, f.kind, to};
    // An Other failure names no file, so it is returned unchanged.
    case Failure::Kind::Other: break;
  }
  return f;
}

}  // namespace qm
