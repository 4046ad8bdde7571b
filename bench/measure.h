// Runs one program as a benchmark does: in a working folder, its standard
// output and error to /dev/null, with wall time, processor time and peak
// memory taken from the kernel.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

namespace qmbench {

struct Timing {
  double seconds = 1e300;
  double cpu = 0;  // user + system seconds
  double peakMb = 0;
  int status = -1;
};

// The size of a file in megabytes (0 when there is none).
inline double fileMb(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? static_cast<double>(st.st_size) / 1e6 : 0;
}

// Whether an executable of that name is on the PATH.
inline bool onPath(const std::string& prog) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  std::size_t b = 0;
  while (b <= dirs.size()) {
    std::size_t e = dirs.find(':', b);
    if (e == std::string::npos) e = dirs.size();
    std::string f = (e > b ? dirs.substr(b, e - b) : std::string(".")) + "/" + prog;
    struct stat st;
    if (stat(f.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111)) return true;
    b = e + 1;
  }
  return false;
}

// Writes to `mb` megabytes of fresh memory on huge pages and gives it back.
// On a virtual machine the host takes back memory the guest left free for
// a few seconds, and the next program to touch it pays for every page again
// (a gigabyte took 2 s instead of 0.2 s here). Without this, whichever
// program ran after a large one, or after a pause, was timed on cold memory
// and the others on warm; with it, every program measured starts on memory
// the kernel has just had in use.
inline void warmMemory(std::size_t mb = 768) {
  const std::size_t n = mb << 20;
  void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return;
  ::madvise(p, n, MADV_HUGEPAGE);
  std::memset(p, 1, n);
  ::munmap(p, n);
}

// Runs args[0] (a path, or a name looked up on the PATH) in `dir`, after
// warming the memory it will take.
inline Timing runOnce(std::vector<std::string> args, const std::string& dir) {
  warmMemory();
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> av;
    for (auto& a : args) av.push_back(a.data());
    av.push_back(nullptr);
    execvp(av[0], av.data());
    _exit(127);
  }
  int st = 0;
  struct rusage ru {};
  wait4(pid, &st, 0, &ru);
  Timing t;
  t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  t.peakMb = static_cast<double>(ru.ru_maxrss) / 1024.0;
  auto secs = [](const timeval& v) { return static_cast<double>(v.tv_sec) + static_cast<double>(v.tv_usec) / 1e6; };
  t.cpu = secs(ru.ru_utime) + secs(ru.ru_stime);
  t.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return t;
}

}  // namespace qmbench
