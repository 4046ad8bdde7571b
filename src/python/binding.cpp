// The compiled part of the Python module: a library read once, the
// drawings made from it by the program's own writers (the same run, the
// same bytes), and layer configurations as Python objects. The package
// quillmask (quillmask/__init__.py) gives it its Pythonic face.
//
// Every call prints nothing: the run's standard output goes to the null
// device, its standard error is kept and handed back as warnings, and its
// failures are raised as exceptions. Reading and drawing run without the
// interpreter's lock, on a thread whose stack holds the deepest hierarchy.
#include <fcntl.h>
#include <png.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/console.h"
#include "common/failure.h"
#include "common/out.h"
#include "common/thread.h"
#include "draw/writer.h"
#include "gds/model.h"
#include "gds/reader.h"
#include "geom/extent.h"
#include "geom/walk.h"
#include "layers/config.h"
#include "layers/load.h"
#include "layers/lyp.h"
#include "main/registry.h"
#include "main/run.h"

namespace py = pybind11;

namespace qm::python {
namespace {

PyObject* gError = nullptr;      // quillmask.Error (a ValueError)
PyObject* gFileError = nullptr;  // quillmask.FileError (an Error and an OSError)

// A failure to be raised as quillmask.Error, or as quillmask.FileError
// when it is about a file.
struct Problem {
  std::string message;
  bool file = false;
};

// A message as the program prints it, without its line end.
std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Names between Python and the library: the bytes of a GDSII name that are
// not UTF-8 travel as surrogate escapes, so that every cell can be named.
py::str NameToPy(std::string_view s) {
  PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogateescape");
  if (!o) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(o);
}

std::string NameFromPy(const py::handle& h) {
  if (!PyUnicode_Check(h.ptr())) throw py::type_error("a cell name is a str");
  PyObject* b = PyUnicode_AsEncodedString(h.ptr(), "utf-8", "surrogateescape");
  if (!b) throw py::error_already_set();
  std::string s(PyBytes_AS_STRING(b), static_cast<std::size_t>(PyBytes_GET_SIZE(b)));
  Py_DECREF(b);
  return s;
}

// A descriptor closed when it goes.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// The standard streams of one call: output to the null device, error kept.
struct Streams {
  Out out{::open("/dev/null", O_WRONLY | O_CLOEXEC), true, std::size_t{1} << 16};
  Out err{Out::Memory{}};
  Out listing{::open("/dev/null", O_WRONLY | O_CLOEXEC), true, std::size_t{1} << 16};
  Console con() { return Console{out, err}; }
};

// What the run printed on standard error that tells the user something:
// its warnings, one per message (a message goes on over the lines that
// begin with a blank), each once. The drawings' reports of scale and
// extent are left out.
std::vector<std::string> WarningsOf(std::string_view text) {
  std::vector<std::string> messages;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line = text.substr(start, end - start);
    if (!messages.empty() && !line.empty() && line[0] == ' ')
      messages.back() += line;
    else
      messages.emplace_back(line);
    start = end;
  }
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (std::string& m : messages) {
    const bool report = m.starts_with("minx = ") || m.starts_with("scalex = ") || m.starts_with("scale = ") ||
                        m.starts_with("Rendering Aref->POV") || m.starts_with("token = ");
    if (report) continue;
    std::string t = Trimmed(m);
    if (t.empty() || !seen.insert(t).second) continue;
    out.push_back(std::move(t));
  }
  return out;
}

void* Trampoline(void* p) {
  (*static_cast<std::function<void()>*>(p))();
  return nullptr;
}

// Runs fn without the interpreter's lock on a thread with the stack the
// program's own run has (the walks recurse once per level of nesting), and
// raises what it threw.
void OnBigStack(const std::function<void()>& fn) {
  std::exception_ptr error;
  std::function<void()> body = [&] {
    try {
      fn();
    } catch (...) {
      error = std::current_exception();
    }
  };
  {
    py::gil_scoped_release unlocked;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_t th;
    bool started = false;
    for (std::size_t size : kStackSizes) {
      pthread_attr_setstacksize(&attr, size);
      if ((started = pthread_create(&th, &attr, Trampoline, &body) == 0)) break;
    }
    pthread_attr_destroy(&attr);
    if (started)
      pthread_join(th, nullptr);
    else
      body();
  }
  if (error) std::rethrow_exception(error);
}

// A configuration from its text, read as the program reads its file.
void ParseConfig(const std::string& text, LayerTable& table, std::vector<std::string>* warnings) {
  // fmemopen refuses an empty buffer: a line end reads as nothing.
  std::string data = text.empty() ? std::string("\n") : text;
  std::FILE* f = ::fmemopen(data.data(), data.size(), "r");
  if (!f) throw std::bad_alloc();
  Streams s;
  try {
    table.layerCount = ReadLayerConfig(s.con(), f, table);
  } catch (...) {
    std::fclose(f);
    throw;
  }
  std::fclose(f);
  if (warnings) *warnings = WarningsOf(s.err.str());
}

// ---------------------------------------------------------------------------
// Layer configurations.

struct Layers {
  LayerTable table;
  Layers() { ParseConfig("", table, nullptr); }
  int size() const { return std::max(table.layerCount - 1, 0); }
  LayerEntry& at(long i) {
    const long n = size();
    if (i < 0) i += n;
    if (i < 0 || i >= n) throw py::index_error("layer index out of range");
    return table.entries[static_cast<std::size_t>(i + 1)];
  }
};

// A configuration file, or a layer-properties file, read as -c reads it;
// with `stack`, a layer-properties file made into a configuration as
// layergen --lyp --stack makes it.
std::pair<Layers, std::vector<std::string>> LoadLayers(const std::string& path, const std::string& stack) {
  if (std::FILE* f = std::fopen(path.c_str(), "r"))
    std::fclose(f);
  else
    throw Problem{"Couldn't open " + path + " for reading. Aborting...", true};
  std::pair<Layers, std::vector<std::string>> result;
  if (stack.empty()) {
    Streams s;
    LoadLayerConfig(s.con(), path, result.first.table);
    result.second = WarningsOf(s.err.str());
    return result;
  }
  lyp::LypRequest req;
  req.lypPath = path;
  req.stackPath = stack;
  lyp::LypOutcome res = lyp::configFromLyp(req);
  if (!res.ok) throw Problem{res.error + ". Aborting...", false};
  ParseConfig(res.text, result.first.table, &result.second);
  for (std::string& w : res.warnings) result.second.push_back("Warning: " + w);
  return result;
}

const char* HatchWord(int32_t h) { return h == 1 ? "single" : h == 2 ? "cross" : "no"; }

int32_t HatchOf(const py::object& v) {
  if (py::isinstance<py::str>(v)) {
    const std::string w = v.cast<std::string>();
    if (w == "no" || w == "false" || w == "none") return 0;
    if (w == "single") return 1;
    if (w == "cross") return 2;
  } else if (v.is_none()) {
    return 0;
  }
  throw py::value_error("hatch is \"no\", \"single\" or \"cross\"");
}

// ---------------------------------------------------------------------------
// The library.

class Library {
 public:
  explicit Library(std::unique_ptr<GDSlibrary> lib) : lib_(std::move(lib)) {}

