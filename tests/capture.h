// Standard output and error in memory, for tests and fuzz targets.
#pragma once

#include <string>

#include "common/console.h"

namespace qm {

// Two memory streams a test hands to the code it runs, to look at what that
// code printed on standard output and standard error.
class CaptureStd {
 public:
  CaptureStd() = default;
  CaptureStd(const CaptureStd&) = delete;
  CaptureStd& operator=(const CaptureStd&) = delete;
  const Console& console() const { return con_; }
  std::string out() { return o_.str(); }
  std::string err() { return e_.str(); }

 private:
  Out o_{Out::Memory{}};
  Out e_{Out::Memory{}};
  Console con_{o_, e_};
};

}  // namespace qm
