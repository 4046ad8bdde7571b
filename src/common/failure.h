// The single way to report a fatal error.
#pragma once

#include <string>

namespace qm {

// A failure that ends the run: its message, the stream the message goes to
// and the exit status. Library code throws it (through fatal and
// fatalOnStdout); the entry point writes the message, flushes the streams
// and exits with the status.
struct Failure {
  std::string message;
  bool onStdout = false;
  int status = 1;
};
// Throws a Failure with the formatted message for standard error, status 1.
[[noreturn]] void fatal(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The same, with the message for standard output.
[[noreturn]] void fatalOnStdout(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qm
