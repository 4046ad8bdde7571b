#include "main/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "common/progress.h"
#include "common/thread.h"
#include "geom/walk.h"
#include "layers/config.h"
#include "layers/load.h"
#include "main/registry.h"
#include "common/console.h"
#include "common/failure.h"

namespace qm {
namespace {

// One drawing of the run: its file and how it is drawn (into `path`, with
// `table`, printing through `con`; `progress` null when it hears nothing).
struct Drawing {
  std::string path;
  bool ahead;  // may be drawn ahead of its turn
  // Written whole or not at all: drawn into a file beside its target that
  // takes the target's place once complete, so that a drawing that fails
  // (a full disk, a limit on file sizes, memory) leaves the previous file
  // as it was and nothing beside it.
  bool whole;
  std::function<void(const Console& con, const LayerTable& table, const std::string& path, Progress* progress)> draw;
};

// A drawing on its way. One drawn ahead of its turn (while a drawing before
// it is still being drawn) goes to a file of its own beside its target, its
// messages kept in memory. When every drawing before it has succeeded, that
// file takes the target's place and the messages are printed: the run
// leaves the same files and prints the same bytes as one drawing after the
// other would, and a drawing the sequence would never reach leaves nothing.
struct Job {
  enum class State { Waiting, Done };
  State state = State::Waiting;
  std::string temp;  // its file when drawn ahead; empty when drawn in its turn
  Out out{Out::Spool{}};
  Out err{Out::Spool{}};
  std::optional<Failure> failure;
  std::exception_ptr error;
};

// Creates a file beside `target` for drawing ahead, with the mode a new
// drawing gets. Empty when the target is neither absent nor a plain file
// (a device, a pipe: those are written in their turn only) or when no file
// can be made there.
std::string MakeTemp(const std::string& target, std::size_t k) {
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return "";
  } else if (errno != ENOENT) {
    return "";
  }
  const std::size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  if (base.empty()) return "";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = dir + "." + base + ".quillmask-" + std::to_string(::getpid()) + "-" + std::to_string(k) + "-" +
                       std::to_string(attempt);
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    if (errno != EEXIST) return "";
  }
  return "";
}

// Copies the file `from` into the open descriptor `to`. False on any error.
bool CopyInto(const std::string& from, int to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  bool ok = true;
  bool kernelCopy = true;
  std::vector<char> buf;
  for (;;) {
    ssize_t n;
    if (kernelCopy) {
      n = ::copy_file_range(in, nullptr, to, nullptr, std::size_t{1} << 30, 0);
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        kernelCopy = false;
        continue;
      }
    } else {
      if (buf.empty()) buf.resize(std::size_t{1} << 20);
      n = ::read(in, buf.data(), buf.size());
      for (ssize_t done = 0; n > 0 && done < n;) {
        ssize_t w = ::write(to, buf.data() + done, static_cast<std::size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          n = -1;
          break;
        }
        done += w;
      }
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
  }
  ::close(in);
  return ok;
}

// Whether the existing target may be replaced by the file drawn ahead
// rather than copied into: a plain file of its own name (no other links,
// no symbolic link), writable, with the owner, group and folder the new
// file has and no extended attributes (access lists) that would be lost.
// The new file then takes the target's permission bits.
bool Replaceable(const std::string& target, const std::string& temp) {
  struct stat t {};
  struct stat m {};
  if (::lstat(target.c_str(), &t) != 0 || !S_ISREG(t.st_mode) || t.st_nlink != 1) return false;
  if (::stat(temp.c_str(), &m) != 0) return false;
  if (t.st_uid != m.st_uid || t.st_gid != m.st_gid || t.st_dev != m.st_dev) return false;
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return false;
  if (::listxattr(target.c_str(), nullptr, 0) != 0) return false;
  if ((t.st_mode & 07777) != (m.st_mode & 07777) && ::chmod(temp.c_str(), t.st_mode & 07777) != 0) return false;
  return true;
}

// Puts the complete file `temp` in place of `target` (renamed over it, or
// copied into it where a rename would lose what the target is); `temp` is
// gone afterwards. Fails as a drawing of `target` would.
void PlaceFile(const std::string& temp, const std::string& target) {
  bool placed = false;
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 && errno == ENOENT) {
    placed = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0;
  } else if (Replaceable(target, temp)) {
    placed = ::rename(temp.c_str(), target.c_str()) == 0;
  }
  if (placed) return;
  // The target is there: it is truncated and written, as in its turn.
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    ::unlink(temp.c_str());
    fatalOpenFile(target);
  }
  bool copyFailed = !CopyInto(temp, fd);
  if (::close(fd) != 0) copyFailed = true;
  ::unlink(temp.c_str());
  if (copyFailed) fatalWriteFile(target);
}