  static std::pair<Library, std::vector<std::string>> ReadPath(const std::string& path, bool tolerant) {
    std::unique_ptr<GDSlibrary> lib;
    std::vector<std::string> warnings;
    OnBigStack([&] {
      Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      if (fd.fd < 0) throw Problem{"Couldn't open the file \"" + path + "\". Exiting...", true};
      lib = Read(fd.fd, tolerant, warnings);
    });
    return {Library(std::move(lib)), std::move(warnings)};
  }

  // The library in `data`: handed to the reader through a file in memory.
  static std::pair<Library, std::vector<std::string>> ReadBytes(const py::buffer& data, bool tolerant) {
    py::buffer_info info = data.request();
    if (info.ndim > 1 || (info.ndim == 1 && info.strides[0] != info.itemsize))
      throw py::value_error("the library's bytes must be contiguous");
    const auto* p = static_cast<const char*>(info.ptr);
    const std::size_t n = static_cast<std::size_t>(info.size * info.itemsize);
    std::unique_ptr<GDSlibrary> lib;
    std::vector<std::string> warnings;
    OnBigStack([&] {
      Fd fd(::memfd_create("quillmask-library", MFD_CLOEXEC));
      if (fd.fd < 0) throw std::bad_alloc();
      for (std::size_t done = 0; done < n;) {
        ssize_t w = ::write(fd.fd, p + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) throw std::bad_alloc();
        done += static_cast<std::size_t>(w);
      }
      ::lseek(fd.fd, 0, SEEK_SET);
      lib = Read(fd.fd, tolerant, warnings);
    });
    return {Library(std::move(lib)), std::move(warnings)};
  }

