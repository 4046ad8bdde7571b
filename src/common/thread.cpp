#include "common/thread.h"

#include <cstdint>

namespace qm {
namespace {

// The calling thread's stack: its lowest address and size (false when the
// system cannot tell).
bool ownStack(std::uintptr_t* low, std::size_t* size) {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
  void* addr = nullptr;
  std::size_t n = 0;
  const bool ok = pthread_attr_getstack(&attr, &addr, &n) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) return false;
  *low = reinterpret_cast<std::uintptr_t>(addr);
  *size = n;
  return true;
}

}  // namespace

std::size_t stackNeededFor(std::size_t depth) {
  // The frames of any walk take well under this per level (about 660
  // bytes at most, measured with chains of placements and arrays, turned
  // and not, through every drawing); the rest is for the work at the
  // leaves (text drawing, the encoders, the system).
#if defined(__SANITIZE_ADDRESS__)
  constexpr std::size_t kPerLevel = 8192;  // frames with their guard zones
#else
  constexpr std::size_t kPerLevel = 2048;
#endif
  constexpr std::size_t kReserve = std::size_t{2} << 20;
  return kReserve + depth * kPerLevel;
}

std::size_t stackRoom() {
  std::uintptr_t low = 0;
  std::size_t size = 0;
  if (!ownStack(&low, &size)) return 0;
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  return here > low ? here - low : 0;
}

BigStackThread::BigStackThread(std::function<void()> fn) : fn_(std::move(fn)) {
  std::uintptr_t low = 0;
  std::size_t own = 0;
  if (!ownStack(&low, &own)) own = kStackSizes[0];
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  for (std::size_t size : kStackSizes) {
    if (size + (std::size_t{1} << 20) < own) break;
    pthread_attr_setstacksize(&attr, size);
    if (pthread_create(&th_, &attr, body, this) == 0) {
      running_ = true;
      break;
    }
  }
  pthread_attr_destroy(&attr);
}

void* BigStackThread::body(void* self) {
  static_cast<BigStackThread*>(self)->fn_();
  return nullptr;
}

void BigStackThread::join() {
  if (!running_) return;
  pthread_join(th_, nullptr);
  running_ = false;
}

}  // namespace qm
