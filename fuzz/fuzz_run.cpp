// Fuzz target: the whole run with a top structure: the library read
// tolerantly, then the PostScript, POV-Ray, HPGL and SVG writers and a
// small PNG picture with a fixed layer configuration; every SVG of a run
// that ends normally must be well-formed XML, every PNG a sound picture
// (chunks, CRCs, decoded by libpng) equal to the one drawn element by
// element. The top structure is the last STRNAME of the input.
// Each input runs twice, with the fast walks and with the plain walks, and
// both runs must give the same bytes on every channel and file and end the
// same way (normally or with status 1).
//
// An input whose first byte is 'Z' is a library compressed: the rest of
// the input is gzip-compressed (in two members cut where the second byte
// says, a fraction of 256 of its length, when that is inside it) and read
// that way; the run must give the same bytes as the rest read plainly.
#include <pthread.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <png.h>
#include <zlib.h>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "common/out.h"
#include "common/failure.h"
#include "tests/capture.h"
#include "tests/plain_walks.h"
#include "fuzz/fuzz_inputs.h"
#include "fuzz/harness.h"
#include "gds/model.h"
#include "gds/reader.h"
#include "layers/load.h"
#include "main/run.h"
#include "png/png.h"

namespace {

// In the harness's private folder.
constexpr const char* kConfig = "run.layers.config";
constexpr int kNumFiles = 5;
constexpr const char* kFiles[kNumFiles] = {"fuzz.ps", "fuzz.pov", "fuzz.plt", "fuzz.svg", "fuzz.png"};
// The picture is small: the walks are what is tried here.
qm::PngOptions pictureOptions() {
  qm::PngOptions o;
  o.size = 48;
  return o;
}
std::string at(const char* name) { return qmfuzz::Harness::get().file(name); }

// Inputs whose drawing is larger than this many points (of every element
// instance, references counting one each) are skipped: the writers are
// linear in it, and an input of a few bytes can ask for billions (the
// limit tests cover those).
constexpr double kMaxWork = 200000;

struct Outcome {
  bool skipped = false;
  bool topFound = false;
  int status = 0;
  std::string out, err;
  std::string files[kNumFiles];
  bool exists[kNumFiles] = {false, false, false, false, false};
};

std::string slurp(const char* path, bool& exists) {
  std::ifstream f(path, std::ios::binary);
  exists = static_cast<bool>(f);
  if (!exists) return {};
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Points drawn below structure i, over all instances; a reference back
// onto the descent path counts nothing (the writers stop on it), an
// unbound one counts one.
double work(const qm::GDSlibrary& lib, int32_t i, std::vector<double>& memo, std::vector<char>& onPath) {
  auto k = static_cast<std::size_t>(i);
  if (onPath[k]) return 0;
  if (memo[k] >= 0) return memo[k];
  onPath[k] = 1;
  const qm::GDSstruct& s = lib.structs[k];
  double n = static_cast<double>(s.texts.size());
  for (const auto& b : s.boundaries) n += 1 + std::max(b.npoints, 0);
  for (const auto& p : s.paths) n += 1 + 4.0 * std::max(p.npoints, 0);  // the outline has about four per point
  for (const auto& r : s.srefs) n += 1 + (r.structptr >= 0 ? work(lib, r.structptr, memo, onPath) : 0);
  for (const auto& a : s.arefs) {
    double members = a.cols > 0 && a.rows > 0 ? static_cast<double>(a.cols) * a.rows : 0;
    n += 1 + members * (1 + (a.structptr >= 0 ? work(lib, a.structptr, memo, onPath) : 0));
  }
  onPath[k] = 0;
  memo[k] = n;
  return n;
}

Outcome runOnce(const uint8_t* data, std::size_t size, const std::string& top, bool plain) {
  Outcome o;
  for (const char* f : kFiles) ::unlink(at(f).c_str());
  int fd = qmfuzz::Harness::get().feed(data, size);
  {
    qm::CaptureStd cap;
    try {
      qm::ReadOptions opt;
      opt.tolerant = true;
      qm::Out listing{qm::Out::Memory{}};
      auto lib = qm::GDSreadLibrary(cap.console(), fd, listing, opt);
      if (!lib) std::abort();
      int32_t t = lib->indexOf(top);
      o.topFound = t >= 0;
      if (t >= 0) {
        std::vector<double> memo(lib->structs.size(), -1);
        std::vector<char> onPath(lib->structs.size(), 0);
        if (work(*lib, t, memo, onPath) > kMaxWork) o.skipped = true;
      }
      if (!o.skipped) {
        if (plain) {
          // The reference walks know the three drawings of the sequence only.
          plainwalks::runWriters(cap.console(), *lib, top, at(kConfig), at(kFiles[0]), at(kFiles[1]), at(kFiles[2]));
          // The picture drawn element by element, printing aside.
          qm::CaptureStd aside;
          qm::LayerTable table;
          qm::LoadLayerConfig(aside.console(), at(kConfig), table);
          qm::PNGwritePicturePlain(aside.console(), *lib, table, at(kFiles[4]), top, pictureOptions());
        } else {
          qm::RunPlan all = qm::RunPlan::of({"ps", "pov", "hpgl", "svg", "png"}, at(kConfig),
                                            {{"ps", at(kFiles[0])},
                                             {"pov", at(kFiles[1])},
                                             {"hpgl", at(kFiles[2])},
                                             {"svg", at(kFiles[3])},
                                             {"png", at(kFiles[4])}});
          all.settings = {{"--png-size", std::to_string(pictureOptions().size)}};
          qm::RunWriters(cap.console(), *lib, top, all);
        }
      }
    } catch (const qm::Failure& f) {
      qmfuzz::checkFatal(f);
      o.status = f.status;
    }
    o.out = cap.out();
    o.err = cap.err();
  }
  for (int i = 0; i < kNumFiles; ++i) o.files[i] = slurp(at(kFiles[i]).c_str(), o.exists[i]);
  return o;
}

void compare(const char* what, const std::string& fast, const std::string& plain) {
  if (fast == plain) return;
  std::size_t i = 0;
  while (i < fast.size() && i < plain.size() && fast[i] == plain[i]) ++i;
  std::size_t from = i > 40 ? i - 40 : 0;
  std::fprintf(stderr, "fast and plain walks differ in %s at byte %zu\nfast:  ...%s\nplain: ...%s\n", what, i,
               fast.substr(from, 120).c_str(), plain.substr(from, 120).c_str());
  std::abort();
}

// Every chunk's CRC right, IHDR first and IEND last, and the whole picture
// decoded by libpng (which checks the CRCs and the compressed data again).
bool soundPng(const std::string& d) {
  static const unsigned char sig[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  if (d.size() < 8 || std::memcmp(d.data(), sig, 8) != 0) return false;
  auto be32 = [&](std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(d.data()) + at;
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  };
  std::size_t pos = 8;
  std::string last;
  while (pos < d.size()) {
    if (d.size() - pos < 12) return false;
    const uint32_t len = be32(pos);
    if (len > d.size() - pos - 12) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(d.data()) + pos + 4;
    if (static_cast<uint32_t>(crc32(0, p, len + 4)) != be32(pos + 8 + len)) return false;
    last.assign(d.data() + pos + 4, 4);
    if (pos == 8 && last != "IHDR") return false;
    pos += 12 + len;
  }
  if (last != "IEND") return false;
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, d.data(), d.size())) return false;
  img.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> px(PNG_IMAGE_SIZE(img));
  const bool ok = png_image_finish_read(&img, nullptr, px.data(), 0, nullptr) != 0;
  png_image_free(&img);
  return ok && img.width >= 1 && img.height >= 1 && img.width <= 48 && img.height <= 48;
}

struct Job {
  const uint8_t* data;
  std::size_t size;
};

// `data` as one gzip member.
std::string gzipMember(const uint8_t* data, std::size_t size) {
  z_stream zs{};
  if (deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) qmfuzz::Harness::die("deflate");
  std::string out(deflateBound(&zs, static_cast<uLong>(size)), '\0');
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = static_cast<uInt>(size);
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) qmfuzz::Harness::die("deflate");
  out.resize(out.size() - zs.avail_out);
  deflateEnd(&zs);
  return out;
}

