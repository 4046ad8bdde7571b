// The quillmask entry: command line, reading, writer sequence.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/out.h"
#include "common/console.h"
#include "common/failure.h"
#include "common/progress.h"
#include "common/thread.h"
#include "gds/reader.h"
#include "main/registry.h"
#include "main/run.h"

namespace {

// A usage line: the option padded to the column of the explanations.
void PutUsageLine(qm::Out& e, const std::string& option, const char* help) {
  std::string line = option;
  line.resize(std::max<std::size_t>(line.size() + 1, 25), ' ');
  e.put(line);
  e.put(help);
  e.put('\n');
}

// The --only words of every writer: "ps,pov,hpgl,svg", or, for a sentence,
// "ps, pov, hpgl and svg".
std::string DrawingWords(bool sentence) {
  const auto& all = qm::writerRegistry();
  std::string s;
  for (std::size_t k = 0; k < all.size(); ++k) {
    if (k > 0) s += !sentence ? "," : k + 1 == all.size() ? " and " : ", ";
    s += all[k]->word;
  }
  return s;
}

// The usage text; `all` adds the options that came after the first ones
// (--help shows them, the usage after an unknown option does not).
void PrintUsage(qm::Out& e, const char* argv0, bool all) {
  e.put("Usage:\n");
  e.printf("%s [options]\n", argv0);
  e.put("where options are:\n");
  e.put("-h, --help:              prints this message\n");
  e.put("-H, --hpglfile \"file\":   opens \"file\" for writing HPGL\n");
  e.printf("                         defaults to %s\n", "result.plt");
  e.put("-p, --psfile \"file\":     opens \"file\" for writing PostScript\n");
  e.printf("                         defaults to %s\n", "result.ps");
  e.put("-v, --povfile \"file\":     opens \"file\" for writing POVRAY\n");
  e.printf("                         defaults to %s\n", "result.pov");
  e.put("-i, --ifile \"file\":      opens \"file\" as the GDSii input file\n");
  e.put("                         if not specified, stdin is used\n");
  e.put("-c, --configfile \"file\": opens \"file\" as the layers definition file\n");
  e.printf("                         defaults to %s\n", ".layers.config");
  e.put("-s, --struct \"sname\":    \"sname\" is the top cell to be printed\n");
  e.put("                         if not specified, the names of all structures\n");
  e.put("                         and layers # are written to stdout.\n");
  e.put("                         No PS/HPGL file are generated\n");
  if (!all) return;
  e.put("-t, --tolerant:          also reads valid records the strict reader rejects\n");
  // The drawings beyond the three, each with its own options.
  for (const qm::Writer* w : qm::writerRegistry()) {
    if (w->help) {
      std::string option = w->shortOption ? std::string(w->shortOption) + ", " : std::string();
      PutUsageLine(e, option + w->longOption + " \"file\":", w->help);
    }
    for (const qm::WriterOption& o : w->options)
      PutUsageLine(e, std::string(o.name) + " " + o.arg + ":", o.help);
  }
  PutUsageLine(e, "-o, --only LIST:", ("writes only the listed drawings (" + DrawingWords(false) + ")").c_str());
  e.put("--progress:              shows a status line on a terminal while it works\n");
  e.put("--threads N:             draws on at most N threads (1: one drawing after the other)\n");
  e.put("--version:               prints the version and exits\n");
}

// The drawings named by --only, a comma-separated list: a word that is
// none of them, or an empty one, is a usage error (false).
bool ParseOnly(const qm::Console& con, const char* argv0, const char* list, std::vector<std::string>& words) {
  words.clear();
  std::string_view rest = list;
  for (;;) {
    std::size_t comma = rest.find(',');
    std::string_view word = rest.substr(0, comma);
    if (qm::findWriter(word)) {
      words.emplace_back(word);
    } else {
      if (word.empty())
        con.err.printf("Empty drawing name in the list \"%s\" of the option --only.\n", list);
      else
        con.err.printf("Unknown drawing \"%.*s\" in the option --only.\n", static_cast<int>(word.size()),
                       word.data());
      con.err.printf("The drawings are %s, separated by commas.\n", DrawingWords(true).c_str());
      PrintUsage(con.err, argv0, false);
      return false;
    }
    if (comma == std::string_view::npos) return true;
    rest.remove_prefix(comma + 1);
  }
}

// The thread count of --threads: a whole number from 1 to 1024.
bool ParseThreads(const qm::Console& con, const char* argv0, const char* text, unsigned& threads) {
  unsigned n = 0;
  bool ok = *text != '\0';
  for (const char* p = text; ok && *p; ++p) {
    ok = *p >= '0' && *p <= '9' && n <= 1024;
    n = n * 10 + static_cast<unsigned>(*p - '0');
  }
  if (!ok || n < 1 || n > 1024) {
    con.err.printf("Bad thread count \"%s\" for the option --threads: a number from 1 to 1024.\n", text);
    PrintUsage(con.err, argv0, false);
    return false;
  }
  threads = n;
  return true;
}

// The writer whose file option `w` is, or null.
const qm::Writer* FileOptionOf(const std::string& w) {
  for (const qm::Writer* writer : qm::writerRegistry())
    if ((writer->shortOption && w == writer->shortOption) || w == writer->longOption) return writer;
  return nullptr;
}

// The writer option `w`, or null.
const qm::WriterOption* WriterOptionOf(const std::string& w) {
  for (const qm::Writer* writer : qm::writerRegistry())
    for (const qm::WriterOption& o : writer->options)
      if (w == o.name) return &o;
  return nullptr;
}

constexpr const char* kTolerantHint = "Hint: the option --tolerant (-t) reads this library.\n";

// Whether the tolerant reader reads the input of `fd` from `start`, with
// its listing and messages dropped. False when the input cannot be read
// again (a pipe).
bool ReadsTolerantly(int fd, off_t start) {
  if (start < 0 || ::lseek(fd, start, SEEK_SET) != start) return false;
  qm::Out sink(::open("/dev/null", O_WRONLY | O_CLOEXEC), true, 1 << 12);
  qm::Out listing(::open("/dev/null", O_WRONLY | O_CLOEXEC), true, 1 << 12);
  const qm::Console quiet{sink, sink};
  qm::ReadOptions tolerant;
  tolerant.tolerant = true;
  try {
    qm::GDSreadLibrary(quiet, fd, listing, tolerant);
    return true;
  } catch (const qm::Failure&) {
    return false;
  }
}

struct Args {
  const qm::Console& con;
  int argc;
  char** argv;
  int status = 0;
};

// What the command line asks for.
struct CommandLine {
  int fd = -1;
  const char* top = nullptr;
  const char* config = nullptr;
  std::vector<std::string> onlyWords;
  bool only = false;
  // The files named on the command line, by writer, in the order given.
  std::vector<std::pair<std::string, std::string>> paths;
  qm::WriterSettings settings;
  unsigned threadCount = 0;
  qm::ReadOptions opt;
  bool showProgress = false;
};

// Reads the options into `cl`; returns the status to end with where they
// end the run (help, version, a word or value it does not take), -1
// otherwise.
int ParseCommandLine(const qm::Console& con, int argc, char** argv, CommandLine& cl) {
  const char* only = nullptr;
  const char* threads = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string w = argv[i];
    const char** target = nullptr;
    const qm::Writer* fileOf = nullptr;
    const qm::WriterOption* option = nullptr;
    if (w == "-i" || w == "--ifile") {
      if (i + 1 >= argc) qm::fatal("Missing argument for the option -ifile. Exiting...\n");
      ++i;
      cl.fd = ::open(argv[i], O_RDONLY);
      if (cl.fd < 0) qm::fatal("Couldn't open the file \"%s\". Exiting...\n", argv[i]);
      continue;
    }
    if (w == "-s" || w == "--struct") target = &cl.top;
    else if (w == "-c" || w == "--configfile") target = &cl.config;
    else if (w == "-o" || w == "--only") target = &only;
    else if (w == "--threads") target = &threads;
    else if ((fileOf = FileOptionOf(w)) != nullptr) {
    } else if ((option = WriterOptionOf(w)) != nullptr) {
    } else if (w == "-t" || w == "--tolerant") {
      cl.opt.tolerant = true;
      continue;
    } else if (w == "--progress") {
      cl.showProgress = true;
      continue;
    } else if (w == "-h" || w == "--help") {
      PrintUsage(con.err, argv[0], true);
      return 0;
    } else if (w == "--version") {
      con.out.put("quillmask " QM_VERSION "\n");
      return 0;
    } else {
      con.err.printf("Unknown option \"%s\"\n", argv[i]);
      PrintUsage(con.err, argv[0], false);
      return 1;
    }
    if (i + 1 >= argc) qm::fatal("Missing argument for the option %s. Exiting...\n", argv[i]);
    const char* value = argv[++i];
    if (fileOf) {
      cl.paths.emplace_back(fileOf->word, value);
      continue;
    }
    if (option) {
      if (option->check && !option->check(con, value)) {
        PrintUsage(con.err, argv[0], false);
        return 1;
      }
      cl.settings.emplace_back(option->name, value);
      continue;
    }
    *target = value;
    if (target == &only && !ParseOnly(con, argv[0], only, cl.onlyWords)) return 1;
    if (target == &threads && !ParseThreads(con, argv[0], threads, cl.threadCount)) return 1;
  }
  cl.only = only != nullptr;
  return -1;
}

