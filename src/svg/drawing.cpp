// The SVG drawing writer.
//
// Each structure below the top is defined once, with all the visible
// layers it holds (children before parents), and each placement is one
// <use> of its definition. The document draws what the page draws, in the
// page's order: one group per visible layer entry, in table order, at the
// root, each a <use> of the top's definition in which only that entry's
// layer shows. So the layers stack across instances exactly as the page's
// passes do, while the file stays about as large as the library.
//
// Which layer shows is told by CSS custom properties, which inherit into
// the trees of <use> elements: the shapes of GDSII layer L carry the class
// "lL" (a minus sign written "n"), shown only where --lL is set; the entry
// group sets it. A <use> carries the class of the set of visible layers its
// structure holds, shown only where one of them is, so that a viewer never
// builds the instances that show nothing in a group.
//
// Inside a definition no whitespace separates the elements: a browser
// copies every node of a definition, text nodes too, for each instance.
//
// The root group turns database units with y up into the picture. Hatching
// is a pattern in that root frame, shown through a mask made of the layer's
// shapes: as on the page, it keeps its angle and spacing whatever the
// placement of an instance. Texts keep their size and stay upright as on
// the page; their definitions are written per structure and linear part of
// the placement, in a frame with y down.
//
// Level of detail (--svg-detail PX): a placed structure whose extent is
// smaller than PX pixels at the document's display size is drawn as one
// rectangle of its extent on the topmost visible entry it holds, written
// into the path of that layer in its parent's definition.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "common/xml.h"
#include "draw/look.h"
#include "gds/numeric.h"
#include "common/out.h"
#include "common/console.h"
#include "common/failure.h"
#include "common/format.h"
#include "common/progress.h"
#include "draw/writer.h"
#include "geom/extent.h"
#include "geom/hierarchy.h"
#include "geom/outline.h"
#include "geom/transf.h"
#include "geom/walk.h"
#include "svg/svg.h"

namespace qm {
namespace {

// A number of a transform or a size: finite, without noise below 1e-12,
// at most 12 significant digits, never "-0".
void putNum(Out& f, double v) {
  if (!std::isfinite(v) || std::fabs(v) < 1e-12) v = 0;
  if (std::fabs(v) < 1e15 && v == std::floor(v)) {
    f.putInt(static_cast<long long>(v));
    return;
  }
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.12g", v);
  f.put(std::string_view(buf));
}

std::string colourOf(const LayerEntry& e) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", pageColourByte(e.red), pageColourByte(e.green), pageColourByte(e.blue));
  return buf;
}

// Short identifiers: a letter and a base-36 number, written at q (at most
// 8 bytes); returns the end.
char* putIdAt(char* q, char kind, uint32_t n) {
  char buf[8];
  char* e = buf + sizeof buf;
  char* p = e;
  do {
    *--p = "0123456789abcdefghijklmnopqrstuvwxyz"[n % 36];
    n /= 36;
  } while (n);
  *q++ = kind;
  const std::size_t len = static_cast<std::size_t>(e - p);
  std::memcpy(q, p, len);
  return q + len;
}

void putId(Out& f, char kind, uint32_t n) {
  char buf[8];
  f.write(buf, static_cast<std::size_t>(putIdAt(buf, kind, n) - buf));
}

// The linear part of an accumulated placement (texts keep their own
// orientation, so only their positions follow it).
struct Linear {
  double a = 1, b = 0, c = 0, d = 1;
  GDStransf transf() const { return GDStransf{a, b, 0, c, d, 0}; }
  static Linear of(const GDStransf& t) { return Linear{t.a, t.b, t.c, t.d}; }
};

// A rough extent of texts (their anchor, size and length), to keep them in
// the view.
struct Box {
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  bool empty() const { return x0 > x1; }
  void add(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x);
    y1 = std::max(y1, y);
  }
  void add(const Box& b, double dx, double dy) {
    if (b.empty()) return;
    add(b.x0 + dx, b.y0 + dy);
    add(b.x1 + dx, b.y1 + dy);
  }
};


bool translation(const GDStransf& t) { return t.a == 1 && t.b == 0 && t.c == 0 && t.d == 1; }

// The magnification of a placement's linear part.
double magnificationOf(const GDStransf& t) { return std::sqrt(std::fabs(t.a * t.d - t.b * t.c)); }

bool simplePolygon(const GDSpoint* p, int32_t n, bool* reverse);

// The class of the shapes of GDSII layer `layer`, and the custom property
// that shows them.
void putLayerName(Out& f, int32_t layer) {
  f.put('l');
  if (layer < 0) f.put('n');
  f.putInt(layer < 0 ? -static_cast<long long>(layer) : static_cast<long long>(layer));
}

// ---------------------------------------------------------------------------
// Uses

void putSetClass(Out& f, uint32_t set) {
  if (!set) return;
  f.put(" class=\"s");
  f.putInt(set);
  f.put('"');
}

// Whether v is written as a 32-bit whole number by putNum.
bool plainInt32(double v) {
  return v > -2147483648.5 && v < 2147483647.5 && v == std::floor(v);
}


void translatedUseTo(Out& f, char kind, uint32_t id, double x, double y, uint32_t set = 0);
void matrixTo(Out& f, const GDStransf& t);

// A reference as a <use>: x and y alone for a translation.
void useTo(Out& f, char kind, uint32_t id, const GDStransf& t, uint32_t set) {
  if (translation(t)) {
    translatedUseTo(f, kind, id, t.tx, t.ty, set);
    return;
  }
  f.put("<use href=\"#");
  putId(f, kind, id);
  f.put('"');
  putSetClass(f, set);
  f.put(" transform=\"matrix(");
  matrixTo(f, t);
  f.put(")\"/>");
}

void translatedUseTo(Out& f, char kind, uint32_t id, double x, double y, uint32_t set) {
  if (!set && plainInt32(x) && plainInt32(y)) {
    // The usual case, a shift by whole numbers, in one piece: the same
    // bytes as the general form below (at most 55, and the wide number
    // writes stay within 64).
    char* q = f.reserve(64);
    std::memcpy(q, "<use href=\"#", 12);
    q = putIdAt(q + 12, kind, id);
    *q++ = '"';
    if (x != 0) {
      std::memcpy(q, " x=\"", 4);
      q = formatInt32Wide(q + 4, static_cast<int32_t>(x));
      *q++ = '"';
    }
    if (y != 0) {
      std::memcpy(q, " y=\"", 4);
      q = formatInt32Wide(q + 4, static_cast<int32_t>(y));
      *q++ = '"';
    }
    std::memcpy(q, "/>", 2);
    f.commit(q + 2);
    return;
  }
  f.put("<use href=\"#");
  putId(f, kind, id);
  f.put('"');
  putSetClass(f, set);
  if (std::isfinite(x) && std::fabs(x) >= 1e-12) {
    f.put(" x=\"");
    putNum(f, x);
    f.put('"');
  }
  if (std::isfinite(y) && std::fabs(y) >= 1e-12) {
    f.put(" y=\"");
    putNum(f, y);
    f.put('"');
  }
  f.put("/>");
}

void matrixTo(Out& f, const GDStransf& t) {
  const double v[6] = {t.a, t.c, t.b, t.d, t.tx, t.ty};
  for (int i = 0; i < 6; ++i) {
    if (i) f.put(' ');
    putNum(f, v[i]);
  }
}

// The members of an array: a row of members defined once (`row`, for
// arrays of more than one row and column) and used once per row, or each
// member on its own.
void arrayTo(Out& f, const GDSaref& a, uint32_t child, uint32_t row, uint32_t set) {
  const GDStransf& t = a.transf;
  const bool linear = !(translation(t) && t.tx == 0 && t.ty == 0);
  if (linear) {
    f.put("<g transform=\"matrix(");
    matrixTo(f, t);
    f.put(")\">");
  }
  if (row) {
    for (int32_t j = 0; j < a.rows; ++j) translatedUseTo(f, 'r', row, 0, wrapMul32(j, a.rowspace), set);
  } else {
    for (int32_t i = 0; i < a.cols; ++i)
      for (int32_t j = 0; j < a.rows; ++j)
        translatedUseTo(f, 'g', child, wrapMul32(i, a.colspace), wrapMul32(j, a.rowspace), set);
  }
  if (linear) f.put("</g>");
}

// ---------------------------------------------------------------------------
// Instance lists formatted aside

