// The single way to report a fatal error.
#pragma once

#include <string>

namespace qm {

// A failure that ends the run: its message, the stream the message goes to
// and the exit status. Library code throws it (through fatal and
// fatalOnStdout); the entry point writes the message, flushes the streams
// and exits with the status.
struct Failure {
  // What failed: a drawing's own file (which the run may retry elsewhere or
  // report under another name), or anything else.
  enum class Kind { Other, OpenFile, WriteFile };
  std::string message;
  bool onStdout = false;
  int status = 1;
  Kind kind = Kind::Other;
  std::string path;  // the file, for OpenFile and WriteFile
};
// Throws a Failure with the formatted message for standard error, status 1.
[[noreturn]] void fatal(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The same, with the message for standard output.
[[noreturn]] void fatalOnStdout(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// A drawing file that could not be opened for writing: "Couldn't open %s
// for writing. Aborting...\n".
[[noreturn]] void fatalOpenFile(const std::string& path);
// A drawing file that could not be written whole: "Couldn't write %s.
// Aborting...\n".
[[noreturn]] void fatalWriteFile(const std::string& path);
// The same failure with `from` named `to` in its message and path (a file
// drawn beside its target reported as the target).
Failure renamedFailure(const Failure& f, const std::string& to);

}  // namespace qm