// Reads the library from the command line's input. It lives until the
// process ends: it is never taken apart.
qm::GDSlibrary* ReadInput(const qm::Console& con, CommandLine& cl) {
  const off_t start = ::lseek(cl.fd, 0, SEEK_CUR);
  qm::GDSlibrary* lib = nullptr;
  try {
    lib = qm::GDSreadLibrary(con, cl.fd, "result.txt", cl.opt).release();
  } catch (qm::Failure& f) {
    // A library that only the tolerant reader reads: the message is
    // followed by the option that reads it.
    if (!cl.opt.tolerant && f.kind == qm::Failure::Kind::Other && ReadsTolerantly(cl.fd, start)) {
      if (f.onStdout) con.err.put(kTolerantHint);
      else f.message += kTolerantHint;
    }
    throw;
  }
  if (!lib) qm::fatal("Couldn't read the Calma library. Exiting...\n");
  ::close(cl.fd);
  return lib;
}

// The drawings to write: those --only names; without it, the three
// drawings of the sequence, and after them every other drawing whose file
// is named.
std::vector<std::string> DrawingsOf(const CommandLine& cl) {
  if (cl.only) return cl.onlyWords;
  std::vector<std::string> words;
  for (const qm::Writer* w : qm::writerRegistry()) {
    if (w->byDefault) {
      words.emplace_back(w->word);
      continue;
    }
    for (const auto& named : cl.paths)
      if (named.first == w->word) {
        words.emplace_back(w->word);
        break;
      }
  }
  return words;
}