  // Cell names in file order.
  py::list Cells() const {
    py::list out;
    for (auto it = lib_->structs.rbegin(); it != lib_->structs.rend(); ++it) out.append(NameToPy(it->strname));
    return out;
  }

  // The cells no other cell places, in file order.
  py::list TopCells() const {
    std::vector<uint8_t> placed(lib_->structs.size());
    for (const GDSstruct& s : lib_->structs) {
      for (const GDSsref& r : s.srefs)
        if (r.structptr >= 0) placed[static_cast<std::size_t>(r.structptr)] = 1;
      for (const GDSaref& a : s.arefs)
        if (a.structptr >= 0) placed[static_cast<std::size_t>(a.structptr)] = 1;
    }
    // A name placed anywhere is placed, whichever of its structures is bound.
    std::set<std::string_view> placedNames;
    for (std::size_t i = 0; i < placed.size(); ++i)
      if (placed[i]) placedNames.insert(lib_->structs[i].strname);
    py::list out;
    for (auto it = lib_->structs.rbegin(); it != lib_->structs.rend(); ++it)
      if (!placedNames.count(it->strname)) out.append(NameToPy(it->strname));
    return out;
  }

  std::pair<double, double> Units() const { return {lib_->userunit, lib_->meterunit}; }
  std::string LibName() const { return lib_->libname; }

  bool Has(const std::string& cell) const { return lib_->indexOf(cell) >= 0; }

  // The extent of the cell in database units, as the drawings measure it;
  // None when it holds nothing.
  py::object Extent(const py::handle& name) const {
    const std::string cell = Need(name);
    GDSbbox box;
    std::vector<std::string> warnings;
    OnBigStack([&] {
      Streams s;
      WalkContext walk(*lib_);
      const GDSstruct& st = lib_->structs[static_cast<std::size_t>(lib_->indexOf(cell))];
      box = GDSbboxStruct(s.con(), walk, st);
      warnings = WarningsOf(s.err.str());
    });
    Warn(warnings);
    if (box.empty()) return py::none();
    return py::make_tuple(box.minx, box.miny, box.maxx, box.maxy);
  }