// The definitions of a large hierarchy are mostly lists of <use>: those of
// large structures are cut out of the stream where they belong and
// formatted by a second thread (and by the writing thread whenever four
// wait), while the definitions go on; the stream is put back together in
// its order, so the file is the same whoever formats what.
class UseLists {
 public:
  // A list of at least this many references is worth handing over.
  static constexpr std::size_t kLeast = 256;
  // What a list is made of: the structure whose list it is and, by
  // reference (structure references first, then arrays), the definitions
  // it uses.
  struct Ref {
    uint32_t child = 0;
    uint32_t row = 0;
  };
  using Format = std::function<void(Out&, int32_t idx, const std::vector<Ref>& refs, bool lookUp)>;

  // Starts the second thread; started() is false when none could be made.
  UseLists(Out& file, Format format) : file_(file), format_(std::move(format)) {
    try {
      worker_ = std::thread([this] { work(); });
    } catch (const std::system_error&) {
    }
  }
  // Without finish() (a failure unwinding): the worker stops, nothing more
  // is written.
  ~UseLists() { stop(); }
  UseLists(const UseLists&) = delete;
  UseLists& operator=(const UseLists&) = delete;
  bool started() const { return worker_.joinable(); }

  // Takes structure idx's list in the place the stream has reached and
  // returns where what follows it is written.
  Out& add(int32_t idx, std::vector<Ref> refs, bool lookUp) {
    auto job = std::make_unique<Job>();
    job->idx = idx;
    job->refs = std::move(refs);
    job->lookUp = lookUp;
    Out& tail = job->tail;
    bool wake = false;
    {
      std::lock_guard lock(m_);
      jobs_.push_back(std::move(job));
      // The worker is woken for two lists at a time, and only then: lists
      // are short work, waking is not.
      wake = first_ + jobs_.size() - taken_ == 2;
    }
    if (wake) wake_.notify_all();
    // Help when the worker is behind, then write out what is complete.
    if (Job* j = take(4)) run(*j);
    writeDone(false);
    return tail;
  }

  // Formats what is left, writes everything out in order and stops the
  // worker. What is written next goes to the stream itself.
  void finish() {
    while (Job* j = take(1)) run(*j);
    writeDone(true);
    stop();
    if (error_) std::rethrow_exception(error_);
  }

 private:
  struct Job {
    int32_t idx = 0;
    std::vector<Ref> refs;
    bool lookUp = false;
    Out list{Out::Memory{}};  // the formatted list
    Out tail{Out::Memory{}};  // what follows it, up to the next list
    bool done = false;        // under m_
  };

  // The oldest list nobody formats yet when at least `waiting` wait.
  Job* take(std::size_t waiting) {
    std::lock_guard lock(m_);
    if (first_ + jobs_.size() - taken_ < waiting) return nullptr;
    return jobs_[taken_++ - first_].get();
  }
  void run(Job& j) {
    format_(j.list, j.idx, j.refs, j.lookUp);
    {
      std::lock_guard lock(m_);
      j.done = true;
    }
    wake_.notify_all();
  }
  // Writes out the formatted lists at the front with what follows each;
  // the newest only when `all` (its tail is still being written before).
  // Either thread writes, one at a time; one that finds the other writing
  // goes on with its work.
  void writeDone(bool all) {
    std::unique_lock writing(write_, std::defer_lock);
    if (all)
      writing.lock();
    else if (!writing.try_lock())
      return;
    for (;;) {
      std::unique_ptr<Job> j;
      {
        std::unique_lock lock(m_);
        if (jobs_.empty() || (!all && jobs_.size() == 1)) return;
        if (all) wake_.wait(lock, [&] { return jobs_.front()->done; });
        if (!jobs_.front()->done) return;
        j = std::move(jobs_.front());
        jobs_.pop_front();
        ++first_;
      }
      file_.put(j->list.str());
      file_.put(j->tail.str());
    }
  }
  void work() {
    for (;;) {
      Job* j = nullptr;
      {
        std::unique_lock lock(m_);
        wake_.wait(lock, [&] { return stop_ || taken_ < first_ + jobs_.size(); });
        if (stop_) return;
        j = jobs_[taken_++ - first_].get();
      }
      // Out of memory here: the writing thread fails in its place (a list
      // that failed counts as done, so that nobody waits for it; once
      // written out, a list is gone and is not touched again).
      try {
        run(*j);
      } catch (...) {
        fail(j);
        continue;
      }
      try {
        writeDone(false);
      } catch (...) {
        fail(nullptr);
      }
    }
  }
  void fail(Job* j) {
    {
      std::lock_guard lock(m_);
      if (!error_) error_ = std::current_exception();
      if (j) j->done = true;
    }
    wake_.notify_all();
  }
  void stop() {
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  Out& file_;
  Format format_;
  std::mutex m_;
  std::mutex write_;  // held by the thread writing to file_
  std::condition_variable wake_;
  std::deque<std::unique_ptr<Job>> jobs_;  // not yet written out, oldest first
  std::size_t first_ = 0;  // the number of jobs_.front() among all lists
  std::size_t taken_ = 0;  // the number of the first list nobody formats
  bool stop_ = false;
  std::exception_ptr error_;  // under m_ while the worker runs
  std::thread worker_;
};

class SvgWriter {
 public:
  SvgWriter(WalkContext& walk, const LayerTable& table, Out& f, double detail, unsigned threads)
      : walk_(walk), lib_(walk.lib()), table_(table), file_(f), f_(&f), detail_(detail), threads_(threads),
        plainDefIds_(lib_.structs.size(), kNoDef), textsBelow_(lib_.structs.size(), 0) {}

  void write(const GDSstruct& top, int32_t topIdx, const GDSbbox& extent);

 private:
  // The definition of structure idx placed at magnification `mag` (which
  // matters for the level of detail only); 0 when nothing visible lies in
  // it or below it.
  uint32_t def(int32_t idx, double mag);
  using Ref = UseLists::Ref;
  // An instance drawn as a rectangle, on the GDSII layer of its colour.
  struct Rect {
    int32_t layer;
    GDSbbox box;
  };
  // The rectangle an instance's box is drawn as at magnification mag: at
  // least a pixel wide and high about its centre.
  void widen(const GDSbbox& b, double mag, double* x0, double* y0, double* x1, double* y1) const;
  // Many rectangles (at least kCoarseLeast) become the picture they make
  // at half a pixel: each cell in the colour of the last entry over it,
  // as runs along the rows. Nothing changes where the cells would be too
  // many.
  static constexpr std::size_t kCoarseLeast = 64;
  void coarsen(std::vector<Rect>& rects, double mag) const;
  // The instances of structure idx, whose references use the definitions
  // `refs`, or for structure references with `lookUp` those already made
  // of the structures they place. Reads only what stays unchanged while
  // further definitions are written.
  void putInstances(Out& o, int32_t idx, const std::vector<Ref>& refs, bool lookUp) const;
  // Rows of at least this many shifted references are written as a group.
  static constexpr std::size_t kRowLeast = 8;
  std::size_t rowEnd(const GDSstruct& s, std::size_t i) const;
  // Whether every visible structure that idx places is defined (at
  // magnification 1); sets *any when one of them draws something.
  bool placedDefined(int32_t idx, bool* any) const;
  // Whether structure idx, placed by t in a structure placed at
  // magnification mag, is drawn as a rectangle of its extent; then `box`
  // is that rectangle in the frame of the structure that places it.
  bool small(int32_t idx, const GDStransf& t, double mag, GDSbbox* box);
  // The topmost visible layer entry's GDSII layer in structure idx.
  int32_t topLayer(int32_t idx) const;
  // The class number of the set of visible layers below idx (0: none).
  uint32_t setOf(int32_t idx) const { return setOf_[static_cast<std::size_t>(idx)]; }
  // The class of an instance of `child` in `parent`: none when it would
  // show wherever its parent shows.
  uint32_t childSet(int32_t parent, int32_t child) const {
    return setOf(child) == setOf(parent) ? 0 : setOf(child);
  }
  // The same for the visible layers of the texts below idx.
  uint32_t textSetOf(int32_t idx) const { return textSetOf_[static_cast<std::size_t>(idx)]; }
  // Whether texts on `layer` stand in structure idx or below it.
  bool textsOnLayer(int32_t idx, int32_t layer) const {
    const uint32_t k = textSetOf(idx);
    return k && std::binary_search(sets_[k - 1].begin(), sets_[k - 1].end(), layer);
  }
  bool visibleLayer(int32_t layer) const {
    return std::binary_search(visible_.begin(), visible_.end(), layer);
  }