// Draws `d` in its turn, printing through `con`: into its target, or, for
// a drawing written whole, into a file beside it that takes the target's
// place once complete (a failure removes it and names the target).
void DrawInTurn(const Console& con, const Drawing& d, const LayerTable& table, Progress* progress, std::size_t k) {
  const std::string temp = d.whole ? MakeTemp(d.path, k) : std::string();
  if (temp.empty()) {
    d.draw(con, table, d.path, progress);
    return;
  }
  try {
    d.draw(con, table, temp, progress);
  } catch (const Failure& f) {
    ::unlink(temp.c_str());
    if (f.path == temp) throw renamedFailure(f, d.path);
    throw;
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  PlaceFile(temp, d.path);
}

// Puts a drawing drawn ahead in place of its target and prints what it
// printed; then ends as it ended.
void Commit(const Console& con, Job& job, const Drawing& d, const LayerTable& table, std::size_t k) {
  if (job.temp.empty()) {
    if (job.error) std::rethrow_exception(job.error);
    if (job.failure) throw *job.failure;
    return;
  }
  const std::string& target = d.path;
  // Its own file failed it (a full disk): it is drawn again, in its turn.
  if (job.failure && job.failure->kind != Failure::Kind::Other && job.failure->path == job.temp) {
    ::unlink(job.temp.c_str());
    job.temp.clear();
    DrawInTurn(con, d, table, nullptr, k);
    return;
  }
  // A drawing written whole that failed leaves nothing; one of the others
  // leaves what it wrote, as in its turn.
  if (d.whole && (job.failure || job.error)) {
    ::unlink(job.temp.c_str());
    job.temp.clear();
  } else {
    const std::string temp = std::move(job.temp);
    job.temp.clear();
    try {
      PlaceFile(temp, target);
    } catch (const Failure& f) {
      // What it printed is printed when its file was begun, as in its
      // turn; its own failure comes first.
      if (f.kind == Failure::Kind::WriteFile || job.failure || job.error) {
        job.out.spoolTo(con.out);
        job.err.spoolTo(con.err);
      }
      if (job.error) std::rethrow_exception(job.error);
      if (job.failure) throw *job.failure;
      throw;
    }
  }
  job.out.spoolTo(con.out);
  job.err.spoolTo(con.err);
  if (job.error) std::rethrow_exception(job.error);
  if (job.failure) throw *job.failure;
}

// Draws on `threads` threads; the drawings end, print and fail in their
// order. On one thread (or for one drawing) each is drawn in its turn on
// the calling thread, and `progress` hears them.
void DrawTogether(const Console& con, const LayerTable& table, const std::vector<Drawing>& drawings, unsigned threads,
                  Progress* progress) {
  const std::size_t n = drawings.size();
  if (threads <= 1 || n <= 1) {
    for (std::size_t k = 0; k < n; ++k) DrawInTurn(con, drawings[k], table, progress, k);
    return;
  }
  std::vector<std::unique_ptr<Job>> jobs;
  for (std::size_t k = 0; k < n; ++k) jobs.push_back(std::make_unique<Job>());
  std::mutex m;
  std::condition_variable cv;
  std::size_t next = 0;       // the next drawing to start
  std::size_t committed = 0;  // drawings ended and in place
  bool stop = false;

  auto worker = [&] {
    for (;;) {
      std::size_t k;
      bool inTurn;
      {
        std::lock_guard<std::mutex> l(m);
        if (stop || next == n) return;
        k = next++;
        inTurn = committed == k;
      }
      Job& job = *jobs[k];
      const Drawing& d = drawings[k];
      // Whatever fails here (memory too) goes to the job: nothing escapes
      // the thread.
      try {
        if (!inTurn && d.ahead) job.temp = MakeTemp(d.path, k);
        if (!inTurn && job.temp.empty()) {
          std::unique_lock<std::mutex> l(m);
          cv.wait(l, [&] { return stop || committed == k; });
          if (stop) return;
        }
        if (job.temp.empty()) {
          DrawInTurn(con, d, table, nullptr, k);
        } else {
          const Console ahead{job.out, job.err};
          d.draw(ahead, table, job.temp, nullptr);
        }
      } catch (const Failure& f) {
        try {
          job.failure = f;
        } catch (...) {
          job.error = std::current_exception();
        }
      } catch (...) {
        job.error = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> l(m);
        job.state = Job::State::Done;
      }
      cv.notify_all();
    }
  };

  std::vector<std::unique_ptr<BigStackThread>> pool;
  try {
    for (unsigned i = 0; i < threads; ++i) {
      auto t = std::make_unique<BigStackThread>(worker);
      if (!t->started()) break;
      pool.push_back(std::move(t));
    }
    if (pool.empty()) {
      for (std::size_t k = 0; k < n; ++k) DrawInTurn(con, drawings[k], table, progress, k);
      return;
    }
    for (std::size_t k = 0; k < n; ++k) {
      {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return jobs[k]->state == Job::State::Done; });
      }
      Commit(con, *jobs[k], drawings[k], table, k);
      {
        std::lock_guard<std::mutex> l(m);
        committed = k + 1;
      }
      cv.notify_all();
    }
  } catch (...) {
    {
      std::lock_guard<std::mutex> l(m);
      stop = true;
    }
    cv.notify_all();
    pool.clear();  // waits for the drawings under way
    for (auto& job : jobs)
      if (!job->temp.empty()) ::unlink(job->temp.c_str());
    throw;
  }
  pool.clear();
}

}  // namespace

