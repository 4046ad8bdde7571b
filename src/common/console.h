// The standard streams of a run.
#pragma once

#include "common/out.h"

namespace qm {

// Standard output and standard error of a run (buffered). The entry point
// owns the two streams; every function that prints takes the Console as its
// first parameter, and a class that prints keeps a copy of it.
struct Console {
  Out& out;
  Out& err;
};

}  // namespace qm
