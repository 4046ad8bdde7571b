// Instance lists of the SVG drawing formatted aside.
//
// The definitions of a large hierarchy are mostly lists of <use>: those of
// large structures are cut out of the stream where they belong and
// formatted by a second thread (and by the writing thread whenever four
// wait), while the definitions go on; the stream is put back together in
// its order, so the file is the same whoever formats what.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/out.h"

namespace qm::svg {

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
  UseLists(Out& file, Format format);
  // Without finish() (a failure unwinding): the worker stops, nothing more
  // is written.
  ~UseLists() { stop(); }
  UseLists(const UseLists&) = delete;
  UseLists& operator=(const UseLists&) = delete;
  bool started() const { return worker_.joinable(); }

  // Takes structure idx's list in the place the stream has reached and
  // returns where what follows it is written.
  Out& add(int32_t idx, std::vector<Ref> refs, bool lookUp);

  // Formats what is left, writes everything out in order and stops the
  // worker. What is written next goes to the stream itself.
  void finish();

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
  Job* take(std::size_t waiting);
  void run(Job& j);
  // Writes out the formatted lists at the front with what follows each;
  // the newest only when `all` (its tail is still being written before).
  // Either thread writes, one at a time; one that finds the other writing
  // goes on with its work.
  void writeDone(bool all);
  void work();
  void fail(Job* j);
  void stop();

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

}  // namespace qm::svg