  uint32_t textChild(int32_t idx, const Linear& l, double mag);
  uint32_t textDef(int32_t idx, const Linear& l, double mag);
  static bool latticeTexts(const GDSaref& a);
  uint32_t textRow(const GDSaref& a, uint32_t child, const GDStransf& p);
  // Whether a text stands in the structure or below it.
  bool textsBelow(int32_t idx);

  void putArray(const GDSaref& a, uint32_t child, uint32_t row, uint32_t set) { arrayTo(*f_, a, child, row, set); }
  void putMatrix(const GDStransf& t) { matrixTo(*f_, t); }
  void putUse(char kind, uint32_t id, const GDStransf& t, uint32_t set) { useTo(*f_, kind, id, t, set); }
  void putTranslatedUse(char kind, uint32_t id, double x, double y, uint32_t set = 0) {
    translatedUseTo(*f_, kind, id, x, y, set);
  }
  void putPattern(int entry, const LayerEntry& e, double scale, const GDSbbox& page);
  bool drawableText(const GDStext& t, double* size) const;

  WalkContext& walk_;
  const GDSlibrary& lib_;
  const LayerTable& table_;
  Out& file_;
  Out* f_;  // where definitions are written now
  double detail_;  // pixels; 0: every shape
  unsigned threads_;  // threads the writer may use
  UseLists* lists_ = nullptr;  // while definitions are written on two threads
  double pixel_ = 0;  // pixels per database unit at the display size
  std::optional<Hierarchy> h_;
  uint32_t next_ = 0;
  std::vector<int32_t> visible_;      // GDSII layers of the visible entries, sorted, each once
  std::vector<uint8_t> filledLayer_;  // by visible_ index: some entry on it fills or hatches
  std::vector<int> lastEntry_;        // by visible_ index: the place in shown_ of its last entry
  std::vector<uint32_t> setOf_;       // by structure
  std::vector<uint32_t> textSetOf_;   // by structure
  std::vector<std::vector<int32_t>> sets_;  // by class number - 1
  // The definitions written: by structure at magnification 1 (kNoDef where
  // none is yet), and by structure and magnification otherwise.
  static constexpr uint32_t kNoDef = UINT32_MAX;
  std::vector<uint32_t> plainDefIds_;
  std::map<std::pair<int32_t, double>, uint32_t> defIds_;
  const uint32_t* knownDef(int32_t idx, double mag) const;
  void storeDef(int32_t idx, double mag, uint32_t id);
  // By structure, magnification, linear part and layer of the texts.
  std::map<std::tuple<int32_t, double, double, double, double, double, int32_t>, uint32_t> textIds_;
  // The layer whose texts the text definitions now written hold.
  int32_t textLayer_ = 0;
  std::vector<uint8_t> textsBelow_;  // 0 not known, 1 being looked at, 2 none, 3 some
  std::unordered_map<uint32_t, Box> textBox_;  // in the frame of each text definition (y down)
  std::vector<GDSpoint> outline_;
  std::vector<int> shown_;  // visible entries, in table order
};

// ---------------------------------------------------------------------------
// Level of detail

// The extent of box b placed by t.
GDSbbox placedBox(const GDSbbox& b, const GDStransf& t, double dx = 0, double dy = 0) {
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  for (double x : {static_cast<double>(b.minx), static_cast<double>(b.maxx)})
    for (double y : {static_cast<double>(b.miny), static_cast<double>(b.maxy)}) {
      const double u = t.a * (x + dx) + t.b * (y + dy) + t.tx, v = t.c * (x + dx) + t.d * (y + dy) + t.ty;
      x0 = std::min(x0, u);
      x1 = std::max(x1, u);
      y0 = std::min(y0, v);
      y1 = std::max(y1, v);
    }
  const auto clamp = [](double v) {
    if (!(v > -2147483647.0)) return -2147483647;
    if (!(v < 2147483647.0)) return 2147483647;
    return static_cast<int32_t>(std::lround(v));
  };
  return GDSbbox{clamp(x0), clamp(y0), clamp(x1), clamp(y1)};
}

bool SvgWriter::small(int32_t idx, const GDStransf& t, double mag, GDSbbox* box) {
  if (detail_ <= 0) return false;
  const GDSbbox e = h_->extent(idx);
  if (e.empty()) return false;
  const GDSbbox placed = placedBox(e, t);
  const double side = std::max(static_cast<double>(placed.maxx) - placed.minx,
                               static_cast<double>(placed.maxy) - placed.miny);
  if (!(side * mag * pixel_ < detail_)) return false;
  *box = placed;
  return true;
}

int32_t SvgWriter::topLayer(int32_t idx) const {
  const auto below = h_->layersBelow(idx);
  for (auto it = shown_.rbegin(); it != shown_.rend(); ++it) {
    const int32_t layer = table_[*it].gdsno;
    if (std::binary_search(below.begin(), below.end(), layer)) return layer;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Structure definitions

void SvgWriter::widen(const GDSbbox& b, double mag, double* x0, double* y0, double* x1, double* y1) const {
  const double least = 1 / (std::max(mag, 1e-300) * pixel_);
  *x0 = b.minx, *y0 = b.miny, *x1 = b.maxx, *y1 = b.maxy;
  if (*x1 - *x0 < least) *x0 = (*x0 + *x1 - least) / 2, *x1 = *x0 + least;
  if (*y1 - *y0 < least) *y0 = (*y0 + *y1 - least) / 2, *y1 = *y0 + least;
}

void SvgWriter::coarsen(std::vector<Rect>& rects, double mag) const {
  const double cell = 0.5 / (std::max(mag, 1e-300) * pixel_);
  if (!(cell > 0) || !std::isfinite(cell)) return;
  // The cells each rectangle covers, and the grid of them all.
  struct Span {
    int64_t x0, y0, x1, y1;  // cells, the ends excluded
    uint16_t rank;           // the last entry of its layer in shown_, plus 1
  };
  std::vector<Span> spans;
  spans.reserve(rects.size());
  int64_t gx0 = INT64_MAX, gy0 = INT64_MAX, gx1 = INT64_MIN, gy1 = INT64_MIN;
  for (const Rect& r : rects) {
    double x0, y0, x1, y1;
    widen(r.box, mag, &x0, &y0, &x1, &y1);
    const double cx0 = std::floor(x0 / cell), cy0 = std::floor(y0 / cell);
    const double cx1 = std::ceil(x1 / cell), cy1 = std::ceil(y1 / cell);
    if (!(std::fabs(cx0) < 1e15 && std::fabs(cy0) < 1e15 && std::fabs(cx1) < 1e15 && std::fabs(cy1) < 1e15)) return;
    const auto vi = std::lower_bound(visible_.begin(), visible_.end(), r.layer) - visible_.begin();
    if (vi >= static_cast<std::ptrdiff_t>(visible_.size()) || visible_[static_cast<std::size_t>(vi)] != r.layer) return;
    Span sp{static_cast<int64_t>(cx0), static_cast<int64_t>(cy0), static_cast<int64_t>(cx1), static_cast<int64_t>(cy1),
            static_cast<uint16_t>(lastEntry_[static_cast<std::size_t>(vi)] + 1)};
    gx0 = std::min(gx0, sp.x0), gy0 = std::min(gy0, sp.y0), gx1 = std::max(gx1, sp.x1), gy1 = std::max(gy1, sp.y1);
    spans.push_back(sp);
  }
  constexpr int64_t kMostCells = int64_t{4} << 20;
  const int64_t w = gx1 - gx0, h = gy1 - gy0;
  if (w <= 0 || h <= 0 || w > kMostCells || h > kMostCells || w * h > kMostCells) return;
  std::vector<uint16_t> grid(static_cast<std::size_t>(w * h), 0);
  for (const Span& sp : spans)
    for (int64_t y = sp.y0; y < sp.y1; ++y) {
      uint16_t* row = grid.data() + (y - gy0) * w - gx0;
      for (int64_t x = sp.x0; x < sp.x1; ++x) row[x] = std::max(row[x], sp.rank);
    }
  const auto at = [cell](int64_t k) {
    return static_cast<int32_t>(std::clamp(std::floor(static_cast<double>(k) * cell), -2147483648.0, 2147483647.0));
  };
  std::vector<Rect> runs;
  for (int64_t y = 0; y < h; ++y) {
    const uint16_t* row = grid.data() + y * w;
    for (int64_t x = 0; x < w;) {
      const uint16_t v = row[x];
      int64_t end = x + 1;
      while (end < w && row[end] == v) ++end;
      if (v)
        runs.push_back({table_[shown_[static_cast<std::size_t>(v - 1)]].gdsno,
                        GDSbbox{at(gx0 + x), at(gy0 + y), at(gx0 + end), at(gy0 + y + 1)}});
      x = end;
    }
  }
  rects = std::move(runs);
}

const uint32_t* SvgWriter::knownDef(int32_t idx, double mag) const {
  if (mag == 1) {
    const uint32_t* id = &plainDefIds_[static_cast<std::size_t>(idx)];
    return *id == kNoDef ? nullptr : id;
  }
  const auto found = defIds_.find(std::make_pair(idx, mag));
  return found == defIds_.end() ? nullptr : &found->second;
}

void SvgWriter::storeDef(int32_t idx, double mag, uint32_t id) {
  if (mag == 1)
    plainDefIds_[static_cast<std::size_t>(idx)] = id;
  else
    defIds_.emplace(std::make_pair(idx, mag), id);
}

uint32_t SvgWriter::def(int32_t idx, double mag) {
  if (!h_->visibleBelow(idx)) return 0;
  if (detail_ <= 0) mag = 1;
  if (const uint32_t* known = knownDef(idx, mag)) return *known;
  const GDSstruct& s = lib_.structs[static_cast<std::size_t>(idx)];
  // The referenced definitions first (children before parents), the rows
  // of the arrays that have more than one row and column, and the
  // rectangles of the instances drawn as such.
  std::vector<Ref> refs(s.srefs.size() + s.arefs.size());
  std::vector<Rect> rects;
  bool any = false;
  // Where every structure it places is defined already (the later
  // structures of a large hierarchy mostly) and its instances are listed
  // aside, the references need no look here: the list takes each one's
  // definition as it is formatted.
  const bool quick = lists_ && detail_ <= 0 && refs.size() >= UseLists::kLeast && placedDefined(idx, &any);
  for (const GDScell& c : s.cells) {
    if (c.kind == KIND_SREF) {
      if (quick) continue;
      const GDSsref& r = s.sref(c);
      if (r.structptr < 0 || !h_->visibleBelow(r.structptr)) continue;
      GDSbbox box;
      if (small(r.structptr, r.transf, mag, &box)) {
        rects.push_back({topLayer(r.structptr), box});
        any = true;
        continue;
      }
      Ref& ref = refs[c.idx];
      ref.child = def(r.structptr, mag * magnificationOf(r.transf));
      any = any || ref.child;
    } else if (c.kind == KIND_AREF) {
      const GDSaref& a = s.aref(c);
      if (a.structptr < 0 || a.cols <= 0 || a.rows <= 0 || !h_->visibleBelow(a.structptr)) continue;
      GDSbbox box;
      if (small(a.structptr, a.transf, mag, &box)) {
        // Members too small to show: one rectangle each, or one for the
        // whole lattice when the members lie closer than the threshold too.
        const GDSbbox e = h_->extent(a.structptr);
        const int32_t layer = topLayer(a.structptr);
        const double pitch = std::max(std::fabs(static_cast<double>(a.colspace)) * (a.cols > 1),
                                      std::fabs(static_cast<double>(a.rowspace)) * (a.rows > 1));
        if (pitch * mag * magnificationOf(a.transf) * pixel_ < detail_) {
          GDSbbox all = box;
          all.merge(placedBox(e, a.transf, wrapMul32(a.cols - 1, a.colspace), wrapMul32(a.rows - 1, a.rowspace)));
          rects.push_back({layer, all});
        } else {
          for (int32_t i = 0; i < a.cols; ++i)
            for (int32_t j = 0; j < a.rows; ++j)
              rects.push_back({layer, placedBox(e, a.transf, wrapMul32(i, a.colspace), wrapMul32(j, a.rowspace))});
        }
        any = true;
        continue;
      }
      Ref& ref = refs[s.srefs.size() + c.idx];
      ref.child = def(a.structptr, mag * magnificationOf(a.transf));
      if (!ref.child) continue;
      any = true;
      if (a.cols > 1 && a.rows > 1) {
        ref.row = ++next_;
        f_->put("<g id=\"");
        putId(*f_, 'r', ref.row);
        f_->put("\">");
        for (int32_t i = 0; i < a.cols; ++i) putTranslatedUse('g', ref.child, wrapMul32(i, a.colspace), 0);
        f_->put("</g>\n");
      }
    }
  }
  // The own shapes on visible layers, by layer.
  struct Shape {
    int32_t layer;
    uint32_t cell;
  };
  std::vector<Shape> shapes;
  for (std::size_t k = 0; k < s.cells.size(); ++k) {
    const GDScell& c = s.cells[k];
    if (c.kind == KIND_BOUNDARY) {
      const GDSboundary& b = s.boundary(c);
      if (b.npoints >= 2 && b.points && visibleLayer(b.layer)) shapes.push_back({b.layer, static_cast<uint32_t>(k)});
    } else if (c.kind == KIND_PATH) {
      const GDSpath& p = s.path(c);
      if (p.npoints >= 2 && visibleLayer(p.layer)) shapes.push_back({p.layer, static_cast<uint32_t>(k)});
    }
  }
  std::stable_sort(shapes.begin(), shapes.end(), [](const Shape& a, const Shape& b) { return a.layer < b.layer; });
  if (rects.size() >= kCoarseLeast) coarsen(rects, mag);
  std::stable_sort(rects.begin(), rects.end(), [](const Rect& a, const Rect& b) { return a.layer < b.layer; });
  if (!any && shapes.empty()) {
    storeDef(idx, mag, 0);
    return 0;
  }
  const uint32_t id = ++next_;
  f_->put("<g id=\"");
  putId(*f_, 'g', id);
  f_->put("\"><title>");
  putXmlText(*f_, s.strname);
  f_->put("</title>");
  // The shapes of one layer share one path wherever that draws the same:
  // outlines alone always; filled or hatched shapes when each is a simple
  // polygon, all written turned the same way, so that the nonzero rule
  // fills their union. Every other shape has a path of its own.
  const auto putRect = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    char* q = f_->reserve(96);
    *q++ = 'M';
    q = formatInt(q, x0);
    *q++ = ' ';
    q = formatInt(q, y0);
    *q++ = 'H';
    q = formatInt(q, x1);
    *q++ = 'V';
    q = formatInt(q, y1);
    *q++ = 'H';
    q = formatInt(q, x0);
    *q++ = 'Z';
    f_->commit(q);
  };
  std::size_t si = 0, ri = 0;
  while (si < shapes.size() || ri < rects.size()) {
    const int32_t layer = si < shapes.size() && (ri >= rects.size() || shapes[si].layer <= rects[ri].layer)
                              ? shapes[si].layer
                              : rects[ri].layer;
    const std::size_t s0 = si, r0 = ri;
    while (si < shapes.size() && shapes[si].layer == layer) ++si;
    while (ri < rects.size() && rects[ri].layer == layer) ++ri;
    const auto vi = std::lower_bound(visible_.begin(), visible_.end(), layer) - visible_.begin();
    const bool filled = vi < static_cast<std::ptrdiff_t>(visible_.size()) && filledLayer_[static_cast<std::size_t>(vi)];
    const auto open = [&] {
      f_->put("<path class=\"");
      putLayerName(*f_, layer);
      f_->put("\" d=\"");
    };
    // The instances drawn as rectangles: a path of their own, filled in
    // the entry's colour whatever the entry draws (as the picture marks
    // the pixels of cells below a pixel), at least a pixel wide, with crisp
    // edges: a mark of a pixel or two smoothed would show only as a lighter
    // colour that no layer has.
    if (r0 < ri) {
      f_->put("<path class=\"");
      putLayerName(*f_, layer);
      f_->put("\" fill=\"currentColor\" stroke=\"none\" shape-rendering=\"crispEdges\" d=\"");
      for (std::size_t k = r0; k < ri; ++k) {
        double x0, y0, x1, y1;
        widen(rects[k].box, mag, &x0, &y0, &x1, &y1);
        const auto round = [](double v) { return static_cast<int32_t>(std::clamp(std::floor(v), -2147483648.0, 2147483647.0)); };
        const auto roundUp = [](double v) { return static_cast<int32_t>(std::clamp(std::ceil(v), -2147483648.0, 2147483647.0)); };
        putRect(round(x0), round(y0), roundUp(x1), roundUp(y1));
      }
      f_->put("\"/>");
    }
    // Pass 0: the shapes that share a path; pass 1: the others.
    for (int pass = 0; pass < 2; ++pass) {
      bool opened = false;
      for (std::size_t k = s0; k < si; ++k) {
        const GDScell& c = s.cells[shapes[k].cell];
        const GDSpoint* pts = nullptr;
        int32_t n = 0;
        bool rect = false;
        if (c.kind == KIND_BOUNDARY) {
          const GDSboundary& b = s.boundary(c);
          pts = b.points;
          n = b.npoints;
          rect = GDSisRectangle(b);
        } else {
          const GDSpath& p = s.path(c);
          switch (PathOutline(p, outline_)) {
            case OutlineResult::Short: continue;
            case OutlineResult::Reversal: fatal("%s", kReversalMessage);
            case OutlineResult::Ok: break;
          }
          pts = outline_.data();
          n = 2 * p.npoints + 1;
        }
        bool reverse = false;
        const bool shared = rect || !filled || simplePolygon(pts, n, &reverse);
        if (shared != (pass == 0)) continue;
        if (!opened || pass == 1) {
          if (opened) f_->put("\"/>");
          open();
          opened = true;
        }
        if (rect) {
          // Lower left corner first, turning left.
          putRect(std::min(pts[0].x, pts[2].x), std::min(pts[0].y, pts[2].y), std::max(pts[0].x, pts[2].x),
                  std::max(pts[0].y, pts[2].y));
          continue;
        }
        for (int32_t i = 0; i < n; ++i) {
          const GDSpoint& p = pts[reverse ? n - 1 - i : i];
          char* q = f_->reserve(32);
          *q++ = i == 0 ? 'M' : i == 1 ? 'L' : ' ';
          q = formatInt(q, p.x);
          *q++ = ' ';
          q = formatInt(q, p.y);
          f_->commit(q);
        }
        f_->put('Z');
      }
      if (opened) f_->put("\"/>");
    }
  }
  // The instances: a long list formatted aside.
  if (lists_ && refs.size() >= UseLists::kLeast)
    f_ = &lists_->add(idx, std::move(refs), quick);
  else
    putInstances(*f_, idx, refs, false);
  f_->put("</g>\n");
  storeDef(idx, mag, id);
  return id;
}

bool SvgWriter::placedDefined(int32_t idx, bool* any) const {
  bool some = false;
  for (int32_t child : placedStructures(walk_, idx)) {
    if (!h_->visibleBelow(child)) continue;
    const uint32_t* known = knownDef(child, 1);
    if (!known) return false;
    some = some || *known;
  }
  *any = *any || some;
  return true;
}

void SvgWriter::putInstances(Out& o, int32_t idx, const std::vector<Ref>& refs, bool lookUp) const {
  const GDSstruct& s = lib_.structs[static_cast<std::size_t>(idx)];
  // The definition a structure reference uses (0: none). Looked up, it is
  // the one its structure has: a structure that shows nothing below has
  // none, and every other one placed here is defined already.
  const auto childOf = [&](const GDScell& c, const GDSsref& r) {
    if (!lookUp || r.structptr < 0) return refs[c.idx].child;
    const uint32_t id = plainDefIds_[static_cast<std::size_t>(r.structptr)];
    return id == kNoDef ? 0 : id;
  };
  const std::size_t n = s.cells.size();
  for (std::size_t i = 0; i < n;) {
    const GDScell& c = s.cells[i];
    if (c.kind == KIND_SREF) {
      const std::size_t end = rowEnd(s, i);
      if (end > i) {
        // A row: its references in a group moved to the row's height, each
        // placed along it alone (the same placements, in fewer bytes).
        bool open = false;
        for (; i < end; ++i) {
          const GDSsref& r = s.sref(s.cells[i]);
          const uint32_t child = childOf(s.cells[i], r);
          if (!child) continue;
          if (!open) {
            o.put("<g transform=\"translate(0 ");
            o.putInt(static_cast<long long>(r.transf.ty));
            o.put(")\">");
            open = true;
          }
          translatedUseTo(o, 'g', child, r.transf.tx, 0, childSet(idx, r.structptr));
        }
        if (open) o.put("</g>");
        continue;
      }
      const GDSsref& r = s.sref(c);
      if (const uint32_t child = childOf(c, r)) useTo(o, 'g', child, r.transf, childSet(idx, r.structptr));
    } else if (c.kind == KIND_AREF) {
      const Ref& ref = refs[s.srefs.size() + c.idx];
      const GDSaref& a = s.aref(c);
      if (ref.child) arrayTo(o, a, ref.child, ref.row, childSet(idx, a.structptr));
    }
    ++i;
  }
}

// Where the row of structure references starting at cell i ends: the
// references from i on that shift by whole numbers to the same height
// other than 0. i when there are fewer than kRowLeast of them.
std::size_t SvgWriter::rowEnd(const GDSstruct& s, std::size_t i) const {
  const GDStransf& first = s.sref(s.cells[i]).transf;
  if (!translation(first) || first.ty == 0 || !plainInt32(first.tx) || !plainInt32(first.ty)) return i;
  std::size_t end = i + 1;
  for (; end < s.cells.size() && s.cells[end].kind == KIND_SREF; ++end) {
    const GDStransf& t = s.sref(s.cells[end]).transf;
    if (!translation(t) || t.ty != first.ty || !plainInt32(t.tx)) break;
  }
  return end - i >= kRowLeast ? end : i;
}

// ---------------------------------------------------------------------------
// Text definitions: the texts on visible layers of structure idx and below
// it, placed by a transform with linear part l in a structure placed at
// magnification mag, in a frame with y down. Each text carries the class
// of its layer.

// The page's text rule, the size in database units (sign kept).
bool SvgWriter::drawableText(const GDStext& t, double* size) const { return pageTextSize(t, size); }

uint32_t SvgWriter::textChild(int32_t idx, const Linear& l, double mag) {
  if (detail_ <= 0) mag = 1;
  auto it = textIds_.find({idx, mag, l.a, l.b, l.c, l.d, textLayer_});
  if (it != textIds_.end()) return it->second;
  return textDef(idx, l, mag);
}

bool SvgWriter::textsBelow(int32_t idx) {
  const auto i = static_cast<std::size_t>(idx);
  if (textsBelow_[i] != 0) return textsBelow_[i] != 2;
  textsBelow_[i] = 1;
  const GDSstruct& s = lib_.structs[i];
  bool any = !s.texts.empty();
  for (const GDSsref& r : s.srefs)
    if (!any && r.structptr >= 0) any = textsBelow(r.structptr);
  for (const GDSaref& a : s.arefs)
    if (!any && a.structptr >= 0) any = textsBelow(a.structptr);
  textsBelow_[i] = any ? 3 : 2;
  return any;
}

// Arrays of up to this many members have each member's texts placed on
// their own; larger ones (with more than one row and column) place a row
// of members once and the rows of the lattice as uses of it, so the
// drawing grows with the rows and columns, not with their product.
constexpr int64_t kTextMembers = 4096;

bool SvgWriter::latticeTexts(const GDSaref& a) {
  return a.cols > 1 && a.rows > 1 && static_cast<int64_t>(a.cols) * a.rows > kTextMembers;
}

// One row of an array's members, placed by the linear part of p (the
// array's placement): the column offsets only.
uint32_t SvgWriter::textRow(const GDSaref& a, uint32_t child, const GDStransf& p) {
  const uint32_t id = ++next_;
  f_->put("<g id=\"");
  putId(*f_, 'u', id);
  f_->put("\">");
  for (int32_t i = 0; i < a.cols; ++i) {
    const double ox = wrapMul32(i, a.colspace);
    putTranslatedUse('t', child, p.a * ox, -(p.c * ox));
  }
  f_->put("</g>\n");
  return id;
}

uint32_t SvgWriter::textDef(int32_t idx, const Linear& l, double mag) {
  // Nothing to write below: no lookup, no walk.
  if (!textsBelow(idx) || !h_->visibleBelow(idx) || !textsOnLayer(idx, textLayer_)) return 0;
  if (detail_ <= 0) mag = 1;
  const auto key = std::make_tuple(idx, mag, l.a, l.b, l.c, l.d, textLayer_);
  auto found = textIds_.find(key);
  if (found != textIds_.end()) return found->second;
  const GDSstruct& s = lib_.structs[static_cast<std::size_t>(idx)];
  const GDStransf lt = l.transf();
  std::vector<uint32_t> refs(s.srefs.size() + s.arefs.size(), 0);
  // The large arrays: the definition of one row of members each.
  std::unordered_map<int32_t, uint32_t> rows;
  bool any = false;
  for (const GDScell& c : s.cells) {
    if (c.kind == KIND_SREF) {
      const GDSsref& r = s.sref(c);
      GDSbbox box;
      if (r.structptr < 0 || small(r.structptr, r.transf, mag, &box)) continue;
      uint32_t& id = refs[c.idx];
      id = textChild(r.structptr, Linear::of(GDScomposeTransf(r.transf, lt)), mag * magnificationOf(r.transf));
      any = any || id;
    } else if (c.kind == KIND_AREF) {
      const GDSaref& a = s.aref(c);
      GDSbbox box;
      if (a.structptr < 0 || a.cols <= 0 || a.rows <= 0 || small(a.structptr, a.transf, mag, &box)) continue;
      uint32_t& id = refs[s.srefs.size() + c.idx];
      id = textChild(a.structptr, Linear::of(GDScomposeTransf(a.transf, lt)), mag * magnificationOf(a.transf));
      any = any || id;
      if (id && latticeTexts(a)) rows.emplace(c.idx, textRow(a, id, GDScomposeTransf(a.transf, lt)));
    } else if (c.kind == KIND_TEXT) {
      double size;
      const GDStext& t = s.text(c);
      any = any || (t.layer == textLayer_ && visibleLayer(t.layer) && drawableText(t, &size));
    }
  }
  if (!any) {
    textIds_.emplace(key, 0);
    return 0;
  }
  const uint32_t id = ++next_;
  Box box;
  f_->put("<g id=\"");
  putId(*f_, 't', id);
  f_->put("\">");
  for (const GDScell& c : s.cells) {
    switch (c.kind) {
      case KIND_TEXT: {
        const GDStext& t = s.text(c);
        double size;
        if (t.layer != textLayer_ || !visibleLayer(t.layer) || !drawableText(t, &size)) break;
        const double x = l.a * t.transf.tx + l.b * t.transf.ty;
        const double y = -(l.c * t.transf.tx + l.d * t.transf.ty);
        f_->put("<text class=\"");
        putLayerName(*f_, t.layer);
        f_->put("\" x=\"");
        putNum(*f_, std::round(x));
        f_->put("\" y=\"");
        putNum(*f_, std::round(y));
        f_->put("\" font-size=\"");
        putNum(*f_, std::fabs(size));
        f_->put('"');
        if (size < 0) {
          // A negative size turns the glyphs half a turn, as scalefont does.
          f_->put(" transform=\"rotate(180 ");
          putNum(*f_, std::round(x));
          f_->put(' ');
          putNum(*f_, std::round(y));
          f_->put(")\"");
        }
        f_->put('>');
        {
          const double s = size < 0 ? -1 : 1;
          box.add(std::round(x), std::round(y) + 0.3 * s * size);
          box.add(std::round(x) + s * 0.7 * size * static_cast<double>(t.string.size()), std::round(y) - s * size);
        }
        putXmlText(*f_, t.string);
        f_->put("</text>");
        break;
      }
      case KIND_SREF: {
        uint32_t child = refs[c.idx];
        if (!child) break;
        GDStransf m = GDScomposeTransf(s.sref(c).transf, lt);
        putTranslatedUse('t', child, m.tx, -m.ty, textSetOf(s.sref(c).structptr));
        box.add(textBox_[child], m.tx, -m.ty);
        break;
      }
      case KIND_AREF: {
        uint32_t child = refs[s.srefs.size() + c.idx];
        if (!child) break;
        const GDSaref& a = s.aref(c);
        GDStransf p = GDScomposeTransf(a.transf, lt);
        if (auto row = rows.find(c.idx); row != rows.end()) {
          // One use of the row per row of members, the extent from the
          // lattice's corners in each direction.
          double rx0 = 0, rx1 = 0, ry0 = 0, ry1 = 0;
          for (int32_t j = 0; j < a.rows; ++j) {
            const double oy = wrapMul32(j, a.rowspace);
            const double ux = p.b * oy + p.tx, uy = -(p.d * oy + p.ty);
            putTranslatedUse('u', row->second, ux, uy, textSetOf(a.structptr));
            rx0 = j ? std::min(rx0, ux) : ux;
            rx1 = j ? std::max(rx1, ux) : ux;
            ry0 = j ? std::min(ry0, uy) : uy;
            ry1 = j ? std::max(ry1, uy) : uy;
          }
          const Box& cb = textBox_[child];
          double cx0 = 0, cx1 = 0, cy0 = 0, cy1 = 0;
          for (int32_t i = 0; i < a.cols; ++i) {
            const double ox = wrapMul32(i, a.colspace);
            const double ux = p.a * ox, uy = -(p.c * ox);
            cx0 = i ? std::min(cx0, ux) : ux;
            cx1 = i ? std::max(cx1, ux) : ux;
            cy0 = i ? std::min(cy0, uy) : uy;
            cy1 = i ? std::max(cy1, uy) : uy;
          }
          box.add(cb, cx0 + rx0, cy0 + ry0);
          box.add(cb, cx1 + rx1, cy1 + ry1);
          break;
        }
        for (int32_t i = 0; i < a.cols; ++i) {
          for (int32_t j = 0; j < a.rows; ++j) {
            const double ox = wrapMul32(i, a.colspace), oy = wrapMul32(j, a.rowspace);
            const double ux = p.a * ox + p.b * oy + p.tx, uy = -(p.c * ox + p.d * oy + p.ty);
            putTranslatedUse('t', child, ux, uy, textSetOf(a.structptr));
            box.add(textBox_[child], ux, uy);
          }
        }
        break;
      }
      default:
        break;
    }
  }
  f_->put("</g>\n");
  textBox_[id] = box;
  textIds_.emplace(key, id);
  return id;
}

// Whether the polygon (the closing point may repeat the first) is simple:
// at least three corners, no edge meets another except its neighbours at
// their shared corner. `reverse` tells whether it turns clockwise. Large
// polygons and those spread wider than 2^26 units are not looked at (false).
bool simplePolygon(const GDSpoint* p, int32_t n, bool* reverse) {
  if (n > 1 && p[n - 1].x == p[0].x && p[n - 1].y == p[0].y) --n;
  if (n < 3 || n > 64) return false;
  const int64_t lim = int64_t{1} << 26;
  std::vector<int64_t> x(static_cast<std::size_t>(n)), y(static_cast<std::size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    x[i] = static_cast<int64_t>(p[i].x) - p[0].x;
    y[i] = static_cast<int64_t>(p[i].y) - p[0].y;
    if (x[i] <= -lim || x[i] >= lim || y[i] <= -lim || y[i] >= lim) return false;
  }
  const auto orient = [&](int a, int b, int c) {
    const int64_t v = (x[b] - x[a]) * (y[c] - y[a]) - (y[b] - y[a]) * (x[c] - x[a]);
    return (v > 0) - (v < 0);
  };
  const auto within = [&](int a, int b, int c) {  // c on the line through a and b: between them?
    return std::min(x[a], x[b]) <= x[c] && x[c] <= std::max(x[a], x[b]) && std::min(y[a], y[b]) <= y[c] &&
           y[c] <= std::max(y[a], y[b]);
  };
  int64_t area = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t j = (i + 1) % n;
    if (x[i] == x[j] && y[i] == y[j]) return false;
    area += x[i] * y[j] - x[j] * y[i];
  }
  if (area == 0) return false;
  for (int32_t i = 0; i < n; ++i) {
    const int a = i, b = (i + 1) % n;
    // The next edge must not fold back onto this one.
    const int c = (i + 2) % n;
    if (orient(a, b, c) == 0 && (x[b] - x[a]) * (x[c] - x[b]) + (y[b] - y[a]) * (y[c] - y[b]) < 0) return false;
    for (int32_t j = i + 2; j < n; ++j) {
      if (i == 0 && j == n - 1) continue;  // neighbours across the closing corner
      const int d = j, e = (j + 1) % n;
      const int o1 = orient(a, b, d), o2 = orient(a, b, e), o3 = orient(d, e, a), o4 = orient(d, e, b);
      if (o1 * o2 < 0 && o3 * o4 < 0) return false;
      if ((o1 == 0 && within(a, b, d)) || (o2 == 0 && within(a, b, e)) || (o3 == 0 && within(d, e, a)) ||
          (o4 == 0 && within(d, e, b)))
        return false;
    }
  }
  *reverse = area < 0;
  return true;
}


// ---------------------------------------------------------------------------
// Hatching: the page's pattern cell, in the page's units and at its place
// on the page, expressed in database units.

double printed2(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return std::strtod(buf, nullptr);
}

double cellSide(double v) {
  if (!(v >= 0.01)) return 0.01;
  if (v > 1e6) return 1e6;
  return v;
}

void SvgWriter::putPattern(int entry, const LayerEntry& e, double scale, const GDSbbox& page) {
  // One pattern unit is 1/300 inch on the page; one point is 100 / scale
  // database units. The cells are counted from the corner of the page.
  const double unit = 24.0 / scale;
  const double ox = page.minx - kPageLeft / scale;
  const double oy = page.miny - kPageBottom / scale;
  const double step = e.step < 0 ? -e.step : e.step;
  const double spacing = e.hatch == 1 ? step * 72 / 25.4 : step;  // between lines, in pattern units
  double w, h;
  std::vector<double> seg;  // x1 y1 x2 y2 ..., pattern units
  if (e.angle == 0 || e.angle == 90 || e.angle == 180) {
    // Lines along an axis, which the page cannot draw.
    w = h = cellSide(printed2(spacing));
    if (e.angle == 90) seg = {w / 2, 0, w / 2, h};
    else seg = {0, h / 2, w, h / 2};
  } else {
    const double theta = 3.141592653589793 * e.angle / 180;
    w = spacing / std::sin(theta);
    h = spacing / std::cos(theta);
    const bool rising = std::cos(theta) > 0;
    w = printed2(cellSide(w));
    h = printed2(cellSide(rising ? h : -h));
    if (rising) {
      seg = {w / 2, 0, w, h / 2, 0, h / 2, w / 2, h};
      if (e.hatch == 2) seg.insert(seg.end(), {w / 2, h, w, h / 2, 0, h / 2, w / 2, 0});
    } else {
      seg = {w / 2, 0, 0, h / 2, w, h / 2, w / 2, h};
      if (e.hatch == 2) seg.insert(seg.end(), {w / 2, h, 0, h / 2, w, h / 2, w / 2, 0});
    }
  }
  f_->put("<pattern id=\"");
  putId(*f_, 'p', static_cast<uint32_t>(entry));
  f_->put("\" patternUnits=\"userSpaceOnUse\" x=\"");
  putNum(*f_, ox);
  f_->put("\" y=\"");
  putNum(*f_, oy);
  f_->put("\" width=\"");
  putNum(*f_, w * unit);
  f_->put("\" height=\"");
  putNum(*f_, h * unit);
  f_->put("\">\n<path fill=\"none\" stroke=\"");
  f_->put(colourOf(e));
  f_->put("\" stroke-linecap=\"square\" shape-rendering=\"crispEdges\" d=\"");
  for (std::size_t k = 0; k + 3 < seg.size(); k += 4) {
    f_->put(k ? " M" : "M");
    putNum(*f_, seg[k] * unit);
    f_->put(' ');
    putNum(*f_, seg[k + 1] * unit);
    f_->put('L');
    putNum(*f_, seg[k + 2] * unit);
    f_->put(' ');
    putNum(*f_, seg[k + 3] * unit);
  }
  f_->put("\"/>\n</pattern>\n");
}

// ---------------------------------------------------------------------------
// The document

void SvgWriter::write(const GDSstruct& top, int32_t topIdx, const GDSbbox& extent) {
  // The page's fit, for the hatch cells.
  GDSbbox e = extent.empty() ? GDSbbox{0, 0, 0, 0} : extent;
  const double w = static_cast<double>(static_cast<int64_t>(e.maxx) - e.minx);
  const double h = static_cast<double>(static_cast<int64_t>(e.maxy) - e.miny);
  const double scale = pageFitOf(e).scale;

  // The visible entries and their layers.
  const int count = std::min(table_.layerCount, static_cast<int>(table_.entries.size()));
  for (int i = 1; i < count; ++i)
    if (!table_[i].hidden) {
      shown_.push_back(i);
      visible_.push_back(table_[i].gdsno);
    }
  std::sort(visible_.begin(), visible_.end());
  visible_.erase(std::unique(visible_.begin(), visible_.end()), visible_.end());
  filledLayer_.assign(visible_.size(), 0);
  lastEntry_.assign(visible_.size(), 0);
  for (std::size_t k = 0; k < shown_.size(); ++k) {
    const LayerEntry& entry = table_[shown_[k]];
    const auto vi = static_cast<std::size_t>(std::lower_bound(visible_.begin(), visible_.end(), entry.gdsno) - visible_.begin());
    if (entry.fill || entry.hatch == 1 || entry.hatch == 2) filledLayer_[vi] = 1;
    lastEntry_[vi] = static_cast<int>(k);
  }
  h_.emplace(walk_, top, visible_);
  h_->guardCycles();

  // The sets of visible layers below each structure, numbered: of all its
  // elements, and of its texts alone (children come first).
  setOf_.assign(lib_.structs.size(), 0);
  textSetOf_.assign(lib_.structs.size(), 0);
  {
    std::map<std::vector<int32_t>, uint32_t> numbers;
    const auto number = [&](const std::vector<int32_t>& set) {
      if (set.empty()) return uint32_t{0};
      auto [it, added] = numbers.emplace(set, static_cast<uint32_t>(sets_.size() + 1));
      if (added) sets_.push_back(set);
      return it->second;
    };
    std::vector<int32_t> set;
    for (int32_t idx : h_->order()) {
      if (!h_->visibleBelow(idx)) continue;
      set.clear();
      for (int32_t layer : h_->layersBelow(idx))
        if (visibleLayer(layer)) set.push_back(layer);
      setOf_[static_cast<std::size_t>(idx)] = number(set);
      set.clear();
      const GDSstruct& s = lib_.structs[static_cast<std::size_t>(idx)];
      for (const GDStext& t : s.texts)
        if (visibleLayer(t.layer)) set.push_back(t.layer);
      // Each structure placed, once (from the reference graph, not from
      // every one of what may be millions of references).
      for (int32_t child : placedStructures(walk_, idx)) {
        const uint32_t k = textSetOf_[static_cast<std::size_t>(child)];
        if (k) set.insert(set.end(), sets_[k - 1].begin(), sets_[k - 1].end());
      }
      std::sort(set.begin(), set.end());
      set.erase(std::unique(set.begin(), set.end()), set.end());
      textSetOf_[static_cast<std::size_t>(idx)] = number(set);
    }
  }

  // The scale of the level of detail: the display size of the extent's
  // view (texts may widen the view a little further).
  {
    const double longer = std::max(w, h);
    const double margin = longer > 0 ? std::ceil(longer * 0.02) : 1;
    pixel_ = 1200 / (longer + 2 * margin);
  }

  // The texts first, kept aside: they can reach beyond the extent, and the
  // view holds them too.
  Out texts{Out::Memory{}};
  f_ = &texts;
  Box view;
  view.add(e.minx, e.miny);
  view.add(e.maxx, e.maxy);
  // A tree of texts per layer: each entry's group then builds the texts
  // of its own layer only (a browser builds every <use> tree it meets,
  // shown or not, and labels are many).
  std::map<int32_t, uint32_t> topTexts;  // by layer
  for (int i : shown_) {
    const int32_t layer = table_[i].gdsno;
    if (topTexts.count(layer) || !textsOnLayer(topIdx, layer)) continue;
    textLayer_ = layer;
    const uint32_t id = textDef(topIdx, Linear{}, 1);
    topTexts[layer] = id;
    if (!id) continue;
    const Box& b = textBox_[id];
    if (!b.empty()) {
      view.add(b.x0, -b.y1);
      view.add(b.x1, -b.y0);
    }
  }
  f_ = &file_;
  const double limit = 4.0e9;  // texts far away do not stretch the view beyond the coordinate range
  const double vx0 = std::max(view.x0, -limit), vy0 = std::max(view.y0, -limit);
  const double vx1 = std::min(view.x1, limit), vy1 = std::min(view.y1, limit);

  // The view: with a margin of 2 per cent of its longer side; the longer
  // side shown 1200 pixels long.
  const double longer = std::max(vx1 - vx0, vy1 - vy0);
  const double margin = longer > 0 ? std::ceil(longer * 0.02) : 1;
  const double vw = vx1 - vx0 + 2 * margin, vh = vy1 - vy0 + 2 * margin;
  const double pw = vw >= vh ? 1200 : std::max(1.0, std::round(1200 * vw / vh));
  const double ph = vh >= vw ? 1200 : std::max(1.0, std::round(1200 * vh / vw));

  f_->put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  f_->put("<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"");
  putNum(*f_, pw);
  f_->put("\" height=\"");
  putNum(*f_, ph);
  f_->put("\" viewBox=\"0 0 ");
  putNum(*f_, vw);
  f_->put(' ');
  putNum(*f_, vh);
  f_->put("\">\n<title>");
  putXmlText(*f_, top.strname);
  f_->put("</title>\n<style>path{vector-effect:non-scaling-stroke}text{white-space:pre}\n");
  // A layer's shapes show where its property is set; an instance where the
  // property of one of the layers it holds is.
  for (int32_t layer : visible_) {
    f_->put('.');
    putLayerName(*f_, layer);
    f_->put("{display:var(--");
    putLayerName(*f_, layer);
    f_->put(",none)}");
  }
  for (std::size_t k = 0; k < sets_.size(); ++k) {
    f_->put("\n.s");
    f_->putInt(static_cast<long long>(k + 1));
    f_->put("{display:");
    for (int32_t layer : sets_[k]) {
      f_->put("var(--");
      putLayerName(*f_, layer);
      f_->put(',');
    }
    f_->put("none");
    for (std::size_t n = 0; n < sets_[k].size(); ++n) f_->put(')');
    f_->put('}');
  }
  f_->put("\n</style>\n<defs>\n");
  f_->put(texts.str());

  uint32_t topDef = 0;
  if (!shown_.empty()) {
    // On a second thread, the long instance lists are formatted aside.
    std::optional<UseLists> lists;
    if (threads_ > 1) {
      lists.emplace(*f_, [this](Out& o, int32_t idx, const std::vector<Ref>& refs, bool lookUp) {
        putInstances(o, idx, refs, lookUp);
      });
      if (lists->started()) lists_ = &*lists;
    }
    topDef = def(topIdx, 1);
    if (lists_) {
      lists_->finish();
      lists_ = nullptr;
      f_ = &file_;
    }
  }
  const auto below = h_->layersBelow(topIdx);
  const auto holds = [&](int32_t layer) { return std::binary_search(below.begin(), below.end(), layer); };
  const auto putView = [&] {
    f_->put("x=\"");
    putNum(*f_, vx0 - margin);
    f_->put("\" y=\"");
    putNum(*f_, vy0 - margin);
    f_->put("\" width=\"");
    putNum(*f_, vw);
    f_->put("\" height=\"");
    putNum(*f_, vh);
    f_->put('"');
  };
  const auto putShow = [&](int32_t layer) {
    f_->put(" style=\"--");
    putLayerName(*f_, layer);
    f_->put(":inline\"");
  };
  const auto hatched = [](const LayerEntry& entry) { return !entry.fill && (entry.hatch == 1 || entry.hatch == 2); };
  for (int i : shown_) {
    const LayerEntry& entry = table_[i];
    if (!topDef || !hatched(entry) || !holds(entry.gdsno)) continue;
    putPattern(i, entry, scale, e);
    f_->put("<mask id=\"");
    putId(*f_, 'm', static_cast<uint32_t>(i));
    f_->put("\" maskUnits=\"userSpaceOnUse\" ");
    putView();
    f_->put(">\n<use href=\"#");
    putId(*f_, 'g', topDef);
    f_->put('"');
    putShow(entry.gdsno);
    f_->put(" fill=\"#fff\" stroke=\"none\"/>\n</mask>\n");
  }
  f_->put("</defs>\n");

  // The root frame: database units with y up, the view's corner at the
  // origin.
  f_->put("<g transform=\"matrix(1 0 0 -1 ");
  putNum(*f_, margin - vx0);
  f_->put(' ');
  putNum(*f_, margin + vy1);
  f_->put(")\" stroke-width=\"1\" font-family=\"Helvetica, Arial, sans-serif\">\n");
  for (int i : shown_) {
    const LayerEntry& entry = table_[i];
    // Texts match entries by layer alone: those of a layer that a later
    // entry shares are drawn again, in that entry's colour, over the same
    // pixels; only the last one's show.
    const auto texts = topTexts.find(entry.gdsno);
    uint32_t topText = texts == topTexts.end() ? 0 : texts->second;
    for (int later : shown_)
      if (later > i && table_[later].gdsno == entry.gdsno) topText = 0;
    if (!holds(entry.gdsno) || (!topDef && !topText)) continue;
    const std::string colour = colourOf(entry);
    f_->put("<g data-layer=\"");
    putXmlText(*f_, entry.name);
    f_->put('"');
    putShow(entry.gdsno);
    f_->put(">\n");
    if (topDef) {
      f_->put("<use href=\"#");
      putId(*f_, 'g', topDef);
      f_->put(entry.fill ? "\" fill=\"" : "\" fill=\"none");
      if (entry.fill) f_->put(colour);
      f_->put("\" stroke=\"");
      f_->put(colour);
      f_->put("\" color=\"");
      f_->put(colour);
      f_->put("\"/>\n");
      if (hatched(entry)) {
        f_->put("<rect ");
        putView();
        f_->put(" fill=\"url(#");
        putId(*f_, 'p', static_cast<uint32_t>(i));
        f_->put(")\" mask=\"url(#");
        putId(*f_, 'm', static_cast<uint32_t>(i));
        f_->put(")\"/>\n");
      }
    }
    if (topText) {
      f_->put("<use href=\"#");
      putId(*f_, 't', topText);
      f_->put("\" transform=\"scale(1 -1)\" fill=\"");
      f_->put(colour);
      f_->put("\" stroke=\"none\"/>\n");
    }
    f_->put("</g>\n");
  }
  f_->put("</g>\n</svg>\n");
}

}  // namespace

namespace {

// The value of --svg-detail: pixels, a decimal number of 0 or more.
bool parseDetail(const char* text, double* value) {
  const char* end = text + std::strlen(text);
  if (text == end || !((*text >= '0' && *text <= '9') || *text == '.')) return false;
  double v = 0;
  auto [p, ec] = std::from_chars(text, end, v, std::chars_format::fixed);
  if (ec != std::errc() || p != end || !std::isfinite(v) || v < 0) return false;
  *value = v;
  return true;
}

bool checkDetail(const Console& con, const char* value) {
  double v;
  if (parseDetail(value, &v)) return true;
  con.err.printf("Bad size \"%s\" for the option --svg-detail: a number of pixels, 0 or more.\n", value);
  return false;
}

// The SVG document of the top structure.
class SvgDrawing final : public FileDrawing {
 public:
  explicit SvgDrawing(const DrawContext& ctx) : ctx_(ctx) {}
  void missing(Out& f) override {
    f.put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"1\" height=\"1\" viewBox=\"0 0 1 1\">\n"
          "<title>no structure named ");
    putXmlText(f, ctx_.top);
    f.put("</title>\n</svg>\n");
  }
  void body(Out& f, const GDSstruct& s) override {
    WalkContext walk(ctx_.lib);
    GDSbbox extent = GDSbboxStruct(ctx_.con, walk, s);
    double detail = 0;
    if (const char* v = ctx_.setting("--svg-detail")) parseDetail(v, &detail);
    SvgWriter w(walk, ctx_.table, f, detail, ctx_.threads);
    w.write(s, structIndex(ctx_.lib, s), extent);
  }

 private:
  const DrawContext& ctx_;
};

void drawSvg(const DrawContext& ctx) {
  if (ctx.progress) ctx.progress->writing("SVG");
  SvgDrawing svg(ctx);
  drawFile(ctx, svg);
}

}  // namespace

void SVGwriteDrawing(const Console& con, const GDSlibrary& lib, const LayerTable& table, const std::string& path,
                     const std::string& top, Progress* progress, double detail, unsigned threads) {
  WriterSettings settings;
  if (detail > 0) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", detail);
    settings.emplace_back("--svg-detail", buf);
  }
  drawSvg(DrawContext{con, lib, top, table, path, settings, progress, fastWalks(), threads});
}

const Writer& SVGdrawingWriter() {
  static const Writer w{"svg",
                        "-g",
                        "--svgfile",
                        "result.svg",
                        "also writes an SVG drawing of the top cell",
                        false,
                        {WriterOption{"--svg-detail", "PX",
                                      "draws placed cells under PX pixels as boxes in the SVG (0: all)",
                                      checkDetail}},
                        nullptr,
                        drawSvg};
  return w;
}

}  // namespace qm