  // The drawing `word` of the cell, as the program writes it into its file.
  py::tuple DrawBytes(const std::string& word, const py::handle& name, const WriterSettings& settings,
                      const Layers& layers) const {
    const Writer* w = findWriter(word);
    if (!w) throw py::value_error("no drawing named " + word);
    CheckSettings(settings);
    const std::string cell = Need(name);
    LayerTable table = layers.table;  // the caller may change its own while this draws
    auto mem = std::make_shared<Fd>(::memfd_create("quillmask-drawing", MFD_CLOEXEC));
    if (mem->fd < 0) throw std::bad_alloc();
    const std::string path = "/proc/self/fd/" + std::to_string(mem->fd);
    if (::access(path.c_str(), W_OK) != 0) throw Problem{"Couldn't open the drawing in memory (no /proc)", true};
    RunPlan plan;
    plan.drawings.push_back({w, path});
    plan.settings = settings;
    const std::vector<std::string> warnings = Run(cell, table, plan, [&path](const Failure& f) {
      // The file in memory is no file of the user's: that it could not be
      // written means memory ran out.
      if (f.kind != Failure::Kind::Other && f.path == path) throw std::bad_alloc();
      return Problem{Trimmed(f.message), false};
    });
    struct stat st {};
    if (::fstat(mem->fd, &st) != 0) throw std::bad_alloc();
    const auto size = static_cast<std::size_t>(st.st_size);
    PyObject* bytes = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
    if (!bytes) throw py::error_already_set();
    py::object result = py::reinterpret_steal<py::object>(bytes);
    char* dst = PyBytes_AS_STRING(bytes);
    bool ok = true;
    {
      py::gil_scoped_release unlocked;
      for (std::size_t done = 0; done < size;) {
        ssize_t r = ::pread(mem->fd, dst + done, size - done, static_cast<off_t>(done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
          ok = false;
          break;
        }
        done += static_cast<std::size_t>(r);
      }
    }
    if (!ok) throw std::bad_alloc();
    return py::make_tuple(result, py::cast(warnings));
  }

  // The drawings (word, path) of the cell, written into their files as the
  // program writes them.
  std::vector<std::string> DrawFiles(const py::handle& name, const std::vector<std::pair<std::string, std::string>>& files,
                                     const WriterSettings& settings, const Layers& layers) const {
    std::vector<std::string> words;
    for (const auto& [word, path] : files) {
      if (!findWriter(word)) throw py::value_error("no drawing named " + word);
      words.push_back(word);
    }
    CheckSettings(settings);
    const std::string cell = Need(name);
    LayerTable table = layers.table;
    RunPlan plan = RunPlan::of(words, "", files);
    plan.settings = settings;
    return Run(cell, table, plan, [](const Failure& f) {
      return Problem{Trimmed(f.message), f.kind != Failure::Kind::Other};
    });
  }

  const GDSlibrary& lib() const { return *lib_; }

  static void Warn(const std::vector<std::string>& warnings) {
    if (warnings.empty()) return;
    py::object warn = py::module_::import("quillmask").attr("_warn");
    warn(warnings, 2);
  }

 private:
  // Draws the plan's drawings of `cell` as the program does, on a thread
  // with the program's stack and with its messages kept: a failure becomes
  // the Problem `problemOf` makes of it; the warnings are returned.
  std::vector<std::string> Run(const std::string& cell, const LayerTable& table, const RunPlan& plan,
                               const std::function<Problem(const Failure&)>& problemOf) const {
    std::vector<std::string> warnings;
    OnBigStack([&] {
      Streams s;
      try {
        RunWriters(s.con(), *lib_, cell, table, plan);
      } catch (const Failure& f) {
        throw problemOf(f);
      }
      warnings = WarningsOf(s.err.str());
    });
    return warnings;
  }

  static std::unique_ptr<GDSlibrary> Read(int fd, bool tolerant, std::vector<std::string>& warnings) {
    Streams s;
    ReadOptions opt;
    opt.tolerant = tolerant;
    std::unique_ptr<GDSlibrary> lib;
    try {
      lib = GDSreadLibrary(s.con(), fd, s.listing, opt);
    } catch (const Failure& f) {
      // A library that only the tolerant reader reads: the message names
      // the argument that reads it, as the program's names its option.
      std::string message = Trimmed(f.message);
      if (!tolerant && ReadsTolerantly(fd)) message += "\nHint: tolerant=True reads this library.";
      throw Problem{message, false};
    }
    if (!lib) throw Problem{"Couldn't read the Calma library. Exiting...", false};
    warnings = WarningsOf(s.err.str());
    return lib;
  }

  // Whether the tolerant reader reads the input of `fd` from its start,
  // with its listing and messages dropped.
  static bool ReadsTolerantly(int fd) {
    if (::lseek(fd, 0, SEEK_SET) != 0) return false;
    Streams quiet;
    ReadOptions opt;
    opt.tolerant = true;
    try {
      GDSreadLibrary(quiet.con(), fd, quiet.listing, opt);
      return true;
    } catch (const Failure&) {
      return false;
    }
  }

  // The cell of that name; "Couldn't find the structure named" when none.
  std::string Need(const py::handle& name) const {
    std::string cell = NameFromPy(name);
    if (!Has(cell)) throw Problem{"Couldn't find the structure named \"" + cell + "\"", false};
    return cell;
  }

  // Each writer option checked as the command line checks it.
  static void CheckSettings(const WriterSettings& settings) {
    for (const auto& [option, value] : settings) {
      const WriterOption* found = nullptr;
      for (const Writer* w : writerRegistry())
        for (const WriterOption& o : w->options)
          if (option == o.name) found = &o;
      if (!found) throw py::value_error("no drawing option " + option);
      Streams s;
      if (found->check && !found->check(s.con(), value.c_str())) throw Problem{Trimmed(s.err.str()), false};
    }
  }

  std::shared_ptr<const GDSlibrary> lib_;
};

// The default configuration of a library, as layergen writes one for its
// layers (one block per layer number, its colour from the number), with
// every layer shown.
Layers LayersOf(const GDSlibrary& lib) {
  std::set<int32_t> numbers;
  for (const GDSstruct& s : lib.structs)
    for (const GDSlayer& l : s.layers) numbers.insert(l.layer);
  std::string text;
  char buf[512];
  for (int32_t n : numbers) {
    const int a = n / 16, c = (n % 16) / 4, b = n % 4;
    std::snprintf(buf, sizeof buf,
                  "newlayer\n gdsno %d\n hidden %s\n name Layer%d\n red %1.1f\n green %2.1f\n blue %.1f\n"
                  " fill %s\n hatch %s\n angle %.1f\n step %.1f\n thickness %f\n depth %f\nendlayer\n\n",
                  n, "no", n, 0.2 + 0.2 * a, 0.2 + 0.2 * c, 0.2 + 0.2 * b, "no", "cross", 45.0, 3.0, 0.1, 0.1 * n);
    text += buf;
  }
  Layers layers;
  ParseConfig(text, layers.table, nullptr);
  return layers;
}

// The pixels of a PNG picture as rows of RGB bytes: (height, width, bytes).
py::tuple DecodePng(const py::bytes& data) {
  std::string_view v = data;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, v.data(), v.size())) throw Problem{"not a PNG picture", false};
  image.format = PNG_FORMAT_RGB;
  const std::size_t size = PNG_IMAGE_SIZE(image);
  PyObject* out = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
  if (!out) {
    png_image_free(&image);
    throw py::error_already_set();
  }
  py::object pixels = py::reinterpret_steal<py::object>(out);
  bool ok;
  {
    py::gil_scoped_release unlocked;
    ok = png_image_finish_read(&image, nullptr, PyBytes_AS_STRING(out), 0, nullptr) != 0;
  }
  if (!ok) throw Problem{"not a PNG picture", false};
  return py::make_tuple(image.height, image.width, pixels);
}

}  // namespace
}  // namespace qm::python

