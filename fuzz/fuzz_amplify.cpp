// Fuzz target: libraries that unfold to far more than they hold (arrays of
// arrays, references placed twice at every level, placements magnified or
// turned beyond reason) through the drawings whose size does not grow with
// the layout: a small PNG picture, the interactive view and the 3-D model.
// Every input must end (within the fuzzer's time limit per input) either
// normally or with a failure of status 1, never by a crash, an abort or a
// hang; nothing is skipped for its size, unlike the whole-run target.
// The top structure is the last STRNAME of the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <string_view>

#include "common/failure.h"
#include "common/out.h"
#include "fuzz/fuzz_inputs.h"
#include "fuzz/harness.h"
#include "gds/model.h"
#include "gds/reader.h"
#include "main/run.h"
#include "tests/capture.h"

namespace {

constexpr const char* kConfig = "amplify.layers.config";
std::string at(const char* name) { return qmfuzz::Harness::get().file(name); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::ofstream(at(kConfig)) << qmfuzz::kRunConfig;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string top = qmfuzz::TopName(std::string_view(reinterpret_cast<const char*>(data), size));
  int fd = qmfuzz::Harness::get().feed(data, size);
  qm::CaptureStd cap;
  try {
    qm::ReadOptions opt;
    opt.tolerant = true;
    qm::Out listing{qm::Out::Memory{}};
    auto lib = qm::GDSreadLibrary(cap.console(), fd, listing, opt);
    if (!lib) std::abort();
    qm::RunPlan plan = qm::RunPlan::of({"png", "html", "glb"}, at(kConfig),
                                       {{"png", at("amplify.png")}, {"html", at("amplify.html")}, {"glb", at("amplify.glb")}});
    plan.settings = {{"--png-size", "64"}};
    plan.threads = 1;
    qm::RunWriters(cap.console(), *lib, top, plan);
  } catch (const qm::Failure& f) {
    qmfuzz::checkFatal(f);
  } catch (const std::bad_alloc&) {
    // Out of memory (the fuzzer's limit, or a hierarchy deeper than the
    // stack holds) ends a run with its message, status 1.
  }
  return 0;
}
