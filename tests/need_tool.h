// Tests that look at what a real consumer (gs, povray, chromium) makes need
// that program, and tests of real files the files beside the sources
// (../shared). Without them such a test is skipped, unless
// QM_REQUIRE_TOOLS=1 is set (as the project's CI does): then a missing
// program or file is a failure.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "runner.h"

namespace qmtest {

inline bool toolsRequired() {
  const char* v = std::getenv("QM_REQUIRE_TOOLS");
  return v && std::strcmp(v, "1") == 0;
}

// Whether this build runs under AddressSanitizer (deep stacks cost more,
// and the slowest browser comparisons are left to the plain builds).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// The folder of the real libraries beside the sources (../shared/real).
inline std::string realDir() { return std::string(QM_SOURCE_DIR) + "/../shared/real"; }

// The bytes of real library `file` in realDir(); empty when it is missing,
// which fails the test that asks when QM_REQUIRE_TOOLS=1 (the caller skips
// otherwise).
inline std::string realLibrary(const std::string& file) {
  std::string bytes = readFile(realDir() + "/" + file);
  if (bytes.empty() && toolsRequired()) ADD_FAILURE() << "real library missing: " << realDir() << "/" << file;
  return bytes;
}

}  // namespace qmtest

// Use at the top of a test body: QM_NEED_TOOL("gs");
#define QM_NEED_TOOL(name)                                                      \
  do {                                                                          \
    if (!::qmtest::haveProgram(name)) {                                         \
      if (::qmtest::toolsRequired()) FAIL() << "required program missing: " << (name); \
      GTEST_SKIP() << "program not installed: " << (name);                      \
    }                                                                           \
  } while (0)

// Use at the top of a test body: QM_NEED_FILE(path) for a file beside the
// sources.
#define QM_NEED_FILE(path)                                                      \
  do {                                                                          \
    if (!std::filesystem::exists(path)) {                                       \
      if (::qmtest::toolsRequired()) FAIL() << "required file missing: " << (path); \
      GTEST_SKIP() << "file missing: " << (path);                               \
    }                                                                           \
  } while (0)