// The module's table of contents, longer than most: every class and
// function it offers, with its documentation, in one place.
PYBIND11_MODULE(_quillmask, m) {
  using namespace qm;
  using namespace qm::python;
  m.doc() = "The compiled part of quillmask: libraries, drawings and layer configurations.";
  m.attr("__version__") = QM_VERSION;

  gError = PyErr_NewExceptionWithDoc("quillmask.Error", "What quillmask says went wrong (a ValueError).",
                                     PyExc_ValueError, nullptr);
  py::tuple fileBases = py::make_tuple(py::handle(gError), py::handle(PyExc_OSError));
  gFileError = PyErr_NewExceptionWithDoc("quillmask.FileError",
                                         "A file quillmask could not open, read or write (an Error and an OSError).",
                                         fileBases.ptr(), nullptr);
  m.attr("Error") = py::handle(gError);
  m.attr("FileError") = py::handle(gFileError);
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const Problem& e) {
      PyErr_SetString(e.file ? gFileError : gError, e.message.c_str());
    } catch (const Failure& f) {
      PyErr_SetString(f.kind != Failure::Kind::Other ? gFileError : gError, Trimmed(f.message).c_str());
    }
  });

  py::class_<LayerEntry>(m, "Layer", "One layer of a configuration; changes go to the configuration it is in.")
      .def_property(
          "name", [](const LayerEntry& e) { return NameToPy(e.name); },
          [](LayerEntry& e, const py::str& v) {
            e.name = NameFromPy(v);
            e.hasName = true;
          })
      .def_readwrite("layer", &LayerEntry::gdsno)
      .def_property(
          "datatype", [](const LayerEntry& e) -> py::object { return e.hasDatatype ? py::cast(e.datatype) : py::none(); },
          [](LayerEntry& e, const py::object& v) {
            if (v.is_none()) {
              e.hasDatatype = 0;
              e.datatype = 0;
            } else {
              e.datatype = v.cast<int32_t>();
              e.hasDatatype = 1;
            }
          })
      .def_property(
          "hidden", [](const LayerEntry& e) { return e.hidden != 0; }, [](LayerEntry& e, bool v) { e.hidden = v; })
      .def_property(
          "fill", [](const LayerEntry& e) { return e.fill != 0; }, [](LayerEntry& e, bool v) { e.fill = v; })
      .def_property(
          "hatch", [](const LayerEntry& e) { return std::string(HatchWord(e.hatch)); },
          [](LayerEntry& e, const py::object& v) { e.hatch = HatchOf(v); })
      .def_property(
          "color", [](const LayerEntry& e) { return py::make_tuple(e.red, e.green, e.blue); },
          [](LayerEntry& e, const std::tuple<double, double, double>& c) {
            e.red = std::get<0>(c);
            e.green = std::get<1>(c);
            e.blue = std::get<2>(c);
          })
      .def_readwrite("red", &LayerEntry::red)
      .def_readwrite("green", &LayerEntry::green)
      .def_readwrite("blue", &LayerEntry::blue)
      .def_readwrite("angle", &LayerEntry::angle)
      .def_readwrite("step", &LayerEntry::step)
      .def_readwrite("depth", &LayerEntry::depth)
      .def_readwrite("thickness", &LayerEntry::thickness)
      .def("__repr__", [](const LayerEntry& e) {
        char buf[160];
        std::snprintf(buf, sizeof buf, ", layer=%d, datatype=%s, hidden=%s, color=(%g, %g, %g), fill=%s, hatch='%s')",
                      e.gdsno, e.hasDatatype ? std::to_string(e.datatype).c_str() : "None",
                      e.hidden ? "True" : "False", e.red, e.green, e.blue, e.fill ? "True" : "False",
                      HatchWord(e.hatch));
        return "Layer(name=" + py::repr(NameToPy(e.name)).cast<std::string>() + buf;
      });

  py::class_<Layers>(m, "Layers", "A layer configuration: its layers in order, each editable.")
      .def(py::init<>())
      .def_static(
          "_load",
          [](const std::string& path, const std::string& stack) {
            auto r = LoadLayers(path, stack);
            return py::make_tuple(py::cast(std::move(r.first)), py::cast(r.second));
          },
          py::arg("path"), py::arg("stack") = "")
      .def_static(
          "_parse",
          [](const std::string& text) {
            Layers l;
            std::vector<std::string> warnings;
            ParseConfig(text, l.table, &warnings);
            return py::make_tuple(py::cast(std::move(l)), py::cast(warnings));
          },
          py::arg("text"))
      .def_static("_of", [](const Library& lib) { return LayersOf(lib.lib()); })
      .def("__len__", &Layers::size)
      .def("__getitem__", &Layers::at, py::return_value_policy::reference_internal)
      .def(
          "add",
          [](Layers& l, int32_t layer, const py::object& datatype, const py::object& name) -> LayerEntry& {
            if (l.table.layerCount >= LayerTable::kCapacity) throw Problem{"too many layers", false};
            LayerEntry& e = l.table.entries[static_cast<std::size_t>(l.table.layerCount)];
            e = LayerEntry{};
            e.gdsno = layer;
            e.hidden = 0;
            e.step = 100;
            if (!datatype.is_none()) {
              e.datatype = datatype.cast<int32_t>();
              e.hasDatatype = 1;
            }
            e.name = name.is_none() ? "Layer" + std::to_string(layer) : NameFromPy(name);
            e.hasName = true;
            ++l.table.layerCount;
            return e;
          },
          py::arg("layer"), py::arg("datatype") = py::none(), py::arg("name") = py::none(),
          py::return_value_policy::reference_internal)
      .def("copy", [](const Layers& l) { return Layers(l); });

  py::class_<Library>(m, "_Library")
      .def_static("read_path", &Library::ReadPath)
      .def_static("read_bytes", &Library::ReadBytes)
      .def_property_readonly("cells", &Library::Cells)
      .def_property_readonly("top_cells", &Library::TopCells)
      .def_property_readonly("units", &Library::Units)
      .def_property_readonly("name", [](const Library& l) { return NameToPy(l.LibName()); })
      .def("has", [](const Library& l, const py::handle& n) { return l.Has(NameFromPy(n)); })
      .def("extent", &Library::Extent)
      .def("draw_bytes", &Library::DrawBytes)
      .def("draw_files", &Library::DrawFiles);

  m.def("_decode_png", &DecodePng);
}
