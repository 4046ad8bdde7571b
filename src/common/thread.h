// Threads with stacks large enough for the deepest hierarchy a library can
// hold (the walks recurse once per level of nesting), and the room left on
// the stack of the thread that asks.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace qm {

// The stack sizes a thread for the walks is tried with, largest first (the
// stack is only reserved; pages are used as the recursion reaches them).
inline constexpr std::size_t kStackSizes[] = {std::size_t{4} << 30, std::size_t{1} << 30, std::size_t{256} << 20,
                                             std::size_t{64} << 20, std::size_t{16} << 20};

// The stack the walks need below a structure nested `depth` levels deep:
// a bound on every walk's frame per level, and room for what the drawing
// does at the leaves.
std::size_t stackNeededFor(std::size_t depth);

// Bytes left on the calling thread's stack (0 when they cannot be told).
std::size_t stackRoom();

class BigStackThread {
 public:
  // Runs fn on a new thread whose stack is at least as large as the calling
  // thread's, so that whatever the caller could walk the thread can too
  // (started() tells whether one could be made; if not, the caller runs
  // fn itself). fn must not throw.
  explicit BigStackThread(std::function<void()> fn);
  bool started() const { return running_; }
  ~BigStackThread() { join(); }
  BigStackThread(const BigStackThread&) = delete;
  BigStackThread& operator=(const BigStackThread&) = delete;
  void join();

 private:
  static void* body(void* self);
  std::function<void()> fn_;
  pthread_t th_{};
  bool running_ = false;
};

}  // namespace qm