int RunMain(const qm::Console& con, int argc, char** argv) {
  CommandLine cl;
  if (const int status = ParseCommandLine(con, argc, argv, cl); status >= 0) return status;
  if (cl.fd < 0) cl.fd = 0;
  // Only a person at a terminal sees the status line; scripted runs stay
  // byte for byte as without it.
  qm::Progress progress(con, cl.showProgress && ::isatty(2) == 1);
  cl.opt.progress = &progress;
  qm::GDSlibrary* lib = ReadInput(con, cl);
  if (!cl.top) {
    con.err.put("For the time being, please look at the file result.txt\n");
    return 0;
  }
  qm::RunPlan plan = qm::RunPlan::of(DrawingsOf(cl), cl.config ? cl.config : ".layers.config", cl.paths);
  plan.settings = std::move(cl.settings);
  plan.threads = cl.threadCount;
  qm::RunWriters(con, *lib, cl.top, plan, &progress);
  return 0;
}

// A failure ends the run with its message and status; the files it leaves
// open have been written out while it unwound. Running out of memory, on
// this thread or on one whose failure comes back here, ends it the same
// way, as does any other exception.
void* Worker(void* p) {
  auto* a = static_cast<Args*>(p);
  try {
    a->status = RunMain(a->con, a->argc, a->argv);
  } catch (const qm::Failure& f) {
    (f.onStdout ? a->con.out : a->con.err).put(f.message);
    a->status = f.status;
  } catch (const std::bad_alloc&) {
    a->con.err.put("Out of memory. Aborting...\n");
    a->status = 1;
  } catch (const std::exception& x) {
    a->con.err.printf("Internal error: %s. Aborting...\n", x.what());
    a->status = 1;
  } catch (...) {
    a->con.err.put("Internal error. Aborting...\n");
    a->status = 1;
  }
  return nullptr;
}

// Writes out the standard streams and ends the process with the status.
// Standard output that could not be written whole is a failed run, as a
// drawing is.
[[noreturn]] void Finish(qm::Out& out, qm::Out& err, int status) {
  out.flush();
  if (status == 0 && out.failed()) {
    err.put("Couldn't write standard output. Aborting...\n");
    status = 1;
  }
  err.flush();
  std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  // A standard descriptor closed by the caller would be taken by the first
  // file opened (result.txt, an output file), and the echo or the messages
  // would end up inside it: park /dev/null there instead.
  for (int fd = 0; fd <= 2; ++fd)
    if (::fcntl(fd, F_GETFD) < 0) ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  // A limit on file sizes makes a write past it fail (EFBIG), which the
  // drawing reports as any failed write, instead of ending the process
  // with no word and its files half written.
  ::signal(SIGXFSZ, SIG_IGN);
  // The run's standard streams.
  qm::Out out(1, false, std::size_t{1} << 20);
  qm::Out err(2, false, std::size_t{1} << 16);
  const qm::Console con{out, err};
  // Deep hierarchies are walked recursively: the work runs on a thread with
  // a stack large enough for any nesting a library can hold.
  Args args{con, argc, argv};
  // Under a limit on memory the largest stack may not be had: a smaller one
  // serves every hierarchy it can hold (the run checks the depth of the one
  // it draws against the stack it has, and fails for want of memory when
  // it is too deep), and without a thread at all the main thread does.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_t th;
  bool started = false;
  for (std::size_t size : qm::kStackSizes) {
    pthread_attr_setstacksize(&attr, size);
    if ((started = pthread_create(&th, &attr, Worker, &args) == 0)) break;
  }
  pthread_attr_destroy(&attr);
  if (started) pthread_join(th, nullptr);
  else Worker(&args);
  Finish(out, err, args.status);
}