RunPlan RunPlan::of(const std::vector<std::string>& words, const std::string& configPath,
                   const std::vector<std::pair<std::string, std::string>>& paths) {
  RunPlan plan;
  plan.configPath = configPath;
  for (const Writer* w : writerRegistry()) {
    bool chosen = false;
    for (const std::string& word : words) chosen = chosen || word == w->word;
    if (!chosen) continue;
    std::string path = w->defaultPath;
    for (const auto& [word, p] : paths)
      if (word == w->word) path = p;
    plan.drawings.push_back({w, path});
  }
  return plan;
}

RunPlan RunPlan::byDefault(const std::string& configPath,
                           const std::vector<std::pair<std::string, std::string>>& paths) {
  std::vector<std::string> words;
  for (const Writer* w : writerRegistry())
    if (w->byDefault) words.emplace_back(w->word);
  return of(words, configPath, paths);
}

void RunWriters(const Console& con, const GDSlibrary& lib, const std::string& top, const RunPlan& plan,
                Progress* progress) {
  // The configuration comes first, whichever drawings run.
  LayerTable table;
  LoadLayerConfig(con, plan.configPath, table);
  RunWriters(con, lib, top, table, plan, progress);
}

void RunWriters(const Console& con, const GDSlibrary& lib, const std::string& top, const LayerTable& table,
                const RunPlan& plan, Progress* progress) {
  // The walks recurse once per level of nesting: a hierarchy deeper than
  // this thread's stack can hold needs memory the run does not have. No
  // chain of placements is longer than the library has structures, so the
  // nesting is only looked at where the stack could not hold that many
  // levels (it reads every placement).
  const std::size_t room = stackRoom();
  if (room < stackNeededFor(lib.structs.size())) {
    std::size_t depth = 0;
    for (const GDSstruct& s : lib.structs)
      if (s.strname == top) depth = std::max(depth, nestingDepth(lib, s));
    if (room < stackNeededFor(depth)) throw std::bad_alloc();
  }
  unsigned threads = plan.threads != 0 ? plan.threads : std::max(1u, std::thread::hardware_concurrency());
  // The status line follows one writer at a time.
  if (progress && progress->active()) threads = 1;
  std::vector<Drawing> drawings;
  for (const RunPlan::Drawing& chosen : plan.drawings) {
    const Writer& w = *chosen.writer;
    if (w.draws && !w.draws(table)) continue;
    // The drawings beyond the first three are written whole or not at all.
    drawings.push_back({chosen.path, w.drawsAhead, !w.byDefault,
                        [&lib, &top, &plan, &w, &threads](const Console& c, const LayerTable& t,
                                                          const std::string& path, Progress* p) {
                          w.draw(DrawContext{c, lib, top, t, path, plan.settings, p, fastWalks(), threads});
                        }});
  }
  DrawTogether(con, table, drawings, static_cast<unsigned>(std::min<std::size_t>(threads, drawings.size())), progress);
}

}  // namespace qm
