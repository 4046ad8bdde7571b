// Runs a built program under the limits `ulimit` sets (address space, file
// sizes, stack), killed at a deadline: for the tests of what a run does when
// memory, disk or patience runs out. AddressSanitizer reserves terabytes of
// address space for its shadow, so a sanitized build cannot run under such
// limits: kSanitized tells the tests to skip.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "need_tool.h"
#include "runner.h"

namespace qmtest {


struct Limited {
  int status = -1;
  bool signaled = false;
  bool timedOut = false;
  std::string err;
};

// Further limits of a run, as `ulimit -f` and `ulimit -s` set them (0:
// none), and the deadline in seconds.
struct MoreLimits {
  std::size_t fileKib = 0;
  std::size_t stackKib = 0;
  double deadline = 120;
};

// Runs `prog args` in `cwd` with its address space limited to `mib`
// mebibytes, standard input from `stdinPath`, standard output to
// cwd/stdout.txt and standard error to cwd/stderr.txt.
inline Limited runLimited(const std::string& prog, const std::vector<std::string>& args, const std::string& cwd,
                          std::size_t mib, const std::string& stdinPath = "/dev/null", MoreLimits more = {}) {
  const std::string outPath = cwd + "/stdout.txt", errPath = cwd + "/stderr.txt";
  std::vector<std::string> words = {prog};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    int in = open(stdinPath.c_str(), O_RDONLY);
    int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || o < 0 || e < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    rlimit lim{};
    lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(mib) << 20;
    if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(127);
    if (more.fileKib) {
      lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(more.fileKib) << 10;
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(127);
    }
    if (more.stackKib) {
      lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(more.stackKib) << 10;
      if (setrlimit(RLIMIT_STACK, &lim) != 0) _exit(127);
    }
    execv(prog.c_str(), argv.data());
    _exit(127);
  }
  Limited r;
  int st = 0;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (waitpid(pid, &st, WNOHANG) == pid) break;
    if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > more.deadline) {
      r.timedOut = true;
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  r.status = exitStatus(st);
  r.signaled = WIFSIGNALED(st) && !r.timedOut;
  r.err = readFile(errPath);
  return r;
}

// Ended by itself with status 0, or 1 and a message.
inline void expectOrderly(const Limited& r) {
  EXPECT_FALSE(r.signaled) << "signal " << r.status - 128 << "\n" << r.err.substr(0, 2000);
  EXPECT_FALSE(r.timedOut);
  EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status;
  if (r.status == 1) {
    EXPECT_FALSE(r.err.empty());
  }
}

}  // namespace qmtest