// The compressed run of a 'Z' input against the plain reading of its rest.
void runCompressed(const uint8_t* data, std::size_t size) {
  if (size < 2) return;
  const uint8_t* lib = data + 2;
  const std::size_t n = size - 2;
  if (n >= 2 && lib[0] == 0x1f && lib[1] == 0x8b) return;  // read as compressed already; not twice
  const std::size_t cut = n * data[1] / 256;
  std::string gz = cut > 0 ? gzipMember(lib, cut) + gzipMember(lib + cut, n - cut) : gzipMember(lib, n);
  std::string top = qmfuzz::TopName(std::string_view(reinterpret_cast<const char*>(lib), n));
  Outcome plain = runOnce(lib, n, top, false);
  if (plain.skipped) return;
  Outcome packed = runOnce(reinterpret_cast<const uint8_t*>(gz.data()), gz.size(), top, false);
  if (packed.status != plain.status) {
    std::fprintf(stderr, "compressed run ends with %d, plain reading with %d\n", packed.status, plain.status);
    std::abort();
  }
  compare("standard output (compressed)", packed.out, plain.out);
  compare("standard error (compressed)", packed.err, plain.err);
  for (int i = 0; i < kNumFiles; ++i) {
    if (packed.exists[i] != plain.exists[i]) {
      std::fprintf(stderr, "%s written by one reading only\n", kFiles[i]);
      std::abort();
    }
    compare((std::string(kFiles[i]) + " (compressed)").c_str(), packed.files[i], plain.files[i]);
  }
}

