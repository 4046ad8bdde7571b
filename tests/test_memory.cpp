// The reader's memory: the element store that many small vectors share,
// and the thread that fills fresh pages ahead of their writer.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory_resource>
#include <thread>
#include <vector>

#include "common/bigmem.h"
#include "gds/model.h"

namespace {

// Pages filled ahead while the writer writes into them: every byte the
// writer put there stays, every other byte stays zero.
TEST(Prefaulter, FillsAheadWithoutTouchingWhatIsWritten) {
  const std::size_t size = std::size_t{24} << 20;
  qm::BigBlock block(size);
  auto* p = static_cast<unsigned char*>(block.data());
  {
    qm::Prefaulter pf;
    qm::FillAhead ahead;
    for (std::size_t at = 0; at < size - 4096; at += 4096) {
      // Written in part, the rest left to the zeroing of fresh pages.
      std::memset(p + at, static_cast<int>(1 + at / 4096 % 250), 1000);
      ahead.at(pf, p + at + 4096, p + size);
    }
    // Asked twice over, and a range far beyond the writer.
    pf.populate(p, size / 2);
    pf.populate(p + size - (std::size_t{2} << 20), std::size_t{2} << 20);
    pf.drain();
  }
  for (std::size_t at = 0; at < size; at += 4096) {
    const bool written = at < size - 4096;
    for (std::size_t k = 0; k < 4096; ++k) {
      const int want = written && k < 1000 ? static_cast<int>(1 + at / 4096 % 250) : 0;
      ASSERT_EQ(p[at + k], want) << "at " << at + k;
    }
  }
}

// The threads of this process, as the kernel lists them.
std::size_t threadCount() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

// How many of the pages of [p, p + bytes) are present in memory.
std::size_t presentPages(const void* p, std::size_t bytes) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in((bytes + page - 1) / page);
  if (::mincore(const_cast<void*>(p), bytes, in.data()) != 0) return ~std::size_t{0};
  std::size_t n = 0;
  for (unsigned char c : in) n += c & 1;
  return n;
}

// Going away with work queued neither hangs nor leaves a thread behind, and
// drops what is queued instead of filling it: a reader that fails early
// must not wait for (nor pay memory for) pages it will never write. Nothing
// is filled once the Prefaulter is gone, and what was filled reads zero.
TEST(Prefaulter, StopsWithWorkQueued) {
  const std::size_t before = threadCount();
  const std::size_t size = std::size_t{128} << 20, piece = std::size_t{2} << 20;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  int roundsLeftWork = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    qm::BigBlock block(size);
    auto* p = static_cast<unsigned char*>(block.data());
    ASSERT_EQ(presentPages(p, size), 0u);
    {
      qm::Prefaulter pf;
      EXPECT_EQ(threadCount(), before + 1);
      for (std::size_t at = 0; at < size; at += piece) pf.populate(p + at, piece);
    }
    // The worker has been joined: the kernel lets it go moments later.
    for (int wait = 0; wait < 500 && threadCount() != before; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(threadCount(), before);
    const std::size_t filled = presentPages(p, size);
    ASSERT_NE(filled, ~std::size_t{0});
    // The queue was dropped (filling all of it takes far longer than
    // queueing it; a round may still lose that race on a busy machine).
    if (filled < size / page) ++roundsLeftWork;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(presentPages(p, size), filled) << "pages filled after the Prefaulter went away";
    for (std::size_t at = 0; at < size; at += page) {
      if (presentPages(p + at, page) != 1) continue;
      ASSERT_EQ(p[at], 0) << "at " << at;
    }
  }
  EXPECT_GT(roundsLeftWork, 0) << "every queued range was filled before the Prefaulter went away";
}

struct alignas(64) Wide {
  int64_t v[8];
};

// Vectors of every size and alignment share one store: none overlaps
// another, and what each holds survives the others' growing and going.
TEST(ElementStore, VectorsKeepTheirOwnBytes) {
  qm::ElementStore store;
  qm::Prefaulter pf;
  store.prefaultWith(&pf);
  std::vector<std::pmr::vector<int32_t>> ints;
  std::vector<std::pmr::vector<char>> chars;
  std::vector<std::pmr::vector<Wide>> wides;
  for (int i = 0; i < 3000; ++i) {
    // Small ones of odd sizes, grown one by one (the last piece handed out
    // goes back when it grows), and now and then one past a megabyte.
    std::pmr::vector<char> c(&store);
    for (int k = 0; k < i % 37; ++k) c.push_back(static_cast<char>(i + k));
    chars.push_back(std::move(c));
    std::pmr::vector<int32_t> v(&store);
    const int n = i % 500 == 7 ? 300000 : i % 301;
    for (int k = 0; k < n; ++k) v.push_back(i * 1000 + k);
    if (i % 3 == 0) v.shrink_to_fit();
    ints.push_back(std::move(v));
    std::pmr::vector<Wide> w(static_cast<std::size_t>(i % 5), Wide{}, &store);
    for (auto& x : w) x.v[0] = i;
    wides.push_back(std::move(w));
    if (i % 700 == 699) ints.erase(ints.begin() + i / 2);  // a large one may go
  }
  store.prefaultWith(nullptr);
  std::size_t kept = 0;
  for (std::size_t j = 0; j < ints.size(); ++j) {
    const auto& v = ints[j];
    for (std::size_t k = 0; k < v.size(); ++k) ASSERT_EQ(v[k] % 1000, static_cast<int32_t>(k % 1000));
    if (!v.empty()) {
      const int32_t i = v[0] / 1000;
      for (std::size_t k = 1; k < v.size(); ++k) ASSERT_EQ(v[k], i * 1000 + static_cast<int32_t>(k));
    }
    kept += v.size();
  }
  EXPECT_GT(kept, std::size_t{1000000});
  for (std::size_t i = 0; i < chars.size(); ++i)
    for (std::size_t k = 0; k < chars[i].size(); ++k) ASSERT_EQ(chars[i][k], static_cast<char>(i + k));
  for (std::size_t i = 0; i < wides.size(); ++i)
    for (const auto& x : wides[i]) {
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(&x) % alignof(Wide), 0u);
      ASSERT_EQ(x.v[0], static_cast<int64_t>(i));
    }
}

}  // namespace