void* runJob(void* p) {
  auto* j = static_cast<Job*>(p);
  if (j->size > 0 && j->data[0] == 'Z') {
    runCompressed(j->data, j->size);
    return nullptr;
  }
  std::string top = qmfuzz::TopName(std::string_view(reinterpret_cast<const char*>(j->data), j->size));
  Outcome fast = runOnce(j->data, j->size, top, false);
  if (fast.skipped) return nullptr;
  Outcome plain = runOnce(j->data, j->size, top, true);
  if (fast.status != plain.status) {
    std::fprintf(stderr, "fast walks end with %d, plain walks with %d\n", fast.status, plain.status);
    std::abort();
  }
  // The fast run also writes the SVG drawing last: what the three drawings
  // of the sequence print comes first, and must be the same.
  compare("standard output", fast.out.substr(0, plain.out.size()), plain.out);
  compare("standard error", fast.err.substr(0, plain.err.size()), plain.err);
  for (int i = 0; i < 3; ++i) {
    if (fast.exists[i] != plain.exists[i]) {
      std::fprintf(stderr, "%s written by one walk only\n", kFiles[i]);
      std::abort();
    }
    compare(kFiles[i], fast.files[i], plain.files[i]);
  }
  // A run that ended normally and found its top structure wrote the page
  // and the plot to their ends.
  if (fast.status == 0 && fast.topFound) {
    if (fast.exists[0] && fast.files[0].find("showpage\n") == std::string::npos) {
      std::fprintf(stderr, "a normal run left a PostScript page without showpage\n");
      std::abort();
    }
    if (fast.exists[2] && fast.files[2].find("PUSP0PG;\n") == std::string::npos) {
      std::fprintf(stderr, "a normal run left a plot without its trailer\n");
      std::abort();
    }
  }
  // A run that ended normally wrote a well-formed SVG document, found top
  // structure or not.
  if (fast.status == 0 && fast.exists[3]) {
    pugi::xml_document doc;
    const std::string& svg = fast.files[3];
    pugi::xml_parse_result res = doc.load_buffer(svg.data(), svg.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!res || !doc.child("svg")) {
      std::fprintf(stderr, "the SVG drawing is not well-formed: %s at byte %td\n", res.description(), res.offset);
      std::abort();
    }
  }
  // The picture: sound, and the same as the one drawn element by element.
  if (fast.status == 0 && fast.exists[4]) {
    if (!soundPng(fast.files[4])) {
      std::fprintf(stderr, "the PNG picture is not sound\n");
      std::abort();
    }
    compare(kFiles[4], fast.files[4], plain.files[4]);
  }
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qmfuzz::Harness::get();
  std::FILE* f = std::fopen(at(kConfig).c_str(), "w");
  if (!f || std::fputs(qmfuzz::kRunConfig, f) < 0 || std::fclose(f) != 0) qmfuzz::Harness::die("config");
  return 0;
}

// The walks recurse once per nesting level, as in the program, which runs
// them on a thread with a large stack. One such thread serves every input
// (a thread per input would cost more than the run).
class Worker {
 public:
  Worker() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, std::size_t{256} << 20);
    pthread_t th;
    if (pthread_create(&th, &attr, loop, this) != 0) qmfuzz::Harness::die("pthread_create");
    pthread_attr_destroy(&attr);
    pthread_detach(th);
  }
  void run(Job j) {
    std::unique_lock<std::mutex> lk(m_);
    job_ = j;
    pending_ = true;
    cv_.notify_all();
    cv_.wait(lk, [&] { return !pending_; });
  }

 private:
  static void* loop(void* self) {
    auto* w = static_cast<Worker*>(self);
    std::unique_lock<std::mutex> lk(w->m_);
    for (;;) {
      w->cv_.wait(lk, [&] { return w->pending_; });
      runJob(&w->job_);
      w->pending_ = false;
      w->cv_.notify_all();
    }
    return nullptr;
  }
  std::mutex m_;
  std::condition_variable cv_;
  Job job_{};
  bool pending_ = false;
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static Worker* worker = new Worker;
  worker->run(Job{data, size});
  return 0;
}
